#pragma once

#include <span>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "runtime/collab_runtime.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::runtime_channel {

// The runtime channel: "runtime:", "tasks:", and the team-runtime, collaboration and
// review docket names (in a namespace of its own, so that commands code keeps
// meaning the agent runtime by `runtime::`). It is the last area the dispatcher offers a channel to.
// Names match exactly (case-sensitive, untrimmed); any other name is not its own.
ChannelOutcome handle_runtime_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);

// The channels that settle a review docket: deciding, skipping and archiving (and their
// "team-runtime:" twins). When an agent or the local listener asks for one on a docket
// that only the user may settle (runtime_collab::docket_needs_the_user: a command-line
// escalation or an approval an agent waits on), it is refused with kNeedsTheUser.
bool is_user_only_runtime_channel(std::string_view channel);

namespace runtime_session {
// The 66 runtime view, team-runtime, collaboration and review docket names.
std::span<const std::string_view> runtime_session_channel_names();
ChannelOutcome handle_runtime_session_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);
}  // namespace runtime_session

namespace runtime_tasks {
// The six "tasks:" names.
std::span<const std::string_view> runtime_task_channel_names();
ChannelOutcome handle_runtime_task_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call);
}  // namespace runtime_tasks

// The operations the channel answers itself, each one read (or, for the mailbox, one
// write) under the store lock.
Result<Json> review_docket_stats_value(const AppState& state);
Result<Json> agent_backends_value(const AppState& state);
// Every collaboration session, newest `updatedAt` first (ties in store order).
Result<Json> collab_sessions_value(const AppState& state);
Result<Json> review_dockets_value(const AppState& state, const runtime::collab_runtime::ReviewDocketListRequest& request);
// Marks returned messages read when asked; a failed read changes and saves nothing.
Result<Json> read_mailbox_value(AppState& state, const runtime::collab_runtime::CollabMailboxReadRequest& request);

}  // namespace vantor::commands::runtime_channel
