#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ai_model_manager/model_overrides.h"
#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The small application channels of the system handler: opening paths, the release
// page and the knowledge-import guide, the workspace folder chooser, the clipboard and
// the resolution of one AI model route.
namespace vantor::commands::system {

inline constexpr std::string_view kKnowledgeApiGuideFile = "knowledge-api-guide.html";

// "app:open-path": opens an http(s) address, or a file or folder (virtual and
// workspace-relative paths resolved) with the default application:
// {"success": true, "path"}. Other address schemes, executable files and launcher files
// (".desktop" and the like) are refused, so the opener never starts a program.
Result<Json> open_path(const AppState& state, const std::optional<std::string>& target);

// Fails unless `path` may be handed to the default application: an existing regular file
// with an execute permission, or a file (or the target of a link) whose extension names
// a launcher, script or installer, is refused.
Result<void> refuse_program_launch(const std::filesystem::path& path);

// "app:open-release-page": the address asked for (the payload's "url", or the payload
// itself as text), else the download page; only http(s) addresses, else "Invalid download URL".
Result<Json> open_release_page(const std::optional<std::string>& url);

// The application's resource folder: the folder of the running program, unless a test
// put another in its place.
Result<std::filesystem::path> application_resource_dir();
void set_application_resource_dir_override(std::optional<std::filesystem::path> folder);

// "app:open-knowledge-api-guide": opens the first existing candidate of the guide page
// among the resources, or fails with "知识导入 API 文档页不存在".
Result<Json> open_knowledge_api_guide();

// "settings:pick-workspace-dir": {"success", "canceled", "path"} from the native folder
// chooser; nothing is stored.
Result<Json> pick_workspace_dir();

// "clipboard:read-text": the clipboard's text, "" when it cannot be read.
Json read_clipboard_text_value();
// "clipboard:write-html": the payload's "text", else "html", set as plain text.
Result<Json> write_clipboard_text(std::string text);

// "ai-model-manager:resolve": the resolved route of the action's, the scope's or the
// runtime mode's scope, without its key; {"success": false, "error": "unresolved"} when
// the route is disabled.
struct ResolveRouteRequest {
  std::optional<std::string> scope;   // "scope"
  std::optional<std::string> action;  // "action": a tool action whose scope is meant
  // The first of "runtimeMode", "runtime_mode" that holds a text (trimmed, not blank).
  std::optional<std::string> runtime_mode;
  // The route parts the caller chooses, under any of their spellings.
  ai_model_manager::ModelOverrides overrides;
};
// The request: "scope" and "action" beside the override spellings, each a text or null;
// any other key, or a value of another kind, is refused naming it.
Result<ResolveRouteRequest> read_resolve_route_request(const Json& payload);
Result<Json> resolve_model_route(AppState& state, const ResolveRouteRequest& request);

}  // namespace vantor::commands::system
