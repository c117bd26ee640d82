#pragma once

#include <string_view>

#include "base/json.h"
#include "commands/channel_call.h"
#include "commands/channel_outcome.h"

namespace vantor {
class AppState;
}  // namespace vantor
namespace vantor::shell {
class AppHandle;
}  // namespace vantor::shell

// The "cli-runtime:" channels: tools, environments, installs, executions and the
// answers to escalation requests.
// Filled in with the channel handler.
namespace vantor::commands::cli_runtime {

// Who offers the channel. Only a person may approve an escalation: the front end or a
// decision on a review docket. The agent's in-app command line may not approve its own.
enum class CliChannelCaller { front_end, review_decision, agent };

ChannelOutcome handle_cli_runtime_channel(const shell::AppHandle& app, AppState& state, std::string_view channel,
                                          const Json& payload, CliChannelCaller caller);

}  // namespace vantor::commands::cli_runtime
