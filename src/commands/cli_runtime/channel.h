#pragma once

#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle_fwd.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The "cli-runtime:" channels: tools, environments, installs, executions and the
// answers to escalation requests. Payloads come in with the front end's hyphen words
// and answers go out in them; every answer's objects have their keys in byte order.
namespace vantor::commands::cli_runtime {

// Who offers the channel. Only a person may approve an escalation: the front end or a
// decision on a review docket. The agent's in-app command line may not approve its own.
enum class CliChannelCaller { front_end, review_decision, agent };

// Serves the fifteen "cli-runtime:" channel names (exact, case-sensitive); any other
// name, also one with that prefix, is not its own. Keeps nothing between calls.
ChannelOutcome handle_cli_runtime_channel(const state::AppHandle& app, AppState& state, std::string_view channel,
                                          const Json& payload, CliChannelCaller caller);

// The fifteen names, in table order.
std::vector<std::string_view> cli_runtime_channel_names();

// The channels for tools and environments, each answering before the answer rewriting.
// "cli-runtime:detect": the named commands detected, or every command on the PATHs.
Result<Json> detect_tools_value(AppState& state, const Json& payload);
// "cli-runtime:discover": the commands on the PATHs, filtered and limited.
Result<Json> discover_tools_value(AppState& state, const Json& payload);
// "cli-runtime:list-tools": up to 500 commands on the PATHs.
Result<Json> list_tools_value(AppState& state);
// "cli-runtime:inspect": the tool named by the payload detected, with its help manifest,
// and stored; null when the payload names none.
Result<Json> inspect_tool_value(AppState& state, const Json& payload);
// "cli-runtime:diagnose": what an execution of the command would get, without running it.
Result<Json> diagnose_tool_value(AppState& state, const Json& payload);
// "cli-runtime:list-environments".
Result<Json> list_environments_value(AppState& state);
// "cli-runtime:create-environment": the environment of the scope, made when missing.
Result<Json> create_environment_value(AppState& state, const Json& payload);

}  // namespace vantor::commands::cli_runtime
