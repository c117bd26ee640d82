#include "commands/library/library_channel.h"

#include <array>
#include <utility>

#include "commands/library/animation_elements_channels.h"
#include "commands/library/channel_support.h"
#include "commands/library/cover_channels.h"
#include "commands/library/knowledge_ingest_channels.h"
#include "commands/library/knowledge_maintenance_channels.h"
#include "commands/library/media_channels.h"
#include "knowledge/note_transcription.h"
#include "library/index_views.h"
#include "library/list_views.h"

namespace vantor::commands::library {

namespace {

using Body = ChannelOutcome (*)(const state::AppHandle&, AppState&, std::string_view, const Json&, ChannelCaller);
using CallerBlindBody = ChannelOutcome (*)(const state::AppHandle&, AppState&, std::string_view, const Json&);

// The bodies whose channels serve every caller alike.
template <CallerBlindBody body>
ChannelOutcome for_any_caller(const state::AppHandle& app, AppState& state, std::string_view channel,
                              const Json& payload, ChannelCaller) {
  return body(app, state, channel, payload);
}

// The knowledge views: the lists, one item in full, the rebuild and the index status.
ChannelOutcome handle_knowledge_view_channel(const state::AppHandle& app, AppState& state,
                                             std::string_view channel, const Json& payload) {
  if (channel == "knowledge:list" || channel == "knowledge:list-page") {
    // Notes whose transcription stopped half-way are picked up whenever the list is
    // looked at; whether that worked does not change the list.
    const bool paged = channel == "knowledge:list-page";
    (void)knowledge::resume_pending_note_transcriptions(app, state,
                                                        paged ? "knowledge-list-page" : "knowledge-list");
    if (!paged) return ChannelOutcome::from(vantor::library::knowledge_list_value(state));
    auto request = read_request<vantor::library::KnowledgeListPageRequest>("knowledge list page", payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    return ChannelOutcome::from(vantor::library::knowledge_list_page_value(state, *request));
  }
  if (channel == "knowledge:list-youtube") {
    return ChannelOutcome::from(vantor::library::knowledge_list_youtube_value(state));
  }
  if (channel == "knowledge:docs:list") return ChannelOutcome::from(vantor::library::knowledge_docs_list_value(state));
  if (channel == "knowledge:get-item-detail") {
    auto request = read_request<vantor::library::KnowledgeItemDetailRequest>("knowledge detail", payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    return ChannelOutcome::from(vantor::library::knowledge_get_item_detail_value(state, *request));
  }
  if (channel == "knowledge:rebuild-catalog") {
    // No payload at all asks for the default rebuild, which then waits for consent.
    auto request =
        payload.is_null()
            ? Result<vantor::library::KnowledgeRebuildCatalogRequest>(vantor::library::KnowledgeRebuildCatalogRequest{})
            : read_request<vantor::library::KnowledgeRebuildCatalogRequest>("knowledge rebuild", payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    return ChannelOutcome::from(vantor::library::knowledge_rebuild_catalog_value(app, state, *request));
  }
  return ChannelOutcome::from(
      vantor::library::knowledge_get_index_status_value(state));  // "knowledge:get-index-status"
}

struct ChannelEntry {
  std::string_view name;
  Body body;
};

constexpr Body kViews = &for_any_caller<&handle_knowledge_view_channel>;
constexpr Body kMaintenance = &for_any_caller<&handle_knowledge_maintenance_channel>;
constexpr Body kIngest = &for_any_caller<&handle_knowledge_ingest_channel>;
constexpr Body kMedia = &for_any_caller<&handle_media_channel>;
constexpr Body kCover = &handle_cover_channel;
constexpr Body kAnimation = &for_any_caller<&handle_animation_elements_channel>;

constexpr std::array kChannels = {
    ChannelEntry{"knowledge:list", kViews},
    ChannelEntry{"knowledge:list-page", kViews},
    ChannelEntry{"knowledge:list-youtube", kViews},
    ChannelEntry{"knowledge:docs:list", kViews},
    ChannelEntry{"knowledge:get-item-detail", kViews},
    ChannelEntry{"knowledge:rebuild-catalog", kViews},
    ChannelEntry{"knowledge:get-index-status", kViews},
    ChannelEntry{"knowledge:ingest-entry", kIngest},
    ChannelEntry{"knowledge:batch-ingest", kIngest},
    ChannelEntry{"knowledge:ingest-zhihu-answer", kIngest},
    ChannelEntry{"knowledge:ingest-zhihu-article", kIngest},
    ChannelEntry{"knowledge:ingest-media-assets", kIngest},
    ChannelEntry{"knowledge:ingest-document-source", kIngest},
    ChannelEntry{"knowledge:docs:add-files", kIngest},
    ChannelEntry{"knowledge:docs:add-folder", kIngest},
    ChannelEntry{"knowledge:docs:add-obsidian-vault", kIngest},
    ChannelEntry{"knowledge:docs:delete-source", kIngest},
    ChannelEntry{"knowledge:glob", kMaintenance},
    ChannelEntry{"knowledge:grep", kMaintenance},
    ChannelEntry{"knowledge:read", kMaintenance},
    ChannelEntry{"knowledge:health", kMaintenance},
    ChannelEntry{"knowledge:delete", kMaintenance},
    ChannelEntry{"knowledge:delete-youtube", kMaintenance},
    ChannelEntry{"knowledge:delete-batch", kMaintenance},
    ChannelEntry{"knowledge:transcribe", kMaintenance},
    ChannelEntry{"knowledge:read-youtube-subtitle", kMaintenance},
    ChannelEntry{"knowledge:retry-youtube-subtitle", kMaintenance},
    ChannelEntry{"knowledge:youtube-regenerate-summaries", kMaintenance},
    ChannelEntry{"knowledge:open-index-root", kMaintenance},
    ChannelEntry{"media:list", kMedia},
    ChannelEntry{"media:open", kMedia},
    ChannelEntry{"media:update", kMedia},
    ChannelEntry{"media:delete", kMedia},
    ChannelEntry{"media:open-root", kMedia},
    ChannelEntry{"media:import-files", kMedia},
    ChannelEntry{"media:bind", kMedia},
    ChannelEntry{"media:previews", kMedia},
    ChannelEntry{"cover:list", kCover},
    ChannelEntry{"cover:open", kCover},
    ChannelEntry{"cover:open-root", kCover},
    ChannelEntry{"cover:generate", kCover},
    ChannelEntry{"cover:templates:list", kCover},
    ChannelEntry{"cover:templates:save", kCover},
    ChannelEntry{"cover:templates:delete", kCover},
    ChannelEntry{"cover:templates:import-legacy", kCover},
    ChannelEntry{"cover:save-template-image", kCover},
    ChannelEntry{"animation-elements:list", kAnimation},
    ChannelEntry{"animation-elements:save", kAnimation},
    ChannelEntry{"animation-elements:delete", kAnimation},
    ChannelEntry{"animation-elements:open-root", kAnimation},
};
static_assert(kChannels.size() == 50);

constexpr std::size_t kShortestName = [] {
  std::size_t shortest = kChannels[0].name.size();
  for (const ChannelEntry& entry : kChannels) shortest = std::min(shortest, entry.name.size());
  return shortest;
}();
constexpr std::size_t kLongestName = [] {
  std::size_t longest = 0;
  for (const ChannelEntry& entry : kChannels) longest = std::max(longest, entry.name.size());
  return longest;
}();

// Names sorted by length would not buy much over 49 length checks; a length outside the
// table's range is turned away before any comparison.
const ChannelEntry* find_channel(std::string_view channel) {
  if (channel.size() < kShortestName || channel.size() > kLongestName) return nullptr;
  for (const ChannelEntry& entry : kChannels) {
    if (entry.name.size() == channel.size() && entry.name == channel) return &entry;
  }
  return nullptr;
}

}  // namespace

bool is_library_channel(std::string_view channel) { return find_channel(channel) != nullptr; }

ChannelOutcome handle_library_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  const ChannelEntry* entry = find_channel(call.channel);
  if (!entry) return ChannelOutcome::not_mine();
  return entry->body(app, state, call.channel, call.payload, call.caller);
}

ChannelOutcome handle_library_channel(const state::AppHandle& app, AppState& state,
                                      std::string_view channel, const Json& payload) {
  const ChannelEntry* entry = find_channel(channel);
  if (!entry) return ChannelOutcome::not_mine();
  return entry->body(app, state, channel, payload, ChannelCaller::front_end);
}

}  // namespace vantor::commands::library
