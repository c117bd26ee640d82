#include "commands/library/media_channels.h"

#include "base/payload.h"
#include "commands/library/channel_support.h"
#include "commands/library/media_changes.h"
#include "library/media_import.h"
#include "library/media_library.h"

namespace vantor::commands::library {

ChannelOutcome handle_media_channel(const state::AppHandle& app, AppState& state, std::string_view channel,
                                   const Json& payload) {
  if (channel == "media:list") {
    // "limit" or "cursor" asks for one page (at most 500 records, 50 by default); a call
    // without them gets the whole library.
    if (auto page = payload_list_page(payload, 50, 500)) {
      return ChannelOutcome::from(vantor::library::media_list_page_value(app, state, *page));
    }
    return ChannelOutcome::from(vantor::library::media_list_value(app, state));
  }
  if (channel == "media:open") {
    return with_request(payload, vantor::library::read_media_open_request,
                        [&](const auto& request) { return vantor::library::media_open_value(state, request); });
  }
  if (channel == "media:update") return ChannelOutcome::from(media_update_value(state, payload));
  if (channel == "media:delete") return ChannelOutcome::from(media_delete_value(app, state, payload));
  if (channel == "media:open-root") return ChannelOutcome::from(vantor::library::media_open_root_value(state));
  if (channel == "media:import-files") {
    return ChannelOutcome::from(vantor::library::media_import_files_value(app, state));
  }
  if (channel == "media:bind") return ChannelOutcome::from(media_bind_value(state, payload));
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::library
