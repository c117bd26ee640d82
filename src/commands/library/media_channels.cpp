#include "commands/library/media_channels.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "commands/library/channel_support.h"
#include "commands/library/media_changes.h"
#include "library/media_import.h"
#include "library/media_library.h"
#include "library/media_previews.h"
#include "record_io/payload_request.h"
#include "record_io/request.h"

namespace vantor::commands::library {
namespace {

// "media:list": one page when "limit" or "cursor" is given (the cursor the decimal text
// of an offset, or the offset itself); the bridge's session keys as the changes take them.
struct MediaListRequest {
  std::optional<std::int64_t> limit;
  std::optional<Json> cursor;
  // The gallery's filters (a filtered list is always paged).
  std::optional<std::string> kind, source, project_id;
  std::optional<std::int64_t> since_ms;
  std::optional<std::string> session_id, owner_session_id, tool_call_id;
};

// "media:previews": the assets whose tiles are on screen.
struct MediaPreviewsRequest {
  std::optional<std::vector<std::string>> asset_ids;
};

}  // namespace
}  // namespace vantor::commands::library

namespace vantor {

namespace media_wire = commands::library;

VANTOR_RECORD(media_wire::MediaListRequest, "MediaListRequest",
    optional("limit", &R::limit), optional("cursor", &R::cursor), optional("kind", &R::kind),
    optional("source", &R::source), optional("projectId", &R::project_id), optional("sinceMs", &R::since_ms),
    optional("sessionId", &R::session_id), optional("ownerSessionId", &R::owner_session_id),
    optional("toolCallId", &R::tool_call_id));

VANTOR_RECORD(media_wire::MediaPreviewsRequest, "MediaPreviewsRequest", optional("assetIds", &R::asset_ids));

VANTOR_RECORD(media_wire::MediaUpdateRequest, "MediaUpdateRequest",
    optional("assetId", &R::asset_id), optional("asset-id", &R::asset_id_option),
    optional("title", &R::title), optional("projectId", &R::project_id),
    optional("project-id", &R::project_id_option), optional("prompt", &R::prompt),
    optional("sessionId", &R::session_id), optional("ownerSessionId", &R::owner_session_id),
    optional("toolCallId", &R::tool_call_id));

VANTOR_RECORD(media_wire::MediaDeleteRequest, "MediaDeleteRequest",
    optional("assetId", &R::asset_id), optional("sessionId", &R::session_id),
    optional("ownerSessionId", &R::owner_session_id), optional("toolCallId", &R::tool_call_id));

VANTOR_RECORD(media_wire::MediaBindRequest, "MediaBindRequest",
    optional("assetId", &R::asset_id), optional("asset-id", &R::asset_id_option),
    optional("manuscriptPath", &R::manuscript_path), optional("manuscript-path", &R::manuscript_path_option),
    optional("role", &R::role), optional("sessionId", &R::session_id),
    optional("ownerSessionId", &R::owner_session_id), optional("toolCallId", &R::tool_call_id));

}  // namespace vantor

namespace vantor::commands::library {

namespace {

constexpr std::size_t kDefaultMediaPage = 50;
constexpr std::size_t kLargestMediaPage = 500;

// The page a list request asks for, or none for the whole library. A negative limit
// takes the default; 0 counts as 1.
Result<std::optional<ListPageRequest>> media_list_page(const MediaListRequest& request) {
  if (request.cursor && !request.cursor->is_string() && !request.cursor->is_number_integer()) {
    return fail(record_io::request_wrong_type("cursor", "文本"));
  }
  const bool filtered = request.kind || request.source || request.project_id || request.since_ms;
  if (!request.limit && !request.cursor && !filtered) return std::optional<ListPageRequest>{};
  ListPageRequest page;
  page.limit = request.limit && *request.limit >= 0 ? static_cast<std::size_t>(*request.limit) : kDefaultMediaPage;
  if (page.limit == 0) page.limit = 1;
  if (page.limit > kLargestMediaPage) page.limit = kLargestMediaPage;
  if (request.cursor) {
    std::optional<std::int64_t> offset;
    if (request.cursor->is_string()) {
      offset = parse_i64_decimal(trim_text(request.cursor->get_ref<const std::string&>()));
    } else {
      offset = request.cursor->get<std::int64_t>();
    }
    if (offset && *offset > 0) page.offset = static_cast<std::size_t>(*offset);
  }
  return std::optional<ListPageRequest>{page};
}

// The channel's request read once, then handed to the change.
template <class Request, class Run>
ChannelOutcome with_media_request(const Json& payload, Run&& run) {
  auto request = record_io::read_payload_request<Request>(payload);
  if (!request) return ChannelOutcome::error(std::move(request.error()));
  return ChannelOutcome::from(run(*request));
}

}  // namespace

ChannelOutcome handle_media_channel(const state::AppHandle& app, AppState& state, std::string_view channel,
                                   const Json& payload) {
  if (channel == "media:list") {
    // The library takes no request; the page's keys are read as the accessors read them.
    auto request = record_io::read_payload_request<MediaListRequest>(payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    auto page = media_list_page(*request);
    if (!page) return ChannelOutcome::error(std::move(page.error()));
    // One page (at most 500 records, 50 by default) when asked for; else the whole library.
    if (*page) {
      vantor::library::MediaListFilter filter;
      // A blank filter does not narrow the list.
      filter.kind = normalize_optional_string(request->kind);
      filter.source = normalize_optional_string(request->source);
      filter.project_id = normalize_optional_string(request->project_id);
      filter.since_ms = request->since_ms;
      return ChannelOutcome::from(vantor::library::media_list_page_value(app, state, **page, filter));
    }
    return ChannelOutcome::from(vantor::library::media_list_value(app, state));
  }
  if (channel == "media:previews") {
    return with_media_request<MediaPreviewsRequest>(payload, [&](const MediaPreviewsRequest& request) {
      std::vector<std::string> ids = request.asset_ids.value_or(std::vector<std::string>{});
      // A screenful is asked at a time; a longer list is cut, not refused.
      if (ids.size() > kLargestMediaPage) ids.resize(kLargestMediaPage);
      return vantor::library::media_previews_value(app, state, ids);
    });
  }
  if (channel == "media:open") {
    return with_request(payload, vantor::library::read_media_open_request,
                        [&](const auto& request) { return vantor::library::media_open_value(state, request); });
  }
  if (channel == "media:update") {
    return with_media_request<MediaUpdateRequest>(
        payload, [&](const auto& request) { return media_update_value(state, request); });
  }
  if (channel == "media:delete") {
    return with_media_request<MediaDeleteRequest>(
        payload, [&](const auto& request) { return media_delete_value(app, state, request); });
  }
  if (channel == "media:open-root") return ChannelOutcome::from(vantor::library::media_open_root_value(state));
  if (channel == "media:import-files") {
    return ChannelOutcome::from(vantor::library::media_import_files_value(app, state));
  }
  if (channel == "media:bind") {
    return with_media_request<MediaBindRequest>(
        payload, [&](const auto& request) { return media_bind_value(state, request); });
  }
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::library
