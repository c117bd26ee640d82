#include "mcp/roots.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mcp/server_config.h"

namespace vantor::mcp {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRootsKey = "roots";

// Whether `path` is `folder` or lies below it; both already have their links followed.
bool within(const fs::path& path, const fs::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

}  // namespace

std::vector<std::string> mcp_root_folders(const runtime_records::McpServerRecord& record) {
  std::vector<std::string> folders;
  const Json* saved = json_member(mcp_settings_object(record), kRootsKey);
  if (saved == nullptr || !saved->is_array()) return folders;
  for (const Json& entry : *saved) {
    if (entry.is_string() && !entry.get_ref<const std::string&>().empty()) folders.push_back(entry.get<std::string>());
  }
  return folders;
}

bool mcp_declares_roots(const runtime_records::McpServerRecord& record) { return !mcp_root_folders(record).empty(); }

void set_mcp_root_folders(runtime_records::McpServerRecord& record, const std::vector<std::string>& folders) {
  if (folders.empty()) {
    // Nothing to remove from a record that never had the setting: it stays as it was.
    if (mcp_settings_object(record) == nullptr) return;
    mcp_settings_object_for_write(record).erase(kRootsKey);
    return;
  }
  mcp_settings_object_for_write(record)[kRootsKey] = folders;
}

Result<fs::path> workspace_root_folder(const fs::path& workspace, const std::string& requested) {
  std::error_code error;
  const fs::path real_workspace = fs::canonical(workspace, error);
  if (error) return fail(fmt::format("the workspace folder cannot be read: {}", error.message()));
  const fs::path given(requested);
  // Every link on the way is followed, so a link inside the workspace that leads out of
  // it names the place it leads to, which is outside.
  const fs::path real = fs::canonical(given.is_absolute() ? given : workspace / given, error);
  if (error) {
    // A folder that is not there is judged by where it would be, so the user hears which
    // is wrong: the place, or the name.
    const fs::path lexical = (given.is_absolute() ? given : real_workspace / given).lexically_normal();
    if (!within(lexical, real_workspace)) return fail(fmt::format("`{}` is outside the workspace", requested));
    return fail(fmt::format("`{}` is not a folder", requested));
  }
  if (!within(real, real_workspace)) return fail(fmt::format("`{}` is outside the workspace", requested));
  if (!fs::is_directory(real, error)) return fail(fmt::format("`{}` is not a folder", requested));
  return real;
}

Json mcp_roots_list_result(const std::optional<fs::path>& workspace, const runtime_records::McpServerRecord& record) {
  Json roots = Json::array();
  if (workspace) {
    for (const std::string& folder : mcp_root_folders(record)) {
      auto real = workspace_root_folder(*workspace, folder);
      if (!real) continue;
      const std::string name = real->filename().string();
      roots.push_back(Json{{"name", name.empty() ? real->string() : name}, {"uri", mcp_file_uri(real->string())}});
    }
  }
  return Json{{"roots", std::move(roots)}};
}

std::string mcp_file_uri(const std::string& path) {
  std::string uri = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += fmt::format("%{:02X}", c);
    }
  }
  return uri;
}

}  // namespace vantor::mcp
