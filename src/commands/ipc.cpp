#include "commands/ipc.h"

#include <exception>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/async.h"
#include "base/payload.h"
#include "commands/contained.h"
#include "commands/dispatcher.h"
#include "events/runtime_events.h"
#include "logging/panic_hook.h"
#include "runtime/interactive_recovery.h"
#include "state/app_state.h"
#include "state/managed_handle.h"

namespace vantor::commands::ipc {

namespace {

constexpr std::string_view kCancelledText = "chat generation cancelled";

struct ChannelRequest {
  std::string channel;
  Json payload;
};

Result<ChannelRequest> read_channel_request(std::string_view command, const Json& args) {
  const Json* channel = nullptr;
  if (args.is_object()) {
    auto found = args.find("channel");
    if (found != args.end()) channel = &*found;
  }
  if (!channel) return fail(fmt::format("command `{}` needs the argument `channel`", command));
  if (!channel->is_string()) {
    return fail(fmt::format("command `{}`: the argument `channel` must be a string", command));
  }
  ChannelRequest request{channel->get<std::string>(), nullptr};
  if (auto payload = args.find("payload"); payload != args.end()) request.payload = *payload;
  return request;
}

Result<Json> send_handler_answer(const shell::ManagedAppHandle& app, const IpcSendHooks& hooks,
                                 std::string_view channel, const Json& payload) {
  if (!hooks.handle_send_channel) return fail(unknown_channel_error(channel));
  return hooks.handle_send_channel(app, channel, payload, app.state());
}

std::string wander_request_id(const Json& payload) {
  if (!payload.is_object()) return "";
  auto options = payload.find("options");
  if (options == payload.end() || !options->is_object()) return "";
  auto id = options->find("requestId");
  return id != options->end() && id->is_string() ? id->get<std::string>() : "";
}

void run_chat_send(const shell::ManagedAppHandle& app, const IpcSendHooks& hooks,
                   const std::string& channel, const Json& payload) {
  auto answer = send_handler_answer(app, hooks, channel, payload);
  if (answer || answer.error() == kCancelledText) return;
  std::optional<std::string> session_id = payload_string(payload, "sessionId");
  Json error_payload = runtime::interactive_recovery::runtime_error_payload(
      answer.error(), std::nullopt, std::nullopt, session_id);
  std::optional<std::string_view> session;
  if (session_id) session = *session_id;
  events::emit_runtime_task_checkpoint_saved(app, std::nullopt, session, "chat.error",
                                             "chat execution failed", std::move(error_payload));
}

void run_wander_brainstorm(const shell::ManagedAppHandle& app, const Json& payload) {
  Json result{{"requestId", wander_request_id(payload)}};
  auto answer = handle_channel(app, "wander:brainstorm", payload, app.state());
  if (!answer) {
    result["error"] = answer.error();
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

void run_immediate(const std::shared_ptr<const shell::ManagedAppHandle>& app,
                   const IpcSendHooks& hooks, const std::string& channel, const Json& payload) {
  try {
    if (channel == "wander:brainstorm") {
      run_wander_brainstorm(*app, payload);
    } else {
      run_chat_send(*app, hooks, channel, payload);
    }
  } catch (...) {
    // Nobody waits for this task, so the crash hook is the only place it can go.
    logging::panic_hook::report_panic(
        logging::panic_hook::panic_info_from_exception(std::current_exception()));
  }
}

}  // namespace

bool is_immediate_send_channel(std::string_view channel) {
  return channel == "chat:send-message" || channel == "ai:start-chat" ||
         channel == "wander:brainstorm";
}

Result<Json> ipc_invoke(const shell::ManagedAppHandle& app, const Json& args) {
  auto request = read_channel_request("ipc_invoke", args);
  if (!request) return fail(request.error());
  return contained([&] {
    return handle_channel(app, request->channel, std::move(request->payload), app.state());
  });
}

Result<Json> ipc_send(const std::shared_ptr<const shell::ManagedAppHandle>& app,
                      const IpcSendHooks& hooks, const Json& args) {
  auto request = read_channel_request("ipc_send", args);
  if (!request) return fail(request.error());
  if (is_immediate_send_channel(request->channel)) {
    runtime::post([app, hooks, channel = std::move(request->channel),
                   payload = std::move(request->payload)] {
      run_immediate(app, hooks, channel, payload);
    });
    return Json(nullptr);
  }
  return contained(
      [&] { return send_handler_answer(*app, hooks, request->channel, request->payload); });
}

void register_ipc_commands(shell::CommandRegistry& commands,
                           std::shared_ptr<const shell::ManagedAppHandle> app, IpcSendHooks hooks) {
  commands.add("ipc_invoke", [app](const Json& args) { return ipc_invoke(*app, args); });
  commands.add("ipc_send", [app, hooks = std::move(hooks)](const Json& args) {
    return ipc_send(app, hooks, args);
  });
}

}  // namespace vantor::commands::ipc
