#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

// The shot list of a short video, as the model or the user wrote it: a Markdown pipe
// table or JSON shot objects. Everything here is a pure function of its input; input
// that holds no usable shot gives an empty list (or no shot), never an error.
namespace vantor::tools::app_cli {

// What fills a sound or shot cell the source left empty.
inline constexpr std::string_view kStoryboardUnspecified = "未指定";

// One shot. `time` and `picture` are never empty; `sound` and `shot` are
// kStoryboardUnspecified when the source has none. Every text passed
// normalize_storyboard_cell. A shot's order is its position in the list.
struct VideoStoryboardShot {
  std::string time;
  std::string picture;
  std::string sound;
  std::string shot;

  bool operator==(const VideoStoryboardShot&) const = default;
};

// The storyboard of a video request: the first non-empty list from the payload's
// "storyboardShots", "storyboard", "storyboardMarkdown", "approvedScript",
// "scriptMarkdown", "script" (text as a table, objects as shots); then the project's
// script body when its approval status is exactly "confirmed"; then the payload's
// "prompt" read as a table. Empty when none gives a shot.
std::vector<VideoStoryboardShot> extract_video_storyboard(const Json& payload,
                                                          const std::optional<Json>& project_state);

// The shots of the pipe-table rows under the first row whose cells all name a column
// kind (time, picture, sound, shot) and include time and picture. Other lines are
// ignored; separator rows and rows narrower than the header are skipped; rows without a
// time or a picture are dropped.
std::vector<VideoStoryboardShot> parse_storyboard_markdown(std::string_view markdown);

// The column kind a header cell names: "time", "picture", "sound" or "shot"; nothing
// for any other cell.
std::optional<std::string_view> classify_storyboard_header_cell(std::string_view cell);

// One shot from an object: for each field the first of its keys that is present
// decides ("time"/"Time"/"时间", "picture"/"Picture"/"visual"/"Visual"/"画面", …).
// Nothing when the time or the picture is not a non-empty text.
std::optional<VideoStoryboardShot> shot_from_storyboard_map(const Json& object);

// A cell cleaned: "<br />", "<br/>" and "<br>" become " / ", white space collapses to
// single spaces, and backquotes around the trimmed text go.
std::string normalize_storyboard_cell(std::string_view cell);

// The decimal numbers written in a time text, in order: each maximal run of ASCII
// digits and "." with at most one "." and at least one digit. 00:01:30 gives 0, 1, 30.
std::vector<double> parse_storyboard_time_numbers(std::string_view text);

}  // namespace vantor::tools::app_cli
