#include "commands/library/knowledge_maintenance_channels.h"

#include <optional>

#include "commands/library/channel_support.h"
#include "document_ingest/batch_ingest.h"
#include "knowledge/api_health.h"
#include "knowledge/projection.h"
#include "knowledge/youtube_entries.h"
#include "knowledge/youtube_subtitles.h"
#include "library/index_views.h"
#include "library/knowledge_maintenance.h"
#include "knowledge_index/query/knowledge_search.h"

namespace vantor::commands::library {

ChannelOutcome handle_knowledge_maintenance_channel(const state::AppHandle& app, AppState& state, std::string_view channel,
                                                   const Json& payload) {
  namespace search = knowledge_index::query;
  if (channel == "knowledge:glob" || channel == "knowledge:grep" || channel == "knowledge:read") {
    const search::KnowledgeSearchRequest request = search::read_knowledge_search_request(payload);
    if (channel == "knowledge:glob") return ChannelOutcome::from(search::execute_glob(state, std::nullopt, request));
    if (channel == "knowledge:grep") {
      return ChannelOutcome::from(search::execute_grep_answer(state, std::nullopt, request));
    }
    return ChannelOutcome::from(search::execute_read(state, std::nullopt, request));
  }
  if (channel == "knowledge:health") {
    return ChannelOutcome::from(
        knowledge::knowledge_http_health(state, kKnowledgeApiBodyLimitBytes, document_ingest::kMaxBatchItems));
  }
  if (channel == "knowledge:delete") return ChannelOutcome::from(knowledge::delete_note(app, state, bare_id(payload)));
  if (channel == "knowledge:delete-youtube") {
    return ChannelOutcome::from(knowledge::delete_youtube_note(app, state, bare_id(payload)));
  }
  if (channel == "knowledge:delete-batch") {
    auto request = vantor::library::read_knowledge_delete_batch_request(payload);
    if (!request) return ChannelOutcome::error(request.error());
    return ChannelOutcome::from(vantor::library::knowledge_delete_batch_value(app, state, *request));
  }
  if (channel == "knowledge:transcribe") {
    return ChannelOutcome::from(vantor::library::knowledge_transcribe_value(app, state, bare_id(payload)));
  }
  if (channel == "knowledge:read-youtube-subtitle") {
    return ChannelOutcome::from(vantor::library::knowledge_read_youtube_subtitle_value(state, bare_id(payload)));
  }
  if (channel == "knowledge:retry-youtube-subtitle") {
    return ChannelOutcome::from(knowledge::retry_youtube_subtitle(app, state, bare_id(payload)));
  }
  if (channel == "knowledge:youtube-regenerate-summaries") {
    return ChannelOutcome::from(vantor::library::knowledge_youtube_regenerate_summaries_value(state));
  }
  if (channel == "knowledge:open-index-root") {
    return ChannelOutcome::from(vantor::library::knowledge_open_index_root(state));
  }
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::library
