#include "commands/video_editor_v2/channel.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"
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
#include "record_io/payload_request.h"
#include "record_io/request.h"
#include "state/app_state.h"

namespace vantor {

namespace video_editor_v2_wire = commands::video_editor_v2;

VANTOR_RECORD(video_editor_v2_wire::ProjectRequest, "VideoEditorProjectRequest",
    optional("projectId", &R::project_id));

VANTOR_RECORD(video_editor_v2_wire::CreateProjectRequest, "VideoEditorCreateProjectRequest",
    optional("title", &R::title));

VANTOR_RECORD(video_editor_v2_wire::ManuscriptProjectRequest, "VideoEditorManuscriptProjectRequest",
    optional("manuscriptPath", &R::manuscript_path), optional("title", &R::title));

VANTOR_RECORD(video_editor_v2_wire::ImportAssetsRequest, "VideoEditorImportAssetsRequest",
    optional("projectId", &R::project_id), optional("sourcePaths", &R::source_paths));

VANTOR_RECORD(video_editor_v2_wire::ImportSrtRequest, "VideoEditorImportSrtRequest",
    optional("projectId", &R::project_id), optional("srtContent", &R::srt_content),
    optional("srtPath", &R::srt_path), optional("assetId", &R::asset_id), optional("language", &R::language));

VANTOR_RECORD(video_editor_v2_wire::UpdateSegmentRequest, "VideoEditorUpdateSegmentRequest",
    optional("projectId", &R::project_id), optional("segmentId", &R::segment_id), optional("text", &R::text),
    optional("tags", &R::tags));

VANTOR_RECORD(video_editor_v2_wire::SplitSegmentRequest, "VideoEditorSplitSegmentRequest",
    optional("projectId", &R::project_id), optional("segmentId", &R::segment_id),
    optional("splitOffsetMs", &R::split_offset_ms));

VANTOR_RECORD(video_editor_v2_wire::MergeSegmentsRequest, "VideoEditorMergeSegmentsRequest",
    optional("projectId", &R::project_id), optional("segmentId", &R::segment_id));

VANTOR_RECORD(video_editor_v2_wire::TrimClipRequest, "VideoEditorTrimClipRequest",
    optional("projectId", &R::project_id), optional("clipId", &R::clip_id),
    optional("sourceStartMs", &R::source_start_ms), optional("sourceEndMs", &R::source_end_ms));

VANTOR_RECORD(video_editor_v2_wire::SplitClipRequest, "VideoEditorSplitClipRequest",
    optional("projectId", &R::project_id), optional("clipId", &R::clip_id),
    optional("splitMs", &R::split_ms));

VANTOR_RECORD(video_editor_v2_wire::ReorderClipRequest, "VideoEditorReorderClipRequest",
    optional("projectId", &R::project_id), optional("clipId", &R::clip_id),
    optional("targetIndex", &R::target_index));

VANTOR_RECORD(video_editor_v2_wire::ClipDisabledRequest, "VideoEditorClipDisabledRequest",
    optional("projectId", &R::project_id), optional("clipId", &R::clip_id),
    optional("disabled", &R::disabled));

VANTOR_RECORD(video_editor_v2_wire::GenerateAutoEditRequest, "VideoEditorGenerateAutoEditRequest",
    optional("projectId", &R::project_id), optional("trackId", &R::track_id), optional("goal", &R::goal),
    optional("targetDurationMs", &R::target_duration_ms));

VANTOR_RECORD(video_editor_v2_wire::ApplyAutoEditRequest, "VideoEditorApplyAutoEditRequest",
    optional("projectId", &R::project_id), optional("runId", &R::run_id));

}  // namespace vantor

namespace vantor::commands::video_editor_v2 {

namespace {

constexpr std::string_view kChannelPrefix = "videoEditorV2:";
constexpr std::string_view kDefaultProjectTitle = "视频剪辑项目";
constexpr std::string_view kOutsideWorkspace = "只能导入工作区内的文件";

// Render and speech recognition are not wired up on this workbench: they decide on
// nothing a request carries, so their payload is not read.
Result<Json> refuse_render(const WorkspaceHost&, const ChannelCall&) {
  return refusal_answer("当前 V2 工作台已生成 Remotion 预览配置，但 host 渲染导出尚未接入。");
}

Result<Json> refuse_asr(const WorkspaceHost&, const ChannelCall&) {
  return refusal_answer("当前 V2 工作台还没有接入本机 ASR。请先导入 SRT 字幕，或通过右侧 AI 对话生成剪辑计划。");
}

// The path as the caller may name it: for a caller held to the workspace, resolved
// inside it (links followed); the refusal when it lies outside.
Result<std::string> confined_path(const WorkspaceHost& host, ChannelCaller caller, const std::string& text) {
  auto path = caller_local_path(host, caller, std::filesystem::path(text), kOutsideWorkspace);
  if (!path) return fail(std::move(path.error()));
  return path->string();
}

// Every file a request names for import (the asset paths, or the subtitle file when no
// subtitle text is given) resolved inside the workspace for a caller held to it.
// Other requests, and other callers' requests, stay as they are.
template <class R>
Result<void> confine_files(const WorkspaceHost&, ChannelCaller, R&) {
  return {};
}

Result<void> confine_files(const WorkspaceHost& host, ChannelCaller caller, ImportAssetsRequest& request) {
  if (!caller_is_confined_to_workspace(caller) || !request.source_paths) return {};
  for (std::string& item : *request.source_paths) {
    auto path = confined_path(host, caller, item);
    if (!path) return fail(std::move(path.error()));
    item = std::move(*path);
  }
  return {};
}

Result<void> confine_files(const WorkspaceHost& host, ChannelCaller caller, ImportSrtRequest& request) {
  if (!caller_is_confined_to_workspace(caller) || request_text(request.srt_content)) return {};
  if (auto named = request_text(request.srt_path)) {
    auto path = confined_path(host, caller, *named);
    if (!path) return fail(std::move(path.error()));
    request.srt_path = std::move(*path);
  }
  return {};
}

// One channel: its request read from the payload (a value of the wrong kind takes the
// key's default, as the payload accessors read it), its files confined, its operation run.
template <class R, Result<Json> (*Operation)(const WorkspaceHost&, const R&)>
Result<Json> serve(const WorkspaceHost& host, const ChannelCall& call) {
  auto request = record_io::read_payload_request<R>(call.payload);
  if (!request) return fail(std::move(request.error()));
  if (auto confined = confine_files(host, call.caller, *request); !confined) {
    return refusal_answer(confined.error().message());
  }
  return Operation(host, *request);
}

using WorkbenchOperation = Result<Json> (*)(const WorkspaceHost& host, const ChannelCall& call);

struct WorkbenchChannel {
  std::string_view name;
  WorkbenchOperation operation;
};

constexpr std::array<WorkbenchChannel, 17> kWorkbenchChannels = {{
    {"videoEditorV2:get-project", &serve<ProjectRequest, &handle_get_project>},
    {"videoEditorV2:create-project", &serve<CreateProjectRequest, &handle_create_project>},
    {"videoEditorV2:get-or-create-for-manuscript",
     &serve<ManuscriptProjectRequest, &handle_get_or_create_for_manuscript>},
    {"videoEditorV2:import-assets", &serve<ImportAssetsRequest, &handle_import_assets>},
    {"videoEditorV2:import-srt", &serve<ImportSrtRequest, &handle_import_srt>},
    {"videoEditorV2:update-srt-segment", &serve<UpdateSegmentRequest, &handle_update_srt_segment>},
    {"videoEditorV2:split-srt-segment", &serve<SplitSegmentRequest, &handle_split_srt_segment>},
    {"videoEditorV2:merge-srt-segments", &serve<MergeSegmentsRequest, &handle_merge_srt_segments>},
    {"videoEditorV2:trim-timeline-clip", &serve<TrimClipRequest, &handle_trim_clip>},
    {"videoEditorV2:split-timeline-clip", &serve<SplitClipRequest, &handle_split_timeline_clip>},
    {"videoEditorV2:reorder-timeline-clip", &serve<ReorderClipRequest, &handle_reorder_timeline_clip>},
    {"videoEditorV2:set-timeline-clip-disabled", &serve<ClipDisabledRequest, &handle_set_timeline_clip_disabled>},
    {"videoEditorV2:undo-timeline", &serve<ProjectRequest, &handle_undo_timeline>},
    {"videoEditorV2:generate-auto-edit", &serve<GenerateAutoEditRequest, &handle_generate_auto_edit>},
    {"videoEditorV2:apply-auto-edit", &serve<ApplyAutoEditRequest, &handle_apply_auto_edit>},
    {"videoEditorV2:run-asr", &refuse_asr},
    {"videoEditorV2:render", &refuse_render},
}};

// The manuscript's file stem when it is usable text, else the default title.
std::string manuscript_title(const std::string& manuscript_path) {
  const std::string stem = std::filesystem::path(manuscript_path).stem().native();
  return !stem.empty() && is_valid_utf8(stem) ? stem : std::string(kDefaultProjectTitle);
}

}  // namespace

ChannelOutcome handle_video_editor_v2_channel(const state::AppHandle&, AppState& state, const ChannelCall& call) {
  if (!call.channel.starts_with(kChannelPrefix)) return ChannelOutcome::not_mine();
  for (const WorkbenchChannel& channel : kWorkbenchChannels) {
    if (channel.name == call.channel) return ChannelOutcome::from(channel.operation(state, call));
  }
  return ChannelOutcome::value(refusal_answer("Unsupported video editor V2 channel: " + call.channel));
}

std::vector<std::string_view> video_editor_v2_channel_names() {
  std::vector<std::string_view> names;
  for (const WorkbenchChannel& channel : kWorkbenchChannels) names.push_back(channel.name);
  return names;
}

Result<Json> handle_get_project(const WorkspaceHost& host, const ProjectRequest& request) {
  Result<Json> project = read_project(host, request_project_id(request.project_id));
  if (!project) return fail(std::move(project.error()));
  return success_answer(std::move(*project));
}

Result<Json> handle_create_project(const WorkspaceHost& host, const CreateProjectRequest& request) {
  const std::string title = request_text(request.title).value_or(std::string(kDefaultProjectTitle));
  Result<Json> project = get_or_create_project(host, make_id("video_v2"), title, std::nullopt);
  if (!project) return fail(std::move(project.error()));
  return success_answer(std::move(*project));
}

Result<Json> handle_get_or_create_for_manuscript(const WorkspaceHost& host, const ManuscriptProjectRequest& request) {
  const std::optional<std::string> manuscript_path = request_text(request.manuscript_path);
  if (!manuscript_path) return refusal_answer("manuscriptPath is required");
  const std::string title = request_text(request.title).value_or(manuscript_title(*manuscript_path));
  const std::string project_id = "video_v2_" + job_definitions::task_policy::hash_text(*manuscript_path).substr(0, 16);
  Result<Json> project = get_or_create_project(host, project_id, title, manuscript_path);
  if (!project) return fail(std::move(project.error()));
  return success_answer(std::move(*project));
}

}  // namespace vantor::commands::video_editor_v2
