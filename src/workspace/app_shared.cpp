#include "workspace/app_shared.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "state/app_handle.h"
#include "workspace/local_files.h"
#include "workspace/workspace.h"

namespace vantor::workspace {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSidecarSearchDepth = 4;

// The first trimmed, non-blank string among the keys, as JSON (null when none).
Json first_string(const Json& state, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto text = payload_string(state, key)) return Json(std::move(*text));
  }
  return Json(nullptr);
}

}  // namespace

std::string read_text_file_or_empty(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::string();
  return std::move(*bytes);
}

void collect_json_files(const fs::path& folder, std::size_t depth, std::vector<fs::path>& files) {
  if (depth == 0) return;
  std::error_code error;
  fs::directory_iterator items(folder, error);
  if (error) return;
  for (const fs::directory_iterator end; items != end; items.increment(error)) {
    if (error) return;
    const fs::path item_path = items->path();
    std::error_code status_error;
    if (fs::is_directory(item_path, status_error)) {
      collect_json_files(item_path, depth - 1, files);
    } else if (ascii_lower(item_path.extension().native()) == ".json") {
      files.push_back(item_path);
    }
  }
}

std::optional<Json> read_weixin_sidecar_state(const fs::path& folder) {
  std::vector<fs::path> files;
  collect_json_files(folder, kSidecarSearchDepth, files);
  // Path order compares component by component, so "a/z.json" precedes "a-b/x.json".
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const std::string text = read_text_file_or_empty(file);
    if (text.empty()) continue;
    auto parsed = parse_json(text);
    if (!parsed) continue;
    const Json& state = *parsed;
    Json account_id = first_string(state, {"accountId", "account_id", "botId", "uin"});
    Json user_id = first_string(state, {"userId", "user_id", "wxid"});
    Json token = first_string(state, {"token", "botToken", "accessToken"});
    const bool connected =
        state.is_object() && state.contains("connected") && state["connected"] == Json(true);
    if (!connected && account_id.is_null() && token.is_null()) continue;
    return Json{{"accountId", std::move(account_id)},
                {"connected", true},
                {"sourcePath", utf8_lossy(file.native())},
                {"token", std::move(token)},
                {"userId", std::move(user_id)}};
  }
  return std::nullopt;
}

void emit_space_changed(const state::AppHandle& app, std::string_view space_id) {
  try {
    app.emit("space:changed", Json{{"activeSpaceId", space_id}, {"spaceId", space_id}});
  } catch (const std::exception&) {
    // Nobody listening is no failure for the caller.
  }
}

void emit_space_renamed(const state::AppHandle& app, std::string_view space_id,
                        std::string_view space_name) {
  try {
    app.emit("space:changed", Json{{"activeSpaceId", space_id},
                                   {"changeType", "rename"},
                                   {"spaceId", space_id},
                                   {"spaceName", space_name}});
  } catch (const std::exception&) {
  }
}

Json default_indexing_stats() {
  return Json{{"activeItems", Json::array()},
              {"isIndexing", false},
              {"processedCount", 0},
              {"queuedItems", Json::array()},
              {"totalQueueLength", 0},
              {"totalStats", Json{{"documents", 0}, {"vectors", 0}}}};
}

Result<fs::path> manuscript_layouts_path(const WorkspaceHost& host) {
  auto root = workspace_root(host);
  if (!root) return fail(root.error());
  return *root / "manuscript-layouts.json";
}

}  // namespace vantor::workspace
