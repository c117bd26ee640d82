/*
 * Checks the conversions between epoch milliseconds and RFC 3339 text, the clock helpers built on
 * them, and the choice of the local time zone. Parsing gives std::nullopt for text it cannot read,
 * while normalizing keeps such text in trimmed form. The zone tests change the TZ variable of the
 * whole process, so they do it through a scope guard that restores it.
 */
#include "base/time_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <date/tz.h>

#include "base/clock.h"

namespace vantor {
namespace {

TEST(FormatTimestampRfc3339, WritesMillisecondsOnlyWhenNotZero) {
  struct Case {
    std::int64_t ms;
    std::optional<std::string> text;
  };
  // Trailing zeros of the fraction are dropped, so 100 ms is written as .1. Times before 1970
  // round down to the earlier second: -1 is 23:59:59 plus 999 ms. Years outside 0000 to 9999 have
  // no text, which the pairs one millisecond apart at both ends pin down.
  for (const auto& [ms, text] : {
           Case{1'700'000'000'123, "2023-11-14T22:13:20.123Z"},
           Case{1'700'000'000'100, "2023-11-14T22:13:20.1Z"},
           Case{1'700'000'000'000, "2023-11-14T22:13:20Z"},
           Case{-1, "1969-12-31T23:59:59.999Z"},
           Case{0, "1970-01-01T00:00:00Z"},
           Case{253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
           Case{253'402'300'800'000, std::nullopt},
           Case{-62'167'219'200'000, "0000-01-01T00:00:00Z"},
           Case{-62'167'219'200'001, std::nullopt},
       }) {
    EXPECT_EQ(format_timestamp_rfc3339_from_ms(ms), text) << ms;
  }
}

TEST(ParseTimestampMs, ReadsMillisecondsSecondsAndRfc3339) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> ms;
  };
  // For a bare number the size decides the unit: 1000000000 is read as seconds and multiplied by
  // 1000, 1700000000123 is already milliseconds, and 999999999 is too small to be either. A date
  // text needs a time and an offset, and digits past the millisecond are cut, not rounded, so
  // .1239 gives 123.
  for (const auto& [text, ms] : {
           Case{"999999999", std::nullopt},
           Case{"1000000000", 1'000'000'000'000},
           Case{"+1700000000123", 1'700'000'000'123},
           Case{"-1700000000", -1'700'000'000'000},
           Case{" 1700000000000 ", 1'700'000'000'000},
           Case{"2024-01-01T08:00:00+08:00", 1'704'067'200'000},
           Case{"2023-11-14T22:13:20.1239Z", 1'700'000'000'123},
           Case{"2023-11-14t22:13:20z", 1'700'000'000'000},
           Case{"2024-01-01", std::nullopt},
           Case{"2024-02-30T00:00:00Z", std::nullopt},
           Case{"2024-01-01T00:00:00", std::nullopt},
           Case{"12345", std::nullopt},
           Case{"99999999999999999999", std::nullopt},
           Case{"", std::nullopt},
           Case{"yesterday", std::nullopt},
       }) {
    EXPECT_EQ(parse_timestamp_ms(text), ms) << text;
  }
}

TEST(NormalizeTimestampString, RewritesReadableTimesAndKeepsOtherText) {
  struct Case {
    std::string_view text, normalized;
  };
  // Zero and the negative time become empty text, unlike 12345, which is not readable as a time
  // and stays as written.
  for (auto [text, normalized] : {
           Case{"1700000000000", "2023-11-14T22:13:20Z"},
           Case{"1700000000", "2023-11-14T22:13:20Z"},
           Case{"2023-11-15T06:13:20+08:00", "2023-11-14T22:13:20Z"},
           Case{" yesterday ", "yesterday"},
           Case{"0", ""},
           Case{"-1700000000", ""},
           Case{"12345", "12345"},
           Case{"  ", ""},
       }) {
    EXPECT_EQ(normalize_timestamp_string(text), normalized) << text;
  }
}

TEST(ClockHelpers, IdsAndTextsCarryTheCurrentMilliseconds) {
  const std::int64_t before = now_i64();
  // This must come before make_id: the test then demands a strictly greater number in the id, even
  // if both calls fall in the same millisecond.
  const std::int64_t last_unique = unique_ms();
  const std::string id = make_id("session");
  const std::string iso = now_iso();
  ASSERT_TRUE(id.starts_with("session-"));
  // The prefix "session-" is eight characters long, so the rest is the number.
  const std::int64_t id_ms = std::stoll(id.substr(8));
  EXPECT_GE(id_ms, before);
  EXPECT_GT(id_ms, last_unique);
  EXPECT_GE(std::stoll(iso), before);
  // The text from now_iso is plain decimal milliseconds, not a calendar date.
  EXPECT_EQ(iso.find_first_not_of("0123456789"), std::string::npos);
  const auto parsed = parse_timestamp_ms(now_rfc3339());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_GE(*parsed, before);
}

// Sets TZ for one scope and puts the previous value back.
class ScopedTz {
 public:
  // A null value removes TZ for the scope, which is not the same as setting it to empty text.
  explicit ScopedTz(const char* value) {
    // The old value is copied into a string because the pointer from getenv may not survive the
    // setenv or unsetenv that follows.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    if (value) ::setenv("TZ", value, 1);
    else ::unsetenv("TZ");
  }
  ~ScopedTz() {
    if (previous_) ::setenv("TZ", previous_->c_str(), 1);
    else ::unsetenv("TZ");
  }

 private:
  // Empty when TZ was not set at all, so the destructor knows to unset it instead of restoring an
  // empty value.
  std::optional<std::string> previous_;
};

TEST(LocalTimeZone, TzComesFirstThenTheSystemZone) {
  const std::string system_zone = [] {
    // The guard ends with the lambda, so TZ is back to its former value before the cases run.
    ScopedTz unset(nullptr);
    const date::time_zone* zone = local_time_zone();
    return zone ? std::string(zone->name()) : std::string();
  }();
  ASSERT_FALSE(system_zone.empty());

  struct Case {
    const char* tz;
    std::string zone;
  };
  // A leading colon and a full zoneinfo path both lead to the zone's plain name. An unknown name
  // or an empty value falls back to the system zone found above.
  for (const auto& [tz, zone] : {Case{"Asia/Shanghai", "Asia/Shanghai"},
                                 Case{":America/New_York", "America/New_York"},
                                 Case{"/usr/share/zoneinfo/Europe/Paris", "Europe/Paris"},
                                 Case{"Not/AZone", system_zone},
                                 Case{"", system_zone}}) {
    ScopedTz pinned(tz);
    const date::time_zone* found = local_time_zone();
    ASSERT_NE(found, nullptr) << tz;
    EXPECT_EQ(found->name(), zone) << tz;
  }

  // The zone really is the one read: 2023-11-14T22:13:20Z is 06:13 the next day in Shanghai.
  ScopedTz shanghai("Asia/Shanghai");
  const auto local = local_time_zone()->to_local(date::sys_seconds{std::chrono::seconds{1700000000}});
  // Rounding down to the day splits the local time into its date and the time since local
  // midnight.
  const auto day = date::floor<date::days>(local);
  EXPECT_EQ(date::year_month_day{day}, date::year{2023} / 11 / 15);
  EXPECT_EQ(date::hh_mm_ss{local - day}.hours().count(), 6);
}

}  // namespace
}  // namespace vantor
