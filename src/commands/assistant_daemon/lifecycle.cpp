#include "commands/assistant_daemon/lifecycle.h"

#include <nlohmann/json.hpp>

#include "assistant_core/state_value.h"
#include "persistence/store_access.h"

namespace vantor::commands::assistant_daemon {

namespace {

bool feishu_websocket_mode(const AssistantStateRecord& record) {
  if (!record.feishu.is_object()) return false;
  auto mode = record.feishu.find("receiveMode");
  return mode != record.feishu.end() && mode->is_string() && mode->get_ref<const std::string&>() == "websocket";
}

}  // namespace

Result<std::optional<Json>> ensure_assistant_daemon_running(const shell::AppHandle& app, AppState& state,
                                                           bool restore_mode) {
  auto record = persistence::with_store(state, [](const AppStore& store) { return store.assistant_state; });
  if (!record) return fail(record.error());
  if (!record->enabled) return std::optional<Json>();
  if (restore_mode && !record->auto_start) return std::optional<Json>();

  if (feishu_websocket_mode(*record)) {
    auto refused = persistence::with_store_mut(state, [](AppStore& store) {
      store.assistant_state.last_error = kFeishuWebsocketRefused;
      return store.assistant_state;
    });
    if (!refused) return fail(refused.error());
    assistant_core::emit_assistant_status(app, *refused);
    return fail(kFeishuWebsocketRefused);
  }

  // The listener thread, its request routing and the Weixin sidecar come with the
  // listener itself. Until then the start ends like a failed bind: the slot stays
  // empty, the record keeps "listening" false, and the caller reports the text.
  return fail(kListenerUnavailable);
}

}  // namespace vantor::commands::assistant_daemon
