#include "scheduler/schedule.h"

namespace vantor::scheduler::task_policy {

namespace {
constexpr const char* kNotYet = "schedule rules not available yet";
}  // namespace

void WeekdaySet::insert_day_number(std::int64_t number) { days[static_cast<std::size_t>(((number % 7) + 7) % 7)] = true; }

bool WeekdaySet::empty() const {
  for (bool day : days) {
    if (day) return false;
  }
  return true;
}

std::vector<std::int64_t> WeekdaySet::day_numbers() const {
  std::vector<std::int64_t> numbers;
  for (std::size_t day = 0; day < days.size(); ++day) {
    if (days[day]) numbers.push_back(static_cast<std::int64_t>(day));
  }
  return numbers;
}

WeekdaySet WeekdaySet::from_day_numbers(std::span<const std::int64_t> numbers) {
  WeekdaySet set;
  for (std::int64_t number : numbers) set.insert_day_number(number);
  return set;
}

Result<ParsedSchedule> parse_schedule(const ScheduleFields&, std::string_view, std::int64_t) { return fail(kNotYet); }
Result<ParsedSchedule> parse_cron_like_schedule(std::string_view, std::string_view, std::int64_t) { return fail(kNotYet); }
Result<WeekdaySet> parse_weekday_tokens(std::string_view) { return fail(kNotYet); }
std::optional<ClockTime> parse_clock_time(std::string_view) { return std::nullopt; }
Result<ScheduleZone> parse_timezone(const std::optional<std::string>&) { return fail(kNotYet); }
Result<std::int64_t> localize(std::chrono::year_month_day, std::uint32_t, std::uint32_t) { return fail(kNotYet); }
Result<std::int64_t> localize_named(const date::time_zone&, std::chrono::year_month_day, std::uint32_t, std::uint32_t) {
  return fail(kNotYet);
}
Result<std::int64_t> next_daily_timestamp_in_timezone(std::uint32_t, std::uint32_t, std::int64_t,
                                                      const std::optional<std::string>&, LocalTimeGap) {
  return fail(kNotYet);
}
Result<std::int64_t> next_weekly_timestamp_in_timezone(std::uint32_t, std::uint32_t, const WeekdaySet&, std::int64_t,
                                                       const std::optional<std::string>&, LocalTimeGap) {
  return fail(kNotYet);
}
Result<std::int64_t> compute_next_due_at(const ParsedSchedule&, std::int64_t, LocalTimeGap) { return fail(kNotYet); }
std::string normalize_missed_run_policy(const std::optional<std::string>&) { return "single"; }

}  // namespace vantor::scheduler::task_policy

namespace vantor::scheduler {

std::optional<std::int64_t> parse_millis_string(std::string_view) { return std::nullopt; }
std::optional<std::int64_t> parse_millis_string(const std::optional<std::string>&) { return std::nullopt; }
std::optional<std::int64_t> interval_due_after(std::int64_t, std::int64_t) { return std::nullopt; }
std::optional<std::string> next_scheduled_timestamp(const runtime::types::KestrixScheduledTaskRecord&, std::int64_t,
                                                    const std::optional<std::string>&) {
  return std::nullopt;
}

}  // namespace vantor::scheduler
