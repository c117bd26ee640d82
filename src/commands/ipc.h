#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/json_text_answer.h"
#include "base/result.h"
#include "commands/channel_call.h"
#include "state/app_handle_fwd.h"
#include "state/command_registry.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The two generic shell commands that carry the whole channel vocabulary:
// `ipc_invoke` (request and answer through the channel dispatcher) and `ipc_send` (the
// chat send path, answered at once for the long-running chat and brainstorm channels,
// whose outcome reaches the front end as events). Both are the front end's: every call
// they make carries the caller front_end, whatever the arguments or the payload hold.
namespace vantor::commands::ipc {

// What the two commands hand their calls to.
struct IpcHooks {
  // The channel dispatcher of `ipc_invoke` and of the brainstorm path. Unset:
  // `commands::handle_channel`.
  std::function<Result<Json>(const state::ManagedAppHandle& app, ChannelCall call, AppState& state)>
      handle_channel;
  // The chat send handler: send, cancel and tool-confirmation channels and the rest of
  // its channel set. Unset: every channel answers as one no area claims.
  std::function<Result<Json>(const std::shared_ptr<const state::ManagedAppHandle>& app, const ChannelCall& call,
                             AppState& state)>
      handle_send_channel;
};

// The channels `ipc_send` answers at once (exact, case-sensitive).
bool is_immediate_send_channel(std::string_view channel);

// {"channel": text, "payload": any (absent: null)} → the dispatcher's answer.
Result<Json> ipc_invoke(const state::ManagedAppHandle& app, const IpcHooks& hooks, const Json& args);
// The same answer with its parts held as written text kept, as the shell command answers.
Result<JsonAnswer> ipc_invoke_answer(const state::ManagedAppHandle& app, const IpcHooks& hooks, const Json& args);

// As `ipc_invoke` for the chat send handler; the immediate channels answer null at once
// and run on the asynchronous pool.
Result<Json> ipc_send(const std::shared_ptr<const state::ManagedAppHandle>& app,
                      const IpcHooks& hooks, const Json& args);

// Adds `ipc_invoke` and `ipc_send` to the shell's commands.
void register_ipc_commands(state::CommandRegistry& commands,
                           std::shared_ptr<const state::ManagedAppHandle> app, IpcHooks hooks);

}  // namespace vantor::commands::ipc
