#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

// The document of a package's timeline editor, `editor.project.json`: canvas, script,
// the editor's assets, tracks and items, motion layers, preview stage and AI state.
// Every reader obtains it through `ensure_editor_project`.
namespace vantor::manuscript_package {

// The instruction used for AI motion generation when a project has none of its own.
inline constexpr std::string_view kDefaultMotionPrompt = "请根据当前时间线和脚本，生成适合短视频的动画节奏与标题强调。";

Json build_default_editor_project(std::string_view title, std::string_view script_body, std::int64_t width,
                                  std::int64_t height, std::int64_t fps);
Json editor_stage_default();
Json editor_track_ui_default();

// The UI settings of one track from a stored track-UI document (keyed by track name);
// only audio tracks keep stored mute, solo and volume.
Json track_ui_value(std::string_view key, const Json& stored, std::string_view kind);

// "video", "audio", "subtitle", "text" or "motion" from the first letter of the
// trimmed, upper-cased name.
std::string editor_track_kind_for_name(std::string_view name);

// "video", "audio" or "image" from the MIME type, else the file ending of the path.
std::string infer_editor_asset_kind(const std::optional<std::string>& mime_type,
                                    const std::optional<std::string>& path);

// The project's assets by their text "id" (a later duplicate wins).
std::map<std::string, Json> editor_project_assets_map(const Json& project);

// The package's editor project: built from the older side files and written on first
// use; otherwise read, given its missing AI defaults and motion layers, and written
// back only when that changed it. A file that cannot be read or parsed is first moved
// aside as "editor.project.json.damaged-<ms>" so the repair never destroys it.
Result<Json> ensure_editor_project(const std::filesystem::path& package_folder);

// The same project together with the exact text of the file it stands for: the text
// read when nothing needed changing, else the text written.
struct EditorProjectFile {
  Json project;
  std::string text;
};
Result<EditorProjectFile> ensure_editor_project_file(const std::filesystem::path& package_folder);

// The project's tracks with a text "id" (last duplicate kept), by id and then stably by
// "order"; this is the track order of the timeline summary. The pointers point into
// the project.
std::vector<const Json*> ordered_editor_tracks(const Json& project);

// The non-motion items of one track (items without a text "trackId" belong to "V1"),
// stably ordered by "fromMs"; pointers into the project.
std::vector<const Json*> editor_track_items(const Json& project, std::string_view track_id);

// The timeline summary of an editor project: "trackCount", "clipCount", "sourceRefs"
// (always empty), "clips", "trackNames" and "trackUi". Never fails.
Json build_timeline_summary_from_editor_project(const Json& project);

// A complete editor project built from a package's older files (manifest, entry text,
// timeline, scene, track UI, scene UI and asset list). Reads only; never fails in
// practice, the error branch is kept for callers that treat it as fallible.
Result<Json> build_editor_project_from_legacy(const std::filesystem::path& package_folder,
                                              std::string_view fallback_name);

}  // namespace vantor::manuscript_package
