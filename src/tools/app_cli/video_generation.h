#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "tools/app_cli/storyboard.h"

// What of the workflow tool's video generation needs no application: the
// image test of project assets, reference labels, what a storyboard adds to the request
// and the shape of the answer. `AppCliExecutor::handle_video_generate` runs the action.
namespace vantor::tools::app_cli {

// The generation channel's answer with "kind": "generated-videos", and, when given, the
// bound project's "videoProjectPath", "videoProjectId" (its stem) and "videoProject"
// (its state) written over it. An answer that is not an object comes back unchanged.
Json merge_video_generation_result(Json result, const std::optional<std::string>& project_path,
                                   const std::optional<Json>& project_state);

// Whether a project asset is an image: an "image/" MIME type, else an image file
// extension on "absolutePath", "mediaPath", "relativePath", "src" or "previewUrl".
bool asset_looks_like_image(const Json& asset);

// The label of the reference image at a zero-based index when the caller gave none:
// first and last frame for "first-last-frame", the previous clip for "continuation",
// else a visual anchor.
std::string default_reference_image_label(std::string_view mode, std::size_t index);

// Whether a storyboard's sound text asks for sound: not empty and not a silence word
// ("无", "none", "mute", "静音", "未指定" …), trimmed and ASCII-lower-cased.
bool storyboard_sound_is_wanted(std::string_view sound);

// What a non-empty storyboard settles in the request when the caller left it open:
// "durationSeconds" as the largest positive time number rounded up, and
// "generateAudio": true when a shot asks for sound and no driving audio is given.
void apply_storyboard_defaults(Json& request, const std::vector<VideoStoryboardShot>& shots);

// The English brief that walks the video model through the storyboard beat by beat:
// reference lines, the caller's brief (unless it is itself a table), the execution
// line, the beats and the requirements, separated by blank lines.
std::string compose_storyboard_video_prompt(const Json& request, const std::vector<VideoStoryboardShot>& shots);

}  // namespace vantor::tools::app_cli
