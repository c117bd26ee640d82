// src/commands/assistant_daemon/lifecycle.h
//
// Starting the assistant daemon: the local HTTP listener through which chat platforms,
// relays, browser pages and imports reach the application.
#pragma once

#include <optional>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace vantor::commands::assistant_daemon {

inline constexpr const char* kFeishuWebsocketRefused = "Feishu websocket 接入尚未实现，请先切回 webhook 模式。";
inline constexpr const char* kListenerUnavailable =
    "assistant daemon local listener is not available in this build; the daemon was not started";

// Nothing when the stored assistant state is not enabled, or when `restore_mode` (the
// start-up call) is set and its `autoStart` is not; nothing is written or sent then.
// A Feishu receive mode of exactly "websocket" is refused: the text is recorded as
// "lastError", announced with "assistant:daemon-status" and returned. Otherwise the
// listener would be started; this build has no listener yet, so the call answers
// `kListenerUnavailable` without touching the record or the daemon slot, as a failed
// bind does.
Result<std::optional<Json>> ensure_assistant_daemon_running(const shell::AppHandle& app, AppState& state,
                                                           bool restore_mode);

}  // namespace vantor::commands::assistant_daemon
