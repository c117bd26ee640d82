#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::library {

// The knowledge ingest and import channels: captured entries, batches, Zhihu captures, media assets, document sources, the file and folder pickers and document-source deletion.
ChannelOutcome handle_knowledge_ingest_channel(const shell::AppHandle& app, AppState& state, std::string_view channel,
                                              const Json& payload);

// What the file picker of "knowledge:docs:add-files" chose, registered: the documents
// (every path that is not a video) as one copied document source named `source_name`,
// then each video, in pick order, as a knowledge entry of its own. Answers
// {documents, importedVideos, kind: "mixed-file-import", success: true, videos}, or the
// first failure's text; what was stored before a failure stays. Pictures among the
// documents need `include_visual_index` (knowledge::require_visual_index_consent).
Result<Json> import_selected_knowledge_files(const shell::AppHandle& app, AppState& state,
                                             const std::vector<std::filesystem::path>& paths,
                                             std::string_view source_name, bool include_visual_index = false);

}  // namespace vantor::commands::library
