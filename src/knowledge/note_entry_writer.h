#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "knowledge/ingest_requests.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::knowledge {

// The main web domain of the platform whose note pages can be fetched to fill in
// missing media addresses.
inline constexpr std::string_view kXiaohongshuWebDomain = "xiaohongshu.com";

// Writes one note entry (every note kind but saved YouTube videos) into its note
// folder, or answers the duplicate it repeats: {duplicate, duplicateBy, entryId, kind,
// success, updated} or, when written, also {authorId, requestedActions}. With a handle
// the front end is told and a video without transcript starts its transcription.
Result<Json> ingest_note_entry(const state::AppHandle* app, AppState& state, KnowledgeEntryIngestRequest request);

// Whether a note's page is on the platform's web domain (the link's parsed host is that
// domain or below it), so that it may be fetched for its media.
bool is_xiaohongshu_page_link(std::string_view link);

}  // namespace vantor::knowledge
