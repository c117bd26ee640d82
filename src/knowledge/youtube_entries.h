#pragma once

#include "base/json.h"
#include "base/result.h"
#include "knowledge/ingest_requests.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::knowledge {

// Saves one YouTube video entry into its folder and answers the writer's value. Until
// the writer exists this answers "youtube entry writer is not available".
Result<Json> ingest_youtube_entry(const shell::AppHandle* app, AppState& state,
                                  KnowledgeEntryIngestRequest request);

}  // namespace vantor::knowledge
