#include "commands/chat.h"

#include <csignal>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "agent/chat_run_state.h"
#include "diagnostics/debug_trace.h"
#include "events/runtime_events.h"
#include "persistence/store_access.h"
#include "session_manager/chat_state.h"
#include "state/app_state.h"

namespace vantor::commands::chat {

namespace {

std::string payload_text_or(const Json& payload, std::string_view key, std::string_view fallback) {
  if (payload.is_object()) {
    auto found = payload.find(std::string(key));
    if (found != payload.end() && found->is_string()) return found->get<std::string>();
  }
  return std::string(fallback);
}

Result<void> write_ui_log(AppState& state, const Json& payload) {
  const std::string scope = payload_text_or(payload, "scope", "unknown");
  const std::string event = payload_text_or(payload, "event", "unknown");
  std::string text = "null";
  if (auto value = payload_field(payload, "payload")) text = dump_compact(*value);
  if (char_count(text) > 240) text = std::string(take_chars(text, 240)) + "...";
  append_debug_trace_state(state, fmt::format("[runtime][ui] scope={} event={} payload={}", scope, event, text));
  return {};
}

// The session a cancel names: its "sessionId", the payload itself when it is a bare
// text, else the most recently updated session ("" when the store cannot be read).
std::string cancel_session_id(AppState& state, const Json& payload) {
  if (auto id = payload_string(payload, "sessionId")) return *id;
  if (payload.is_string()) return payload.get<std::string>();
  auto latest = persistence::with_store(
      state, [](const AppStore& store) { return chat_state::latest_session_id(store); });
  return latest ? *latest : std::string();
}

// A model request the session runs as a child process stops now rather than at the
// turn's next cancel check; a broken lock or a failed kill leaves it to that check.
void stop_model_request(AppState& state, const std::string& session_id) {
  (void)state.chat_child_processes.with(
      [&](auto& children) {
        auto found = children.find(session_id);
        if (found == children.end() || !found->second) return;
        (void)found->second->with([](platform::process::ChildProcess& child) { child.kill_group(SIGKILL); }, "");
      },
      "");
}

Result<void> cancel_turn(const shell::AppHandle& app, AppState& state, const Json& payload) {
  const std::string session_id = cancel_session_id(state, payload);
  if (auto cancelled = chat_state::request_chat_runtime_cancel(state, session_id); !cancelled) {
    return cancelled;
  }
  stop_model_request(state, session_id);
  events::emit_runtime_task_checkpoint_saved(app, std::nullopt, session_id, "chat.cancelled",
                                             "chat generation cancelled",
                                             Json{{"sessionId", session_id}, {"cancelled", true}});
  return {};
}

}  // namespace

Result<void> handle_send_channel(const shell::AppHandle& app, AppState& state, const ChannelCall& call) {
  if (call.channel == "debug:ui-log") return write_ui_log(state, call.payload);
  if (call.channel == "chat:cancel" || call.channel == "ai:cancel") return cancel_turn(app, state, call.payload);
  // The model turn and the confirmation record come with the chat pipeline; until then
  // a send says so rather than vanish.
  if (call.channel == "chat:send-message" || call.channel == "ai:start-chat" || call.channel == "chat:confirm-tool" ||
      call.channel == "ai:confirm-tool") {
    return fail(fmt::format("`{}` is not available in this build", call.channel));
  }
  return {};
}

}  // namespace vantor::commands::chat
