/*
 * Pins down how schedule texts and fields become a schedule, and how a schedule becomes the next
 * due time in epoch milliseconds. Parsing is checked first, from cron text and then from run time
 * and mode fields; after it come the daily and weekly searches, the dispatch over schedule kinds,
 * and the reading of stored tasks. Most tests are tables whose rows hold either a value or the
 * exact error text, so rewording a message breaks them. Tests that depend on local time fix the
 * `TZ` variable first, because the local zone is read from the process.
 */
#include "scheduler/schedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace vantor::scheduler {
namespace {

using task_policy::LocalTimeGap;
using task_policy::ParsedSchedule;
using task_policy::ScheduleFields;
using task_policy::WeekdaySet;

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kMaxMs = std::numeric_limits<std::int64_t>::max();

// Asia/Shanghai (no clock changes), 2026-05-01, a Friday.
constexpr std::int64_t kShanghai0800 = 1'777'593'600'000;
// Two minutes before nine, which is short enough to make the five-minute floor of long-cycle tasks
// visible.
constexpr std::int64_t kShanghai0858 = 1'777'597'080'000;
constexpr std::int64_t kShanghai0900 = 1'777'597'200'000;

// America/New_York around its 2026 clock changes.
constexpr std::int64_t kNewYorkNov1Midnight = 1'793'505'600'000;  // 00:00 EDT
// The clocks go back at 02:00 EDT, so 01:30 happens twice on this day: 90 minutes after midnight,
// and again 150 minutes after it.
constexpr std::int64_t kNewYorkNov1First0130 = 1'793'511'000'000;  // 01:30 EDT
constexpr std::int64_t kNewYorkNov1Second0130 = 1'793'514'600'000;  // 01:30 EST
constexpr std::int64_t kNewYorkMar8Midnight = 1'772'946'000'000;  // 00:00 EST, 02:30 never happens
// This is 25.5 hours after the midnight above, not 26.5, because the night of March 8 loses an
// hour.
constexpr std::int64_t kNewYorkMar9At0230 = 1'773'037'800'000;
constexpr std::int64_t kNewYorkMar7Noon = 1'772'902'800'000;  // a Saturday
constexpr std::int64_t kNewYorkMar15At0230 = 1'773'556'200'000;

// Sets $TZ for one test and puts the previous value back.
class ScheduleTestZone {
 public:
  // The old value is copied into a string before `setenv` runs, since the pointer from `getenv`
  // may not outlive a change to the variable. The variable belongs to the whole process, so tests
  // using this class must not overlap in threads.
  explicit ScheduleTestZone(const char* value) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", value, 1);
  }
  // A variable that was unset is removed again instead of being set to an empty text, which is a
  // different state for code that reads it.
  ~ScheduleTestZone() {
    if (previous_) ::setenv("TZ", previous_->c_str(), 1);
    else ::unsetenv("TZ");
  }

 private:
  std::optional<std::string> previous_;
};

// Day numbers count from Sunday as 0 and are taken modulo 7, so 7 means Sunday and -1 means
// Saturday.
WeekdaySet schedule_test_days(std::initializer_list<std::int64_t> days) {
  return WeekdaySet::from_day_numbers(std::vector<std::int64_t>(days));
}

ParsedSchedule interval(std::int64_t minutes) { return {ParsedSchedule::Interval{minutes}}; }
ParsedSchedule daily(std::uint32_t hour, std::uint32_t minute) { return {ParsedSchedule::Daily{hour, minute}}; }
ParsedSchedule weekly(std::initializer_list<std::int64_t> days, std::uint32_t hour, std::uint32_t minute) {
  return {ParsedSchedule::Weekly{schedule_test_days(days), hour, minute}};
}
ParsedSchedule once(std::int64_t at) { return {ParsedSchedule::Once{at}}; }

// Either a schedule or the exact error text.
struct ScheduleExpectation {
  // When this is set, parsing must succeed with an equal schedule. When it is empty, parsing must
  // fail with exactly the text in `error`, even if that text is blank.
  std::optional<ParsedSchedule> schedule;
  std::string error;
};
ScheduleExpectation gives(ParsedSchedule schedule) { return {std::move(schedule), {}}; }
ScheduleExpectation fails_with(std::string error) { return {std::nullopt, std::move(error)}; }

// The ASSERT macros return from this helper only, so a failing row does not stop the table loop
// that called it. They also guard the reads below them: the value is read only on success and the
// error only on failure. The label is what tells which row failed.
void expect_schedule(const Result<ParsedSchedule>& actual, const ScheduleExpectation& expected,
                     std::string_view label) {
  if (expected.schedule) {
    ASSERT_TRUE(actual.has_value()) << label << ": " << actual.error();
    EXPECT_TRUE(*actual == *expected.schedule) << label;
  } else {
    ASSERT_FALSE(actual.has_value()) << label;
    EXPECT_EQ(actual.error().message(), expected.error) << label;
  }
}

TEST(SchedulerSchedule, ResolvesCronTexts) {
  const ScheduleTestZone zone("Asia/Shanghai");
  const std::string shape = "当前仅支持 */N * * * *、M H * * *、M H * * D 这三类 cron";
  const std::string field_count = "cron 仅支持标准 5 段表达式，或 @every / @once 扩展语法";
  const std::string minute = "cron 的分钟必须是 0-59 整数";
  struct Case {
    std::string cron;
    std::string kind;
    // The clock matters to the long-cycle rows with a time of day. For `0 9 * * 1` the wait is 60
    // minutes at 08:00; at 08:58 it is 2, raised to 5; at 09:00 sharp the next nine o'clock is
    // tomorrow, giving 1440. The weekday is not read there, so even `nonsense` passes.
    std::int64_t now;
    ScheduleExpectation expected;
  };
  const std::vector<Case> cases = {
      {"*/15 * * * *", "scheduled", kShanghai0800, gives(interval(15))},
      {"  */0 * * * *  ", "scheduled", kShanghai0800, gives(interval(0))},
      {"*/x * * * *", "scheduled", kShanghai0800, fails_with("cron interval 需要是数字分钟")},
      {"30 9 * * *", "scheduled", kShanghai0800, gives(daily(9, 30))},
      {"30   9 * * 1,3,fri", "scheduled", kShanghai0800, gives(weekly({1, 3, 5}, 9, 30))},
      {"0 8 * * 7,SUN", "scheduled", kShanghai0800, gives(weekly({0}, 8, 0))},
      {"0 9 1 * *", "scheduled", kShanghai0800, fails_with(shape)},
      {"0 9 * 5 *", "scheduled", kShanghai0800, fails_with(shape)},
      {"0 9 * * 1-5", "scheduled", kShanghai0800, fails_with("无法识别的 weekday: 1-5")},
      {"0 9 * * 1,", "scheduled", kShanghai0800, fails_with("无法识别的 weekday: ")},
      {"0 9 * * Monday", "scheduled", kShanghai0800, fails_with("无法识别的 weekday: monday")},
      {"*/5 9 * * *", "scheduled", kShanghai0800, fails_with(minute)},
      {"60 9 * * *", "scheduled", kShanghai0800, fails_with(minute)},
      {"-0 9 * * *", "scheduled", kShanghai0800, fails_with(minute)},
      {"0 24 * * *", "scheduled", kShanghai0800, fails_with("cron 的小时必须是 0-23 整数")},
      {"0 9 * *", "scheduled", kShanghai0800, fails_with(field_count)},
      {"", "scheduled", kShanghai0800, fails_with(field_count)},
      {"   ", "scheduled", kShanghai0800, fails_with(field_count)},
      {"@every 2H", "scheduled", kShanghai0800, gives(interval(120))},
      {"@every 1d", "scheduled", kShanghai0800, gives(interval(1440))},
      {"@every +5m", "scheduled", kShanghai0800, gives(interval(5))},
      {"@every 30", "scheduled", kShanghai0800, gives(interval(30))},
      {"@every 0", "scheduled", kShanghai0800, gives(interval(0))},
      {"@every -5m", "scheduled", kShanghai0800, gives(interval(-5))},
      {"@every 2 h", "scheduled", kShanghai0800, fails_with("小时间隔不是有效数字")},
      {"@every 1.5h", "scheduled", kShanghai0800, fails_with("小时间隔不是有效数字")},
      {"@every xd", "scheduled", kShanghai0800, fails_with("天间隔不是有效数字")},
      {"@every m", "scheduled", kShanghai0800, fails_with("分钟间隔不是有效数字")},
      {"@every 2w", "scheduled", kShanghai0800, fails_with("interval 仅支持纯分钟数字或 Xm/Xh/Xd")},
      // Counts whose minutes do not fit 64 bits are refused with their unit's message.
      {"@every 9223372036854775807d", "scheduled", kShanghai0800, fails_with("天间隔不是有效数字")},
      {"@every -9223372036854775807h", "scheduled", kShanghai0800, fails_with("小时间隔不是有效数字")},
      {"@every", "scheduled", kShanghai0800, fails_with(field_count)},
      {"@EVERY 5m", "scheduled", kShanghai0800, fails_with(field_count)},
      {"@once 2026-05-01T09:00:00+08:00", "scheduled", kShanghai0800, gives(once(kShanghai0900))},
      {"@once 1700000000", "scheduled", kShanghai0800, gives(once(1'700'000'000'000))},
      {"@once 12345", "scheduled", kShanghai0800, fails_with("@once 需要 RFC3339 或毫秒时间戳")},
      {"@once", "scheduled", kShanghai0800, fails_with(field_count)},
      // A multi-round task only takes the wait until the time of day, at least 5 minutes.
      {"0 9 * * 1", "long_cycle", kShanghai0800, gives(interval(60))},
      {"0 9 * * 1", "long_cycle", kShanghai0858, gives(interval(5))},
      {"0 9 * * nonsense", "long_cycle", kShanghai0900, gives(interval(1440))},
      {"*/20 * * * *", "long_cycle", kShanghai0800, gives(interval(20))},
  };
  for (const auto& c : cases) {
    ScheduleFields fields;
    // An empty or blank cron still counts as present: it yields the field-count error and does not
    // fall back to the valid run time set below.
    fields.cron = c.cron;
    fields.run_at = "1777597200000";  // a present cron decides alone
    expect_schedule(task_policy::parse_schedule(fields, c.kind, c.now), c.expected, c.cron);
  }
}

// Without a cron, a present `run_at` wins over the mode, even over a mode that would be refused,
// and an empty one is an error instead of being ignored. With neither, a scheduled task becomes
// daily at 09:00 and a long-cycle one an interval of 720 minutes. The mode is trimmed and
// lowercased before it is compared, but an empty mode is refused and does not take the default.
TEST(SchedulerSchedule, ResolvesRunAtAndModes) {
  struct Case {
    std::string label;
    ScheduleFields fields;
    std::string kind;
    ScheduleExpectation expected;
  };
  // Starts from default fields so that each row names just what it changes; everything else stays
  // absent, which is not the same as empty.
  const auto with = [](auto change) {
    ScheduleFields fields;
    change(fields);
    return fields;
  };
  const std::vector<Case> cases = {
      {"nothing, scheduled", {}, "scheduled", gives(daily(9, 0))},
      {"nothing, long cycle", {}, "long_cycle", gives(interval(720))},
      {"weekly without days", with([](auto& f) { f.mode = " Weekly "; }), "scheduled", gives(weekly({1}, 9, 0))},
      {"weekly days modulo 7", with([](auto& f) {
         f.mode = "weekly";
         f.time = " 7:05 ";
         // Modulo 7 these become Sunday, Saturday and Monday. The time in this row also shows that
         // surrounding spaces and a one-digit hour are accepted, while three hour digits are
         // refused further down.
         f.weekdays = std::vector<std::int64_t>{7, -1, 8};
       }),
       "scheduled", gives(weekly({0, 6, 1}, 7, 5))},
      {"weekly empty list", with([](auto& f) {
         f.mode = "weekly";
         // An empty list is kept as a set with no days, whereas an absent list means Monday. Such
         // a schedule parses, but the search for its next time fails.
         f.weekdays = std::vector<std::int64_t>{};
       }),
       "scheduled", gives(weekly({}, 9, 0))},
      {"daily bad hour", with([](auto& f) { f.time = "24:00"; }), "scheduled", fails_with("time 需要 HH:MM 格式")},
      {"daily seconds", with([](auto& f) { f.time = "09:00:00"; }), "scheduled", fails_with("time 需要 HH:MM 格式")},
      {"daily three digits", with([](auto& f) { f.time = "009:00"; }), "scheduled",
       fails_with("time 需要 HH:MM 格式")},
      {"weekly bad time", with([](auto& f) {
         f.mode = "weekly";
         f.time = "9";
       }),
       "scheduled", fails_with("time 需要 HH:MM 格式")},
      {"hourly", with([](auto& f) { f.mode = " HOURLY "; }), "scheduled", fails_with("不支持的调度模式: hourly")},
      {"empty mode", with([](auto& f) { f.mode = ""; }), "scheduled", fails_with("不支持的调度模式: ")},
      {"once without runAt", with([](auto& f) { f.mode = "once"; }), "scheduled", fails_with("一次性任务需要 runAt")},
      {"interval as given", with([](auto& f) {
         f.mode = "interval";
         // The parser passes a negative count through unchanged; only an absent count is replaced,
         // by 60.
         f.interval_minutes = -3;
       }),
       "scheduled", gives(interval(-3))},
      {"interval default", with([](auto& f) { f.mode = "interval"; }), "scheduled", gives(interval(60))},
      {"runAt wins over mode", with([](auto& f) {
         f.mode = "hourly";
         f.run_at = "2026-05-01T09:00:00+08:00";
       }),
       "scheduled", gives(once(kShanghai0900))},
      {"empty runAt", with([](auto& f) { f.run_at = ""; }), "scheduled",
       fails_with("runAt 不是有效的时间戳或 RFC3339 时间")},
  };
  // The clock is 0 because no row's expected result depends on it, and no zone is fixed because
  // the one run time given carries its own offset.
  for (const auto& c : cases) expect_schedule(task_policy::parse_schedule(c.fields, c.kind, 0), c.expected, c.label);
}

TEST(SchedulerSchedule, NextDailyAndWeeklyTimes) {
  // Must come before the table: the rows call the scheduler while the vector is being built, not
  // in the loop at the end.
  const ScheduleTestZone zone("Asia/Shanghai");
  struct Case {
    std::string label;
    Result<std::int64_t> actual;
    Result<std::int64_t> expected;
  };
  // Leaving out the zone means the local one, as do an empty text and `local` in any case with
  // spaces around it. Other texts must name a known zone; an offset such as `+08:00` does not
  // count as one.
  const auto next_daily = [](std::uint32_t hour, std::uint32_t minute, std::int64_t now,
                             std::optional<std::string> zone_text = std::nullopt) {
    return task_policy::next_daily_timestamp_in_timezone(hour, minute, now, zone_text, LocalTimeGap::fail);
  };
  const auto next_weekly = [](std::uint32_t hour, std::uint32_t minute, WeekdaySet days, std::int64_t now,
                              std::optional<std::string> zone_text = std::nullopt) {
    return task_policy::next_weekly_timestamp_in_timezone(hour, minute, days, now, zone_text, LocalTimeGap::fail);
  };
  // At 20:00 on the last day of year 9999, ten o'clock has passed and the next day lies beyond the
  // supported calendar, so the search must report an error. The weekly row meets the same limit,
  // as this day is a Friday and it asks for a Sunday.
  const std::int64_t end_of_calendar = 253'402'286'400'000;  // 9999-12-31T20:00:00Z
  // The next time is strictly later than now: nine o'clock asked at nine gives tomorrow, or a week
  // later when only Friday is selected. With Monday and Sunday selected, a Friday leads to Sunday,
  // two days on, whatever order they were listed in. The UTC row adds nine hours because 08:00 in
  // Shanghai is midnight UTC. Local and named zones report bad times with different texts. An
  // empty day set gives its own error even with hour 25.
  const std::vector<Case> cases = {
      {"later today", next_daily(9, 0, kShanghai0800), kShanghai0900},
      {"equal to now is tomorrow", next_daily(9, 0, kShanghai0900), kShanghai0900 + kDay},
      {"local spelled LOCAL", next_daily(9, 0, kShanghai0800, " LOCAL "), kShanghai0900},
      {"local spelled empty", next_daily(9, 0, kShanghai0800, ""), kShanghai0900},
      {"named UTC", next_daily(9, 0, kShanghai0800, "UTC"), kShanghai0800 + 9 * 3'600'000},
      {"unknown zone", next_daily(9, 0, kShanghai0800, "Mars/Base"), fail("无法识别时区: Mars/Base")},
      {"offset is no zone", next_daily(9, 0, kShanghai0800, " +08:00 "), fail("无法识别时区: +08:00")},
      {"local bad time", next_daily(24, 0, kShanghai0800), fail("daily 时间字段无效")},
      {"named bad time", next_daily(9, 60, kShanghai0800, "Asia/Shanghai"), fail("时区调度时间无效")},
      {"local now out of range", next_daily(9, 0, kMaxMs), fail("无法解析当前本地时间")},
      {"named now out of range", next_daily(9, 0, kMaxMs, "UTC"), fail("无法解析目标时区时间")},
      {"no day after the calendar", next_daily(10, 0, end_of_calendar, "UTC"), fail("无法计算下一日调度")},
      {"weekly today later", next_weekly(9, 0, schedule_test_days({5}), kShanghai0800), kShanghai0900},
      {"weekly today passed is next week", next_weekly(9, 0, schedule_test_days({5}), kShanghai0900),
       kShanghai0900 + 7 * kDay},
      {"weekly next selected day", next_weekly(9, 0, schedule_test_days({1, 0}), kShanghai0800),
       kShanghai0900 + 2 * kDay},
      {"weekly empty set", next_weekly(25, 0, WeekdaySet{}, kShanghai0800), fail("无法计算下一次 weekly 触发时间")},
      {"weekly local bad time", next_weekly(9, 60, schedule_test_days({6}), kShanghai0800),
       fail("weekly 时间字段无效")},
      {"weekly named bad time", next_weekly(24, 0, schedule_test_days({6}), kShanghai0800, "UTC"),
       fail("时区调度时间无效")},
      {"weekly past the calendar", next_weekly(10, 0, schedule_test_days({0}), end_of_calendar, "UTC"),
       fail("无法计算 weekly 调度")},
      {"weekly named now out of range", next_weekly(9, 0, schedule_test_days({0}), kMaxMs, "UTC"),
       fail("无法解析目标时区时间")},
  };
  // Both sides are results, so this compares the times on success and the errors on failure.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.label;
}

TEST(SchedulerSchedule, ComputesNextDueOfEachScheduleKind) {
  const ScheduleTestZone zone("Asia/Shanghai");
  const auto due = [](const ParsedSchedule& schedule, std::int64_t now) {
    return task_policy::compute_next_due_at(schedule, now, LocalTimeGap::fail);
  };
  EXPECT_EQ(due(interval(15), 1000), 1000 + 15 * kMinute);
  // Zero and negative intervals are raised to one minute here, so a task cannot come due again at
  // the very moment it was computed.
  EXPECT_EQ(due(interval(0), 1000), 1000 + kMinute);
  EXPECT_EQ(due(interval(-5), 1000), 1000 + kMinute);
  // A one-time schedule returns its own time even when that has passed; the caller has to compare
  // it with the clock. Reading a stored task differs, giving no time for a past one.
  EXPECT_EQ(due(once(5), 1000), 5);
  EXPECT_EQ(due(daily(9, 0), kShanghai0800), kShanghai0900);
  EXPECT_EQ(due(weekly({6}, 9, 0), kShanghai0800), kShanghai0900 + kDay);
  // Interval minutes that leave the millisecond range give no time instead of wrapping.
  EXPECT_EQ(due(interval(std::numeric_limits<std::int64_t>::max()), 0), fail("调度间隔超出可计算范围"));
  // The minute itself fits, but adding its 60000 ms to this start would pass the 64-bit limit. The
  // check above covers the multiplication, this one the addition.
  EXPECT_EQ(due(interval(1), kMaxMs - 1), fail("调度间隔超出可计算范围"));
}

// The same wall time in the same zone gives two instants an hour apart, depending on whether the
// zone is reached as local or by name. Swapping one path for the other would move such runs by an
// hour.
TEST(SchedulerSchedule, RepeatedLocalTimeTakesSecondOccurrenceLocallyAndFirstByName) {
  const ScheduleTestZone zone("America/New_York");
  // Both gap policies give the same answer, because the policy applies to a local time that does
  // not exist and not to one that occurs twice.
  for (const LocalTimeGap gap : {LocalTimeGap::fail, LocalTimeGap::skip_day}) {
    EXPECT_EQ(task_policy::next_daily_timestamp_in_timezone(1, 30, kNewYorkNov1Midnight, "local", gap),
              kNewYorkNov1Second0130);
    EXPECT_EQ(task_policy::next_daily_timestamp_in_timezone(1, 30, kNewYorkNov1Midnight, "America/New_York", gap),
              kNewYorkNov1First0130);
  }
  const std::chrono::year_month_day day{std::chrono::year{2026}, std::chrono::November, std::chrono::day{1}};
  // The split between second and first occurrence already exists in the two conversion functions
  // beneath the daily search.
  EXPECT_EQ(task_policy::localize(day, 1, 30), kNewYorkNov1Second0130);
  const auto named = task_policy::parse_timezone("America/New_York");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(task_policy::localize_named(*named->named, day, 1, 30), kNewYorkNov1First0130);
}

TEST(SchedulerSchedule, MissingLocalTimeFailsThePreviewButTheRuntimeMovesToTheNextDay) {
  const ScheduleTestZone zone("America/New_York");
  // What the preview shows the user.
  EXPECT_EQ(task_policy::next_daily_timestamp_in_timezone(2, 30, kNewYorkMar8Midnight, std::nullopt,
                                                          LocalTimeGap::fail),
            fail("当前本地时区无法解析调度时间"));
  EXPECT_EQ(task_policy::next_daily_timestamp_in_timezone(2, 30, kNewYorkMar8Midnight, "America/New_York",
                                                          LocalTimeGap::fail),
            fail("当前时区无法解析调度时间"));
  EXPECT_EQ(task_policy::compute_next_due_at(daily(2, 30), kNewYorkMar8Midnight, LocalTimeGap::fail),
            fail("当前本地时区无法解析调度时间"));
  // Starting from Saturday noon, the next Sunday is March 8, so the weekly search runs into the
  // missing 02:30 as well.
  EXPECT_EQ(task_policy::next_weekly_timestamp_in_timezone(2, 30, schedule_test_days({0}), kNewYorkMar7Noon,
                                                           std::nullopt, LocalTimeGap::fail),
            fail("当前本地时区无法解析调度时间"));

  // What a running task does: the day without that time is passed over.
  for (const std::optional<std::string>& zone_text : {std::optional<std::string>("local"),
                                                     std::optional<std::string>("America/New_York")}) {
    EXPECT_EQ(task_policy::next_daily_timestamp_in_timezone(2, 30, kNewYorkMar8Midnight, zone_text,
                                                            LocalTimeGap::skip_day),
              kNewYorkMar9At0230);
    // A weekly task whose only day is the missing one waits for the next week.
    EXPECT_EQ(task_policy::next_weekly_timestamp_in_timezone(2, 30, schedule_test_days({0}), kNewYorkMar7Noon,
                                                             zone_text, LocalTimeGap::skip_day),
              kNewYorkMar15At0230);
  }
  runtime_records::KestrixScheduledTaskRecord task;
  task.mode = "daily";
  task.time = "02:30";
  // Reading a stored task takes no gap argument and behaves like `skip_day`: it moves on to March
  // 9 and returns the time as a decimal string.
  EXPECT_EQ(next_scheduled_timestamp(task, kNewYorkMar8Midnight, "local"), std::to_string(kNewYorkMar9At0230));
}

// Stored tasks are read more plainly than user input. The mode is compared exactly, so `Daily` is
// treated like an unknown mode and comes due an hour later. A one-time run must be in milliseconds
// and strictly after the given time; an RFC 3339 text gives nothing here, although the parser
// accepts it. Whatever cannot be computed ends as an absent time, with no error text.
TEST(SchedulerSchedule, NextScheduledTimestampOfStoredTasks) {
  const ScheduleTestZone zone("Asia/Shanghai");
  struct Case {
    std::string label;
    std::string mode;
    std::optional<std::string> time;
    std::optional<std::vector<std::int64_t>> weekdays;
    std::optional<std::string> run_at;
    // Absent means 60 minutes, while a stored 0 means the one-minute minimum, so the two must stay
    // distinguishable.
    std::optional<std::int64_t> interval_minutes;
    // Absent means the local zone. An unknown name leaves a daily task without a next time but
    // does not disturb an interval task, which never looks at it.
    std::optional<std::string> zone;
    std::int64_t after;
    // The weekly rows count from Friday: the default Monday is three days on, and day 13 is 6
    // modulo 7, so Saturday, one day on.
    std::optional<std::int64_t> expected;
  };
  const std::int64_t after = kShanghai0800;
  const std::vector<Case> cases = {
      {"mode compared as stored", "Daily", "09:00", {}, {}, {}, {}, after, after + 3'600'000},
      {"unknown mode", "hourly", {}, {}, {}, {}, {}, after, after + 3'600'000},
      {"interval zero", "interval", {}, {}, {}, 0, {}, after, after + kMinute},
      {"interval given", "interval", {}, {}, {}, 30, {}, after, after + 30 * kMinute},
      {"interval absent", "interval", {}, {}, {}, {}, {}, after, after + 3'600'000},
      {"interval never reads the zone", "interval", {}, {}, {}, 5, "Mars/Base", after, after + 5 * kMinute},
      {"interval past the range", "interval", {}, {}, {}, 2, {}, kMaxMs - kMinute, std::nullopt},
      {"once equal to after", "once", {}, {}, std::to_string(after), {}, {}, after, std::nullopt},
      {"once later", "once", {}, {}, " " + std::to_string(after + 1) + " ", {}, {}, after, after + 1},
      {"once in RFC 3339", "once", {}, {}, "2026-05-01T09:00:00+08:00", {}, {}, after, std::nullopt},
      {"daily", "daily", " 9:00 ", {}, {}, {}, {}, after, kShanghai0900},
      {"daily without time", "daily", {}, {}, {}, {}, {}, after, std::nullopt},
      {"daily unreadable time", "daily", "9h", {}, {}, {}, {}, after, std::nullopt},
      {"daily unknown zone", "daily", "09:00", {}, {}, {}, "Mars/Base", after, std::nullopt},
      {"daily named zone", "daily", "09:00", {}, {}, {}, "UTC", after, after + 9 * 3'600'000},
      {"weekly Monday by default", "weekly", "09:00", {}, {}, {}, {}, after, kShanghai0900 + 3 * kDay},
      {"weekly days modulo 7", "weekly", "09:00", std::vector<std::int64_t>{13}, {}, {}, {}, after,
       kShanghai0900 + kDay},
      {"weekly empty list", "weekly", "09:00", std::vector<std::int64_t>{}, {}, {}, {}, after, std::nullopt},
  };
  for (const auto& c : cases) {
    runtime_records::KestrixScheduledTaskRecord task;
    task.mode = c.mode;
    task.time = c.time;
    task.weekdays = c.weekdays;
    task.run_at = c.run_at;
    task.interval_minutes = c.interval_minutes;
    const auto expected = c.expected ? std::optional<std::string>(std::to_string(*c.expected)) : std::nullopt;
    EXPECT_EQ(next_scheduled_timestamp(task, c.after, c.zone), expected) << c.label;
  }
}

TEST(SchedulerSchedule, ReadsStoredMillisAndIntervalSteps) {
  struct MillisCase {
    std::optional<std::string> text;
    std::optional<std::int64_t> value;
  };
  // Surrounding spaces and a leading sign are accepted, but a sign alone, a fraction, a date or a
  // number one above the 64-bit maximum gives nothing. Unlike `@once`, 1700000000 stays as it is
  // and is not taken for seconds.
  for (const auto& c : std::vector<MillisCase>{{" 42 ", 42},
                                               {"+7", 7},
                                               {"-15", -15},
                                               {"1700000000", 1'700'000'000},
                                               {"4.2", std::nullopt},
                                               {"", std::nullopt},
                                               {"+", std::nullopt},
                                               {"2026-05-01T09:00:00Z", std::nullopt},
                                               {"9223372036854775808", std::nullopt},
                                               {std::nullopt, std::nullopt}}) {
    EXPECT_EQ(parse_millis_string(c.text), c.value) << c.text.value_or("(absent)");
  }
  EXPECT_EQ(interval_due_after(1000, 0), 1000 + kMinute);
  // The smallest integer must be raised to one minute before it is multiplied, or the product
  // would overflow.
  EXPECT_EQ(interval_due_after(1000, std::numeric_limits<std::int64_t>::min()), 1000 + kMinute);
  EXPECT_EQ(interval_due_after(0, std::numeric_limits<std::int64_t>::max()), std::nullopt);
  // The first start at which one more minute no longer fits: the sum would be exactly one above
  // the maximum.
  EXPECT_EQ(interval_due_after(kMaxMs - kMinute + 1, 1), std::nullopt);
}

TEST(SchedulerSchedule, NormalizesMissedRunPolicy) {
  struct Case {
    std::optional<std::string> text;
    std::string policy;
  };
  // The text is trimmed and lowercased, then matched whole. `catch-up` with its hyphen is
  // therefore not `catchup` and falls back to `single`, as do unknown, empty and absent texts,
  // without an error.
  for (const auto& c : std::vector<Case>{{" CatchUp ", "catchup"},
                                         {"DROP", "drop"},
                                         {"catch-up", "single"},
                                         {"skip", "single"},
                                         {"", "single"},
                                         {std::nullopt, "single"}}) {
    EXPECT_EQ(task_policy::normalize_missed_run_policy(c.text), c.policy) << c.text.value_or("(absent)");
  }
}

TEST(SchedulerSchedule, ParsesWeekdayTokens) {
  // Names and numbers may be mixed, and 7, 0 and `Sun` collapse into a single Sunday.
  EXPECT_EQ(task_policy::parse_weekday_tokens(" Sun , 7,sat,6,0"), schedule_test_days({0, 6}));
  // A star in the weekday field of a cron means daily, but as a weekday token it is refused.
  EXPECT_EQ(task_policy::parse_weekday_tokens("*"), fail("无法识别的 weekday: *"));
  EXPECT_EQ(task_policy::parse_weekday_tokens("周一"), fail("无法识别的 weekday: 周一"));
  // Empty text counts as one empty token and is refused; it does not give an empty set.
  EXPECT_EQ(task_policy::parse_weekday_tokens(""), fail("无法识别的 weekday: "));
  // Day numbers come back ascending and without duplicates: 7 becomes 0, -1 becomes 6, and 8 and 1
  // are both 1.
  EXPECT_EQ(schedule_test_days({7, -1, 8, 1}).day_numbers(), (std::vector<std::int64_t>{0, 1, 6}));
}

}  // namespace
}  // namespace vantor::scheduler
