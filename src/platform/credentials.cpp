#include "platform/credentials.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/io_error.h"
#include "base/json.h"
#include "platform/atomic_file.h"

namespace vantor::platform::credentials {

namespace fs = std::filesystem;

namespace {

// Read-change-write of the file is serialised within the process.
std::mutex& file_lock() {
  static std::mutex lock;
  return lock;
}

Result<Json> load_entries(const fs::path& path) {
  std::error_code error;
  if (!fs::exists(path, error)) return Json::object();
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("credential store unreadable: {}", path.filename().string()));
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_json(text.str());
  // The message of a parse failure could quote a secret; say only where it failed.
  if (!parsed || !parsed->is_object()) {
    return fail(fmt::format("credential store is damaged: {}", path.filename().string()));
  }
  return std::move(*parsed);
}

Result<void> save_entries(const fs::path& path, const Json& entries) {
  std::error_code error;
  const fs::path folder = path.parent_path();
  if (!folder.empty() && !fs::is_directory(folder, error)) {
    fs::create_directories(folder, error);
    if (error) return fail(os_error(error));
    fs::permissions(folder, fs::perms::owner_all, error);
  }
  return platform::replace_file_atomically(path, dump_pretty(entries));
}

}  // namespace

Result<std::optional<std::string>> CredentialFile::read(std::string_view key) const {
  std::lock_guard guard(file_lock());
  auto entries = load_entries(path_);
  if (!entries) return fail(entries.error());
  auto found = entries->find(std::string(key));
  if (found == entries->end() || !found->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(found->get<std::string>());
}

Result<void> CredentialFile::write(std::string_view key, std::string_view secret) const {
  std::lock_guard guard(file_lock());
  auto entries = load_entries(path_);
  if (!entries) return fail(entries.error());
  (*entries)[std::string(key)] = std::string(secret);
  return save_entries(path_, *entries);
}

Result<void> CredentialFile::remove(std::string_view key) const {
  std::lock_guard guard(file_lock());
  auto entries = load_entries(path_);
  if (!entries) return fail(entries.error());
  if (entries->erase(std::string(key)) == 0) return {};
  return save_entries(path_, *entries);
}

CredentialFile credential_file_in(const fs::path& folder) { return CredentialFile(folder / "credentials.json"); }

}  // namespace vantor::platform::credentials
