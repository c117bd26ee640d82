#include "persistence/store_paths.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/io_error.h"
#include "helpers/relative_paths.h"
#include "platform/dirs.h"

namespace vantor::persistence {

namespace fs = std::filesystem;

namespace {

fs::path configuration_folder() {
  fs::path config = platform::dirs::config_dir();
  if (!config.empty()) return config;
  std::error_code error;
  fs::path current = fs::current_path(error);
  if (!error && !current.empty()) return current;
  return ".";
}

Result<fs::path> create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(os_error(error));
  return folder;
}

}  // namespace

fs::path store_folder_path() { return configuration_folder() / "Vantor"; }

fs::path build_store_path() {
  const fs::path store_folder = store_folder_path();
  std::error_code error;
  fs::create_directories(store_folder, error);
  // The store file holds API keys: only the user may look into its folder.
  if (!error) ::chmod(store_folder.c_str(), 0700);
  return store_folder / "vantor-state.json";
}

Result<fs::path> store_root_from_store_path(const fs::path& store_path) {
  if (!store_path.has_parent_path()) return fail("Vantor store root is unavailable");
  const fs::path folder = store_path.parent_path();
  std::error_code error;
  const bool created = fs::create_directories(folder, error);
  if (error) return fail(os_error(error));
  // The store file holds API keys: a store folder made here is private to the user.
  if (created) ::chmod(folder.c_str(), 0700);
  return folder;
}

Result<void> make_store_folder(const fs::path& folder) {
  std::error_code error;
  const bool created = fs::create_directories(folder, error);
  // A folder that cannot be made (its parent a plain file, or not the user's) stops
  // every save until the user mends it, so the refusal says which and how.
  if (error) {
    return fail(os_error(error, fmt::format("无法保存设置：设置文件夹“{}”无法创建（", folder.string()),
                         "）。请确认它的上级文件夹存在、是文件夹并且可以写入，然后重试。"));
  }
  // The store file holds API keys: a folder made here is private to the user.
  if (created) ::chmod(folder.c_str(), 0700);
  return {};
}

Result<fs::path> sessions_dir(const fs::path& store_path) {
  auto root = store_root_from_store_path(store_path);
  if (!root) return root;
  return create_folder(*root / "sessions");
}

std::string session_file_name(std::string_view session_id) {
  return helpers::storage_safe_file_stem(session_id) + ".jsonl";
}

Result<fs::path> session_file_path(const fs::path& store_path, std::string_view session_id) {
  auto folder = sessions_dir(store_path);
  if (!folder) return folder;
  return *folder / session_file_name(session_id);
}

Result<fs::path> archived_session_path(const fs::path& store_path, std::string_view session_id) {
  auto root = store_root_from_store_path(store_path);
  if (!root) return root;
  auto folder = create_folder(*root / "archived");
  if (!folder) return folder;
  return *folder / session_file_name(session_id);
}

}  // namespace vantor::persistence
