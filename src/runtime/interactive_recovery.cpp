/*
 * Maps an error to one rule (title, category, layer, retryable) and spreads that rule over an
 * envelope, which can then be rendered as the JSON object for the front end. The rules form an
 * ordered chain in which the first match wins, so moving one changes the outcome for errors that
 * match several. The provider's words are lower-cased once before the chain runs, and the patterns
 * are written in lower case to match. No state is kept between calls.
 */
#include "runtime/interactive_recovery.h"

#include <array>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"

namespace vantor::runtime::interactive_recovery {

namespace {

using Category = RuntimeErrorCategory;
using Layer = RuntimeErrorLayer;

// Plain substring search: a pattern also matches inside a longer word. An empty list gives false.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> patterns) {
  for (std::string_view pattern : patterns) {
    if (text.find(pattern) != std::string_view::npos) return true;
  }
  return false;
}

// The title is only a view, so a rule must be built from literals or constants that outlive the
// call; the envelope later copies it into a string.
struct Rule {
  std::string_view title;
  Category category;
  Layer layer;
  bool retryable;
};

constexpr std::string_view kProtocolTitle = "模型协议不兼容";
constexpr std::string_view kTransportTitle = "网络传输异常";

// The first rule whose test holds. The error's kind, the facts of its cause and what the
// provider said (`said`: its code and its own words, lower-cased) decide, never the text
// this program made of them: the part of a run a failure of its own came from (an
// unsaved answer first, a tool's or the workspace's failure later) is a fact as well.
Rule classify(const Error& error, std::string_view said, ModelSourceKind source) {
  const ErrorFacts& facts = error.facts();
  const auto status = facts.http_status;
  // The lambda searches `said` alone, so patterns with capital letters would never match.
  const auto says = [&](std::initializer_list<std::string_view> patterns) { return contains_any(said, patterns); };
  // An answer kept in memory that the disk did not take: a title only, nothing is retried.
  if (facts.part == FailedPart::unsaved_answer) {
    return {kAnswerNotSavedTitle, Category::Persistence, Layer::Persistence, false};
  }
  // Tested before the status codes because an exhausted balance can arrive with a status of its
  // own: a 429 whose code is "insufficient_quota" ends here as Auth without retry, not below as a
  // retryable RateLimit. "quota" by itself is too general and counts only together with "billing".
  if (says({"insufficient_quota", "insufficient quota", "insufficient balance", "balance is insufficient",
            "not enough balance", "exceeded your current quota", "余额不足", "额度不足"}) ||
      (says({"quota"}) && says({"billing"}))) {
    return {"余额不足，请及时充值", Category::Auth, Layer::Auth, false};
  }
  if (error.is(ErrorKind::signed_out) || says({"登录失效", "登陆失效", "重新登录", "重新登陆"}) ||
      says({"invalid access token", "invalid api key", "api_key_required"}) || status == 401 ||
      refuses_key_with_400(status, said)) {
    // An Unknown source gets the login title as well; only OwnKey is told to check its key.
    if (source == ModelSourceKind::OwnKey) {
      return {"API Key 无效或已失效，请检查模型源的密钥", Category::Auth, Layer::Auth, false};
    }
    return {"登陆失效，请重新登陆", Category::Auth, Layer::Auth, false};
  }
  // Reached only by a 403 whose words named neither an empty balance nor a rejected credential.
  if (status == 403) return {"API 权限受限，请检查密钥、额度或模型权限", Category::Auth, Layer::Auth, false};
  if (status == 429 || says({"rate limit", "too many requests"})) {
    return {"请求频率受限", Category::RateLimit, Layer::RateLimit, true};
  }
  // Stands ahead of the transport codes, so an incomplete run that also carries one is reported as
  // a recovery failure and not offered for retry.
  if (error.is(ErrorKind::incomplete) || facts.empty_answer) {
    return {"执行恢复失败", Category::RecoveryIncomplete, Layer::Recovery, false};
  }
  // A tool's failure: a title only, nothing is retried.
  if (facts.part == FailedPart::tool) {
    return {"工具执行失败", Category::ToolExecution, Layer::Tool, false};
  }
  // The client's own code says which transport step failed, whatever words the
  // message around it uses ("Couldn't connect", "timed out", "SSL ...").
  if (const auto code = facts.transport_code) {
    // Codes without a category of their own become Unknown, fall through the default and are
    // sorted by the second switch. Code 28 returns Timeout here; code 18 has no category and
    // becomes PartialBody below. Since the second switch returns on every path, the rules after
    // this block see only errors without a transport code.
    switch (category_of_curl_code(*code).value_or(Category::Unknown)) {
      case Category::ConnectionRefused:
        return {"无法连接到模型服务地址", Category::ConnectionRefused, Layer::Transport, true};
      case Category::NameNotResolved:
        return {"找不到模型服务的主机名", Category::NameNotResolved, Layer::Transport, false};
      case Category::Timeout:
        return {"请求超时", Category::Timeout, Layer::Transport, true};
      case Category::Tls:
        return {"与模型服务的安全连接（TLS）失败", Category::Tls, Layer::Transport, false};
      default:
        break;
    }
    switch (*code) {
      case 18:  // a partial file
      case 61:  // a body that does not decode
        return {"流式响应中断", Category::PartialBody, Layer::Transport, true};
      case 16:  // HTTP/2 framing
      case 92:  // an HTTP/2 stream
        return {kTransportTitle, Category::Http2Framing, Layer::Transport, true};
      default:
        return {kTransportTitle, Category::Transport, Layer::Transport, true};
    }
  }
  if (says({"does not support this tool_choice", "tool_choice parameter", "reasoning_content"}) ||
      (says({"tool_choice"}) && says({"unsupported"}))) {
    return {kProtocolTitle, Category::ProtocolMismatch, Layer::Protocol, false};
  }
  // Same title as the rule above but retryable, so an unsupported error that names one of those
  // parameters must be caught first to stay without retry.
  if (error.is(ErrorKind::unsupported)) return {kProtocolTitle, Category::ProtocolMismatch, Layer::Protocol, true};
  // These codes are broad, hence their late place: a 401 that also says "invalid_request_error"
  // has already returned as a credential failure.
  if (says({"invalidparameter", "invalid_request_error"})) {
    return {"请求参数不兼容", Category::InvalidRequest, Layer::Protocol, true};
  }
  // A failure of the workspace's files: a title only.
  if (facts.part == FailedPart::workspace) {
    return {"工作区数据异常", Category::Persistence, Layer::Persistence, false};
  }
  return {"执行异常", Category::Unknown, Layer::Unknown, false};
}

// Keeps an absent text (null) apart from an empty one ("").
Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::string_view category_name(RuntimeErrorCategory category) {
  // Indexed by the enumerator's value, so the names must follow the declaration order of
  // `RuntimeErrorCategory`: Tls has value 8 and finds "tls". A new enumerator needs its name at
  // the same position and a larger array size.
  static constexpr std::array<std::string_view, 15> kNames = {
      "auth",           "rate_limit",        "partial_body",        "http2_framing",  "timeout",
      "transport",      "connection_refused", "name_not_resolved",  "tls",            "invalid_request",
      "protocol_mismatch", "recovery_incomplete", "tool_execution", "persistence",    "unknown"};
  return kNames[static_cast<std::size_t>(category)];
}

std::optional<RuntimeErrorCategory> category_of_curl_code(int code) {
  switch (code) {
    case 5:   // the proxy's name
    case 6:   // the host's name
      return Category::NameNotResolved;
    case 7:
      return Category::ConnectionRefused;
    case 28:
      return Category::Timeout;
    case 35: case 51: case 53: case 54: case 58: case 59: case 60: case 64: case 66:
    case 77: case 80: case 82: case 83: case 90: case 91: case 98:
      return Category::Tls;
    default:
      // No category is an ordinary result, not a failure: the caller decides what the remaining
      // codes mean.
      return std::nullopt;
  }
}

bool refuses_key_with_400(std::optional<std::uint16_t> http_status, std::string_view provider_message) {
  // An absent status compares unequal to 400 and gives false. The text is lowered here, so callers
  // may pass it raw or already lowered.
  return http_status == 400 && ascii_lower(provider_message).find("api key not valid") != std::string::npos;
}

std::string_view layer_name(RuntimeErrorLayer layer) {
  // Follows the declaration order of `RuntimeErrorLayer` in the same way: Tool has value 5 and
  // finds "tool".
  static constexpr std::array<std::string_view, 8> kNames = {
      "auth", "rate_limit", "transport", "protocol", "recovery", "tool", "persistence", "unknown"};
  return kNames[static_cast<std::size_t>(layer)];
}

RuntimeErrorEnvelope runtime_error_envelope_from_error(const Error& error,
                                                       std::optional<std::string> provider_key,
                                                       std::optional<std::string_view> model_name,
                                                       ModelSourceKind source) {
  RuntimeErrorEnvelope envelope;
  envelope.detail = std::string(trim_text(error.message()));
  if (!envelope.detail.empty()) envelope.raw = envelope.detail;
  // Used only to find the transport mode below; the rule is chosen from `said`. When both kinds of
  // marker appear, "http1.1" wins.
  const std::string lowered = ascii_lower(envelope.detail);
  envelope.status_code = error.http_status();
  // Shown as told, never decided on.
  if (lowered.find("http1.1") != std::string::npos) {
    envelope.transport_mode = "http1.1";
  } else if (contains_any(lowered, {"transport=default", "transport retry"})) {
    envelope.transport_mode = "default";
  }
  // Each present part ends with a line feed, so no pattern can match across the end of the code
  // and the start of the message. With both parts absent `said` is empty, and only kind, status
  // and the other facts can select a rule.
  std::string said;
  for (const auto& part : {error.facts().provider_code, error.facts().provider_message}) {
    if (part) said += ascii_lower(*part) + '\n';
  }
  const Rule rule = classify(error, said, source);
  envelope.title = std::string(rule.title);
  envelope.category = rule.category;
  envelope.layer = rule.layer;
  envelope.retryable = rule.retryable;
  envelope.error_code = std::string(category_name(rule.category));
  envelope.provider_key = std::move(provider_key);
  if (model_name) {
    std::string_view trimmed = trim_text(*model_name);
    // A blank model name stays absent and reaches the payload as null, not as "".
    if (!trimmed.empty()) envelope.model_name = std::string(trimmed);
  }
  return envelope;
}

Json runtime_error_payload(const Error& error, std::optional<std::string> provider_key,
                           std::optional<std::string_view> model_name,
                           std::optional<std::string> session_id, ModelSourceKind source) {
  RuntimeErrorEnvelope envelope =
      runtime_error_envelope_from_error(error, std::move(provider_key), model_name, source);
  // A missing status shows up twice: "statusCode" becomes 0 while "httpStatus" becomes null. With
  // a 429 both hold 429. "message" repeats the title; the error's own text is in "raw" and
  // "detail".
  return Json{
      {"message", envelope.title},
      {"title", envelope.title},
      {"raw", envelope.raw.value_or("")},
      {"detail", envelope.detail},
      {"hint", envelope.retryable ? "可稍后重试。" : ""},
      {"category", category_name(envelope.category)},
      {"layer", layer_name(envelope.layer)},
      {"retryable", envelope.retryable},
      {"statusCode", envelope.status_code.value_or(0)},
      {"httpStatus", envelope.status_code ? Json(*envelope.status_code) : Json(nullptr)},
      {"errorCode", envelope.error_code},
      {"providerKey", text_or_null(envelope.provider_key)},
      {"modelName", text_or_null(envelope.model_name)},
      {"transportMode", text_or_null(envelope.transport_mode)},
      {"sessionId", text_or_null(session_id)},
  };
}

}  // namespace vantor::runtime::interactive_recovery
