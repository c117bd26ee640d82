#include "commands/assistant_daemon/lifecycle.h"

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assistant_core/runtime_slots.h"
#include "assistant_core/state_value.h"
#include "base/text_helpers.h"
#include "commands/assistant_daemon/hook_settings.h"
#include "commands/assistant_daemon/ipc_secret.h"
#include "commands/assistant_daemon/routes.h"
#include "listener/listener.h"
#include "persistence/store_access.h"

namespace vantor::commands::assistant_daemon {

namespace {

bool feishu_websocket_mode(const store::AssistantStateRecord& record) {
  if (!record.feishu.is_object()) return false;
  auto mode = record.feishu.find("receiveMode");
  return mode != record.feishu.end() && mode->is_string() && mode->get_ref<const std::string&>() == "websocket";
}

void retire_listener(AppState& state, AssistantRuntime runtime) {
  auto kept = assistant_core::retired_listeners_slot(state).with(
      [&](assistant_core::RetiredAssistantListeners& retired) { retired.runtimes.push_back(std::move(runtime)); },
      kAssistantRuntimeLockPoisoned);
  // A poisoned slot keeps nothing: the thread is let go, as it was before there was one.
  if (!kept && runtime.thread && runtime.thread->joinable()) runtime.thread->detach();
}

// Waits for the retired listeners; each ends by itself once the requests it was serving
// are answered. With a `grace`, one still busy after it is let go (the exit goes on
// without it, as for the running listener). A request a retired listener still serves
// cannot wait for its own thread, so it leaves them to a later call.
void end_retired_listeners(AppState& state, std::optional<std::chrono::milliseconds> grace) {
  if (listener::on_assistant_listener_thread()) return;
  std::vector<AssistantRuntime> retired;
  (void)assistant_core::retired_listeners_slot(state).with(
      [&](assistant_core::RetiredAssistantListeners& slot) { retired = std::exchange(slot.runtimes, {}); },
      kAssistantRuntimeLockPoisoned);
  for (AssistantRuntime& runtime : retired) {
    if (!runtime.thread || !runtime.thread->joinable()) continue;
    if (grace && runtime.ended.wait_for(*grace)) {
      runtime.thread->detach();
    } else {
      runtime.thread->join();
    }
  }
}

// The handle the listener thread keeps: the application's own, shared; any other
// handle (a test's recorder) is borrowed and must outlive the listener.
std::shared_ptr<const state::AppHandle> listener_app_handle(const state::AppHandle& app) {
  if (auto shared = state::shared_app_handle(app)) return shared;
  return std::shared_ptr<const state::AppHandle>(std::shared_ptr<const state::AppHandle>(), &app);
}

Result<void> start_listener_if_idle(const state::AppHandle& app, AppState& state, const store::AssistantStateRecord& record) {
  // A listener stopped through itself may still hold the port for its last answer.
  end_retired_listeners(state, std::nullopt);
  return assistant_core::daemon_slot(state).with(
      [&](std::optional<AssistantRuntime>& slot) -> Result<void> {
        if (slot) return {};
        auto bound = listener::bind_assistant_listener(record.host, record.port);
        if (!bound) return fail(bound.error());
        // Each start has a secret of its own, in force before the first request arrives;
        // the hooks' tokens are made once, at the first start, and kept.
        if (auto secret = issue_listener_ipc_secret(state); !secret) return fail(secret.error());
        for (std::string_view hook : kTokenHooks) {
          if (auto token = ensure_hook_token(state, record, hook); !token) return fail(token.error());
        }
        assistant_core::emit_assistant_log(
            app, fmt::format("assistant daemon listening on http://{}:{}", record.host, record.port));
        AssistantRuntime started{record.host, record.port, base::StopFlag(), std::nullopt, base::StopFlag()};
        try {
          started.thread.emplace([handle = listener_app_handle(app), target = &state, stop = started.stop,
                                  ended = started.ended,
                                  listener = std::move(*bound)](std::stop_token thread_stop) mutable {
            struct RaiseWhenDone {
              const base::StopFlag& ended;
              ~RaiseWhenDone() { ended.request_stop(); }
            } done{ended};
            listener::run_assistant_listener(std::move(handle), *target, assistant_daemon::listener_routes(), stop,
                                             std::move(listener), std::move(thread_stop));
          });
        } catch (const std::system_error& failure) {
          return fail(failure.what());
        }
        slot = std::move(started);
        return {};
      },
      kAssistantRuntimeLockPoisoned);
}

struct SidecarOutcome {
  enum class Kind { not_configured, running, failed } kind = Kind::not_configured;
  std::uint32_t pid = 0;
  std::string error;
};

Result<SidecarOutcome> start_sidecar_if_idle(AppState& state, const Json& weixin) {
  return assistant_core::sidecar_slot(state).with(
      [&](std::optional<AssistantSidecarRuntime>& slot) -> Result<SidecarOutcome> {
        if (slot) return SidecarOutcome{SidecarOutcome::Kind::running, slot->pid, {}};
        auto spawned = spawn_weixin_sidecar(weixin);
        if (!spawned) return SidecarOutcome{SidecarOutcome::Kind::failed, 0, spawned.error().message()};
        if (!*spawned) return SidecarOutcome{};
        std::uint32_t pid = (*spawned)->pid;
        slot = std::move(**spawned);
        return SidecarOutcome{SidecarOutcome::Kind::running, pid, {}};
      },
      kAssistantSidecarLockPoisoned);
}

Result<void> announce_current_status(const state::AppHandle& app, AppState& state) {
  auto fresh = persistence::with_store(state, [](const store::AppStore& store) { return store.assistant_state; });
  if (!fresh) return fail(fresh.error());
  assistant_core::emit_assistant_status(app, *fresh);
  return {};
}

bool json_true(const Json& object, std::string_view key) {
  auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

Result<std::optional<AssistantSidecarRuntime>> spawn_weixin_sidecar(const Json& weixin) {
  if (!weixin.is_object() || !json_true(weixin, "enabled") || !json_true(weixin, "autoStartSidecar")) {
    return std::optional<AssistantSidecarRuntime>();
  }
  auto command = weixin.find("sidecarCommand");
  if (command == weixin.end() || !command->is_string()) return std::optional<AssistantSidecarRuntime>();
  std::string program(trim_text(command->get_ref<const std::string&>()));
  if (program.empty()) return std::optional<AssistantSidecarRuntime>();

  platform::process::ProcessOptions options;
  options.argv.push_back(program);
  if (auto args = weixin.find("sidecarArgs"); args != weixin.end() && args->is_array()) {
    for (const Json& arg : *args) {
      if (arg.is_string()) options.argv.push_back(arg.get<std::string>());
    }
  }
  if (auto cwd = weixin.find("sidecarCwd"); cwd != weixin.end() && cwd->is_string()) {
    std::string folder(trim_text(cwd->get_ref<const std::string&>()));
    if (!folder.empty()) options.cwd = folder;
  }
  if (auto env = weixin.find("sidecarEnv"); env != weixin.end() && env->is_object()) {
    for (const auto& [name, value] : env->items()) {
      if (value.is_string()) options.env.emplace_back(name, value.get<std::string>());
    }
  }
  auto child = platform::process::DetachedProcess::spawn(options);
  if (!child) return fail(child.error());
  auto pid = static_cast<std::uint32_t>(child->pid());
  return std::optional<AssistantSidecarRuntime>(AssistantSidecarRuntime{std::move(*child), pid});
}

Result<std::optional<Json>> ensure_assistant_daemon_running(const state::AppHandle& app, AppState& state,
                                                           bool restore_mode) {
  auto record = persistence::with_store(state, [](const store::AppStore& store) { return store.assistant_state; });
  if (!record) return fail(record.error());
  if (!record->enabled) return std::optional<Json>();
  if (restore_mode && !record->auto_start) return std::optional<Json>();

  if (feishu_websocket_mode(*record)) {
    auto refused = persistence::with_store_mut(state, [](store::AppStore& store) {
      store.assistant_state.last_error = kFeishuWebsocketRefused;
      return store.assistant_state;
    });
    if (!refused) return fail(refused.error());
    assistant_core::emit_assistant_status(app, *refused);
    return fail(kFeishuWebsocketRefused);
  }

  if (auto started = start_listener_if_idle(app, state, *record); !started) return fail(started.error());
  auto sidecar = start_sidecar_if_idle(state, record->weixin);
  if (!sidecar) return fail(sidecar.error());

  auto status = persistence::with_store_mut(state, [&](store::AppStore& store) {
    store::AssistantStateRecord& stored = store.assistant_state;
    stored.listening = true;
    stored.last_error = kDaemonRunning;
    if (sidecar->kind != SidecarOutcome::Kind::not_configured && stored.weixin.is_object()) {
      if (sidecar->kind == SidecarOutcome::Kind::running) {
        stored.weixin["sidecarRunning"] = true;
        stored.weixin["sidecarPid"] = sidecar->pid;
      } else {
        stored.weixin["sidecarRunning"] = false;
        stored.weixin["lastSidecarError"] = sidecar->error;
        stored.last_error = "Kestrix assistant daemon is running; sidecar failed: " + sidecar->error;
      }
    }
    return assistant_core::assistant_state_value(stored);
  });
  if (!status) return fail(status.error());
  if (auto announced = announce_current_status(app, state); !announced) return fail(announced.error());
  return std::optional<Json>(std::move(*status));
}

void end_assistant_listener_for_exit(AppState& state, std::chrono::milliseconds grace) {
  end_retired_listeners(state, grace);
  std::optional<AssistantRuntime> listener;
  (void)assistant_core::daemon_slot(state).with(
      [&](std::optional<AssistantRuntime>& slot) { listener = std::exchange(slot, std::nullopt); },
      kAssistantRuntimeLockPoisoned);
  if (!listener) return;
  listener->stop.request_stop();
  if (!listener->thread || !listener->thread->joinable()) return;
  if (!listener::on_assistant_listener_thread()) {
    listener::poke_assistant_listener(listener->host, listener->port);
    // An answer still being written (an agent turn asked through the listener) is not
    // waited for past the grace: the exit goes on without it, as before.
    if (!listener->ended.wait_for(grace)) {
      listener->thread->join();
      return;
    }
  }
  listener->thread->detach();
}

Result<Json> stop_assistant_daemon(const state::AppHandle& app, AppState& state) {
  // What runs is taken out of its slot under the lock and stopped after the lock is
  // released: the listener thread may be serving a request that reads these slots (the
  // background worker and runtime summaries do), and joining it while holding the lock
  // it waits for would hang both for good. A poisoned slot is skipped: the rest of the
  // stop still runs.
  end_retired_listeners(state, std::nullopt);
  std::optional<AssistantRuntime> listener;
  (void)assistant_core::daemon_slot(state).with(
      [&](std::optional<AssistantRuntime>& slot) { listener = std::exchange(slot, std::nullopt); },
      kAssistantRuntimeLockPoisoned);
  if (listener) {
    listener->stop.request_stop();
    if (listener->thread && listener::on_assistant_listener_thread()) {
      // Asked from a request the listener itself serves: the listener waits for this
      // answer before it ends, so it cannot be waited for here. It ends by itself once
      // this answer is written, and whoever comes next waits for that.
      retire_listener(state, std::move(*listener));
    } else {
      listener::poke_assistant_listener(listener->host, listener->port);
      if (listener->thread && listener->thread->joinable()) listener->thread->join();
    }
    // Requests already under way were let finish with it; after the stop the secret
    // opens nothing, not even after a later start.
    withdraw_listener_ipc_secret(state);
  }
  std::optional<AssistantSidecarRuntime> sidecar;
  (void)assistant_core::sidecar_slot(state).with(
      [&](std::optional<AssistantSidecarRuntime>& slot) { sidecar = std::exchange(slot, std::nullopt); },
      kAssistantSidecarLockPoisoned);
  if (sidecar) sidecar->child.kill_and_reap();

  auto status = persistence::with_store_mut(state, [](store::AppStore& store) {
    store::AssistantStateRecord& stored = store.assistant_state;
    stored.listening = false;
    stored.enabled = false;
    if (stored.weixin.is_object()) {
      stored.weixin["sidecarRunning"] = false;
      stored.weixin.erase("sidecarPid");
    }
    stored.last_error = kDaemonStopped;
    return assistant_core::assistant_state_value(stored);
  });
  if (!status) return fail(status.error());
  if (auto announced = announce_current_status(app, state); !announced) return fail(announced.error());
  return std::move(*status);
}

}  // namespace vantor::commands::assistant_daemon
