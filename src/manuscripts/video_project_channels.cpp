#include "manuscripts/video_project_channels.h"

#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "helpers/json_files.h"
#include "manuscript_package/package_json.h"
#include "manuscript_package/package_state.h"
#include "manuscript_package/video_project.h"
#include "manuscripts/channel_requests.h"
#include "manuscripts/channel_support.h"
#include "manuscripts/package_script.h"
#include "manuscripts/script_channels.h"
#include "state/app_state.h"

namespace vantor::manuscripts {

namespace {

// "manuscripts:get-video-project-state".
struct VideoProjectRequest {
  std::optional<std::string> file_path;
};

}  // namespace

}  // namespace vantor::manuscripts

namespace vantor {

VANTOR_RECORD(manuscripts::VideoProjectRequest, "VideoProjectRequest", optional("filePath", &R::file_path));

VANTOR_RECORD(manuscripts::VideoBriefRequest, "VideoBriefRequest",
    optional("filePath", &R::file_path), optional("content", &R::content), optional("brief", &R::brief),
    optional("source", &R::source));

}  // namespace vantor

namespace vantor::manuscripts {

namespace {

using manuscript_package::json_values::copy_member_or;

// The package a video channel names, or the refusal to answer: the script channels'
// checks, then "Not a video manuscript package" for any kind but "video".
Result<ScriptChannelPackage> open_video_channel_package(AppState& state, std::string_view file_path) {
  auto package = open_script_channel_package(state, file_path);
  if (package && !package->refusal && package->kind != "video") {
    package->refusal = refusal("Not a video manuscript package");
  }
  return package;
}

Json empty_timeline_summary() {
  return Json{{"clipCount", 0},       {"clips", Json::array()},     {"sourceRefs", Json::array()},
              {"trackCount", 0},      {"trackNames", Json::array()}, {"trackUi", Json::object()}};
}

}  // namespace

Result<Json> get_video_project_state(AppState& state, std::string_view file_path) {
  auto package = open_video_channel_package(state, file_path);
  if (!package) return fail(std::move(package.error()));
  if (package->refusal) return std::move(*package->refusal);
  auto package_lock = lock_manuscript_package(package->folder);
  auto package_state = manuscript_package::get_manuscript_package_state(package->folder);
  if (!package_state) return fail(std::move(package_state.error()));
  // The editor project is only read: this view never creates it.
  std::optional<Json> editor_project =
      helpers::read_json_value_or(package->folder / "editor.project.json", Json(nullptr));
  package_lock.unlock();
  if (!editor_project->is_object()) editor_project.reset();
  Json project = manuscript_package::get_video_project_state(
      package->folder, copy_member_or(*package_state, "manifest", Json::object()),
      copy_member_or(*package_state, "assets", Json{{"items", Json::array()}}),
      copy_member_or(*package_state, "remotion", Json::object()), editor_project,
      copy_member_or(*package_state, "timelineSummary", empty_timeline_summary()));
  return Json{{"project", std::move(project)}, {"success", true}};
}

Result<Json> save_video_project_brief(AppState& state, const VideoBriefRequest& request) {
  auto package = open_video_channel_package(state, text_or(request.file_path));
  if (!package) return fail(std::move(package.error()));
  if (package->refusal) return std::move(*package->refusal);
  const std::optional<std::string> brief = first_text(request.content, request.brief);
  const std::string source = text_or(request.source, "user");
  auto saved = persist_video_project_brief(package->folder, brief.value_or(""), source);
  if (!saved) return fail(std::move(saved.error()));
  Json project = copy_member_or(saved->state, "videoProject", nullptr);
  return Json{{"brief", std::move(saved->brief)},
              {"project", std::move(project)},
              {"state", std::move(saved->state)},
              {"success", true}};
}

// ---- The channels ----------------------------------------------------------------

Result<Json> get_video_project_state(const state::AppHandle&, AppState& state, const Json& payload) {
  return with_request<VideoProjectRequest>(payload, [&](const auto& request) {
    return get_video_project_state(state, text_or(request.file_path));
  });
}

Result<Json> save_video_project_brief(const state::AppHandle&, AppState& state, const Json& payload) {
  if (payload.is_string()) {
    VideoBriefRequest request;
    request.file_path = read_path_payload(payload);
    return save_video_project_brief(state, request);
  }
  return with_request<VideoBriefRequest>(payload,
                                         [&](const auto& request) { return save_video_project_brief(state, request); });
}

}  // namespace vantor::manuscripts
