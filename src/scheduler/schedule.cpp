/*
 * Turns schedule texts and task fields into one of four forms (interval, daily, weekly, once) and
 * finds the next instant each comes due, in milliseconds since 1970 UTC. parse_schedule chooses
 * which field decides the form, and compute_next_due_at then adds the interval, returns the fixed
 * instant, or runs the daily or weekly search. Both searches start from today's date in the zone
 * and walk forward by calendar day, with candidate_at making each date an instant.
 * next_scheduled_timestamp does the same for a stored task record, but passes over days that lack
 * the time and gives no error text. No state is kept between calls: the caller passes in the
 * current time.
 */
#include "scheduler/schedule.h"

#include <algorithm>
#include <exception>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include "base/text_helpers.h"
#include "base/time_helpers.h"
#include "http_utils/text.h"

namespace vantor::scheduler::task_policy {

namespace {

constexpr std::int64_t kMsPerMinute = 60'000;

// The instants whose local dates the schedule arithmetic handles: the years 0000 to
// 9999, as RFC 3339 can write them.
constexpr std::int64_t kFirstSupportedMs = -62'167'219'200'000;
constexpr std::int64_t kLastSupportedMs = 253'402'300'799'999;
constexpr int kFirstSupportedYear = 0;
constexpr int kLastSupportedYear = 9999;

constexpr const char* kFieldCountError = "cron 仅支持标准 5 段表达式，或 @every / @once 扩展语法";
constexpr const char* kCronShapeError = "当前仅支持 */N * * * *、M H * * *、M H * * D 这三类 cron";
constexpr const char* kCronIntervalError = "cron interval 需要是数字分钟";
constexpr const char* kCronMinuteError = "cron 的分钟必须是 0-59 整数";
constexpr const char* kCronHourError = "cron 的小时必须是 0-23 整数";
constexpr const char* kOnceTimestampError = "@once 需要 RFC3339 或毫秒时间戳";
constexpr const char* kRunAtError = "runAt 不是有效的时间戳或 RFC3339 时间";
constexpr const char* kOnceWithoutRunAtError = "一次性任务需要 runAt";
constexpr const char* kTimeFormatError = "time 需要 HH:MM 格式";
// The local zone and a named zone have separate texts for the same failure. zoned_today and
// candidate_at choose between them with is_local(), so a new failure case there needs both.
constexpr const char* kLocalNowError = "无法解析当前本地时间";
constexpr const char* kNamedNowError = "无法解析目标时区时间";
constexpr const char* kDailyTimeError = "daily 时间字段无效";
constexpr const char* kWeeklyTimeError = "weekly 时间字段无效";
constexpr const char* kNamedTimeError = "时区调度时间无效";
constexpr const char* kLocalGapError = "当前本地时区无法解析调度时间";
constexpr const char* kNamedGapError = "当前时区无法解析调度时间";
constexpr const char* kNoNextDayError = "无法计算下一日调度";
constexpr const char* kWeeklyRangeError = "无法计算 weekly 调度";
constexpr const char* kNoWeeklyTimeError = "无法计算下一次 weekly 触发时间";
// A due time past the signed 64-bit millisecond range.
constexpr const char* kIntervalRangeError = "调度间隔超出可计算范围";

std::string lower_trimmed(std::string_view text) { return http_utils::text::unicode_lower(trim_text(text)); }

// ---- local times -----------------------------------------------------------------

enum class LocalOutcome { unique, gap, bad_time, no_zone };

// `instant_ms` means something only when `outcome` is unique. The default outcome is no_zone, so
// an empty `{}` reports a missing zone and not the instant 0.
struct Localized {
  LocalOutcome outcome = LocalOutcome::no_zone;
  std::int64_t instant_ms = 0;
};

// The date library and std::chrono have separate calendar types. Both count days from 1970-01-01,
// so the bare day count carries a date across unchanged, here and in the reverse function below.
date::local_days to_local_days(std::chrono::year_month_day day) {
  return date::local_days{date::days{std::chrono::sys_days(day).time_since_epoch().count()}};
}

std::chrono::year_month_day to_year_month_day(date::local_days day) {
  return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{day.time_since_epoch().count()}}};
}

// The instant of a local date and time in a zone. A time that occurs twice takes the
// first occurrence when `first_of_two`, else the one under the smaller offset.
Localized localize_in(const date::time_zone* zone, std::chrono::year_month_day day, std::uint32_t hour,
                      std::uint32_t minute, bool first_of_two) {
  if (zone == nullptr) return {};
  // Must come before the addition below: hour 24 would otherwise roll over silently to 00:00 of
  // the next day instead of being refused.
  if (hour > 23 || minute > 59) return {LocalOutcome::bad_time};
  const date::local_seconds local = to_local_days(day) + std::chrono::hours{hour} + std::chrono::minutes{minute};
  const date::local_info info = zone->get_info(local);
  std::chrono::seconds offset{};
  switch (info.result) {
    case date::local_info::unique:
      offset = info.first.offset;
      break;
    case date::local_info::ambiguous:
      offset = first_of_two ? info.first.offset : std::min(info.first.offset, info.second.offset);
      break;
    // The remaining result is a local time that the clocks jump over, such as 02:30 on a day when
    // 02:00 becomes 03:00.
    default:
      return {LocalOutcome::gap};
  }
  // The offset is local time minus UTC, so it is subtracted: 09:00 at an offset of +08:00 is 01:00
  // UTC.
  const std::int64_t seconds = (local.time_since_epoch() - offset).count();
  return {LocalOutcome::unique, seconds * 1000};
}

// The zone a selector names; the local zone is looked up anew at every call.
const date::time_zone* zone_of(const ScheduleZone& zone) { return zone.is_local() ? local_time_zone() : zone.named; }

// Today's local date in the zone, when now lies in the supported range.
std::optional<date::local_days> local_today(const date::time_zone* zone, std::int64_t now_ms) {
  // The instant is tested before any calendar arithmetic is done on it. A null zone gives the same
  // empty answer, which zoned_today turns into the error for the zone's kind.
  if (zone == nullptr || now_ms < kFirstSupportedMs || now_ms > kLastSupportedMs) return std::nullopt;
  const date::sys_time<std::chrono::milliseconds> instant{std::chrono::milliseconds{now_ms}};
  // floor rounds down and does not truncate toward zero, so times before 1970 also land on their
  // own day. The day is the zone's: 23:30 UTC on the 1st is already the 2nd at +08:00.
  const date::local_days day = date::floor<date::days>(zone->to_local(instant));
  const int year = static_cast<int>(date::year_month_day{day}.year());
  // The zone's offset can push an instant at the edge of the supported range into the year before
  // 0000 or after 9999, so the local year is tested as well.
  if (year < kFirstSupportedYear || year > kLastSupportedYear) return std::nullopt;
  return day;
}

bool day_in_range(date::local_days day) {
  const int year = static_cast<int>(date::year_month_day{day}.year());
  return year >= kFirstSupportedYear && year <= kLastSupportedYear;
}

// One day's hour:minute made an instant by the zone kind's rules, with its texts.
struct Candidate {
  Result<std::int64_t> instant;
  // Set only when the local time does not exist on that day. A missing zone carries the same error
  // text, so the searches must look at this flag, not the text, to decide whether to try another
  // day.
  bool in_gap = false;
};

// For a time that occurs twice the two zone kinds differ. If 02:30 comes first at +02:00 and again
// at +01:00, a named zone gives the first, 00:30 UTC, and the local zone gives the smaller offset,
// 01:30 UTC.
Candidate candidate_at(const ScheduleZone& zone, date::local_days day, std::uint32_t hour, std::uint32_t minute) {
  const Localized localized = localize_in(zone_of(zone), to_year_month_day(day), hour, minute, !zone.is_local());
  switch (localized.outcome) {
    case LocalOutcome::unique:
      return {localized.instant_ms};
    case LocalOutcome::gap:
      return {fail(zone.is_local() ? kLocalGapError : kNamedGapError), true};
    case LocalOutcome::bad_time:
      return {fail(kNamedTimeError)};
    case LocalOutcome::no_zone:
      break;
  }
  return {fail(zone.is_local() ? kLocalGapError : kNamedGapError)};
}

// ---- numbers ------------------------------------------------------------------------

// An unsigned field of a cron text ("+" allowed) no greater than `max`.
std::optional<std::uint32_t> cron_number(std::string_view text, std::uint32_t max) {
  // The sign is refused before parsing, so "-0" fails although its value would be in range.
  if (text.empty() || text.front() == '-') return std::nullopt;
  const auto value = parse_i64_decimal(text);
  if (!value || *value < 0 || *value > static_cast<std::int64_t>(max)) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

bool all_ascii_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text after "@every ": minutes, with a unit suffix or as a plain number. A count
// whose minutes leave the 64-bit range is refused with its unit's message.
Result<ParsedSchedule> parse_every_interval(std::string_view rest) {
  const std::string interval_text = ascii_lower(trim_text(rest));
  struct Unit {
    char suffix;
    std::int64_t minutes;
    const char* error;
  };
  for (const Unit unit : {Unit{'d', 1440, "天间隔不是有效数字"}, Unit{'h', 60, "小时间隔不是有效数字"},
                          Unit{'m', 1, "分钟间隔不是有效数字"}}) {
    // The last character alone picks the unit: "2h" gives 2 * 60 = 120 minutes and "3d" gives
    // 4320. Text without a suffix, such as "90", matches no unit and is read as minutes after the
    // loop.
    if (interval_text.empty() || interval_text.back() != unit.suffix) continue;
    const auto count = parse_i64_decimal(std::string_view(interval_text).substr(0, interval_text.size() - 1));
    std::int64_t minutes = 0;
    if (!count || __builtin_mul_overflow(*count, unit.minutes, &minutes)) return fail(unit.error);
    // A count of zero is accepted here; interval_due_after later raises it to one minute.
    return ParsedSchedule{ParsedSchedule::Interval{minutes}};
  }
  const auto minutes = parse_i64_decimal(interval_text);
  if (!minutes) return fail("interval 仅支持纯分钟数字或 Xm/Xh/Xd");
  return ParsedSchedule{ParsedSchedule::Interval{*minutes}};
}

// The zone a text selects and today's local date there at now.
struct ZonedToday {
  ScheduleZone zone;
  date::local_days today;
};

}  // namespace

// ---- weekday sets -------------------------------------------------------------------

void WeekdaySet::insert_day_number(std::int64_t number) { days[static_cast<std::size_t>(((number % 7) + 7) % 7)] = true; }

bool WeekdaySet::empty() const { return std::none_of(days.begin(), days.end(), [](bool day) { return day; }); }

// The numbers come out ascending, with Sunday as 0, and not in the order they were inserted. A 7
// put in comes back as 0, and duplicates come back once.
std::vector<std::int64_t> WeekdaySet::day_numbers() const {
  std::vector<std::int64_t> numbers;
  for (std::size_t day = 0; day < days.size(); ++day) {
    if (days[day]) numbers.push_back(static_cast<std::int64_t>(day));
  }
  return numbers;
}

// Accepts any integer, since insert_day_number folds it into 0 to 6: 7 becomes 0, 8 becomes 1 and
// -1 becomes 6. An empty list gives an empty set, for which the weekly search finds no day and
// fails.
WeekdaySet WeekdaySet::from_day_numbers(std::span<const std::int64_t> numbers) {
  WeekdaySet set;
  for (std::int64_t number : numbers) set.insert_day_number(number);
  return set;
}

// Reads a comma-separated list of digits and three-letter names: "Mon, 5,7" gives days 0, 1 and 5.
// An empty token matches neither form, so empty text or a stray comma as in "mon,,fri" is an
// error, and a successful result holds at least one day. Ranges such as "1-5" are refused too.
Result<WeekdaySet> parse_weekday_tokens(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kNames = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
  WeekdaySet set;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string token =
        lower_trimmed(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (token.size() == 1 && token[0] >= '0' && token[0] <= '7') {
      set.insert_day_number(token[0] - '0');
    } else if (const auto name = std::find(kNames.begin(), kNames.end(), token); name != kNames.end()) {
      // The position in kNames is the day number, so the names must stay in this order, starting
      // with Sunday.
      set.insert_day_number(name - kNames.begin());
    } else {
      return fail(fmt::format("无法识别的 weekday: {}", token));
    }
    if (comma == std::string_view::npos) return set;
    start = comma + 1;
  }
}

// ---- schedule resolution ------------------------------------------------------------

std::optional<ClockTime> parse_clock_time(std::string_view text) {
  const std::string_view trimmed = trim_text(text);
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view hour_text = trimmed.substr(0, colon);
  const std::string_view minute_text = trimmed.substr(colon + 1);
  // One digit is enough on either side, so "9:5" is 09:05. Signs, empty parts and seconds are
  // refused; in "09:00:00" the part after the first colon is five characters long.
  if (hour_text.size() > 2 || minute_text.size() > 2 || !all_ascii_digits(hour_text) ||
      !all_ascii_digits(minute_text)) {
    return std::nullopt;
  }
  // The parse results are dereferenced unchecked. That relies on the test above, which lets
  // through only one or two ASCII digits; loosening it means checking these.
  const auto hour = static_cast<std::uint32_t>(*parse_i64_decimal(hour_text));
  const auto minute = static_cast<std::uint32_t>(*parse_i64_decimal(minute_text));
  if (hour > 23 || minute > 59) return std::nullopt;
  return ClockTime{hour, minute};
}

Result<ParsedSchedule> parse_cron_like_schedule(std::string_view cron, std::string_view kind, std::int64_t now_ms) {
  const std::vector<std::string_view> fields = split_unicode_white_space(cron);
  if (fields.size() != 5) return fail(kFieldCountError);
  const std::string_view minute_field = fields[0];
  const std::string_view hour_field = fields[1];
  const std::string_view weekday_field = fields[4];
  if (fields[2] != "*" || fields[3] != "*") return fail(kCronShapeError);

  if (minute_field.starts_with("*/") && hour_field == "*" && weekday_field == "*") {
    const auto minutes = parse_i64_decimal(minute_field.substr(2));
    if (!minutes) return fail(kCronIntervalError);
    return ParsedSchedule{ParsedSchedule::Interval{*minutes}};
  }
  const auto minute = cron_number(minute_field, 59);
  if (!minute) return fail(kCronMinuteError);
  const auto hour = cron_number(hour_field, 23);
  if (!hour) return fail(kCronHourError);

  if (kind == "long_cycle") {
    // A multi-round task runs at a steady pace: the time of day only sets how long the
    // first round waits.
    const auto next =
        compute_next_due_at(ParsedSchedule{ParsedSchedule::Daily{*hour, *minute}}, now_ms, LocalTimeGap::fail);
    if (!next) return std::unexpected(next.error());
    // At 07:30 local time "0 9 * * *" is 90 minutes away and gives an interval of 90. At 08:58 the
    // wait is 2 minutes, which is raised to the minimum of 5.
    return ParsedSchedule{ParsedSchedule::Interval{std::max<std::int64_t>((*next - now_ms) / kMsPerMinute, 5)}};
  }
  if (weekday_field == "*") return ParsedSchedule{ParsedSchedule::Daily{*hour, *minute}};
  auto weekdays = parse_weekday_tokens(weekday_field);
  if (!weekdays) return std::unexpected(weekdays.error());
  return ParsedSchedule{ParsedSchedule::Weekly{*weekdays, *hour, *minute}};
}

// The first field present decides: cron, then run_at, then mode with its companions. A cron that
// is present but empty does not fall through to the others; it fails the five-field check.
Result<ParsedSchedule> parse_schedule(const ScheduleFields& fields, std::string_view kind, std::int64_t now_ms) {
  if (fields.cron) {
    const std::string_view cron = trim_text(*fields.cron);
    // The cron text is already trimmed, so a match on the prefix with its space means that
    // something follows it. A bare "@every" goes on to the five-field check and gets that error.
    if (cron.starts_with("@every ")) return parse_every_interval(cron.substr(7));
    if (cron.starts_with("@once ")) {
      const auto run_at = parse_timestamp_ms(trim_text(cron.substr(6)));
      if (!run_at) return fail(kOnceTimestampError);
      return ParsedSchedule{ParsedSchedule::Once{*run_at}};
    }
    return parse_cron_like_schedule(cron, kind, now_ms);
  }
  if (fields.run_at) {
    const auto run_at = parse_timestamp_ms(*fields.run_at);
    if (!run_at) return fail(kRunAtError);
    return ParsedSchedule{ParsedSchedule::Once{*run_at}};
  }

  const bool long_cycle = kind == "long_cycle";
  const std::string mode = lower_trimmed(fields.mode ? *fields.mode : (long_cycle ? "interval" : "daily"));
  // Reached only when neither cron nor run_at was given, so there is no instant for a one-time
  // task to use.
  if (mode == "once") return fail(kOnceWithoutRunAtError);
  if (mode == "daily" || mode == "weekly") {
    const auto time = parse_clock_time(fields.time ? *fields.time : "09:00");
    if (!time) return fail(kTimeFormatError);
    if (mode == "daily") return ParsedSchedule{ParsedSchedule::Daily{time->hour, time->minute}};
    // Monday stands in only when no weekday list was given. A list that is present but empty stays
    // empty, and computing its next due time fails.
    const WeekdaySet weekdays = fields.weekdays ? WeekdaySet::from_day_numbers(*fields.weekdays)
                                                : WeekdaySet::from_day_numbers(std::array<std::int64_t, 1>{1});
    return ParsedSchedule{ParsedSchedule::Weekly{weekdays, time->hour, time->minute}};
  }
  if (mode == "interval") {
    return ParsedSchedule{ParsedSchedule::Interval{fields.interval_minutes.value_or(long_cycle ? 720 : 60)}};
  }
  return fail(fmt::format("不支持的调度模式: {}", mode));
}

// ---- zones and local times ----------------------------------------------------------

Result<ScheduleZone> parse_timezone(const std::optional<std::string>& text) {
  if (!text) return ScheduleZone{};
  const std::string_view name = trim_text(*text);
  if (name.empty() || ascii_lower(name) == "local") return ScheduleZone{};
  try {
    // locate_zone throws when it does not know the name, and the catch turns that into a Result
    // error. The name is passed on with its case kept; only the comparison with "local" ignores
    // case.
    return ScheduleZone{date::locate_zone(name)};
  } catch (const std::exception&) {
    return fail(fmt::format("无法识别时区: {}", name));
  }
}

namespace {

Result<ZonedToday> zoned_today(const std::optional<std::string>& zone_text, std::int64_t now_ms) {
  auto zone = parse_timezone(zone_text);
  if (!zone) return std::unexpected(zone.error());
  const auto today = local_today(zone_of(*zone), now_ms);
  if (!today) return fail(zone->is_local() ? kLocalNowError : kNamedNowError);
  return ZonedToday{*zone, *today};
}

}  // namespace

// Uses the smaller offset for a time that occurs twice, as candidate_at does for the local zone. A
// bad hour or minute, a skipped time and a missing zone all get the same error here.
Result<std::int64_t> localize(std::chrono::year_month_day day, std::uint32_t hour, std::uint32_t minute) {
  const Localized localized = localize_in(local_time_zone(), day, hour, minute, false);
  if (localized.outcome == LocalOutcome::unique) return localized.instant_ms;
  return fail(kLocalGapError);
}

Result<std::int64_t> localize_named(const date::time_zone& zone, std::chrono::year_month_day day,
                                    std::uint32_t hour, std::uint32_t minute) {
  const Localized localized = localize_in(&zone, day, hour, minute, true);
  if (localized.outcome == LocalOutcome::unique) return localized.instant_ms;
  if (localized.outcome == LocalOutcome::bad_time) return fail(kNamedTimeError);
  return fail(kNamedGapError);
}

// Finds the first hour:minute strictly later than now: at exactly 09:00, a daily 09:00 gives
// tomorrow. With LocalTimeGap::fail, a skipped time on the day looked at is an error; otherwise
// that day is passed over.
Result<std::int64_t> next_daily_timestamp_in_timezone(std::uint32_t hour, std::uint32_t minute, std::int64_t now_ms,
                                                      const std::optional<std::string>& zone_text,
                                                      LocalTimeGap gap) {
  const auto start = zoned_today(zone_text, now_ms);
  if (!start) return std::unexpected(start.error());
  const auto& [zone, today] = *start;
  if (zone.is_local() && (hour > 23 || minute > 59)) return fail(kDailyTimeError);

  if (gap == LocalTimeGap::fail) {
    auto candidate = candidate_at(zone, today, hour, minute);
    if (!candidate.instant || *candidate.instant > now_ms) return candidate.instant;
    // Steps by a calendar day, not by 24 hours, so 09:00 stays 09:00 across a clock change.
    const date::local_days tomorrow = today + date::days{1};
    if (!day_in_range(tomorrow)) return fail(kNoNextDayError);
    return candidate_at(zone, tomorrow, hour, minute).instant;
  }

  // Days on which the time does not exist are passed over. A zone skips at most one
  // calendar day at a time, so a few days always reach one where the time exists.
  for (int offset = 0; offset <= 7; ++offset) {
    const date::local_days day = today + date::days{offset};
    if (!day_in_range(day)) return fail(kNoNextDayError);
    auto candidate = candidate_at(zone, day, hour, minute);
    // Must precede the next test: a skipped time also carries an error in `instant`, and that test
    // would return it and end the search.
    if (candidate.in_gap) continue;
    if (!candidate.instant || *candidate.instant > now_ms) return candidate.instant;
  }
  return fail(kNoNextDayError);
}

Result<std::int64_t> next_weekly_timestamp_in_timezone(std::uint32_t hour, std::uint32_t minute,
                                                       const WeekdaySet& weekdays, std::int64_t now_ms,
                                                       const std::optional<std::string>& zone_text,
                                                       LocalTimeGap gap) {
  const auto start = zoned_today(zone_text, now_ms);
  if (!start) return std::unexpected(start.error());
  const auto& [zone, today] = *start;

  // Eight days reach the same weekday a week later; when a missing day is passed over,
  // the following week's day is needed too.
  const int last_offset = gap == LocalTimeGap::skip_day ? 14 : 7;
  for (int offset = 0; offset <= last_offset; ++offset) {
    const date::local_days day = today + date::days{offset};
    if (!day_in_range(day)) return fail(kWeeklyRangeError);
    // c_encoding() numbers the days from Sunday as 0, the same numbering that WeekdaySet uses.
    if (!weekdays.contains(date::weekday{day}.c_encoding())) continue;
    if (zone.is_local() && (hour > 23 || minute > 59)) return fail(kWeeklyTimeError);
    auto candidate = candidate_at(zone, day, hour, minute);
    if (candidate.in_gap && gap == LocalTimeGap::skip_day) continue;
    // On a Monday at 10:00, a Monday 09:00 schedule fails this test at offset 0 and is met at
    // offset 7. Errors other than a passed-over gap end the search at once.
    if (!candidate.instant || *candidate.instant > now_ms) return candidate.instant;
  }
  return fail(kNoWeeklyTimeError);
}

// The schedule carries no zone, so daily and weekly times are worked out in the local zone.
Result<std::int64_t> compute_next_due_at(const ParsedSchedule& schedule, std::int64_t now_ms, LocalTimeGap gap) {
  if (const auto* interval = std::get_if<ParsedSchedule::Interval>(&schedule.value)) {
    if (const auto due = interval_due_after(now_ms, interval->minutes)) return *due;
    return fail(kIntervalRangeError);
  }
  if (const auto* daily = std::get_if<ParsedSchedule::Daily>(&schedule.value)) {
    return next_daily_timestamp_in_timezone(daily->hour, daily->minute, now_ms, std::nullopt, gap);
  }
  if (const auto* weekly = std::get_if<ParsedSchedule::Weekly>(&schedule.value)) {
    return next_weekly_timestamp_in_timezone(weekly->hour, weekly->minute, weekly->weekdays, now_ms, std::nullopt,
                                             gap);
  }
  // Once is the only form left, and its instant is returned as it stands, even when it is already
  // past. A new form needs its own branch above, because std::get throws when the variant holds
  // something else.
  return std::get<ParsedSchedule::Once>(schedule.value).run_at;
}

// Never fails: absent or unknown text becomes "single". Case and surrounding space are ignored, so
// " Drop " gives "drop".
std::string normalize_missed_run_policy(const std::optional<std::string>& text) {
  if (!text) return "single";
  const std::string policy = ascii_lower(trim_text(*text));
  if (policy == "drop" || policy == "catchup") return policy;
  return "single";
}

}  // namespace vantor::scheduler::task_policy

namespace vantor::scheduler {

std::optional<std::int64_t> parse_millis_string(std::string_view text) { return parse_i64_decimal(trim_text(text)); }

std::optional<std::int64_t> parse_millis_string(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // The explicit string_view selects the overload above. A plain std::string converts to both
  // parameter types, and the call would be ambiguous.
  return parse_millis_string(std::string_view(*text));
}

// The step is at least one minute, so a result is later than `after_ms`: 1'000 with 0 minutes
// gives 61'000. Empty when the product or the sum leaves the 64-bit range.
std::optional<std::int64_t> interval_due_after(std::int64_t after_ms, std::int64_t minutes) {
  std::int64_t step = 0;
  std::int64_t due = 0;
  if (__builtin_mul_overflow(std::max<std::int64_t>(minutes, 1), std::int64_t{60'000}, &step) ||
      __builtin_add_overflow(after_ms, step, &due)) {
    return std::nullopt;
  }
  return due;
}

// Answers the next due time after `after_ms` as decimal milliseconds. Empty covers both a task
// with no later run and one whose stored time or zone cannot be used; the reason is dropped. The
// zone matters only for daily and weekly tasks.
std::optional<std::string> next_scheduled_timestamp(const runtime_records::KestrixScheduledTaskRecord& task,
                                                    std::int64_t after_ms,
                                                    const std::optional<std::string>& zone_text) {
  using task_policy::LocalTimeGap;
  const auto as_text = [](const Result<std::int64_t>& instant) -> std::optional<std::string> {
    if (!instant) return std::nullopt;
    return std::to_string(*instant);
  };
  if (task.mode == "once") {
    const auto run_at = parse_millis_string(task.run_at);
    // Unlike compute_next_due_at, this drops an instant that is not later than `after_ms`, so a
    // one-time task yields nothing once its time has come.
    if (run_at && *run_at > after_ms) return std::to_string(*run_at);
    return std::nullopt;
  }
  if (task.mode == "daily" || task.mode == "weekly") {
    if (!task.time) return std::nullopt;
    const auto time = task_policy::parse_clock_time(*task.time);
    if (!time) return std::nullopt;
    if (task.mode == "daily") {
      return as_text(task_policy::next_daily_timestamp_in_timezone(time->hour, time->minute, after_ms, zone_text,
                                                                   LocalTimeGap::skip_day));
    }
    const auto weekdays = task.weekdays ? task_policy::WeekdaySet::from_day_numbers(*task.weekdays)
                                        : task_policy::WeekdaySet::from_day_numbers(std::array<std::int64_t, 1>{1});
    return as_text(task_policy::next_weekly_timestamp_in_timezone(time->hour, time->minute, weekdays, after_ms,
                                                                  zone_text, LocalTimeGap::skip_day));
  }
  // Modes are compared exactly as stored, without trimming or lowering. A text that matches none
  // of them ends up here and gets 60 minutes, whatever its `interval_minutes` says.
  const std::int64_t minutes = task.mode == "interval" ? task.interval_minutes.value_or(60) : 60;
  if (const auto due = interval_due_after(after_ms, minutes)) return std::to_string(*due);
  return std::nullopt;
}

}  // namespace vantor::scheduler
