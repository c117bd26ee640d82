#include "commands/library/knowledge_ingest_channels.h"

#include <optional>
#include <utility>

#include "commands/library/channel_support.h"
#include "document_ingest/batch_ingest.h"
#include "document_ingest/registry/document_source_ingest.h"
#include "knowledge/document_sources.h"
#include "knowledge/entry_dispatch.h"
#include "knowledge/ingest_requests.h"
#include "knowledge/media_asset_import.h"
#include "knowledge/zhihu_conversion.h"
#include "knowledge/zhihu_requests.h"
#include "library/knowledge_imports.h"
#include "record_io/payload_request.h"
#include "record_io/request.h"

namespace vantor::commands::library {
namespace {

struct PickedSourceRequest {
  std::optional<bool> include_visual_index;
};

}  // namespace
}  // namespace vantor::commands::library

namespace vantor {

VANTOR_RECORD(commands::library::PickedSourceRequest, "PickedSourceRequest",
    optional("includeVisualIndex", &R::include_visual_index));

}  // namespace vantor

namespace vantor::commands::library {

namespace {

// A request channel: the payload read as the channel's request type, then handed to the
// ingestion, whose value or error text is the answer.
template <class Request, class Ingest>
ChannelOutcome ingest_request(std::string_view label, const Json& payload, Ingest&& ingest) {
  auto request = read_request<Request>(label, payload);
  if (!request) return ChannelOutcome::error(std::move(request.error()));
  return ChannelOutcome::from(ingest(std::move(*request)));
}

// "knowledge:docs:add-files", "add-folder" and "add-obsidian-vault": the files are
// picked in the dialog; the request carries only the user's confirmation that pictures
// may go to the visual index model (false unless it is the JSON true).
Result<bool> visual_index_confirmed(const Json& payload) {
  auto request = record_io::read_payload_request<PickedSourceRequest>(payload);
  if (!request) return fail(std::move(request.error()));
  return request->include_visual_index.value_or(false);
}

}  // namespace

ChannelOutcome handle_knowledge_ingest_channel(const state::AppHandle& app, AppState& state, std::string_view channel,
                                              const Json& payload) {
  if (channel == "knowledge:ingest-entry") {
    return ingest_request<knowledge::KnowledgeEntryIngestRequest>(
        "knowledge ingest entry", payload,
        [&](auto request) { return knowledge::ingest_entry(&app, state, std::move(request)); });
  }
  if (channel == "knowledge:batch-ingest") {
    return ingest_request<document_ingest::KnowledgeBatchIngestRequest>(
        "knowledge batch ingest", payload,
        [&](auto request) { return document_ingest::batch_ingest(&app, state, std::move(request)); });
  }
  if (channel == "knowledge:ingest-zhihu-answer") {
    return ingest_request<knowledge::ZhihuAnswerIngestRequest>(
        "zhihu answer", payload, [&](auto request) { return knowledge::ingest_zhihu_answer(&app, state, request); });
  }
  if (channel == "knowledge:ingest-zhihu-article") {
    // The article is converted into an entry (zhihu_article_to_entry_request), which is
    // then ingested; either step's error text is the answer.
    return ingest_request<knowledge::ZhihuArticleIngestRequest>(
        "zhihu article", payload, [&](auto request) { return knowledge::ingest_zhihu_article(&app, state, request); });
  }
  if (channel == "knowledge:ingest-media-assets") {
    return ingest_request<knowledge::KnowledgeMediaAssetIngestRequest>(
        "knowledge ingest media assets", payload,
        [&](auto request) { return knowledge::ingest_media_assets(&app, state, std::move(request)); });
  }
  if (channel == "knowledge:ingest-document-source") {
    return ingest_request<document_ingest::registry::KnowledgeDocumentSourceIngestRequest>(
        "knowledge ingest document source", payload, [&](auto request) {
          return document_ingest::registry::ingest_document_source(&app, state, std::move(request));
        });
  }
  if (channel == "knowledge:docs:add-files") {
    auto confirmed = visual_index_confirmed(payload);
    if (!confirmed) return ChannelOutcome::error(std::move(confirmed.error()));
    return ChannelOutcome::from(vantor::library::add_picked_knowledge_files(app, state, *confirmed));
  }
  if (channel == "knowledge:docs:add-folder") {
    auto confirmed = visual_index_confirmed(payload);
    if (!confirmed) return ChannelOutcome::error(std::move(confirmed.error()));
    return ChannelOutcome::from(vantor::library::add_picked_tracked_folder(app, state, *confirmed));
  }
  if (channel == "knowledge:docs:add-obsidian-vault") {
    auto confirmed = visual_index_confirmed(payload);
    if (!confirmed) return ChannelOutcome::error(std::move(confirmed.error()));
    return ChannelOutcome::from(vantor::library::add_picked_obsidian_vault(app, state, *confirmed));
  }
  if (channel == "knowledge:docs:delete-source") {
    return ChannelOutcome::from(knowledge::delete_document_source(app, state, bare_id(payload)));
  }
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::library
