#pragma once

#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "commands/video_editor_v2/requests.h"
#include "state/app_handle.h"
#include "state/workspace_host.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The "videoEditorV2:" channels of the video workbench.
namespace vantor::commands::video_editor_v2 {

// Every name beginning with the exact bytes "videoEditorV2:" is served here: a known
// name reads its request (a key it does not take, or a value of the wrong kind, is the
// channel's error, naming the field) and runs its operation; any other answers
// {success: false, error: "Unsupported video editor V2 channel: <name>"}. Other names
// are not its own. The agent and the local
// listener import only files inside the workspace, links followed (asset paths and the
// subtitle file); one outside answers {success: false, error: "只能导入工作区内的文件"}.
ChannelOutcome handle_video_editor_v2_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);

// The names the workbench serves, in its table's order.
std::vector<std::string_view> video_editor_v2_channel_names();

// "videoEditorV2:get-project": the stored project, unchanged.
Result<Json> handle_get_project(const WorkspaceHost& host, const ProjectRequest& request);

// "videoEditorV2:create-project": a new free project "video_v2-<ms>" titled `title`
// (default "视频剪辑项目").
Result<Json> handle_create_project(const WorkspaceHost& host, const CreateProjectRequest& request);

// "videoEditorV2:get-or-create-for-manuscript": the one project of `manuscriptPath`
// ("video_v2_" and 16 hexadecimal digits of its SHA-256), made on first use and titled
// `title` or the manuscript's file stem. Without a path: a refusal answer.
Result<Json> handle_get_or_create_for_manuscript(const WorkspaceHost& host, const ManuscriptProjectRequest& request);

}  // namespace vantor::commands::video_editor_v2
