#include "commands/assistant_daemon/hooks.h"

#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/agent_loop.h"
#include "agent/exchange.h"
#include "assistant_core/state_value.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "listener/channel_credentials.h"
#include "commands/assistant_daemon/hook_settings.h"
#include "commands/assistant_daemon/ipc_secret.h"
#include "helpers/relative_paths.h"
#include "http_utils/curl_json.h"
#include "web_search/url_encode.h"
#include "persistence/store_access.h"
#include "session_manager/chat_state.h"

namespace vantor::commands::assistant_daemon {

namespace {

using listener::read_channel_credential;

bool hook_configured(const std::optional<std::string>& value) { return value && !trim_text(*value).empty(); }

const Json* hook_field(const Json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  auto found = body.find(key);
  return found == body.end() ? nullptr : &*found;
}

std::string hook_text_field(const Json& body, std::string_view key) {
  const Json* value = hook_field(body, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::optional<std::string> hook_pointer_text(const Json& body, const char* pointer) {
  const Json::json_pointer path(pointer);
  if (!body.contains(path)) return std::nullopt;
  const Json& value = body.at(path);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// The first of `keys` that holds text decides: trimmed, and blank means no text.
std::optional<std::string> first_text_source(const Json& body, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const Json* value = hook_field(body, key);
    if (!value || !value->is_string()) continue;
    std::string text(trim_text(value->get_ref<const std::string&>()));
    if (text.empty()) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

std::optional<std::string> hook_message_text(const Json& body, std::string_view kind) {
  if (const Json* challenge = hook_field(body, "challenge"); challenge && challenge->is_string()) {
    return challenge->get<std::string>();
  }
  if (kind == "relay") return first_text_source(body, {"text", "message", "prompt"});
  if (kind == "weixin") return first_text_source(body, {"text", "content", "message"});
  for (const char* pointer : {"/event/text", "/event/message/content"}) {
    if (auto raw = hook_pointer_text(body, pointer)) {
      if (auto text = listener::extract_json_text(*raw)) return text;
    }
  }
  if (const Json* text = hook_field(body, "text"); text && text->is_string()) {
    return listener::extract_json_text(text->get_ref<const std::string&>());
  }
  return std::nullopt;
}

Json hook_failure(std::string_view kind, std::string_view error) {
  return Json{{"error", error}, {"routeKind", kind}, {"success", false}};
}

// Why a caller is not let through, and the status that says so: 401 for a relay caller
// without the right bearer token (it may ask again with it), 403 when the hook answers
// nobody yet or a Feishu event carries the wrong token.
struct HookRefusal {
  std::string error;
  std::uint16_t status = 403;
};

// Checks the caller as its kind requires; the refusal, or nothing when it may go on.
// A hook without its token answers nobody: the relay and Weixin tokens are made at the
// listener's start, Feishu's verification token is the one its open platform gives.
std::optional<HookRefusal> hook_caller_refusal(AppState& state, const store::AssistantStateRecord& record,
                                               const listener::ListenerRequest& request, const Json& body,
                                               std::string_view kind) {
  if (kind == "relay" || kind == "weixin") {
    auto stored = listener::read_channel_credential(state, record, kind, "authToken");
    if (!hook_configured(stored)) return HookRefusal{kind == "relay" ? kRelayTokenMissing : kWeixinTokenMissing};
    if (!same_secret(*stored, listener::extract_bearer_or_token(request.headers))) {
      return HookRefusal{kind == "relay" ? kRelayTokenMismatch : kWeixinTokenMismatch, 401};
    }
    return std::nullopt;
  }
  if (kind == "feishu") {
    // An event this hook cannot decrypt is no fault of its sender's: it is reported like
    // any other failure of the hook.
    if (hook_field(body, "encrypt")) return HookRefusal{kFeishuEncryptRefused, 200};
    auto stored = listener::read_channel_credential(state, record, kind, "verificationToken");
    if (!hook_configured(stored)) return HookRefusal{kFeishuTokenMissing};
    if (!same_secret(*stored, hook_text_field(body, "token"))) return HookRefusal{kFeishuTokenMismatch};
    return std::nullopt;
  }
  return HookRefusal{listener::kNoSuchHook, 404};
}

const Json& hook_settings_of(const store::AssistantStateRecord& record, std::string_view kind) {
  return kind == "feishu" ? record.feishu : kind == "weixin" ? record.weixin : record.relay;
}

// Holds the kind's session to the tools the user allowed this hook before the turn
// builds its tool plan; the session is made here when it is new.
Result<void> hold_hook_session_tools(AppState& state, const store::AssistantStateRecord& record, std::string_view kind,
                                     const agent::ChatExchangeRequest& request) {
  const Json tools = hook_session_tool_metadata(hook_turn_tools(hook_settings_of(record, kind)));
  return persistence::with_store_mut(state, [&](store::AppStore& store) {
    std::optional<std::string_view> title;
    if (request.session_title) title = *request.session_title;
    auto [session, created] = session_manager::ensure_chat_session(store.chat_sessions, request.session_id, title);
    Json metadata = session.metadata && session.metadata->is_object() ? *session.metadata : Json::object();
    metadata.update(tools);
    session.metadata = std::move(metadata);
  });
}

// The inner result of a hook request, or a finished answer (the Feishu address check).
struct HookOutcome {
  HookOutcome(Json inner) : result(std::move(inner)) {}
  static HookOutcome answered(Json answer) {
    HookOutcome outcome{Json()};
    outcome.whole_answer = std::move(answer);
    return outcome;
  }

  Json result;
  std::optional<Json> whole_answer;
  std::uint16_t status = 200;
};

HookOutcome run_hook(const std::shared_ptr<const state::AppHandle>& app, AppState& state,
                     const listener::ListenerRequest& request, std::string_view kind) {
  auto record = persistence::with_store(state, [](const store::AppStore& store) { return store.assistant_state; });
  if (!record) return {hook_failure(kind, record.error().message())};
  Json body = Json::object();
  if (auto parsed = parse_json(request.body)) body = std::move(*parsed);

  if (auto refusal = hook_caller_refusal(state, *record, request, body, kind)) {
    HookOutcome refused{hook_failure(kind, refusal->error)};
    refused.status = refusal->status;
    return refused;
  }
  if (kind == "feishu" && hook_text_field(body, "type") == "url_verification") {
    // Feishu reads "challenge" at the top level of the answer.
    return HookOutcome::answered(Json{{"challenge", hook_text_field(body, "challenge")}});
  }

  auto text = hook_message_text(body, kind);
  if (!text) return {Json{{"message", kNoActionableText}, {"routeKind", kind}, {"success", true}}};

  auto turn = agent::PreparedSessionAgentTurn::assistant_daemon(
      agent::AssistantDaemonTurn::new_turn(kind, hook_session_id(kind), *text));
  if (auto held = hold_hook_session_tools(state, *record, kind, turn.request()); !held) {
    return {hook_failure(kind, held.error().message())};
  }
  auto executed = app ? agent::agent_loop::execute_prepared_session_agent_turn(*app, state, turn)
                      : Result<agent::SessionAgentTurnExecution>(fail("assistant daemon has no application handle"));
  if (!executed) return {hook_failure(kind, executed.error().message())};

  Json delivery = nullptr;
  if (kind == "feishu") {
    auto secret = listener::read_channel_credential(state, *record, "feishu", "appSecret");
    auto sent = send_feishu_reply(record->feishu, secret, body, executed->response);
    if (!sent) return {hook_failure(kind, sent.error().message())};
    delivery = std::move(*sent);
  }
  if (app) assistant_core::emit_assistant_log(*app, fmt::format("assistant daemon completed {} request", kind));
  return {Json{{"delivery", std::move(delivery)},
               {"reply", executed->response},
               {"routeKind", kind},
               {"sessionId", executed->session_id},
               {"success", true}}};
}

std::optional<std::string> feishu_setting_text(const Json& settings, std::string_view key) {
  if (!settings.is_object()) return std::nullopt;
  auto found = settings.find(key);
  if (found == settings.end() || !found->is_string()) return std::nullopt;
  std::string text(trim_text(found->get_ref<const std::string&>()));
  if (text.empty()) return std::nullopt;
  return text;
}

std::string feishu_error(std::string_view what, const Json& answer) {
  const Json* message = hook_field(answer, "msg");
  std::string text = message && message->is_string() ? message->get<std::string>() : "unknown error";
  return fmt::format("{} {}: {}", what, dump_compact(answer.at("code")), text);
}

bool feishu_failed(const Json& answer) {
  const Json* code = hook_field(answer, "code");
  return code && code->is_number_integer() && !(code->is_number_unsigned() && code->get<std::uint64_t>() > INT64_MAX) &&
         code->get<std::int64_t>() != 0;
}

}  // namespace

std::string feishu_open_api_base_url() {
  if (const char* base = std::getenv("VANTOR_FEISHU_OPEN_API_URL"); base && *base) {
    std::string url(base);
    while (url.ends_with('/')) url.pop_back();
    return url;
  }
  return "https://open.feishu.cn";
}

std::string hook_session_id(std::string_view kind) {
  return "assistant-session:" + helpers::slug_from_relative_path(kind);
}

Result<Json> send_feishu_reply(const Json& feishu_settings, const std::optional<std::string>& app_secret,
                               const Json& event, std::string_view reply) {
  auto app_id = feishu_setting_text(feishu_settings, "appId");
  if (!app_id) return fail("Feishu appId 未配置，无法回消息");
  std::string secret = app_secret ? std::string(trim_text(*app_secret)) : std::string();
  if (secret.empty()) return fail("Feishu appSecret 未配置，无法回消息");

  bool by_chat = true;
  if (feishu_settings.is_object()) {
    if (auto flag = feishu_settings.find("replyUsingChatId"); flag != feishu_settings.end() && flag->is_boolean()) {
      by_chat = flag->get<bool>();
    }
  }
  auto target_of = [&](const char* pointer) -> std::optional<std::string> {
    auto value = hook_pointer_text(event, pointer);
    if (!value || trim_text(*value).empty()) return std::nullopt;
    return value;
  };
  const std::pair<const char*, std::optional<std::string>> chat{"chat_id", target_of("/event/message/chat_id")};
  const std::pair<const char*, std::optional<std::string>> open{"open_id", target_of("/event/sender/sender_id/open_id")};
  const std::pair<const char*, std::optional<std::string>> user{"user_id", target_of("/event/sender/sender_id/user_id")};
  std::vector order = by_chat ? std::vector{chat, open, user} : std::vector{open, user, chat};
  const std::pair<const char*, std::optional<std::string>>* target = nullptr;
  for (const auto& candidate : order) {
    if (candidate.second) {
      target = &candidate;
      break;
    }
  }
  if (!target) return fail("Feishu 事件里缺少可回复的 receive_id");

  const std::string base = feishu_open_api_base_url();
  auto token_answer = http_utils::run_curl_json_response_attempt(
      "POST", base + "/open-apis/auth/v3/tenant_access_token/internal", std::nullopt, {},
      Json{{"app_id", *app_id}, {"app_secret", secret}}, std::nullopt, false, true);
  if (!token_answer) return fail(token_answer.error());
  const Json& token_body = token_answer->body;
  if (feishu_failed(token_body)) return fail(feishu_error("Feishu token error", token_body));
  const Json* token = hook_field(token_body, "tenant_access_token");
  if (!token || !token->is_string() || trim_text(token->get_ref<const std::string&>()).empty()) {
    return fail("Feishu token missing tenant_access_token");
  }

  Json message{{"content", dump_compact(Json{{"text", reply}})}, {"msg_type", "text"}, {"receive_id", *target->second}};
  auto sent = http_utils::run_curl_json_response_attempt(
      "POST",
      base + "/open-apis/im/v1/messages?receive_id_type=" + web_search::url_encode_component(target->first),
      token->get<std::string>(), {}, message, std::nullopt, false, true);
  if (!sent) return fail(sent.error());
  if (feishu_failed(sent->body)) return fail(feishu_error("Feishu send message error", sent->body));
  Json message_id = nullptr;
  if (sent->body.contains(Json::json_pointer("/data/message_id"))) message_id = sent->body.at(Json::json_pointer("/data/message_id"));
  return Json{{"messageId", std::move(message_id)}, {"receiveId", *target->second}, {"receiveIdType", target->first}};
}

void handle_hook_http_request(listener::ListenerConnection& connection,
                              const std::shared_ptr<const state::AppHandle>& app, AppState& state,
                              const listener::ListenerRequest& request, std::string_view kind) {
  HookOutcome outcome = run_hook(app, state, request, kind);
  if (outcome.whole_answer) {
    (void)listener::http_json_response(connection, 200, "OK", std::move(*outcome.whole_answer));
    return;
  }
  Json answer{{"endpoint", request.request_line},
              {"path", request.path_token},
              {"result", std::move(outcome.result)},
              {"routeKind", kind}};
  switch (outcome.status) {
    case 401:
      (void)listener::http_json_response(connection, 401, "Unauthorized", std::move(answer),
                                         {{"WWW-Authenticate", "Bearer realm=\"vantor-hook\""}});
      return;
    case 403:
      (void)listener::http_json_response(connection, 403, "Forbidden", std::move(answer));
      return;
    case 404:
      (void)listener::http_json_response(connection, 404, "Not Found", std::move(answer));
      return;
    default:
      (void)listener::http_json_response(connection, 200, "OK", std::move(answer));
  }
}

}  // namespace vantor::commands::assistant_daemon
