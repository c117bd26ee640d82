#include "commands/library/cover_channels.h"

#include "library/cover_generation.h"
#include "library/cover_library.h"
#include "library/cover_template_channels.h"

namespace vantor::commands::library {

ChannelOutcome handle_cover_channel(const state::AppHandle& app, AppState& state, std::string_view channel,
                                    const Json& payload) {
  if (channel == "cover:list") return ChannelOutcome::from(vantor::library::cover_list(state));
  if (channel == "cover:open") return ChannelOutcome::from(vantor::library::cover_open(state, payload));
  if (channel == "cover:open-root") return ChannelOutcome::from(vantor::library::cover_open_root(state));
  if (channel == "cover:generate") return ChannelOutcome::from(vantor::library::generate_covers(app, state, payload));
  if (channel == "cover:templates:list") return ChannelOutcome::from(vantor::library::cover_templates_list(state));
  if (channel == "cover:templates:save") {
    return ChannelOutcome::from(vantor::library::cover_templates_save(state, payload));
  }
  if (channel == "cover:templates:delete") {
    return ChannelOutcome::from(vantor::library::cover_templates_delete(state, payload));
  }
  if (channel == "cover:templates:import-legacy") {
    return ChannelOutcome::from(vantor::library::cover_templates_import_legacy(state, payload));
  }
  if (channel == "cover:save-template-image") {
    return ChannelOutcome::from(vantor::library::cover_save_template_image(state, payload));
  }
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::library
