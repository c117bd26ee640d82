#pragma once

// Saved YouTube videos: one folder "youtube/<entry id>" of the knowledge folder holding
// meta.json and, when subtitles are known, "subtitle.txt".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "knowledge/ingest_requests.h"
#include "state/app_handle.h"
#include "store/video_source_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::knowledge {

// The payload of "youtube:save-note".
struct YoutubeSavePayload {
  std::string video_id;
  std::string video_url;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> thumbnail_url;
};

// Writes or updates one YouTube entry from the request, de-duplicated by video id or
// URL. An entry without subtitle text is written "processing" and (with a handle) handed
// to the background subtitle processing.
Result<Json> ingest_youtube_entry(const state::AppHandle* app, AppState& state,
                                  KnowledgeEntryIngestRequest request);

// Saves a video sent by the front end; answers {duplicate, migrated, noteId, success}.
Result<Json> save_youtube_note(const state::AppHandle& app, AppState& state, const YoutubeSavePayload& payload);

// Stores each summary in its entry's meta.json (records without a folder: in the store).
Result<void> save_youtube_summaries(AppState& state,
                                    const std::vector<std::pair<std::string, std::string>>& summaries);

// Removes an entry with its folder and index data. A recorded folder outside the
// knowledge folder's "youtube" folder is never removed; the record is then dropped as
// one without a folder.
Result<Json> delete_youtube_note(const state::AppHandle& app, AppState& state, std::string_view entry_id);

// The entry's folder inside "youtube" of the knowledge folder, created when missing.
Result<std::filesystem::path> youtube_entry_dir(const AppState& state, std::string_view entry_id);

// A copy of the first stored video with the id.
Result<std::optional<store::YoutubeVideoRecord>> youtube_video_by_id(const AppState& state, std::string_view id);

// The subtitle file named by "subtitleFile" (else "subtitle_file"), trimmed; none when
// the chosen value is not a non-blank text.
std::optional<std::string> youtube_subtitle_file_from_meta(const Json& meta);

}  // namespace vantor::knowledge
