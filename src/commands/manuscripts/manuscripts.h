#pragma once

#include <span>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "interactive_runtime/tools/editor_tool.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The "manuscripts:" channels of the front end, the in-app command line, the chat
// runtime's editor tool and the media workers.
namespace vantor::commands::manuscripts {

// One channel operation: the payload is only read; the answer is a JSON value or an
// error text.
using ManuscriptsOperation = Result<Json> (*)(const shell::AppHandle& app, AppState& state, const Json& payload);
// The same operation answering with parts held as written text, for the handler to pass
// on as they are.
using ManuscriptsAnswerOperation = Result<JsonAnswer> (*)(const shell::AppHandle& app, AppState& state,
                                                          const Json& payload);

struct ManuscriptsChannelEntry {
  std::string_view channel;
  ManuscriptsOperation operation;
  // When set, the handler serves the channel with this form of `operation`.
  ManuscriptsAnswerOperation answer_operation = nullptr;
};

// The fixed table of every "manuscripts:" channel, in the order the front end lists them.
std::span<const ManuscriptsChannelEntry> manuscripts_channel_table();

// A name that does not begin with the exact bytes "manuscripts:" is not its own. Every
// other name is served: a table name runs its operation, any other name fails with the dispatcher's
// unknown-channel text, so no later area ever sees a "manuscripts:" name.
ChannelOutcome handle_manuscripts_channel(const shell::AppHandle& app, AppState& state, const ChannelCall& call);

// The editor tool's way into this handler: each call is made on the agent's behalf.
interactive_runtime::ManuscriptsChannelRunner editor_tool_manuscripts_channel_runner();

}  // namespace vantor::commands::manuscripts
