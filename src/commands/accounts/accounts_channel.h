#pragma once

#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The "accounts:" channels of the imported content-platform accounts: "accounts:list"
// (every catalog entry), "accounts:get" (everything stored for one account) and
// "accounts:health" (the import API's health answer). Values and error texts pass
// through unchanged; other names, "accounts:" ones included, are not its.
namespace vantor::commands::accounts_channel {

ChannelOutcome handle_accounts_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);

}  // namespace vantor::commands::accounts_channel
