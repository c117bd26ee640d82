#include "commands/official/session_access.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "auth/session_tokens.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "diagnostics/debug_trace.h"
#include "official_support/settings_data.h"

namespace vantor::commands::official {

namespace {

constexpr std::array<std::string_view, 7> kRejectedCodes = {
    "401", "40101", "UNAUTHORIZED", "AUTH_EXPIRED", "TOKEN_EXPIRED", "INVALID_GRANT", "ACCESS_TOKEN_EXPIRED"};
constexpr std::array<std::string_view, 4> kRejectedTexts = {"invalid_grant", "token expired", "refresh token revoked",
                                                            "登录过期"};
constexpr std::array<std::string_view, 5> kMessageKeys = {"message", "error", "msg", "detail", "reason"};
constexpr std::array<std::string_view, 5> kCodeKeys = {"code", "errorCode", "error_code", "status", "statusCode"};

std::optional<std::string> first_message(const Json& object) {
  for (auto key : kMessageKeys) {
    if (auto text = payload_string(object, key)) return text;
  }
  return std::nullopt;
}

std::string reply_code(const Json& body) {
  for (auto key : kCodeKeys) {
    auto found = body.find(key);
    if (found == body.end()) continue;
    if (found->is_string()) {
      if (auto text = payload_string(body, key)) return *text;
    } else if (found->is_number_integer()) {
      if (found->is_number_unsigned() && found->get<std::uint64_t>() > INT64_MAX) continue;
      return std::to_string(found->get<std::int64_t>());
    }
  }
  return {};
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::optional<std::string> session_access_token(const Json& settings) {
  return auth::session_access_token(official_support::official_settings_session(settings));
}

std::optional<std::string> session_refresh_token(const Json& settings) {
  return auth::session_refresh_token(official_support::official_settings_session(settings));
}

bool official_session_logged_in(const Json& settings) {
  return session_access_token(settings).has_value() || session_refresh_token(settings).has_value();
}

Json cached_official_user(const Json& settings) {
  auto session = official_support::official_settings_session(settings);
  if (!session) return Json::object();
  auto user = session->find("user");
  return user == session->end() ? Json::object() : *user;
}

std::string response_error_message(const Json& body) {
  if (body.is_object()) {
    if (auto text = first_message(body)) return *text;
    auto data = body.find("data");
    if (data != body.end() && data->is_object()) {
      if (auto text = first_message(*data)) return *text;
    }
  }
  return "登录态已失效";
}

bool official_response_is_unauthorized(std::uint16_t status, const Json& body) {
  if (status == 401) return true;
  if (body.is_object()) {
    auto code = upper(reply_code(body));
    if (std::find(kRejectedCodes.begin(), kRejectedCodes.end(), code) != kRejectedCodes.end()) return true;
  }
  auto message = lower(response_error_message(body));
  return std::any_of(kRejectedTexts.begin(), kRejectedTexts.end(),
                     [&](std::string_view text) { return message.find(text) != std::string::npos; });
}

std::optional<std::int64_t> value_as_i64(const Json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return INT64_MAX;
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    double number = value.get<double>();
    if (std::isnan(number)) return 0;
    if (number >= 9223372036854775807.0) return INT64_MAX;
    if (number <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(number);
  }
  if (!value.is_string()) return std::nullopt;
  auto text = trim_text(value.get_ref<const std::string&>());
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t parsed = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return parsed;
}

void log_official_auth(AppState& state, std::string_view event, std::string_view detail) {
  append_debug_trace_state(state, "[official-auth] " + std::string(event) + " " + std::string(detail));
}

}  // namespace vantor::commands::official
