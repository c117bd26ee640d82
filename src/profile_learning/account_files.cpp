#include "profile_learning/account_files.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "base/io_error.h"
#include "base/keyed_mutex.h"
#include "platform/atomic_file.h"

namespace vantor::profile_learning {

namespace {

// One key per folder however it was spelled: "a/b", "a/b/" and "a/./b" share a lock.
std::string account_key(const std::filesystem::path& account_dir) {
  std::error_code error;
  std::filesystem::path key = std::filesystem::weakly_canonical(account_dir, error);
  if (error) key = account_dir.lexically_normal();
  std::string text = key.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

KeyedMutexes& account_file_locks() {
  static KeyedMutexes locks;
  return locks;
}

KeyedMutexes& account_run_locks() {
  static KeyedMutexes locks;
  return locks;
}

}  // namespace

std::unique_lock<std::mutex> lock_account_files(const std::filesystem::path& account_dir) {
  return account_file_locks().lock(account_key(account_dir));
}

std::unique_lock<std::mutex> lock_account_learning(const std::filesystem::path& account_dir) {
  return account_run_locks().lock(account_key(account_dir));
}

Result<std::optional<std::string>> read_existing_text(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return fail(os_error(error, path.filename().string() + " 无法读取，未覆盖: "));
  }
  if (!std::filesystem::exists(status)) return std::optional<std::string>{};
  if (std::filesystem::is_directory(status)) {
    return fail(path.filename().string() + " 无法读取，未覆盖: Is a directory (os error 21)");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(last_os_error(path.filename().string() + " 无法读取，未覆盖: "));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(last_os_error(path.filename().string() + " 无法读取，未覆盖: "));
  return std::optional<std::string>{std::move(text)};
}

Result<std::optional<Json>> read_existing_json(const std::filesystem::path& path) {
  auto text = read_existing_text(path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<Json>{};
  auto value = parse_json(**text);
  if (!value) return fail(path.filename().string() + " 无法解析，未覆盖: " + value.error().message());
  return std::optional<Json>{std::move(*value)};
}

Result<void> write_file_replacing(const std::filesystem::path& path, std::string_view content) {
  std::error_code error;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return fail(os_error(error));
  }
  // Plain files of the user's account folder, not secrets: the usual mode under the umask.
  // Synced: what the user's profile learned is answered as kept.
  auto writer = platform::AtomicFileWriter::open(path, platform::Durability::synced, 0666);
  if (!writer) return std::unexpected(writer.error());
  if (auto written = writer->write(content); !written) return written;
  return writer->commit();
}

Result<void> write_json_replacing(const std::filesystem::path& path, const Json& value) {
  return write_file_replacing(path, dump_pretty(value));
}

}  // namespace vantor::profile_learning
