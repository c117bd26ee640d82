// src/commands/assistant_daemon/hooks.h
//
// Chat-platform hooks of the local listener: Feishu events, Weixin and generic relays.
// A hook checks its caller's token, takes the message text, runs it as one agent turn in
// the session kept for its kind, replies into Feishu for Feishu events, and answers
// with a JSON report of success or failure: 200, or 401/403 for a caller it does not
// let through.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "listener/listener.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::assistant_daemon {

inline constexpr const char* kRelayTokenMismatch = "Relay auth token mismatch";
inline constexpr const char* kWeixinTokenMismatch = "Weixin auth token mismatch";
inline constexpr const char* kFeishuEncryptRefused =
    "Feishu 加密事件当前未实现解密，请先关闭 encrypt 或改走明文校验";
inline constexpr const char* kFeishuTokenMismatch = "Feishu verification token mismatch";
inline constexpr const char* kRelayTokenMissing =
    "Relay hook has no auth token yet; the listener settings show the one to send";
inline constexpr const char* kWeixinTokenMissing =
    "Weixin hook has no auth token yet; the listener settings show the one to send";
inline constexpr const char* kFeishuTokenMissing =
    "Feishu hook needs the verification token of the Feishu app in its settings";
inline constexpr const char* kNoActionableText = "No actionable text found in request body.";

// The Feishu open platform's base URL: "https://open.feishu.cn", or the value of
// VANTOR_FEISHU_OPEN_API_URL when that is set (a stand-in server).
std::string feishu_open_api_base_url();

// "assistant-session:" and the kind as a slug.
std::string hook_session_id(std::string_view kind);

// Serves one hook request of `kind` ("feishu", "weixin", "relay"). The caller must
// present the hook's token; the turn gets only the tools the user allowed the hook.
void handle_hook_http_request(listener::ListenerConnection& connection,
                              const std::shared_ptr<const state::AppHandle>& app, AppState& state,
                              const listener::ListenerRequest& request, std::string_view kind);

// Sends `reply` into the chat the Feishu event came from; the delivery record
// {"messageId", "receiveId", "receiveIdType"} or an error text. `app_secret` is the
// configured credential.
Result<Json> send_feishu_reply(const Json& feishu_settings, const std::optional<std::string>& app_secret,
                               const Json& event, std::string_view reply);

}  // namespace vantor::commands::assistant_daemon
