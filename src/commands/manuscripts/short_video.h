#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// A short video made from a written manuscript in one step.
namespace vantor::commands::manuscripts {

// One scene of the video: its heading (empty for a scene made of a paragraph), the
// sentences its subtitles show, and the pictures the text shows in it (as written in the
// text: a path, absolute or relative to the manuscript).
struct ShortVideoScene {
  std::string heading;
  std::vector<std::string> sentences;
  std::vector<std::string> pictures;
};

// The scenes of a Markdown text: one per heading, the text before the first heading
// joining the first scene; a text without headings has one per paragraph. Sentences come
// from the Unicode sentence rules; pictures are the Markdown images of the scene, and
// the rest of the markup is dropped from what is said. Front matter is skipped.
std::vector<ShortVideoScene> short_video_scenes(std::string_view markdown);

// "manuscripts:make-short-video": {filePath}: a video package beside the manuscript at
// "filePath", named after it, whose script is the manuscript's text, whose timeline holds
// each scene's picture (a scene without one shows the picture before it, or the first)
// and a subtitle per sentence, and whose scene composition has one scene per heading
// (or paragraph) titled by it. Answers {"path": the package, "scenes", "subtitles",
// "pictures": counts, "success": true}. A manuscript with no text is refused with
// "稿件里没有可以转成视频的文字".
// Only files named as pictures (by their extension) are taken.
Result<Json> make_short_video(const state::AppHandle& app, AppState& state, const Json& payload);
// The same for the agent and other programs: a picture is taken only from inside the
// workspace, as their attachments are.
Result<Json> make_workspace_short_video(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::commands::manuscripts
