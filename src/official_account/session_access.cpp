#include "official_account/session_access.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <charconv>
#include <cmath>

#include <date/date.h>
#include <nlohmann/json.hpp>

#include "auth/session_tokens.h"
#include "auth/settings_data.h"
#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "base/time_helpers.h"
#include "diagnostics/debug_trace.h"

namespace vantor::official_account {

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

// A decimal signed 64-bit integer with an optional sign; nothing on overflow.
std::optional<std::int64_t> decimal_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? INT64_MAX : INT64_MIN;
  return out;
}

// Below 10^12 a positive integer counts as seconds.
std::optional<std::int64_t> millis_from_positive(std::int64_t value) {
  if (value <= 0) return std::nullopt;
  if (value < 1'000'000'000'000) return value * 1000;
  return value;
}

// "YYYY-MM-DD HH:MM:SS" with the given date separator, as UTC.
std::optional<std::int64_t> plain_date_time_ms(std::string_view text, char separator) {
  if (text.size() != 19 || text[4] != separator || text[7] != separator || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  auto field = [&](std::size_t at, std::size_t length) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  auto year = field(0, 4), month = field(5, 2), day = field(8, 2);
  auto hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                           date::day{static_cast<unsigned>(*day)}};
  if (!ymd.ok()) return std::nullopt;
  auto days = date::sys_days(ymd).time_since_epoch().count();
  return (static_cast<std::int64_t>(days) * 86400 + *hour * 3600 + *minute * 60 + *second) * 1000;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::optional<std::string> session_access_token(const Json& settings) {
  return auth::session_access_token(auth::official_settings_session(settings));
}

std::optional<std::string> session_refresh_token(const Json& settings) {
  return auth::session_refresh_token(auth::official_settings_session(settings));
}

std::optional<std::int64_t> session_expires_at(const Json& settings) {
  auto session = auth::official_settings_session(settings);
  if (!session) return std::nullopt;
  const Json* expires_at = json_member(&*session, "expiresAt");
  return expires_at ? value_as_i64(*expires_at) : std::nullopt;
}

bool official_session_needs_refresh(const Json& settings) {
  auto session = auth::official_settings_session(settings);
  if (!session) return false;
  if (!session_access_token(settings)) return session_refresh_token(settings).has_value();
  if (!session_refresh_token(settings)) return false;
  auto expires_at = session_expires_at(settings);
  if (!expires_at) return false;

  const std::int64_t now = now_ms();
  std::optional<std::int64_t> issued;
  if (auto created = session->find("createdAt"); created != session->end()) {
    issued = value_as_i64(*created);
  } else if (auto updated = session->find("updatedAt"); updated != session->end()) {
    issued = value_as_i64(*updated);
  }
  const std::int64_t issued_at = issued.value_or(saturating_sub(now, 900'000));
  const std::int64_t lead = std::clamp<std::int64_t>(saturating_sub(*expires_at, issued_at) / 5, 60'000, 300'000);
  return now >= saturating_sub(*expires_at, lead);
}

bool official_session_logged_in(const Json& settings) {
  return session_access_token(settings).has_value() || session_refresh_token(settings).has_value();
}

Json cached_official_user(const Json& settings) {
  auto session = auth::official_settings_session(settings);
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

Error response_error(std::uint16_t status, const Json& body) {
  ErrorFacts facts;
  facts.http_status = status;
  if (body.is_object()) {
    if (std::string code = reply_code(body); !code.empty()) facts.provider_code = std::move(code);
    facts.provider_message = first_message(body);
    if (!facts.provider_message) {
      if (auto data = body.find("data"); data != body.end() && data->is_object()) {
        facts.provider_message = first_message(*data);
      }
    }
  }
  return Error(response_error_message(body), ErrorKind::outside_failure, std::move(facts));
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
  return decimal_i64(trim_text(value.get_ref<const std::string&>()));
}

std::optional<double> value_as_f64(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  std::string_view text = trim_text(value.get_ref<const std::string&>());
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double parsed = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // "nan" and "inf" are no amounts.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(parsed)) return std::nullopt;
  return parsed;
}

std::optional<std::int64_t> timestamp_millis_from_value(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto raw = value->get<std::uint64_t>();
    if (raw > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return millis_from_positive(static_cast<std::int64_t>(raw));
  }
  if (value->is_number_integer()) return millis_from_positive(value->get<std::int64_t>());
  if (!value->is_string()) return std::nullopt;
  std::string_view text = trim_text(value->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  if (auto integer = decimal_i64(text)) return millis_from_positive(*integer);
  // Digits that overflow are no time at all, not an RFC 3339 text.
  if (text.find_first_not_of("+-0123456789") == std::string_view::npos) return std::nullopt;
  if (auto instant = parse_timestamp_ms(text)) return instant;
  if (auto instant = plain_date_time_ms(text, '-')) return instant;
  return plain_date_time_ms(text, '/');
}

void log_official_auth(AppState& state, std::string_view event, std::string_view detail) {
  append_debug_trace_state(state, "[official-auth] " + std::string(event) + " " + std::string(detail));
}

}  // namespace vantor::official_account
