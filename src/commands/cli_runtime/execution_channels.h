#pragma once

#include "base/json.h"
#include "base/result.h"
#include "commands/cli_runtime/channel.h"

// The execution, verification and escalation channels, run inside the channel handler
// (which rewrites their answers). Each takes the payload as it came.
// Filled in with the execution channels.
namespace vantor::commands::cli_runtime {

// "cli-runtime:cancel-execution".
Result<Json> cancel_execution_value(const state::AppHandle& app, AppState& state, const Json& payload);
// "cli-runtime:verify".
Result<Json> verify_execution_value(const state::AppHandle& app, AppState& state, const Json& payload);
// "cli-runtime:approve-escalation"; refused when the agent asks.
Result<Json> approve_escalation_value(const state::AppHandle& app, AppState& state, const Json& payload,
                                      CliChannelCaller caller);
// "cli-runtime:deny-escalation".
Result<Json> deny_escalation_value(const state::AppHandle& app, AppState& state, const Json& payload);

}  // namespace vantor::commands::cli_runtime
