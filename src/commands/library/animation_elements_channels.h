#pragma once

#include <string_view>

#include "base/json.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::library {

// The "animation-elements:" channels: the built-in and saved animation elements.
ChannelOutcome handle_animation_elements_channel(const state::AppHandle& app, AppState& state, std::string_view channel,
                                                const Json& payload);

}  // namespace vantor::commands::library
