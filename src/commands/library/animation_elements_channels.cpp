#include "commands/library/animation_elements_channels.h"

#include "commands/library/channel_support.h"
#include "library/animation_elements.h"

namespace vantor::commands::library {

ChannelOutcome handle_animation_elements_channel(const state::AppHandle&, AppState& state, std::string_view channel,
                                                const Json& payload) {
  if (channel == "animation-elements:list") {
    return ChannelOutcome::from(vantor::library::animation_elements_list_value(state));
  }
  if (channel == "animation-elements:save") {
    return with_request(payload, vantor::library::read_animation_element_save_request, [&](const auto& request) {
      return vantor::library::animation_elements_save_value(state, request);
    });
  }
  if (channel == "animation-elements:delete") {
    return with_request(payload, vantor::library::read_animation_element_delete_request, [&](const auto& request) {
      return vantor::library::animation_elements_delete_value(state, request);
    });
  }
  if (channel == "animation-elements:open-root") {
    return ChannelOutcome::from(vantor::library::animation_elements_open_root_value(state));
  }
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::library
