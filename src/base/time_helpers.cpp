#include "base/time_helpers.h"

#include <chrono>
#include <cstdlib>
#include <exception>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include "base/clock.h"
#include "base/text_helpers.h"

namespace vantor {

namespace {

constexpr std::int64_t kFirstMsOfYear0 = -62'167'219'200'000;
constexpr std::int64_t kLastMsOfYear9999 = 253'402'300'799'999;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` ASCII digits at `pos`.
std::optional<int> fixed_digits(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// RFC 3339 date-time: date, "T" (or "t" or a blank), time with optional fraction, then
// "Z" or a numeric offset.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text) {
  const auto year = fixed_digits(text, 0, 4);
  const auto month = fixed_digits(text, 5, 2);
  const auto day = fixed_digits(text, 8, 2);
  if (!year || !month || !day || text.size() < 20 || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  const auto hour = fixed_digits(text, 11, 2);
  const auto minute = fixed_digits(text, 14, 2);
  const auto second = fixed_digits(text, 17, 2);
  if (!hour || !minute || !second || text[13] != ':' || text[16] != ':') return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

  std::size_t pos = 19;
  std::int64_t millis = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t fraction_start = pos;
    while (pos < text.size() && is_digit(text[pos])) {
      // Digits below the millisecond are dropped.
      if (pos - fraction_start < 3) millis = millis * 10 + (text[pos] - '0');
      ++pos;
    }
    const std::size_t fraction_digits = pos - fraction_start;
    if (fraction_digits == 0) return std::nullopt;
    for (std::size_t i = fraction_digits; i < 3; ++i) millis *= 10;
  }
  if (pos >= text.size()) return std::nullopt;

  std::int64_t offset_minutes = 0;
  const char zone = text[pos];
  if (zone == 'Z' || zone == 'z') {
    ++pos;
  } else if (zone == '+' || zone == '-') {
    const auto offset_hour = fixed_digits(text, pos + 1, 2);
    const auto offset_minute = fixed_digits(text, pos + 4, 2);
    if (!offset_hour || !offset_minute || pos + 3 >= text.size() || text[pos + 3] != ':') {
      return std::nullopt;
    }
    if (*offset_hour > 23 || *offset_minute > 59) return std::nullopt;
    offset_minutes = *offset_hour * 60 + *offset_minute;
    if (zone == '-') offset_minutes = -offset_minutes;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  const date::year_month_day civil{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                                   date::day{static_cast<unsigned>(*day)}};
  if (!civil.ok()) return std::nullopt;
  const std::int64_t days = date::sys_days(civil).time_since_epoch().count();
  const std::int64_t seconds = days * 86'400 + *hour * 3'600 + *minute * 60 + *second -
                               offset_minutes * 60;
  return seconds * 1000 + millis;
}

}  // namespace

std::string now_rfc3339() {
  if (auto text = format_timestamp_rfc3339_from_ms(now_i64())) return *text;
  return now_iso();
}

std::optional<std::string> format_timestamp_rfc3339_from_ms(std::int64_t ms) {
  if (ms < kFirstMsOfYear0 || ms > kLastMsOfYear9999) return std::nullopt;
  using namespace std::chrono;
  // Whole seconds rounded toward minus infinity, so -1 ms is 23:59:59.999 the day before.
  const std::int64_t millis = ((ms % 1000) + 1000) % 1000;
  const std::int64_t whole_seconds = (ms - millis) / 1000;
  const date::sys_seconds instant{seconds{whole_seconds}};
  const auto day_start = date::floor<date::days>(instant);
  const date::year_month_day civil{day_start};
  const date::hh_mm_ss<seconds> time{instant - day_start};

  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(civil.year()),
                                 static_cast<unsigned>(civil.month()),
                                 static_cast<unsigned>(civil.day()), time.hours().count(),
                                 time.minutes().count(), time.seconds().count());
  if (millis != 0) {
    std::string fraction = fmt::format("{:03}", millis);
    while (fraction.back() == '0') fraction.pop_back();
    text += '.';
    text += fraction;
  }
  text += 'Z';
  return text;
}

std::optional<std::int64_t> parse_timestamp_ms(std::string_view text) {
  const std::string_view trimmed = trim_text(text);
  if (trimmed.empty()) return std::nullopt;
  if (const auto number = parse_i64_decimal(trimmed)) {
    // The magnitude, computed without overflowing on INT64_MIN.
    const std::uint64_t magnitude = *number < 0 ? 0 - static_cast<std::uint64_t>(*number)
                                                : static_cast<std::uint64_t>(*number);
    if (magnitude >= 1'000'000'000'000ULL) return *number;
    if (magnitude >= 1'000'000'000ULL) return *number * 1000;
  }
  return parse_rfc3339_ms(trimmed);
}

std::string normalize_timestamp_string(std::string_view text) {
  const std::string_view trimmed = trim_text(text);
  if (trimmed.empty()) return std::string();
  // A plain number at or before the epoch ("0", "-1700000000") is no usable time, even
  // when it is too small to count as one.
  if (const auto number = parse_i64_decimal(trimmed); number && *number <= 0) return std::string();
  if (const auto ms = parse_timestamp_ms(trimmed)) {
    if (*ms <= 0) return std::string();
    if (auto formatted = format_timestamp_rfc3339_from_ms(*ms)) return *formatted;
  }
  return std::string(trimmed);
}

const date::time_zone* local_time_zone() {
  // The date library's own notion of the current zone reads /etc/localtime only; a
  // process started with TZ set (tests, users abroad) expects that zone instead.
  if (const char* variable = std::getenv("TZ"); variable && *variable) {
    std::string_view name = variable;
    if (name.starts_with(':')) name.remove_prefix(1);
    for (std::string_view folder : {"/usr/share/zoneinfo/", "/usr/lib/zoneinfo/", "/usr/share/lib/zoneinfo/"}) {
      if (name.starts_with(folder)) {
        name.remove_prefix(folder.size());
        break;
      }
    }
    try {
      if (!name.empty()) return date::locate_zone(name);
    } catch (const std::exception&) {
      // Not a zone of the database: fall back to the system's zone.
    }
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
  }
  try {
    return date::locate_zone("UTC");
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace vantor
