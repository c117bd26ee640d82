#include "runtime/interactive_recovery.h"

#include <array>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"

namespace vantor::runtime::interactive_recovery {

namespace {

using Category = RuntimeErrorCategory;
using Layer = RuntimeErrorLayer;

bool contains_any(std::string_view text, std::initializer_list<std::string_view> patterns) {
  for (std::string_view pattern : patterns) {
    if (text.find(pattern) != std::string_view::npos) return true;
  }
  return false;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The number after an "http" token, once non-digits are stripped from both ends of it.
std::optional<std::uint16_t> status_number(std::string_view token) {
  while (!token.empty() && !is_ascii_digit(token.front())) token.remove_prefix(1);
  while (!token.empty() && !is_ascii_digit(token.back())) token.remove_suffix(1);
  if (token.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : token) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> status_code_in(std::string_view text) {
  const auto tokens = split_unicode_white_space(text);
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].size() != 4 || !equals_ignore_ascii_case(tokens[i], "http")) continue;
    if (auto code = status_number(tokens[i + 1])) return code;
  }
  return std::nullopt;
}

struct Rule {
  std::string_view title;
  Category category;
  Layer layer;
  bool retryable;
};

constexpr std::string_view kProtocolTitle = "模型协议不兼容";
constexpr std::string_view kTransportTitle = "网络传输异常";

// The first rule whose test holds; `lowered` is for the English patterns, `detail` for
// the Chinese ones.
Rule classify(std::string_view detail, std::string_view lowered, std::optional<std::uint16_t> status,
              ModelSourceKind source) {
  const auto has = [&](std::initializer_list<std::string_view> patterns) {
    return contains_any(lowered, patterns);
  };
  const auto has_zh = [&](std::initializer_list<std::string_view> patterns) {
    return contains_any(detail, patterns);
  };
  if (has({"insufficient_quota", "insufficient quota", "insufficient balance", "balance is insufficient",
           "not enough balance", "exceeded your current quota"}) ||
      has_zh({"余额不足", "额度不足"}) || (has({"quota"}) && has({"billing"}))) {
    return {"余额不足，请及时充值", Category::Auth, Layer::Auth, false};
  }
  if (has_zh({"登录失效", "登陆失效", "重新登录", "重新登陆"}) ||
      has({"invalid access token", "invalid api key", "api_key_required"}) || status == 401) {
    if (source == ModelSourceKind::OwnKey) {
      return {"API Key 无效或已失效，请检查模型源的密钥", Category::Auth, Layer::Auth, false};
    }
    return {"登陆失效，请重新登陆", Category::Auth, Layer::Auth, false};
  }
  if (status == 403) return {"API 权限受限，请检查密钥、额度或模型权限", Category::Auth, Layer::Auth, false};
  if (status == 429 || has({"rate limit", "too many requests"})) {
    return {"请求频率受限", Category::RateLimit, Layer::RateLimit, true};
  }
  if (has({"required execution steps", "required tool execution", "empty fallback response",
           "interactive fallback returned", "json fallback returned"})) {
    return {"执行恢复失败", Category::RecoveryIncomplete, Layer::Recovery, false};
  }
  if (has({"tool "}) && has({" failed", "error"})) {
    return {"工具执行失败", Category::ToolExecution, Layer::Tool, false};
  }
  // The client's own code says which transport step failed, whatever words the
  // message around it uses ("Couldn't connect", "timed out", "SSL ...").
  if (const auto code = curl_code_in(lowered)) {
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
  }
  if (has({"curl: (18)", "partial file", "unexpected eof", "error decoding response body"})) {
    return {"流式响应中断", Category::PartialBody, Layer::Transport, true};
  }
  if (has({"curl: (16)", "http2 framing"})) return {kTransportTitle, Category::Http2Framing, Layer::Transport, true};
  if (has({"timeout"})) return {"请求超时", Category::Timeout, Layer::Transport, true};
  if (has({"network", "broken pipe", "connection reset", "empty reply"})) {
    return {kTransportTitle, Category::Transport, Layer::Transport, true};
  }
  if (has({"does not support this tool_choice", "tool_choice parameter", "reasoning_content"}) ||
      (has({"tool_choice"}) && has({"unsupported"}))) {
    return {kProtocolTitle, Category::ProtocolMismatch, Layer::Protocol, false};
  }
  if (has({"invalid json", "unsupported runtime protocol"})) {
    return {kProtocolTitle, Category::ProtocolMismatch, Layer::Protocol, true};
  }
  if (has({"invalidparameter", "invalid_request_error"})) {
    return {"请求参数不兼容", Category::InvalidRequest, Layer::Protocol, true};
  }
  if (has({"workspace", "filepath is required", "path is required"})) {
    return {"工作区数据异常", Category::Persistence, Layer::Persistence, false};
  }
  return {"执行异常", Category::Unknown, Layer::Unknown, false};
}

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::string_view category_name(RuntimeErrorCategory category) {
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
      return std::nullopt;
  }
}

std::optional<int> curl_code_in(std::string_view text) {
  constexpr std::string_view kMark = "curl: (";
  const auto at = text.find(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  int code = 0;
  std::size_t i = at + kMark.size();
  const std::size_t first = i;
  while (i < text.size() && is_ascii_digit(text[i]) && i - first < 4) code = code * 10 + (text[i++] - '0');
  if (i == first || i >= text.size() || text[i] != ')') return std::nullopt;
  return code;
}

std::string_view layer_name(RuntimeErrorLayer layer) {
  static constexpr std::array<std::string_view, 8> kNames = {
      "auth", "rate_limit", "transport", "protocol", "recovery", "tool", "persistence", "unknown"};
  return kNames[static_cast<std::size_t>(layer)];
}

RuntimeErrorEnvelope runtime_error_envelope_from_error(std::string_view error,
                                                       std::optional<std::string> provider_key,
                                                       std::optional<std::string_view> model_name,
                                                       ModelSourceKind source) {
  RuntimeErrorEnvelope envelope;
  envelope.detail = std::string(trim_text(error));
  if (!envelope.detail.empty()) envelope.raw = envelope.detail;
  const std::string lowered = ascii_lower(envelope.detail);
  envelope.status_code = status_code_in(envelope.detail);
  if (lowered.find("http1.1") != std::string::npos) {
    envelope.transport_mode = "http1.1";
  } else if (contains_any(lowered, {"transport=default", "transport retry"})) {
    envelope.transport_mode = "default";
  }
  const Rule rule = classify(envelope.detail, lowered, envelope.status_code, source);
  envelope.title = std::string(rule.title);
  envelope.category = rule.category;
  envelope.layer = rule.layer;
  envelope.retryable = rule.retryable;
  envelope.error_code = std::string(category_name(rule.category));
  envelope.provider_key = std::move(provider_key);
  if (model_name) {
    std::string_view trimmed = trim_text(*model_name);
    if (!trimmed.empty()) envelope.model_name = std::string(trimmed);
  }
  return envelope;
}

Json runtime_error_payload(std::string_view error, std::optional<std::string> provider_key,
                           std::optional<std::string_view> model_name,
                           std::optional<std::string> session_id, ModelSourceKind source) {
  RuntimeErrorEnvelope envelope =
      runtime_error_envelope_from_error(error, std::move(provider_key), model_name, source);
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
