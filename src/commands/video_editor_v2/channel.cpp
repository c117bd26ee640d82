#include "commands/video_editor_v2/channel.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "commands/caller_paths.h"
#include "commands/video_editor_v2/asset_import.h"
#include "commands/video_editor_v2/auto_edit.h"
#include "commands/video_editor_v2/clip_edits.h"
#include "commands/video_editor_v2/project_store.h"
#include "commands/video_editor_v2/timeline.h"
#include "commands/video_editor_v2/transcript_channels.h"
#include "commands/video_editor_v2/transcripts.h"
#include "job_definitions/task_policy.h"
#include "state/app_state.h"

namespace vantor::commands::video_editor_v2 {

namespace {

constexpr std::string_view kChannelPrefix = "videoEditorV2:";
constexpr std::string_view kDefaultProjectTitle = "视频剪辑项目";

Result<Json> refuse_render(const WorkspaceHost&, const Json&) {
  return refusal_answer("当前 V2 工作台已生成 Remotion 预览配置，但 host 渲染导出尚未接入。");
}

Result<Json> refuse_asr(const WorkspaceHost&, const Json&) {
  return refusal_answer("当前 V2 工作台还没有接入本机 ASR。请先导入 SRT 字幕，或通过右侧 AI 对话生成剪辑计划。");
}

using WorkbenchOperation = Result<Json> (*)(const WorkspaceHost& host, const Json& payload);

struct WorkbenchChannel {
  std::string_view name;
  WorkbenchOperation operation;
};

constexpr std::array<WorkbenchChannel, 17> kWorkbenchChannels = {{
    {"videoEditorV2:get-project", &handle_get_project},
    {"videoEditorV2:create-project", &handle_create_project},
    {"videoEditorV2:get-or-create-for-manuscript", &handle_get_or_create_for_manuscript},
    {"videoEditorV2:import-assets", &handle_import_assets},
    {"videoEditorV2:import-srt", &handle_import_srt},
    {"videoEditorV2:update-srt-segment", &handle_update_srt_segment},
    {"videoEditorV2:split-srt-segment", &handle_split_srt_segment},
    {"videoEditorV2:merge-srt-segments", &handle_merge_srt_segments},
    {"videoEditorV2:trim-timeline-clip", &handle_trim_clip},
    {"videoEditorV2:split-timeline-clip", &handle_split_timeline_clip},
    {"videoEditorV2:reorder-timeline-clip", &handle_reorder_timeline_clip},
    {"videoEditorV2:set-timeline-clip-disabled", &handle_set_timeline_clip_disabled},
    {"videoEditorV2:undo-timeline", &handle_undo_timeline},
    {"videoEditorV2:generate-auto-edit", &handle_generate_auto_edit},
    {"videoEditorV2:apply-auto-edit", &handle_apply_auto_edit},
    {"videoEditorV2:run-asr", &refuse_asr},
    {"videoEditorV2:render", &refuse_render},
}};

constexpr std::string_view kOutsideWorkspace = "只能导入工作区内的文件";

// The payload with every file it names for import (the asset paths, or the subtitle
// file when no subtitle text is given) resolved inside the workspace, for a caller held
// to it; the refusal when one lies outside. Other callers' payloads stay as they are.
Result<Json> payload_with_confined_files(const WorkspaceHost& host, const ChannelCall& call) {
  Json payload = call.payload;
  if (!caller_is_confined_to_workspace(call.caller) || !payload.is_object()) return payload;
  auto confined = [&](const std::string& text) -> Result<std::string> {
    auto path = caller_local_path(host, call.caller, std::filesystem::path(text), kOutsideWorkspace);
    if (!path) return fail(std::move(path.error()));
    return path->string();
  };
  if (call.channel == "videoEditorV2:import-assets") {
    if (auto listed = payload.find("sourcePaths"); listed != payload.end() && listed->is_array()) {
      for (Json& item : *listed) {
        if (!item.is_string()) continue;
        auto path = confined(item.get<std::string>());
        if (!path) return fail(std::move(path.error()));
        item = std::move(*path);
      }
    }
  } else if (call.channel == "videoEditorV2:import-srt" && !payload_string(payload, "srtContent")) {
    if (auto named = payload_string(payload, "srtPath")) {
      auto path = confined(*named);
      if (!path) return fail(std::move(path.error()));
      payload["srtPath"] = std::move(*path);
    }
  }
  return payload;
}

// The manuscript's file stem when it is usable text, else the default title.
std::string manuscript_title(const std::string& manuscript_path) {
  const std::string stem = std::filesystem::path(manuscript_path).stem().native();
  return !stem.empty() && is_valid_utf8(stem) ? stem : std::string(kDefaultProjectTitle);
}

}  // namespace

ChannelOutcome handle_video_editor_v2_channel(const state::AppHandle&, AppState& state, const ChannelCall& call) {
  if (!call.channel.starts_with(kChannelPrefix)) return ChannelOutcome::not_mine();
  for (const WorkbenchChannel& channel : kWorkbenchChannels) {
    if (channel.name != call.channel) continue;
    Result<Json> payload = payload_with_confined_files(state, call);
    if (!payload) return ChannelOutcome::value(refusal_answer(std::move(payload.error())));
    return ChannelOutcome::from(channel.operation(state, *payload));
  }
  return ChannelOutcome::value(refusal_answer("Unsupported video editor V2 channel: " + call.channel));
}

std::vector<std::string_view> video_editor_v2_channel_names() {
  std::vector<std::string_view> names;
  for (const WorkbenchChannel& channel : kWorkbenchChannels) names.push_back(channel.name);
  return names;
}

Result<Json> handle_get_project(const WorkspaceHost& host, const Json& payload) {
  Result<Json> project = read_project(host, payload_project_id(payload));
  if (!project) return fail(std::move(project.error()));
  return success_answer(std::move(*project));
}

Result<Json> handle_create_project(const WorkspaceHost& host, const Json& payload) {
  const std::string title = payload_string(payload, "title").value_or(std::string(kDefaultProjectTitle));
  Result<Json> project = get_or_create_project(host, make_id("video_v2"), title, std::nullopt);
  if (!project) return fail(std::move(project.error()));
  return success_answer(std::move(*project));
}

Result<Json> handle_get_or_create_for_manuscript(const WorkspaceHost& host, const Json& payload) {
  const std::optional<std::string> manuscript_path = payload_string(payload, "manuscriptPath");
  if (!manuscript_path) return refusal_answer("manuscriptPath is required");
  const std::string title = payload_string(payload, "title").value_or(manuscript_title(*manuscript_path));
  const std::string project_id = "video_v2_" + job_definitions::task_policy::hash_text(*manuscript_path).substr(0, 16);
  Result<Json> project = get_or_create_project(host, project_id, title, manuscript_path);
  if (!project) return fail(std::move(project.error()));
  return success_answer(std::move(*project));
}

}  // namespace vantor::commands::video_editor_v2
