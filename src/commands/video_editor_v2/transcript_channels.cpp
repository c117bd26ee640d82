/*
 * Serves the channels that change a project's transcript tracks, and the one that turns a planned
 * rough cut into enabled and disabled clips. The segment edits share one path through
 * edit_project: change the segments, then rebuild the subtitle clips from them, since the clips
 * are copies and would otherwise show the old text and times. Where times can change, the timeline
 * duration is recomputed last, because it is read from the rebuilt clips. The import first settles
 * its subtitle text, possibly through a dialog, and only then enters edit_project.
 */
#include "commands/video_editor_v2/transcript_channels.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "base/time_helpers.h"
#include "commands/video_editor_v2/document_values.h"
#include "commands/video_editor_v2/project_store.h"
#include "commands/video_editor_v2/timeline.h"
#include "commands/video_editor_v2/transcripts.h"
#include "helpers/desktop_io.h"
#include "helpers/json_files.h"
#include "persistence/written_files.h"

namespace vantor::commands::video_editor_v2 {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSrtDialogTitle = "选择 SRT 字幕文件";
constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";

// Cuts shorter than this would leave a part under 100 ms, or lie outside the segment.
constexpr std::int64_t kShortestSplittableMs = 200;

// The subtitle text of an import: absent when the user closed the dialog.
Result<std::optional<std::string>> import_subtitle_text(const ImportSrtRequest& request) {
  // Sources are tried in order: content, path, dialog. A non-blank `srtContent` wins and the path
  // is then not looked at. A file that is unreadable, not UTF-8 or blank leaves this empty, which
  // leads to the dialog.
  std::string text;
  if (auto content = request_text(request.srt_content)) {
    text = std::move(*content);
  } else if (auto path = request_text(request.srt_path)) {
    // An unreadable file is no error: the user gets to pick one instead.
    if (Result<std::string> bytes = persistence::read_file_bytes(*path); bytes && is_valid_utf8(*bytes)) {
      text = std::move(*bytes);
    }
  }
  if (!is_blank(text)) return std::optional<std::string>(std::move(text));
  Result<std::vector<std::string>> chosen = pick_files_native(kSrtDialogTitle, false, false);
  // Closing the dialog is an answer and not a failure, so it becomes an empty optional; other
  // dialog errors are passed on.
  if (!chosen && !chosen.error().is(ErrorKind::cancelled)) return fail(std::move(chosen.error()));
  if (!chosen || chosen->empty()) return std::optional<std::string>();
  // Unlike the file at `srtPath`, a file the user has just picked fails the import when it cannot
  // be read or is not UTF-8, as there is no further source to fall back on.
  Result<std::string> bytes = persistence::read_file_bytes(chosen->front());
  if (!bytes) return fail(std::move(bytes.error()));
  if (!is_valid_utf8(*bytes)) return fail(std::string(kNotUtf8Text));
  return std::optional<std::string>(std::move(*bytes));
}

// Runs inside edit_project. Writes the subtitle text as received and the parsed segments to the
// project's folder, then records both paths in a new track. Text without a readable block still
// gives a track, with an empty segment list.
Result<void> add_transcript_track(Json& project, const ImportSrtRequest& request, const std::string& subtitle_text) {
  std::string asset_id;
  if (auto given = request_text(request.asset_id)) {
    asset_id = std::move(*given);
  } else if (const Json* first = json_first_element(json_member(&project, "assets"))) {
    asset_id = text_or_empty(*first, "id");
  }
  Json segments = parse_srt_blocks(subtitle_text, asset_id);
  // One id names the track record and both of its files, which ties them together.
  const std::string track_id = make_id("track");
  Result<std::string> folder = project_dir(project);
  if (!folder) return fail(std::move(folder.error()));
  const fs::path transcripts = fs::path(*folder) / "transcripts";
  if (auto made = create_folder_all(transcripts); !made) return made;
  const fs::path srt_path = transcripts / (track_id + ".srt");
  const fs::path json_path = transcripts / (track_id + ".json");
  // Both files are written before the track is recorded, so a failed write returns its error with
  // no track added. The segments must also be written before they are moved into the record below.
  if (auto written = helpers::replace_text_file_whole(srt_path, subtitle_text); !written) return written;
  if (auto written = helpers::write_json_value(json_path, segments); !written) return written;
  Result<Json*> tracks = ensure_array_mut(project, "transcriptTracks");
  if (!tracks) return fail(std::move(tracks.error()));
  const std::optional<std::string> language = request_text(request.language);
  (*tracks)->push_back(Json{{"id", track_id},
                            {"assetId", asset_id},
                            {"language", language ? Json(*language) : Json(nullptr)},
                            {"sourceSrtPath", srt_path.string()},
                            {"normalizedJsonPath", json_path.string()},
                            {"editedSrtPath", nullptr},
                            {"segments", std::move(segments)},
                            {"createdAt", now_rfc3339()},
                            {"updatedAt", now_rfc3339()}});
  rebuild_subtitle_clips(project);
  normalize_timeline_duration(project);
  return {};
}

// Expects a segment of at least 200 ms, which keeps the clamp's lower bound from passing its upper
// one. For 1000 to 3000, an offset of 0 cuts at 2000, an offset of 50 is raised to 1100 and an
// offset of 5000 is lowered to 2900.
std::int64_t segment_cut_ms(std::int64_t start, std::int64_t end, std::int64_t offset) {
  if (offset <= 0) {
    const std::int64_t half = saturating_sub_i64(end, start) / 2;
    return half <= 100 ? saturating_add_i64(start, 100) : saturating_add_i64(start, half);
  }
  return std::clamp(saturating_add_i64(start, offset), saturating_add_i64(start, 100), saturating_sub_i64(end, 100));
}

// The segment keeps its id and takes the first half; the second half is a copy with a new id, so
// it inherits the asset, the tags and the other members. Time and text are cut independently: the
// text is halved wherever the time cut falls.
void split_segment(Json& segments, std::size_t at, std::int64_t offset) {
  Json& segment = segments[at];
  const std::int64_t start = integer_or(segment, "startMs", 0);
  // A segment without a readable end is treated as lasting one second.
  const std::int64_t end = integer_or(segment, "endMs", saturating_add_i64(start, 1000));
  if (saturating_sub_i64(end, start) < kShortestSplittableMs) return;
  const std::int64_t cut = segment_cut_ms(start, end, offset);
  const std::string text = text_or_empty(segment, "text");
  const std::size_t middle = middle_char_boundary(text);
  // Copied before the first half is changed, so that it still carries the original end time.
  Json second = segment;
  segment["endMs"] = cut;
  segment["text"] = std::string(trim_text(std::string_view(text).substr(0, middle)));
  second["id"] = make_id("seg");
  second["startMs"] = cut;
  second["text"] = std::string(trim_text(std::string_view(text).substr(middle)));
  // The insert may move the array's elements and leave `segment` dangling, so the first half is
  // finished before it. The new element also shifts the later positions, hence the renumbering.
  segments.insert(segments.begin() + static_cast<std::ptrdiff_t>(at) + 1, std::move(second));
  renumber_segments(segments);
}

// The segments of the first track holding a segment with the id, and its position.
std::optional<std::pair<Json*, std::size_t>> find_segment(Json& project, std::string_view segment_id) {
  Json* tracks = member_mut(project, "transcriptTracks");
  if (tracks == nullptr || !tracks->is_array()) return std::nullopt;
  for (Json& track : *tracks) {
    Json* segments = member_mut(track, "segments");
    if (segments == nullptr || !segments->is_array()) continue;
    for (std::size_t at = 0; at < segments->size(); ++at) {
      if (has_text_id((*segments)[at], segment_id)) return std::make_pair(segments, at);
    }
  }
  return std::nullopt;
}

// Without an id the run at the front is taken. An id that matches no run gives nullptr and does
// not fall back to the front one.
Json* find_run(Json& project, const std::optional<std::string>& run_id) {
  Json* runs = member_mut(project, "autoEditRuns");
  if (runs == nullptr || !runs->is_array() || runs->empty()) return nullptr;
  if (!run_id) return &runs->front();
  auto found = std::find_if(runs->begin(), runs->end(), [&](const Json& run) { return has_text_id(run, *run_id); });
  return found == runs->end() ? nullptr : &*found;
}

// Reads `plan.selectedSegments[].segmentId`. Entries without a text id are skipped, and a plan
// without such an array selects nothing.
std::vector<std::string> selected_segment_ids(const Json* run) {
  std::vector<std::string> ids;
  const Json* selected = json_member(json_member(run, "plan"), "selectedSegments");
  if (selected == nullptr || !selected->is_array()) return ids;
  for (const Json& item : *selected) {
    const Json* id = json_member(&item, "segmentId");
    if (id != nullptr && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

}  // namespace

// UTF-8 continuation bytes have the bit pattern 10xxxxxx, so the loop steps back until it meets a
// byte that starts a character. Three characters of 3 bytes make 9 bytes: the middle is 4, inside
// the second character, and moves back to 3. A single multi-byte character gives 0, leaving the
// first part empty.
std::size_t middle_char_boundary(std::string_view text) {
  std::size_t middle = text.size() / 2;
  while (middle > 0 && middle < text.size() && (static_cast<unsigned char>(text[middle]) & 0xC0) == 0x80) --middle;
  return middle;
}

Result<Json> handle_import_srt(const WorkspaceHost& host, const ImportSrtRequest& request) {
  const std::string project_id = request_project_id(request.project_id);
  // Read up front so that an unknown project fails before a dialog opens, and so that a cancelled
  // import has a project to answer with.
  Result<Json> as_read = read_project(host, project_id);
  if (!as_read) return fail(std::move(as_read.error()));
  // The dialog, if any, runs without the project's lock: the user may take a while.
  Result<std::optional<std::string>> text = import_subtitle_text(request);
  if (!text) return fail(std::move(text.error()));
  if (!*text) return canceled_answer(std::move(*as_read));
  // The edit works on the project handed to it and not on the copy read earlier, which may be out
  // of date once the dialog closes.
  return edit_project(host, project_id, [&](Json& project) { return add_transcript_track(project, request, **text); });
}

Result<Json> handle_split_srt_segment(const WorkspaceHost& host, const SplitSegmentRequest& request) {
  const std::string segment_id = request_text(request.segment_id).value_or("");
  const std::int64_t offset = request.split_offset_ms.value_or(0);
  return edit_project(host, request_project_id(request.project_id), [&](Json& project) -> Result<void> {
    // An id that is not found changes no segment, but the clips and the duration are still brought
    // in line with the transcript.
    if (auto found = find_segment(project, segment_id)) split_segment(*found->first, found->second, offset);
    rebuild_subtitle_clips(project);
    normalize_timeline_duration(project);
    return {};
  });
}

Result<Json> handle_update_srt_segment(const WorkspaceHost& host, const UpdateSegmentRequest& request) {
  const std::string segment_id = request_text(request.segment_id).value_or("");
  // Blank text counts as not sent, so a segment's text cannot be emptied this way; an empty `tags`
  // array, however, does clear the tags.
  const std::optional<std::string> text = request_text(request.text);
  const std::optional<std::vector<Json>>& tags = request.tags;
  return edit_project(host, request_project_id(request.project_id), [&](Json& project) -> Result<void> {
    Json* tracks = member_mut(project, "transcriptTracks");
    if (tracks != nullptr && tracks->is_array()) {
      for (Json& track : *tracks) {
        Json* segments = member_mut(track, "segments");
        if (segments == nullptr || !segments->is_array()) continue;
        // Set per track, so tracks without a matching segment keep their `updatedAt`.
        bool changed = false;
        for (Json& segment : *segments) {
          if (!has_text_id(segment, segment_id)) continue;
          if (text) segment["text"] = *text;
          if (tags) segment["tags"] = Json(*tags);
          changed = true;
        }
        if (changed) track["updatedAt"] = now_rfc3339();
      }
    }
    rebuild_subtitle_clips(project);
    return {};
  });
}

Result<Json> handle_apply_auto_edit(const WorkspaceHost& host, const ApplyAutoEditRequest& request) {
  const std::optional<std::string> run_id = request_text(request.run_id);
  return edit_project(host, request_project_id(request.project_id), [&](Json& project) -> Result<void> {
    // Must come before the flags and the run change, so that an undo brings back both the clips'
    // earlier `disabled` values and the run's earlier status.
    push_undo_snapshot(project, "应用自动粗剪");
    const std::vector<std::string> selected = selected_segment_ids(find_run(project, run_id));
    for (Json* clip : timeline_clips_mut(project)) {
      const Json* segment_ids = json_member(clip, "transcriptSegmentIds");
      // Clips not tied to a transcript segment keep whatever `disabled` they have.
      if (segment_ids == nullptr || !segment_ids->is_array() || segment_ids->empty()) continue;
      // One selected segment is enough: with "b" selected, a clip carrying "a" and "b" stays
      // enabled. When nothing is selected, each clip that carries segment ids is disabled.
      const bool chosen = std::any_of(segment_ids->begin(), segment_ids->end(), [&](const Json& id) {
        return id.is_string() && std::find(selected.begin(), selected.end(), id.get_ref<const std::string&>()) !=
                                     selected.end();
      });
      (*clip)["disabled"] = !chosen;
    }
    if (Json* run = find_run(project, run_id); run != nullptr && run->is_object()) {
      (*run)["status"] = "applied";
      (*run)["appliedAt"] = now_rfc3339();
    }
    project["status"] = "ready";
    return {};
  });
}

}  // namespace vantor::commands::video_editor_v2
