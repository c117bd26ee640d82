#pragma once

// The documents of the four Kestrix export families and their Markdown renderings,
// built from a project's orchestration outputs. Pure apart from reading the clock for
// "generatedAt"; none of them fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "runtime_records/kestrix_state.h"

namespace vantor::kestrix {

// One media file of a media plan, with its length in seconds when the plan gives one.
struct ConcatItem {
  std::string path;
  std::optional<double> duration;

  bool operator==(const ConcatItem&) const = default;
};

// The media-plan document ("kestrix.mediaPlan.v1"): project facts, the media agent's
// plan with its timeline, matched and missing assets and production risks, and the
// summaries of the script, storyboard, media and publish agents.
Json build_kestrix_media_plan_export(const runtime_records::KestrixProjectRecord& project);

// The media files of "timelinePlan" then "matchedAssets": the first non-blank text of
// "path", "absolutePath", "absolute_path", "filePath", "file", "source", "src", "url"
// (trimmed), with "duration" / "durationSeconds" / "seconds" (negative raised to 0) or
// else end minus start. A path holding a line break is left out: it cannot be one
// entry of a concat list.
std::vector<ConcatItem> media_plan_concat_items(const Json& plan);

// The ffmpeg concat list: "ffconcat version 1.0", then per item "file '<path>'" (a
// backslash doubled, a quote written as '\'') and, for a duration above 0, "duration
// <seconds with three decimals>". Items whose path holds CR or LF are dropped: inside a
// list that ffmpeg reads with "-safe 0" such a path would add directives of its own.
std::string build_ffconcat(const std::vector<ConcatItem>& items);

// The README of a media-plan package, with the rough-cut command when there are items.
std::string build_media_plan_readme(std::string_view project_id, const std::vector<ConcatItem>& items);

// The command the README gives for the rough cut, run inside the package folder.
inline constexpr std::string_view kRoughCutCommand =
    "ffmpeg -safe 0 -f concat -i rough-cut.ffconcat -c copy rough-cut.mp4";

// The publish package ("kestrix.publishPackage.v1") from the publish agent's output.
Json publish_package_from_project(const runtime_records::KestrixProjectRecord& project);
std::string build_publish_package_markdown(const Json& package);
std::string build_cover_brief_markdown(const Json& package);

// The review report ("kestrix.reviewReport.v1") from the editor and review agents.
Json review_report_from_project(const runtime_records::KestrixProjectRecord& project);
std::string build_review_report_markdown(const Json& report);

// The Xiaohongshu package ("kestrix.xhsPackage.v1"): every note agent's artifact, the
// publish package, the review report, their sources and the rule-based compliance scan.
Json xhs_package_from_project(const runtime_records::KestrixProjectRecord& project);
// The rule-based scan of a package's copy and publish texts for risky wording.
Json deterministic_xhs_compliance(const Json& package);
std::string build_xhs_package_markdown(const Json& package);

}  // namespace vantor::kestrix
