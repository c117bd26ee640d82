#pragma once

// Schedule rules of Kestrix tasks: the schedule fields of a task intent resolved into
// one schedule value, the next due time of a daily or weekly schedule in a time zone,
// the missed-run policy, and the readers the job runtime uses for stored times.
//
// Every function is a pure computation over its arguments and the machine's current
// zone settings; failures come back as the error texts the user sees.
//
// Two callers want different answers when a daily or weekly time does not exist on a
// day (the clocks were set forward over it):
// - the task preview shows the user that the chosen time cannot be resolved
//   (`LocalTimeGap::fail`), so the user can pick another time;
// - the job runtime, which keeps an accepted task running, passes over the missing day
//   to the next day the time exists (`LocalTimeGap::skip_day`), since an error there
//   would drop the task's next due time and the task would never run again.
// `next_scheduled_timestamp` always skips; the other computations take the choice as
// an argument.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "runtime_records/kestrix_state.h"

namespace date {
class time_zone;
}  // namespace date

namespace vantor::scheduler::task_policy {

// The days a weekly schedule runs on, indexed 0 = Sunday to 6 = Saturday.
struct WeekdaySet {
  std::array<bool, 7> days{};

  // Sets the day n modulo 7 taken into 0-6 (7 is Sunday, 8 Monday, -1 Saturday).
  void insert_day_number(std::int64_t number);
  bool contains(unsigned day) const { return day < 7 && days[day]; }
  bool empty() const;
  // The set days as numbers 0 to 6, ascending, each once.
  std::vector<std::int64_t> day_numbers() const;
  // Every number of the list inserted as `insert_day_number` does.
  static WeekdaySet from_day_numbers(std::span<const std::int64_t> numbers);

  bool operator==(const WeekdaySet&) const = default;
};

// A resolved schedule: one of four variants.
struct ParsedSchedule {
  // Every `minutes` minutes; kept as resolved (zero and negative values included) and
  // raised to 1 only where a due time is computed.
  struct Interval {
    std::int64_t minutes = 0;
    bool operator==(const Interval&) const = default;
  };
  struct Daily {
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    bool operator==(const Daily&) const = default;
  };
  struct Weekly {
    WeekdaySet weekdays;
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    bool operator==(const Weekly&) const = default;
  };
  // Once, at an instant in epoch milliseconds.
  struct Once {
    std::int64_t run_at = 0;
    bool operator==(const Once&) const = default;
  };

  std::variant<Interval, Daily, Weekly, Once> value;

  bool operator==(const ParsedSchedule&) const = default;
};

// The schedule fields of a task intent (or of a scheduled task), as stored.
struct ScheduleFields {
  std::optional<std::string> cron;
  std::optional<std::string> run_at;
  std::optional<std::string> mode;
  std::optional<std::string> time;
  std::optional<std::vector<std::int64_t>> weekdays;
  std::optional<std::int64_t> interval_minutes;
};

// What to do when a local time does not exist on a day (see the top of this file).
enum class LocalTimeGap {
  fail,      // the preview: answer the error
  skip_day,  // the job runtime: take the next day on which the time exists
};

// A zone selector resolved: the machine's local zone (read anew at every use) or a
// named zone of the IANA database.
struct ScheduleZone {
  const date::time_zone* named = nullptr;  // null: the machine's local zone
  bool is_local() const { return named == nullptr; }
};

// An hour and minute of the 24-hour clock.
struct ClockTime {
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
};

// Resolves a task intent's schedule fields for the normalised kind ("scheduled" or
// "long_cycle") at `now_ms`: a cron text first ("@every ", "@once " or five fields),
// else `runAt`, else the mode with its defaults. Used by the task preview.
Result<ParsedSchedule> parse_schedule(const ScheduleFields& fields, std::string_view kind, std::int64_t now_ms);

// A trimmed five-field cron text ("*/N * * * *", "M H * * *", "M H * * D"). For the
// kind "long_cycle" a daily time becomes the interval of whole minutes from now to its
// next occurrence in the local zone, at least 5.
Result<ParsedSchedule> parse_cron_like_schedule(std::string_view cron, std::string_view kind, std::int64_t now_ms);

// A comma-separated list of "0" to "7" and "sun" to "sat", any letter case.
Result<WeekdaySet> parse_weekday_tokens(std::string_view text);

// "H:M" or "HH:MM" (also "9:5"), hour 0-23 and minute 0-59, nothing around it after
// trimming; nothing otherwise.
std::optional<ClockTime> parse_clock_time(std::string_view text);

// Absent, blank or "local" (any case) is the machine's local zone; anything else,
// trimmed, must be an IANA zone name spelled exactly as in the database.
Result<ScheduleZone> parse_timezone(const std::optional<std::string>& text);

// A local date at hour:minute in the machine's local zone. A time that occurs twice
// gives its second occurrence; one that does not occur fails.
Result<std::int64_t> localize(std::chrono::year_month_day day, std::uint32_t hour, std::uint32_t minute);

// A local date at hour:minute in a named zone. A time that occurs twice gives its first
// occurrence; one that does not occur fails; hour above 23 or minute above 59 fails.
Result<std::int64_t> localize_named(const date::time_zone& zone, std::chrono::year_month_day day,
                                    std::uint32_t hour, std::uint32_t minute);

// The first hour:minute strictly after `now_ms` in the zone the text selects: today's
// when it is later than now, otherwise tomorrow's.
Result<std::int64_t> next_daily_timestamp_in_timezone(std::uint32_t hour, std::uint32_t minute, std::int64_t now_ms,
                                                      const std::optional<std::string>& zone_text,
                                                      LocalTimeGap gap);

// The first hour:minute on a day of the set strictly after `now_ms`, looking at most a
// week ahead (two weeks when missing days are skipped).
Result<std::int64_t> next_weekly_timestamp_in_timezone(std::uint32_t hour, std::uint32_t minute,
                                                       const WeekdaySet& weekdays, std::int64_t now_ms,
                                                       const std::optional<std::string>& zone_text,
                                                       LocalTimeGap gap);

// The next due time of a schedule after `now_ms`, daily and weekly in the machine's
// local zone: an interval of max(minutes, 1) minutes after now, a one-time schedule its
// instant (also when past).
Result<std::int64_t> compute_next_due_at(const ParsedSchedule& schedule, std::int64_t now_ms, LocalTimeGap gap);

// "drop" or "catchup" (trimmed, any case) as such; everything else, absent included,
// "single".
std::string normalize_missed_run_policy(const std::optional<std::string>& text);

}  // namespace vantor::scheduler::task_policy

namespace vantor::scheduler {

// A stored millisecond text: trimmed, an optional sign and digits within the signed
// 64-bit range; anything else (blank, fractions, RFC 3339 text, out of range) is absent.
std::optional<std::int64_t> parse_millis_string(std::string_view text);
std::optional<std::int64_t> parse_millis_string(const std::optional<std::string>& text);

// `after_ms` plus max(minutes, 1) minutes; absent when that leaves the signed 64-bit
// range. The interval step of every due-time chain.
std::optional<std::int64_t> interval_due_after(std::int64_t after_ms, std::int64_t minutes);

// The next due time of a Kestrix scheduled task strictly after `after_ms`, as decimal
// text, in the zone the text selects; absent when the task has none (a past or unread
// one-time `runAt`, an unreadable time or zone). Days on which a daily or weekly time
// does not exist are passed over. Used by the job runtime's due-time chain.
std::optional<std::string> next_scheduled_timestamp(const runtime_records::KestrixScheduledTaskRecord& task,
                                                    std::int64_t after_ms,
                                                    const std::optional<std::string>& zone_text);

}  // namespace vantor::scheduler
