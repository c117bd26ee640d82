// src/commands/assistant_daemon/lifecycle.h
//
// Starting and stopping the assistant daemon: the local HTTP listener through which
// chat platforms, relays, browser extensions and imports reach the application, and the
// optional Weixin sidecar program.
#pragma once

#include <chrono>
#include <optional>

#include "base/json.h"
#include "base/result.h"
#include "commands/assistant_daemon/runtime.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace vantor::commands::assistant_daemon {

inline constexpr const char* kFeishuWebsocketRefused = "Feishu websocket 接入尚未实现，请先切回 webhook 模式。";
inline constexpr const char* kDaemonPreparing = "Kestrix assistant daemon is preparing local listener.";
inline constexpr const char* kDaemonRunning = "Kestrix assistant daemon local listener is running.";
inline constexpr const char* kDaemonStopped = "Kestrix assistant daemon stopped.";
inline constexpr const char* kAssistantRuntimeLockPoisoned = "assistant runtime lock 已损坏";
inline constexpr const char* kAssistantSidecarLockPoisoned = "assistant sidecar lock 已损坏";

// Nothing when the stored assistant state is not enabled, or when `restore_mode` (the
// start-up call) is set and its `autoStart` is not; nothing is written or sent then.
// A Feishu receive mode of exactly "websocket" is refused: the text is recorded as
// "lastError", announced with "assistant:daemon-status" and returned. Otherwise the
// listener is bound and its thread started (unless one runs already), the sidecar is
// started when its settings ask for it, the record says "listening", and the status
// object is returned and announced. A failed bind returns its error text and leaves
// the record, the slot and the front end untouched. `app` must outlive the listener
// unless it is the application's own handle.
Result<std::optional<Json>> ensure_assistant_daemon_running(const state::AppHandle& app, AppState& state,
                                                           bool restore_mode);

// Stops the listener (its port is free on return; on the listener's own thread, as for
// a stop asked through the browser IPC route, the thread ends right after its current
// answer instead) and kills and reaps the sidecar; the record turns "listening" and
// "enabled" off. The status object, also announced.
Result<Json> stop_assistant_daemon(const state::AppHandle& app, AppState& state);

// At the program's exit: stops the listener and waits up to `grace` for its thread,
// leaving the record as it is (a daemon that was listening starts again with the next
// run). The thread keeps the application alive while it runs, so nothing else would
// end it before the program's static objects are torn down.
void end_assistant_listener_for_exit(AppState& state, std::chrono::milliseconds grace);

// The sidecar process the "weixin" settings ask for: nothing unless "enabled" and
// "autoStartSidecar" are true and "sidecarCommand" is not blank; else the started
// process or the start's error text.
Result<std::optional<AssistantSidecarRuntime>> spawn_weixin_sidecar(const Json& weixin);

}  // namespace vantor::commands::assistant_daemon
