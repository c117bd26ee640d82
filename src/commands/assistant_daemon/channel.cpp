/*
 * Serves the "assistant:daemon-" channels and the worker pool summary: reading and changing the
 * daemon's settings, starting and stopping it, handing out its secrets and running the Weixin
 * login. handle_assistant_daemon_channel picks the branch by channel name and checks the caller
 * before the payload is read. Settings pass through without_credentials and then
 * merge_daemon_settings, inside a store change that is saved before the answer goes out. The
 * Weixin login spans two calls that share the folder kept as "stateDir" in the stored settings.
 */
#include "commands/assistant_daemon/channel.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assistant_core/state_value.h"
#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "listener/channel_credentials.h"
#include "commands/assistant_daemon/hook_settings.h"
#include "commands/assistant_daemon/ipc_secret.h"
#include "commands/assistant_daemon/lifecycle.h"
#include "persistence/saved_store_change.h"
#include "commands/state_access.h"
#include "diagnostics/debug_trace.h"
#include "diagnostics/summaries.h"
#include "persistence/store_access.h"
#include "record_io/payload_request.h"
#include "record_io/request.h"
#include "workspace/app_shared.h"
#include "workspace/workspace.h"

namespace vantor::commands::assistant_daemon {

// Takes a value of any kind and cannot fail. `given` records that the field was sent, which lets
// merge_daemon_settings tell a field left out from one to be stored.
bool read_request_value(const Json& value, GivenValue& out, std::string_view, std::string&) {
  out.given = true;
  out.value = value;
  return true;
}

namespace {

struct HookRenewRequest {
  std::optional<std::string> hook;
};

}  // namespace
}  // namespace vantor::commands::assistant_daemon

namespace vantor {

VANTOR_RECORD(commands::assistant_daemon::DaemonConfigRequest, "DaemonConfigRequest",
    optional("enabled", &R::enabled), optional("autoStart", &R::auto_start),
    optional("keepAliveWhenNoWindow", &R::keep_alive_when_no_window), optional("host", &R::host),
    optional("port", &R::port), defaulted("feishu", &R::feishu), defaulted("relay", &R::relay),
    defaulted("weixin", &R::weixin), defaulted("knowledgeApi", &R::knowledge_api));

VANTOR_RECORD(commands::assistant_daemon::HookRenewRequest, "HookRenewRequest", optional("hook", &R::hook));

}  // namespace vantor

namespace vantor::commands::assistant_daemon {

namespace {

// The request with the credential keys of its hook objects moved to the credential
// store, so the record never holds them.
Result<DaemonConfigRequest> without_credentials(AppState& state, DaemonConfigRequest request) {
  // The pairs tie a channel's name in the credential store to its request field. "knowledgeApi" is
  // not among them and reaches the record as it was sent.
  for (auto [channel, member] : {std::pair{"feishu", &DaemonConfigRequest::feishu},
                                 std::pair{"relay", &DaemonConfigRequest::relay},
                                 std::pair{"weixin", &DaemonConfigRequest::weixin}}) {
    GivenValue& settings = request.*member;
    if (!settings.given) continue;
    auto taken = listener::take_channel_credentials(state, channel, std::move(settings.value));
    // Callers merge after this function has succeeded, so a failure here leaves the stored
    // settings untouched.
    if (!taken) return fail(taken.error());
    settings.value = std::move(*taken);
  }
  return request;
}

// Changes the fields the request names and leaves the others alone. It runs inside a store access
// and does not save; that is up to the caller.
void merge_daemon_settings(store::AssistantStateRecord& record, const DaemonConfigRequest& request) {
  if (request.enabled) record.enabled = *request.enabled;
  if (request.auto_start) record.auto_start = *request.auto_start;
  if (request.keep_alive_when_no_window) record.keep_alive_when_no_window = *request.keep_alive_when_no_window;
  // The host is replaced only if something remains after normalizing.
  if (auto host = normalize_optional_string(request.host)) record.host = std::move(*host);
  if (request.port) record.port = *request.port;
  // The hook objects are replaced whole, not merged key by key: sending {"a": 1} over a stored
  // {"a": 0, "b": 2} leaves {"a": 1}. A caller has to send back the keys it wants to keep.
  if (request.feishu.given) record.feishu = request.feishu.value;
  if (request.relay.given) record.relay = request.relay.value;
  if (request.weixin.given) record.weixin = request.weixin.value;
  if (request.knowledge_api.given) record.knowledge_api = request.knowledge_api.value;
}

// The daemon's settings are the user's to make: they choose or start a local program
// (the Weixin sidecar), the address the listener answers on (another device's reach),
// the hooks' paths and tokens and where their replies go. The agent and callers through
// the local listener may read the status, not change the settings or start the daemon.
bool changes_the_daemon(const ChannelCall& call) {
  // Returns true when the call must be refused, which takes both a restricted caller and one of
  // the two channels below. Other callers pass whatever the channel.
  if (call.caller != ChannelCaller::agent && call.caller != ChannelCaller::local_listener) return false;
  return call.channel == "assistant:daemon-start" || call.channel == "assistant:daemon-set-config";
}

// "assistant:daemon-ipc-secret": the secret of the running listener and where the
// browser extension finds it.
Result<Json> ipc_secret_value(const AppState& state) {
  auto secret = current_listener_ipc_secret(state);
  // No secret is taken to mean no running listener, so the path is not looked up and no
  // half-filled answer goes out.
  if (!secret) return fail("the local listener is not running");
  auto path = listener_ipc_secret_path(state);
  if (!path) return fail(path.error());
  return Json{{"path", path->string()}, {"secret", *secret}, {"success", true}};
}

// "assistant:daemon-hook-tokens": the token each relay hook's callers must send, made
// when missing. "assistant:daemon-hook-token-renew" with {"hook"}: a new one for that hook.
Result<Json> hook_tokens_value(AppState& state) {
  // The record is copied out, so the loop below works on a snapshot after the store access has
  // ended.
  auto record = persistence::with_store(state, [](const store::AppStore& store) { return store.assistant_state; });
  if (!record) return fail(record.error());
  Json tokens{{"success", true}};
  for (std::string_view hook : kTokenHooks) {
    auto token = ensure_hook_token(state, *record, hook);
    // One token that cannot be had fails the whole answer; a partial list is never returned.
    if (!token) return fail(token.error());
    tokens[std::string(hook)] = std::move(*token);
  }
  return tokens;
}

Result<Json> renew_hook_token_value(AppState& state, const HookRenewRequest& request) {
  // A missing hook becomes an empty name, and renew_hook_token decides what to do with it.
  const std::string hook = normalize_optional_string(request.hook).value_or("");
  auto token = renew_hook_token(state, hook);
  if (!token) return fail(token.error());
  // Answers with the full list, so the front end can replace all the tokens it shows instead of
  // patching one.
  return hook_tokens_value(state);
}

Result<Json> daemon_status(AppState& state) {
  std::int64_t started_at = 0;
  auto status = persistence::with_store(state, [&](const store::AppStore& store) {
    // Taken inside the access, so time spent waiting for the store is not counted as part of this
    // request.
    started_at = now_ms();
    return assistant_core::assistant_state_value(store.assistant_state);
  });
  if (!status) return status;
  // The start time also makes the event's key, which tells two status requests apart unless they
  // began in the same millisecond. It is clamped at 0 because a negative value would turn into a
  // huge unsigned one.
  log_timing_event(state, "settings", fmt::format("assistant:daemon-status:{}", started_at), "assistant:daemon-status",
                   static_cast<std::uint64_t>(std::max<std::int64_t>(started_at, 0)));
  return status;
}

Result<Json> start_daemon(const state::AppHandle& app, AppState& state, DaemonConfigRequest request) {
  auto cleaned = without_credentials(state, std::move(request));
  if (!cleaned) return fail(cleaned.error());
  auto prepared = persistence::saved_store_change<&store::AppStore::assistant_state>(state, [&] {
    return persistence::with_store_mut(state, [&](store::AppStore& store) {
      merge_daemon_settings(store.assistant_state, *cleaned);
      // Set after the merge on purpose: a start request that carries "enabled": false still
      // enables the daemon.
      store.assistant_state.enabled = true;
      store.assistant_state.lock_state = "owner";
      store.assistant_state.last_error = kDaemonPreparing;
      return assistant_core::assistant_state_value(store.assistant_state);
    });
  });
  if (!prepared) return prepared;
  // Runs after the settings are saved, so the daemon starts from the merged ones, and a failed
  // start does not undo them.
  auto started = ensure_assistant_daemon_running(app, state, false);
  if (!started) return fail(started.error());
  // The outer result says whether starting worked, the inner optional whether it brought a newer
  // status. Without one, the status saved above is the answer.
  if (*started) return std::move(**started);
  return prepared;
}

Result<Json> weixin_login_start(AppState& state) {
  // A clock before 1970 counts as 0, which keeps a minus sign out of the key; a reading of 1,000
  // gives "wx-login-1000".
  const std::int64_t now = std::max<std::int64_t>(now_ms(), 0);
  const std::string session_key = fmt::format("wx-login-{}", now);
  auto folder = workspace::store_root(state);
  if (!folder) return fail(folder.error());
  const std::string state_dir = folder->string() + "/assistant/weixin";
  // Saved before the answer, so the folder login-wait searches is the one named here,
  // also after a crash.
  auto changed = persistence::saved_store_mut<&store::AppStore::assistant_state>(state, [&](store::AppStore& store) {
    Json& weixin = store.assistant_state.weixin;
    // Settings that are not an object are left as they are. The answer still names the folder, and
    // login-wait arrives at the same one through its own fallback.
    if (weixin.is_object()) {
      weixin["connected"] = false;
      weixin["stateDir"] = state_dir;
    }
  });
  if (!changed) return fail(changed.error());
  return Json{{"message", "Vantor 已生成本地微信登录会话。若已配置 sidecar，请使用 sidecar 日志中的真实二维码完成登录。"},
              {"qrcodeUrl", "vantor://assistant/weixin-login/" + session_key},
              {"sessionKey", session_key},
              {"stateDir", state_dir},
              {"success", true}};
}

Result<Json> weixin_login_wait(AppState& state) {
  auto stored_dir = persistence::with_store(state, [](const store::AppStore& store) -> std::optional<std::string> {
    const Json& weixin = store.assistant_state.weixin;
    if (weixin.is_object()) {
      if (auto found = weixin.find("stateDir"); found != weixin.end() && found->is_string()) {
        return found->get<std::string>();
      }
    }
    // No usable "stateDir", which is different from a store that could not be read: the first
    // falls back to the default folder, the second ends the call.
    return std::nullopt;
  });
  if (!stored_dir) return fail(stored_dir.error());
  std::filesystem::path folder;
  if (*stored_dir) {
    folder = **stored_dir;
  } else {
    auto root = workspace::store_root(state);
    // If the store's root cannot be found either, the search goes on relative to the working
    // directory instead of failing.
    folder = (root ? *root : std::filesystem::path(".")) / "assistant" / "weixin";
  }

  std::optional<Json> login = workspace::read_weixin_sidecar_state(folder);
  if (login) {
    // The token goes to the credential store and not into the settings or the answer. It is
    // written before "connected" is saved, so a failed write cannot leave a login marked connected
    // without its token. A blank or non-text token is passed over and the login still counts.
    if (auto token = login->find("token"); token != login->end() && token->is_string() &&
                                           !trim_text(token->get_ref<const std::string&>()).empty()) {
      if (auto written =
              listener::write_channel_credential(state, "weixin", "token", token->get_ref<const std::string&>());
          !written) {
        return fail(written.error());
      }
    }
  }
  // Gives null for a missing login, a missing key and a JSON null alike. The pointer leads into
  // `login`, which must stay unchanged while it is in use.
  auto text_of = [&](const char* key) -> const Json* {
    if (!login) return nullptr;
    auto found = login->find(key);
    return found == login->end() || found->is_null() ? nullptr : &*found;
  };
  // Saved before the answer, so a login it reports connected is still connected after a
  // crash, and a full disk refuses it with nothing changed.
  auto answer = persistence::saved_store_mut<&store::AppStore::assistant_state>(state, [&](store::AppStore& store) {
    Json& weixin = store.assistant_state.weixin;
    if (weixin.is_object()) {
      // Follows what was found just now, so a login that was connected before is marked
      // disconnected once its state is gone. The stored account and user ids stay in that case.
      weixin["connected"] = login.has_value();
      if (const Json* account = text_of("accountId")) {
        weixin["accountId"] = *account;
        // The list is replaced, so it holds just the account found now and none from earlier
        // logins.
        weixin["availableAccountIds"] = Json::array({*account});
      }
      if (const Json* user = text_of("userId")) weixin["userId"] = *user;
    }
    if (!login) {
      return Json{{"connected", false},
                  {"message", "尚未检测到微信 sidecar 登录状态，请扫码后重试。"},
                  {"stateDir", folder.string()},
                  {"success", true}};
    }
    const Json* account = text_of("accountId");
    const Json* user = text_of("userId");
    // The settings above keep an id of any kind, but the answer promises text: a numeric id of 42
    // is stored as 42 and reported as "".
    return Json{{"accountId", account && account->is_string() ? *account : Json("")},
                {"connected", true},
                {"message", "检测到微信 sidecar 登录状态。"},
                {"stateDir", folder.string()},
                {"success", true},
                {"userId", user && user->is_string() ? *user : Json("")}};
  });
  return answer;
}

}  // namespace

Result<Json> set_assistant_daemon_config(const state::AppHandle& app, AppState& state, DaemonConfigRequest request) {
  auto cleaned = without_credentials(state, std::move(request));
  if (!cleaned) return fail(cleaned.error());
  auto status = persistence::saved_store_change<&store::AppStore::assistant_state>(state, [&] {
    return persistence::with_store_mut(state, [&](store::AppStore& store) {
      merge_daemon_settings(store.assistant_state, *cleaned);
      return assistant_core::assistant_state_value(store.assistant_state);
    });
  });
  if (!status) return status;
  // The event needs the record itself, while `status` is its JSON form, so the record is read
  // again. This comes after the save, so listeners are not told of settings that failed to be
  // stored.
  auto fresh = persistence::with_store(state, [](const store::AppStore& store) { return store.assistant_state; });
  if (!fresh) return fail(fresh.error());
  assistant_core::emit_assistant_status(app, *fresh);
  return status;
}

ChannelOutcome handle_assistant_daemon_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  const std::string& channel = call.channel;
  // Tested first because its name lacks the prefix that the next test demands.
  if (channel == "background-workers:get-pool-state") {
    return ChannelOutcome::value(diagnostics::build_background_worker_summary(state, &background_worker_figures));
  }
  if (!channel.starts_with("assistant:daemon-")) return ChannelOutcome::not_mine();
  if (channel == "assistant:daemon-status") return ChannelOutcome::from(daemon_status(state));
  if (channel == "assistant:daemon-set-config" || channel == "assistant:daemon-start") {
    // Refused before the payload is read, so such a caller learns nothing from reading errors and
    // no credential is moved.
    if (changes_the_daemon(call)) return ChannelOutcome::error(kNeedsTheUser);
    // Read whole before a credential is moved or a setting stored; a refusal names the
    // field, never what it held.
    auto request = record_io::read_request<DaemonConfigRequest>(call.payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    if (channel == "assistant:daemon-start") return ChannelOutcome::from(start_daemon(app, state, std::move(*request)));
    return ChannelOutcome::from(set_assistant_daemon_config(app, state, std::move(*request)));
  }
  if (channel == "assistant:daemon-ipc-secret" || channel == "assistant:daemon-hook-tokens" ||
      channel == "assistant:daemon-hook-token-renew") {
    // Also refused before the dispatcher's areas; kept here for callers that reach
    // this handler directly.
    if (call.caller == ChannelCaller::agent || call.caller == ChannelCaller::local_listener) {
      return ChannelOutcome::error(kNeedsTheUser);
    }
    if (channel == "assistant:daemon-hook-tokens") return ChannelOutcome::from(hook_tokens_value(state));
    if (channel == "assistant:daemon-hook-token-renew") {
      // A hook named by a value of another kind names none, as a missing one does.
      auto request = record_io::read_payload_request<HookRenewRequest>(call.payload);
      if (!request) return ChannelOutcome::error(std::move(request.error()));
      return ChannelOutcome::from(renew_hook_token_value(state, *request));
    }
    return ChannelOutcome::from(ipc_secret_value(state));
  }
  if (channel == "assistant:daemon-stop") return ChannelOutcome::from(stop_assistant_daemon(app, state));
  if (channel == "assistant:daemon-weixin-login-start") return ChannelOutcome::from(weixin_login_start(state));
  if (channel == "assistant:daemon-weixin-login-wait") return ChannelOutcome::from(weixin_login_wait(state));
  // A name with the right prefix but no branch here is passed on as not handled, not reported as
  // an error.
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::assistant_daemon
