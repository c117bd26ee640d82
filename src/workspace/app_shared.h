#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle_fwd.h"

namespace vantor {
class WorkspaceHost;
}  // namespace vantor

namespace vantor::workspace {

// The whole file as UTF-8 text; the empty text when it is missing, unreadable or not
// valid UTF-8.
std::string read_text_file_or_empty(const std::filesystem::path& path);

// Appends the ".json" files (extension in any case) below the folder in listing order,
// descending `depth` levels (1: the folder's own files), links followed. A missing or
// unreadable folder adds nothing.
void collect_json_files(const std::filesystem::path& folder, std::size_t depth,
                        std::vector<std::filesystem::path>& files);

// The WeChat relay sidecar's login state from the JSON files of its state folder (up
// to three folder levels below it): the first file in path order that is connected or
// names an account or a token, as {"accountId", "connected": true, "sourcePath",
// "token", "userId"} with null for a field not found. Absent when no file qualifies.
std::optional<Json> read_weixin_sidecar_state(const std::filesystem::path& folder);

// Sends "space:changed" with {"activeSpaceId", "spaceId"} to every window; a failure to
// send is ignored.
void emit_space_changed(const state::AppHandle& app, std::string_view space_id);

// Sends "space:changed" for a rename, adding "changeType": "rename" and "spaceName".
void emit_space_renamed(const state::AppHandle& app, std::string_view space_id,
                        std::string_view space_name);

// The indexing status announced before any indexing has run.
Json default_indexing_stats();

// "manuscript-layouts.json" in the current workspace folder, or the workspace error.
Result<std::filesystem::path> manuscript_layouts_path(const WorkspaceHost& host);

}  // namespace vantor::workspace
