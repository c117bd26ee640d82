/*
 * Declines each call with not_mine, without looking at the channel or its payload.
 */
#include "commands/runtime_channel.h"

namespace vantor::commands::runtime_channel {

ChannelOutcome handle_runtime_channel(const shell::AppHandle&, AppState&, const ChannelCall&) {
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::runtime_channel
