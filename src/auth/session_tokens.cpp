#include "auth/session_tokens.h"

#include <charconv>
#include <limits>

#include <date/date.h>
#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"

namespace vantor::auth {

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kSecondsLimit = 10'000'000'000;

std::optional<std::string> first_text(const std::optional<Json>& session, std::string_view camel,
                                      std::string_view snake) {
  if (!session) return std::nullopt;
  if (auto value = payload_string(*session, camel)) return value;
  return payload_string(*session, snake);
}

std::int64_t times_1000_saturating(std::int64_t value) {
  if (value > kInt64Max / 1000) return kInt64Max;
  if (value < kInt64Min / 1000) return kInt64Min;
  return value * 1000;
}

std::optional<std::int64_t> from_integer(std::int64_t value) {
  if (value > kSecondsLimit) return value;
  return times_1000_saturating(value);
}

std::optional<std::int64_t> decimal_integer(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

bool expect_char(std::string_view text, std::size_t& pos, char wanted) {
  if (pos >= text.size() || text[pos] != wanted) return false;
  ++pos;
  return true;
}

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)"; the separator may also be "t" or a space.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_digits(text, pos, 4, year) || !expect_char(text, pos, '-') || !read_digits(text, pos, 2, month) ||
      !expect_char(text, pos, '-') || !read_digits(text, pos, 2, day)) {
    return std::nullopt;
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!read_digits(text, pos, 2, hour) || !expect_char(text, pos, ':') || !read_digits(text, pos, 2, minute) ||
      !expect_char(text, pos, ':') || !read_digits(text, pos, 2, second)) {
    return std::nullopt;
  }
  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    std::int64_t scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (scale > 0) nanos += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= text.size()) return std::nullopt;
  int offset_minutes = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int offset_hours = 0, offset_mins = 0;
    if (!read_digits(text, pos, 2, offset_hours) || !expect_char(text, pos, ':') ||
        !read_digits(text, pos, 2, offset_mins) || offset_hours > 23 || offset_mins > 59) {
      return std::nullopt;
    }
    offset_minutes = sign * (offset_hours * 60 + offset_mins);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;

  date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                           date::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return std::nullopt;
  std::int64_t days = date::sys_days(ymd).time_since_epoch().count();
  std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset_minutes * 60;
  // Milliseconds rounded toward zero: before 1970 the fraction rounds up.
  std::int64_t fraction_ms = seconds < 0 ? (nanos + 999'999) / 1'000'000 : nanos / 1'000'000;
  return seconds * 1000 + fraction_ms;
}

int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

std::optional<Json> jwt_claims(std::string_view token) {
  std::size_t first_dot = token.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  std::string_view rest = token.substr(first_dot + 1);
  std::string_view segment = rest.substr(0, rest.find('.'));
  auto bytes = decode_base64url_no_pad(segment);
  if (!bytes) return std::nullopt;
  auto claims = parse_json(*bytes);
  if (!claims) return std::nullopt;
  return std::move(*claims);
}

}  // namespace

std::optional<std::string> decode_base64url_no_pad(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int value = base64url_value(c);
    if (value < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<std::string> session_access_token(const std::optional<Json>& session) {
  return first_text(session, "accessToken", "access_token");
}

std::optional<std::string> session_refresh_token(const std::optional<Json>& session) {
  return first_text(session, "refreshToken", "refresh_token");
}

std::optional<std::int64_t> session_expires_at_ms(const std::optional<Json>& session) {
  if (!session) return std::nullopt;
  if (session->is_object()) {
    for (std::string_view key : {"expiresAt", "expires_at"}) {
      auto it = session->find(key);
      if (it == session->end()) continue;
      if (auto parsed = parse_time_candidate_ms(*it)) return parsed;
    }
  }
  auto token = session_access_token(session);
  if (!token) return std::nullopt;
  return jwt_expiration_ms(*token);
}

std::optional<std::int64_t> parse_time_candidate_ms(const Json& value) {
  if (value.is_string()) {
    std::string_view text = trim_text(value.get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    if (auto integer = decimal_integer(text)) return from_integer(*integer);
    return parse_rfc3339_ms(text);
  }
  if (value.is_number_unsigned()) {
    auto raw = value.get<std::uint64_t>();
    if (raw > static_cast<std::uint64_t>(kInt64Max)) return std::nullopt;
    return from_integer(static_cast<std::int64_t>(raw));
  }
  if (value.is_number_integer()) return from_integer(value.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::string> jwt_claim_string(std::string_view token, std::string_view claim) {
  auto claims = jwt_claims(token);
  if (!claims) return std::nullopt;
  return payload_string(*claims, claim);
}

std::optional<std::int64_t> jwt_expiration_ms(std::string_view token) {
  auto claims = jwt_claims(token);
  if (!claims || !claims->is_object()) return std::nullopt;
  auto it = claims->find("exp");
  if (it == claims->end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto raw = it->get<std::uint64_t>();
    if (raw > static_cast<std::uint64_t>(kInt64Max)) return std::nullopt;
    return times_1000_saturating(static_cast<std::int64_t>(raw));
  }
  if (it->is_number_integer()) return times_1000_saturating(it->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace vantor::auth
