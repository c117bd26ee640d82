#include "commands/ipc.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/provider.h"
#include "base/async.h"
#include "base/payload.h"
#include "base/payload_depth.h"
#include "commands/contained.h"
#include "commands/dispatcher.h"
#include "events/runtime_events.h"
#include "logging/panic_hook.h"
#include "runtime/interactive_recovery.h"
#include "state/app_state.h"
#include "state/managed_handle.h"

namespace vantor::commands::ipc {

namespace {

// The call a shell command carries: `channel` and `payload` from its arguments, the
// caller always the front end. No argument and no payload key can name another caller.
Result<ChannelCall> read_front_end_call(std::string_view command, const Json& args) {
  const Json* channel = nullptr;
  if (args.is_object()) {
    auto found = args.find("channel");
    if (found != args.end()) channel = &*found;
  }
  if (!channel) return fail(fmt::format("command `{}` needs the argument `channel`", command));
  if (!channel->is_string()) {
    return fail(fmt::format("command `{}`: the argument `channel` must be a string", command));
  }
  Json payload = nullptr;
  if (auto found = args.find("payload"); found != args.end()) payload = *found;
  // Checked here too: chat sends are served outside the dispatcher.
  if (auto depth = check_payload_depth(payload); !depth) return fail(std::move(depth.error()));
  return ChannelCall(channel->get<std::string>(), std::move(payload), ChannelCaller::front_end);
}

Result<JsonAnswer> dispatcher_answer(const state::ManagedAppHandle& app, const IpcHooks& hooks,
                                     ChannelCall call) {
  if (hooks.handle_channel) return hooks.handle_channel(app, std::move(call), app.state());
  return handle_channel_answer(app, std::move(call), app.state());
}

Result<Json> send_handler_answer(const std::shared_ptr<const state::ManagedAppHandle>& app, const IpcHooks& hooks,
                                 const ChannelCall& call) {
  if (!hooks.handle_send_channel) return fail(unknown_channel_error(call.channel));
  return hooks.handle_send_channel(app, call, app->state());
}

std::string wander_request_id(const Json& payload) {
  if (!payload.is_object()) return "";
  auto options = payload.find("options");
  if (options == payload.end() || !options->is_object()) return "";
  auto id = options->find("requestId");
  return id != options->end() && id->is_string() ? id->get<std::string>() : "";
}

void run_chat_send(const std::shared_ptr<const state::ManagedAppHandle>& app, const IpcHooks& hooks,
                   const ChannelCall& call) {
  using runtime::interactive_recovery::ModelSourceKind;
  // The turn's own record of the model source it reached: a refused credential means a
  // login to renew only on the cloud session, a rejected key on the user's own source.
  agent::provider::TurnModelSourceCapture capture;
  auto answer = send_handler_answer(app, hooks, call);
  // A turn the user stopped is no failure to report.
  if (answer || answer.error().is(ErrorKind::cancelled)) return;
  std::optional<std::string> session_id = payload_string(call.payload, "sessionId");
  ModelSourceKind source = ModelSourceKind::Unknown;
  std::optional<std::string> provider_key;
  std::optional<std::string_view> model_name;
  if (const auto& used = capture.source()) {
    source = used->cloud_session ? ModelSourceKind::CloudSession : ModelSourceKind::OwnKey;
    if (!used->provider_key.empty()) provider_key = used->provider_key;
    model_name = used->model_name;
  }
  Json error_payload = runtime::interactive_recovery::runtime_error_payload(answer.error(), std::move(provider_key),
                                                                            model_name, session_id, source);
  std::optional<std::string_view> session;
  if (session_id) session = *session_id;
  events::emit_runtime_task_checkpoint_saved(*app, std::nullopt, session, "chat.error",
                                             "chat execution failed", std::move(error_payload));
}

void run_wander_brainstorm(const state::ManagedAppHandle& app, const IpcHooks& hooks,
                           ChannelCall call) {
  Json result{{"requestId", wander_request_id(call.payload)}};
  auto answered = dispatcher_answer(app, hooks, std::move(call));
  Result<Json> answer = answered ? Result<Json>(std::move(*answered).into_value()) : fail(std::move(answered.error()));
  if (!answer) {
    result["error"] = answer.error().message();
  } else {
    for (const char* key : {"error", "result", "historyId", "items", "validationIssues"}) {
      auto value = answer->is_object() ? answer->find(key) : answer->end();
      result[key] = answer->is_object() && value != answer->end() ? *value : Json(nullptr);
    }
  }
  try {
    app.emit("wander:result", result);
  } catch (const std::exception&) {
  }
}

void run_immediate(const std::shared_ptr<const state::ManagedAppHandle>& app, const IpcHooks& hooks,
                   ChannelCall call) {
  try {
    if (call.channel == "wander:brainstorm") {
      run_wander_brainstorm(*app, hooks, std::move(call));
    } else {
      run_chat_send(app, hooks, call);
    }
  } catch (...) {
    // Nobody waits for this task, so the crash hook is the only place it can go.
    logging::panic_hook::report_panic(
        logging::panic_hook::panic_info_from_exception(std::current_exception()));
  }
}

}  // namespace

namespace {

// The names the chat path serves; every other name belongs to `ipc_invoke`.
bool is_send_channel(std::string_view channel) {
  static constexpr std::string_view kSendChannels[] = {
      "chat:send-message", "ai:start-chat",  "wander:brainstorm", "chat:confirm-tool",
      "ai:confirm-tool",   "chat:cancel",    "ai:cancel",         "debug:ui-log",
  };
  return std::find(std::begin(kSendChannels), std::end(kSendChannels), channel) != std::end(kSendChannels);
}

}  // namespace

bool is_immediate_send_channel(std::string_view channel) {
  return channel == "chat:send-message" || channel == "ai:start-chat" ||
         channel == "wander:brainstorm";
}

Result<Json> ipc_invoke(const state::ManagedAppHandle& app, const IpcHooks& hooks, const Json& args) {
  auto answer = ipc_invoke_answer(app, hooks, args);
  if (!answer) return fail(std::move(answer.error()));
  return std::move(*answer).into_value();
}

Result<JsonAnswer> ipc_invoke_answer(const state::ManagedAppHandle& app, const IpcHooks& hooks, const Json& args) {
  auto call = read_front_end_call("ipc_invoke", args);
  if (!call) return fail(call.error());
  return contained([&] { return dispatcher_answer(app, hooks, std::move(*call)); });
}

Result<Json> ipc_send(const std::shared_ptr<const state::ManagedAppHandle>& app, const IpcHooks& hooks,
                      const Json& args) {
  auto call = read_front_end_call("ipc_send", args);
  if (!call) return fail(call.error());
  // A name nobody serves is refused as `ipc_invoke` refuses it: answering null would
  // tell the page that a misspelt cancel or confirmation went through.
  if (!is_send_channel(call->channel)) return fail(unknown_channel_error(call->channel));
  if (is_immediate_send_channel(call->channel)) {
    std::function<void()> turn = [app, hooks, call = std::move(*call)]() mutable {
      run_immediate(app, hooks, std::move(call));
    };
    // Run by the serving thread right after this null answer where the shell allows it,
    // else on the pool.
    if (!base::run_after_answer(turn)) base::post(std::move(turn));
    return Json(nullptr);
  }
  return contained([&] { return send_handler_answer(app, hooks, *call); });
}

void register_ipc_commands(state::CommandRegistry& commands,
                           std::shared_ptr<const state::ManagedAppHandle> app, IpcHooks hooks) {
  commands.add("ipc_invoke", [app, hooks](const Json& args) { return ipc_invoke_answer(*app, hooks, args); });
  commands.add("ipc_send", [app, hooks = std::move(hooks)](const Json& args) -> Result<JsonAnswer> {
    return ipc_send(app, hooks, args);
  });
}

}  // namespace vantor::commands::ipc
