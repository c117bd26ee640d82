#include "commands/accounts_channel.h"

#include "accounts/views.h"
#include "state/app_state.h"

namespace vantor::commands::accounts_channel {

ChannelOutcome handle_accounts_channel(const shell::AppHandle&, AppState& state, const ChannelCall& call) {
  if (call.channel == "accounts:get") return ChannelOutcome::from(vantor::accounts::account_detail(state, call.payload));
  if (call.channel == "accounts:health") return ChannelOutcome::from(vantor::accounts::accounts_health(state));
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::accounts_channel
