/*
 * Turns SRT text into timed segments and derives the timeline's subtitle clips from them. Parsing
 * runs from the whole text to blocks, from a block to its lines and from the timing line to two
 * stamps; a block that fails at one of these steps is skipped and the rest still count. The
 * transcript segments are the source and the subtitle clips a copy, so a change to segments has to
 * be followed by a rebuild of the clips and then by the duration, which is read from the clips.
 */
#include "commands/video_editor_v2/transcripts.h"

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "commands/video_editor_v2/document_values.h"
#include "commands/video_editor_v2/project_store.h"
#include "commands/video_editor_v2/timeline.h"

// The manuscript editor reads SRT too (commands/manuscripts/editor/subtitles.h), but
// by stricter rules that would change what the workbench imports: it drops cues whose
// end is not after their start and cues without text, joins lines with line breaks,
// requires the millisecond part and trims inside a stamp. The workbench keeps every
// block with readable times, joins lines with a blank and reads a missing or
// unreadable millisecond part as 0, so it has a reader of its own.
namespace vantor::commands::video_editor_v2 {

namespace {

namespace json_values = manuscript_package::json_values;

// Gives at least one part, so element 0 can be read without a check; neighbouring separators give
// empty parts. The parts are views into `text`, which must outlive them. The separator must not be
// empty, or the search would never advance.
std::vector<std::string_view> split_on(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The lines "7", "00:00:01,500 --> 00:00:03,000", "Hello" and "there" become a segment from 1500
// to 3000 with the text "Hello there". The block's own number is ignored in favour of `index`.
std::optional<Json> segment_of_block(std::string_view block, std::string_view asset_id, std::size_t index) {
  std::vector<std::string_view> lines;
  for (std::string_view line : split_on(block, "\n")) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_text(line);
    if (!line.empty()) lines.push_back(line);
  }
  // Counts non-blank lines: a cue number and a timing line suffice and give a segment with empty
  // text, while a timing line alone is dropped.
  if (lines.size() < 2) return std::nullopt;
  const auto timing = std::find_if(lines.begin(), lines.end(),
                                   [](std::string_view line) { return line.find("-->") != std::string_view::npos; });
  if (timing == lines.end()) return std::nullopt;
  // The line is known to contain the arrow, so there are at least two parts; parts after a second
  // arrow are ignored.
  const std::vector<std::string_view> ends = split_on(*timing, "-->");
  const std::optional<std::int64_t> start = parse_srt_timestamp(trim_text(ends[0]));
  const std::optional<std::int64_t> end = parse_srt_timestamp(trim_text(ends[1]));
  if (!start || !end) return std::nullopt;
  std::string text;
  for (auto line = timing + 1; line != lines.end(); ++line) {
    if (!text.empty()) text += ' ';
    text += *line;
  }
  return Json{{"id", make_id("seg")},
              {"index", index},
              {"assetId", asset_id},
              {"startMs", *start},
              {"endMs", *end},
              {"text", std::move(text)},
              {"confidence", nullptr},
              {"speaker", nullptr},
              {"tags", Json::array()}};
}

// Source and timeline times both come from the segment, so a subtitle starts out at the same place
// on the timeline as in its asset. A segment without a text id gives the clip id
// "subtitle_segment". The clip starts enabled.
Json subtitle_clip_of(const Json& segment) {
  const Json* id = json_member(&segment, "id");
  const std::string suffix = id != nullptr && id->is_string() ? id->get<std::string>() : std::string("segment");
  return Json{{"id", "subtitle_" + suffix},
              {"assetId", json_values::copy_member_or(segment, "assetId", nullptr)},
              {"transcriptSegmentIds", Json::array({json_values::copy_member_or(segment, "id", nullptr)})},
              {"disabled", false},
              {"sourceStartMs", json_values::copy_member_or(segment, "startMs", 0)},
              {"sourceEndMs", json_values::copy_member_or(segment, "endMs", 0)},
              {"timelineStartMs", json_values::copy_member_or(segment, "startMs", 0)},
              {"timelineEndMs", json_values::copy_member_or(segment, "endMs", 0)},
              {"text", json_values::copy_member_or(segment, "text", "")}};
}

// Merges the first segment with the id that has a successor in its track with that
// successor; nothing changes when there is none.
void merge_with_next(Json& project, std::string_view segment_id) {
  Json* tracks = member_mut(project, "transcriptTracks");
  if (tracks == nullptr || !tracks->is_array()) return;
  for (Json& track : *tracks) {
    Json* segments = member_mut(track, "segments");
    if (segments == nullptr || !segments->is_array() || segments->empty()) continue;
    auto found = std::find_if(segments->begin(), segments->end(),
                              [&](const Json& segment) { return has_text_id(segment, segment_id); });
    // A match at the end of its track has nothing to merge with, so the search goes on in the
    // later tracks.
    if (found == segments->end() || found + 1 == segments->end()) continue;
    const Json removed = *(found + 1);
    Json& kept = *found;
    kept["text"] = text_or_empty(kept, "text") + text_or_empty(removed, "text");
    // The larger end is kept because segments may overlap: 1000 to 5000 merged with 2000 to 4000
    // still ends at 5000.
    kept["endMs"] = std::max(integer_or(kept, "endMs", 0), integer_or(removed, "endMs", 0));
    // The erase comes after the last use of `kept`'s neighbour, and the positions behind it shift
    // by one, hence the renumbering.
    segments->erase(found + 1);
    renumber_segments(*segments);
    return;
  }
}

}  // namespace

std::optional<std::int64_t> parse_srt_timestamp(std::string_view stamp) {
  // A local copy, since the commas are replaced in place; the views split from it below rely on it
  // staying alive.
  std::string text(stamp);
  std::replace(text.begin(), text.end(), ',', '.');
  const std::vector<std::string_view> parts = split_on(text, ":");
  if (parts.size() != 3) return std::nullopt;
  const std::vector<std::string_view> second_parts = split_on(parts[2], ".");
  const std::optional<std::int64_t> hours = parse_i64_decimal(parts[0]);
  const std::optional<std::int64_t> minutes = parse_i64_decimal(parts[1]);
  const std::optional<std::int64_t> seconds = parse_i64_decimal(second_parts[0]);
  if (!hours || !minutes || !seconds) return std::nullopt;
  const std::int64_t millis =
      second_parts.size() > 1 ? parse_i64_decimal(second_parts[1]).value_or(0) : 0;
  std::int64_t total = 0;
  // Builds the total from the largest unit down, checking each step for overflow: "00:01:02,500"
  // gives 1 minute, then 62 seconds, then 62000 and finally 62500.
  if (__builtin_mul_overflow(*hours, 60, &total) || __builtin_add_overflow(total, *minutes, &total) ||
      __builtin_mul_overflow(total, 60, &total) || __builtin_add_overflow(total, *seconds, &total) ||
      __builtin_mul_overflow(total, 1000, &total) || __builtin_add_overflow(total, millis, &total)) {
    return std::nullopt;
  }
  return total;
}

Json parse_srt_blocks(std::string_view text, std::string_view asset_id) {
  std::string normalized;
  normalized.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops the carriage return of a CRLF pair, so that a blank line in such text also reads as
    // two line feeds and ends a block.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normalized.push_back(text[i]);
  }
  Json segments = Json::array();
  // Extra blank lines do no harm: they give empty blocks, which are skipped, or a leading empty
  // line, which the block reader drops. A separating line that holds spaces does not end a block.
  for (std::string_view block : split_on(normalized, "\n\n")) {
    // The index follows the segments kept so far, so skipped blocks leave no gap in the numbering.
    if (auto segment = segment_of_block(block, asset_id, segments.size() + 1)) segments.push_back(std::move(*segment));
  }
  return segments;
}

void renumber_segments(Json& segments) {
  if (!segments.is_array()) return;
  // Entries that are not objects are not written to but still use up a number, so the index stays
  // equal to the position.
  std::size_t index = 0;
  for (Json& segment : segments) {
    ++index;
    if (segment.is_object()) segment["index"] = index;
  }
}

// Existing clips of that track are replaced outright, so trims and `disabled` flags set on them do
// not survive a rebuild. Without a subtitle track nothing is changed and none is created.
void rebuild_subtitle_clips(Json& project) {
  Json clips = Json::array();
  if (const Json* tracks = json_member(&project, "transcriptTracks"); tracks != nullptr && tracks->is_array()) {
    for (const Json& track : *tracks) {
      const Json* segments = json_member(&track, "segments");
      if (segments == nullptr || !segments->is_array()) continue;
      for (const Json& segment : *segments) clips.push_back(subtitle_clip_of(segment));
    }
  }
  Json* timeline = member_mut(project, "timeline");
  Json* timeline_tracks = timeline != nullptr ? member_mut(*timeline, "tracks") : nullptr;
  if (timeline_tracks == nullptr || !timeline_tracks->is_array()) return;
  for (Json& track : *timeline_tracks) {
    const Json* kind = json_member(&track, "kind");
    if (kind == nullptr || !kind->is_string() || kind->get_ref<const std::string&>() != "subtitle") continue;
    track["clips"] = std::move(clips);
    // Stops at the first subtitle track, as the clips have been moved into it.
    return;
  }
}

Result<Json> handle_merge_srt_segments(const WorkspaceHost& host, const MergeSegmentsRequest& request) {
  const std::string segment_id = request_text(request.segment_id).value_or("");
  return edit_project(host, request_project_id(request.project_id), [&](Json& project) -> Result<void> {
    // The clips are rebuilt after the merge and the duration is computed after the rebuild, as
    // each step reads the result of the one before.
    merge_with_next(project, segment_id);
    rebuild_subtitle_clips(project);
    normalize_timeline_duration(project);
    return {};
  });
}

}  // namespace vantor::commands::video_editor_v2
