/*
 * Exercises the team wake tick against an in-memory store, with the clock pinned so that silence
 * can be set to the millisecond. A tick measures how long a watched member has been silent, posts
 * a report request when one period has passed, and files a stall report and blocks the member when
 * more than two have. It then counts settled and active members and says whether the coordinator
 * should wake. The tests build a team, move timestamps or statuses by hand between ticks, and
 * compare the returned outcome with the records left in the store. The last test holds the quiet
 * check to the tick's own answer.
 */
#include "runtime/subagents/wake_runtime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/clock_pin.h"
#include "runtime/collab_runtime/mailbox.h"
#include "runtime/collab_runtime/members.h"
#include "runtime/collab_runtime/sessions.h"
#include "runtime/collab_runtime/tasks.h"
#include "runtime_records/collab.h"
#include "store/app_store.h"

namespace vantor::runtime::subagents::wake_runtime {
namespace {

using runtime_records::CollabMemberRecord;

// The pinned current time, in milliseconds since the epoch; timestamps below are written as
// offsets back from it.
constexpr std::int64_t kWakeNow = 1'800'000'000'000;
// Milliseconds, so 15 minutes. This is the period that applies to a member whose interval fields
// are left as the add operation set them.
constexpr std::int64_t kWakeDefaultPeriod = 900'000;

// One session whose members are added through the real member operation.
struct WakeTeam {
  store::AppStore store;
  std::string session_id;
  explicit WakeTeam(const std::string& status = "active") {
    session_id = collab_runtime::create_collab_session(store, {.status = status}).id;
  }
  // Adds a member and answers its index in the store.
  std::size_t add(const std::string& status, std::optional<std::int64_t> last_report = std::nullopt) {
    // The record goes through the real operation so it carries the id, join time and intervals
    // that the tick reads.
    auto member = collab_runtime::add_collab_member(store, Json{{"sessionId", session_id}, {"status", status}});
    EXPECT_TRUE(member) << member.error();
    // Relies on the new member having been appended last. The field is overwritten even with
    // nullopt, which leaves the member with no report at all.
    store.collab_members.back().last_report_at = last_report;
    return store.collab_members.size() - 1;
  }
  CollabMemberRecord& member(std::size_t index) { return store.collab_members[index]; }
  std::size_t requests_to(const std::string& member_id) const {
    std::size_t count = 0;
    // Counts read and unread requests alike, so the total grows over successive ticks and shows
    // whether a new one was posted.
    for (const auto& m : store.collab_mailbox_messages) {
      if (m.to_member_id == member_id && m.message_type == "report_request") ++count;
    }
    return count;
  }
};

TEST(TeamWakeTick, UnknownSessionFailsAndOutcomeKeysAreSorted) {
  store::AppStore store;
  EXPECT_EQ(tick_team_wake_runtime(store, "collab-session-1").error().message(), "协作会话不存在");
  // Five distinct values let the JSON check catch swapped fields. The order is requested, stale,
  // coordinator wake, settled, active, and the other outcome literals in these tests follow it.
  const TeamWakeTickOutcome outcome{1, 2, true, 3, 4};
  EXPECT_EQ(team_wake_tick_outcome_value(outcome).dump(),
            R"({"activeMemberCount":4,"coordinatorShouldWake":true,"requestedReportCount":1,"settledMemberCount":3,"staleReportCount":2})");
  for (const char* status : {"idle", "failed", "pending", "blocked", "offline", "completed", "suspended"}) {
    EXPECT_TRUE(is_settled_status(status)) << status;
  }
  // Matching is exact: a capital letter, a leading space or an empty string makes a status
  // unsettled.
  for (const char* status : {"working", "Idle", " idle", "", "reviewing"}) EXPECT_FALSE(is_settled_status(status)) << status;
}

TEST(TeamWakeTick, AClosedSessionIsOnlyCounted) {
  for (const char* status : {"paused", "completed", "archived", "failed"}) {
    ScopedClockPin pin(kWakeNow);
    WakeTeam team(status);
    for (int i = 0; i < 3; ++i) team.add("working", 0);  // silent since the epoch
    team.add("idle");
    team.add("offline");
    auto outcome = tick_team_wake_runtime(team.store, team.session_id);
    ASSERT_TRUE(outcome) << outcome.error();
    // The idle and offline members give the settled count of 2. The three working members are not
    // reported as active, and the coordinator is not woken, although all three are far overdue.
    EXPECT_EQ(*outcome, (TeamWakeTickOutcome{0, 0, false, 2, 0})) << status;
    EXPECT_TRUE(team.store.collab_mailbox_messages.empty()) << status;
    EXPECT_TRUE(team.store.collab_progress_reports.empty()) << status;
  }
}

TEST(TeamWakeTick, ANewWorkingMemberIsMeasuredFromWhenItJoined) {
  // The pin has to come before the member is added: its join time is then the same instant as the
  // tick, so the elapsed time is zero.
  ScopedClockPin pin(kWakeNow);
  WakeTeam team;
  const auto fresh = team.add("working");
  auto outcome = tick_team_wake_runtime(team.store, team.session_id);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->requested_report_count, 0u);
  EXPECT_EQ(outcome->stale_report_count, 0u);
  EXPECT_EQ(team.member(fresh).status, "working");

  // Without any report it is due one period after joining, stalled after two.
  team.member(fresh).created_at = kWakeNow - kWakeDefaultPeriod;
  outcome = tick_team_wake_runtime(team.store, team.session_id);
  EXPECT_EQ(outcome->requested_report_count, 1u);
  EXPECT_EQ(outcome->stale_report_count, 0u);

  WakeTeam old_team;
  const auto old = old_team.add("working");
  // Twice the period is 1,800,000 ms, so this member joined 1,800,001 ms ago, one millisecond past
  // the limit. A second team is used because the first member already holds an open request, which
  // would suppress a new one.
  old_team.member(old).created_at = kWakeNow - 2 * kWakeDefaultPeriod - 1;
  outcome = tick_team_wake_runtime(old_team.store, old_team.session_id);
  EXPECT_EQ(outcome->requested_report_count, 1u);
  EXPECT_EQ(outcome->stale_report_count, 1u);
  EXPECT_EQ(old_team.member(old).status, "blocked");
}

TEST(TeamWakeTick, PeriodsAndBoundariesDecideRequestsAndStalledReports) {
  // The period is the longer of the two intervals once seconds are turned into milliseconds, with
  // a floor of 1000 ms. For 900000 ms and 1200 s it is 1,200,000 ms: silence of 1,199,999 asks
  // nothing, 1,200,000 asks, and 2,400,001 also reports a stall.
  struct Case {
    std::int64_t progress_ms, report_s, elapsed;
    std::size_t requests, stale;
  };
  // The last row guards the arithmetic: doubling the largest 64-bit interval would overflow, and a
  // wrapped limit could make the member look stalled. It must simply not be due.
  const std::vector<Case> cases = {
      {0, 0, 999, 0, 0},                 // period 1000 ms
      {0, 0, 1000, 1, 0},                // elapsed equal to the period asks
      {0, 0, 2000, 1, 0},                // twice the period is not yet stalled
      {0, 0, 2001, 1, 1},
      {900000, 1200, 1199999, 0, 0},     // the seconds interval is the longer one
      {900000, 1200, 1200000, 1, 0},
      {900000, 1200, 2400001, 1, 1},
      {5000, 1, 4999, 0, 0},             // the milliseconds interval is the longer one
      {5000, 1, 10001, 1, 1},
      {0, -7, 1000, 1, 0},               // a negative interval counts as one second
      {std::numeric_limits<std::int64_t>::max(), 1, kWakeNow, 0, 0},
  };
  for (const auto& c : cases) {
    ScopedClockPin pin(kWakeNow);
    WakeTeam team;
    // The status here is "running", which is watched just as "working" is.
    const auto index = team.add("running", kWakeNow - c.elapsed);
    team.member(index).progress_interval_ms = c.progress_ms;
    team.member(index).report_interval_seconds = c.report_s;
    auto outcome = tick_team_wake_runtime(team.store, team.session_id);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->requested_report_count, c.requests) << c.progress_ms << "/" << c.report_s << " " << c.elapsed;
    EXPECT_EQ(outcome->stale_report_count, c.stale) << c.progress_ms << "/" << c.report_s << " " << c.elapsed;
  }
}

TEST(TeamWakeTick, AMemberSilentForMoreThanTwoPeriodsIsAskedAndReportedStalled) {
  ScopedClockPin pin(kWakeNow);
  WakeTeam team;
  const auto index = team.add("working");
  auto task = collab_runtime::create_collab_task(
      team.store, {.session_id = team.session_id, .member_id = team.member(index).id, .status = "running"});
  ASSERT_TRUE(task) << task.error();
  team.member(index).current_task_id = task->id;
  team.member(index).last_report_at = std::nullopt;
  // With no report, silence is measured from the last sighting in preference to the join time. The
  // member joined at the pinned instant, so measuring from there would give zero and no request.
  team.member(index).last_seen_at = kWakeNow - 3 * kWakeDefaultPeriod;
  const std::string member_id = team.member(index).id;

  auto outcome = tick_team_wake_runtime(team.store, team.session_id);
  ASSERT_TRUE(outcome) << outcome.error();
  // The counts are taken after the member has been blocked, so it appears as settled, not active.
  // With nobody left at work, the same tick also wakes the coordinator.
  EXPECT_EQ(*outcome, (TeamWakeTickOutcome{1, 1, true, 1, 0}));

  ASSERT_EQ(team.store.collab_mailbox_messages.size(), 1u);
  const auto& request = team.store.collab_mailbox_messages[0];
  EXPECT_EQ(request.to_member_id, member_id);
  EXPECT_EQ(request.task_id, task->id);
  EXPECT_EQ(request.message_type, "report_request");
  EXPECT_EQ(request.from_kind, "system");
  EXPECT_EQ(request.body, "进度汇报时间到：请提交当前进展、阻塞点、下一步和产物。");

  ASSERT_EQ(team.store.collab_progress_reports.size(), 1u);
  const auto& report = team.store.collab_progress_reports[0];
  EXPECT_EQ(report.member_id, member_id);
  EXPECT_EQ(report.task_id, task->id);
  EXPECT_EQ(report.status, "blocked");
  EXPECT_EQ(report.report_type, "blocker");
  EXPECT_EQ(report.summary, "成员超过两个汇报周期未更新，系统生成停滞报告。");
  EXPECT_EQ(report.blockers, std::vector<std::string>{"progress_report_timeout"});
  EXPECT_EQ(team.member(index).status, "blocked");
  // The stall reaches the member's current task too, not just the member.
  EXPECT_EQ(team.store.collab_tasks[0].status, "blocked");

  // Blocked is at rest: later ticks leave the member alone.
  outcome = tick_team_wake_runtime(team.store, team.session_id);
  // The wake flag describes the present state, not a change, so it stays true on a repeated tick
  // that posts nothing.
  EXPECT_EQ(*outcome, (TeamWakeTickOutcome{0, 0, true, 1, 0}));
}

TEST(TeamWakeTick, AnOpenRequestForTheCurrentTaskMeansNothingNew) {
  ScopedClockPin pin(kWakeNow);
  WakeTeam team;
  const auto index = team.add("working", kWakeNow - kWakeDefaultPeriod);
  const std::string member_id = team.member(index).id;
  auto outcome = tick_team_wake_runtime(team.store, team.session_id);
  EXPECT_EQ(outcome->requested_report_count, 1u);

  // Ten periods of silence later the unread request still stands: no request, no report.
  team.member(index).last_report_at = kWakeNow - 10 * kWakeDefaultPeriod;
  // A stall report accompanies a new request. While an unread one blocks the request, even silence
  // beyond two periods leaves the status unchanged.
  outcome = tick_team_wake_runtime(team.store, team.session_id);
  EXPECT_EQ(outcome->requested_report_count, 0u);
  EXPECT_EQ(outcome->stale_report_count, 0u);
  EXPECT_EQ(team.member(index).status, "working");
  EXPECT_EQ(team.requests_to(member_id), 1u);

  // A request about the previous task does not count for the new one.
  auto task = collab_runtime::create_collab_task(team.store, {.session_id = team.session_id});
  team.member(index).current_task_id = task->id;
  // Exactly one period of silence makes the member due without stalling it, so it stays watched
  // for the next step.
  team.member(index).last_report_at = kWakeNow - kWakeDefaultPeriod;
  outcome = tick_team_wake_runtime(team.store, team.session_id);
  EXPECT_EQ(outcome->requested_report_count, 1u);
  EXPECT_EQ(team.requests_to(member_id), 2u);

  // Once read, a request is answered as far as the tick is concerned.
  for (auto& message : team.store.collab_mailbox_messages) message.read_at = kWakeNow;
  outcome = tick_team_wake_runtime(team.store, team.session_id);
  EXPECT_EQ(outcome->requested_report_count, 1u);
  EXPECT_EQ(team.requests_to(member_id), 3u);

  // A request to somebody else, or of another type, does not hold this member back.
  WakeTeam other;
  // This member is due and must still be asked, despite the two messages posted below.
  const auto asked = other.add("working", kWakeNow - kWakeDefaultPeriod);
  const auto bystander = other.add("idle");
  ASSERT_TRUE(collab_runtime::post_collab_message(
      other.store, Json{{"sessionId", other.session_id}, {"toMemberId", other.member(bystander).id},
                        {"messageType", "report_request"}}));
  ASSERT_TRUE(collab_runtime::post_collab_message(
      other.store, Json{{"sessionId", other.session_id}, {"toMemberId", other.member(asked).id}, {"kind", "message"}}));
  outcome = tick_team_wake_runtime(other.store, other.session_id);
  EXPECT_EQ(outcome->requested_report_count, 1u);
}

TEST(TeamWakeTick, CoordinatorWakesWhenEveryoneElseIsAtRest) {
  ScopedClockPin pin(kWakeNow);
  {
    WakeTeam empty;
    // With no members there is nobody to wait for, so the coordinator is woken.
    EXPECT_EQ(*tick_team_wake_runtime(empty.store, empty.session_id), (TeamWakeTickOutcome{0, 0, true, 0, 0}));
  }
  WakeTeam team;
  const auto lead = team.add("working", kWakeNow);
  team.add("idle");
  team.add("completed");
  const auto reviewer = team.add("reviewing");  // neither watched nor settled
  team.member(reviewer).last_report_at = 0;
  auto outcome = tick_team_wake_runtime(team.store, team.session_id);
  // The active count covers the unsettled "reviewing" member as well as the lead, and either one
  // is enough to hold the coordinator back.
  EXPECT_EQ(*outcome, (TeamWakeTickOutcome{0, 0, false, 2, 2}));
  EXPECT_EQ(team.requests_to(team.member(reviewer).id), 0u) << "only watched members are asked";

  team.member(reviewer).status = "offline";
  outcome = tick_team_wake_runtime(team.store, team.session_id);
  EXPECT_FALSE(outcome->coordinator_should_wake) << "without a coordinator the working lead counts";
  // Naming the lead as coordinator takes it out of the wake decision, but it is still counted:
  // three settled, one active, and the flag turns true.
  team.store.collab_sessions[0].coordinator_member_id = team.member(lead).id;
  outcome = tick_team_wake_runtime(team.store, team.session_id);
  EXPECT_EQ(*outcome, (TeamWakeTickOutcome{0, 0, true, 3, 1}));
}

// The quiet check answers exactly when a tick would change nothing, and then what that
// tick answers; otherwise the tick must run on the store held for writing.
TEST(TeamWakeTick, TheQuietCheckAnswersOnlyForATickThatChangesNothing) {
  ScopedClockPin pin(kWakeNow);
  struct Case {
    const char* name;
    const char* session_status;
    std::vector<std::pair<const char*, std::optional<std::int64_t>>> members;  // status, last report
    // The requests are posted without a task id, which matches members that have no current task.
    bool open_requests;  // each member holds an unread request for its current task
    bool quiet;
  };
  const std::int64_t due = kWakeNow - kWakeDefaultPeriod;
  const std::int64_t stalled = kWakeNow - 3 * kWakeDefaultPeriod;
  const std::vector<Case> cases = {
      {"no members", "active", {}, false, true},
      {"nobody due", "active", {{"working", kWakeNow}, {"idle", 0}}, false, true},
      {"due, asked already", "active", {{"working", due}, {"running", stalled}}, true, true},
      {"due, not asked", "active", {{"working", kWakeNow}, {"working", due}}, false, false},
      {"stalled, not asked", "active", {{"active", stalled}}, false, false},
      {"closed session", "paused", {{"working", stalled}}, false, true},
  };
  for (const Case& c : cases) {
    WakeTeam team(c.session_status);
    for (const auto& [status, last_report] : c.members) {
      const auto index = team.add(status, last_report);
      if (!c.open_requests) continue;
      ASSERT_TRUE(collab_runtime::post_collab_message(
          team.store, Json{{"sessionId", team.session_id}, {"toMemberId", team.member(index).id},
                           {"messageType", "report_request"}}));
    }
    const auto collab = [](const store::AppStore& store) {
      // The tuple holds copies of the five collections, so the snapshot does not follow later
      // changes to the store.
      return std::tuple(store.collab_sessions, store.collab_members, store.collab_tasks,
                        store.collab_mailbox_messages, store.collab_progress_reports);
    };
    const auto before = collab(team.store);
    // The check must run before the tick. Afterwards the tick's own requests would be open, and a
    // case that needed work would look quiet.
    auto quiet = quiet_team_wake_tick(team.store, team.session_id);
    ASSERT_TRUE(quiet) << c.name << ": " << quiet.error();
    auto ticked = tick_team_wake_runtime(team.store, team.session_id);
    ASSERT_TRUE(ticked) << c.name << ": " << ticked.error();
    // There are two layers: the outer result fails for an unknown session, while an empty inner
    // optional means that a real tick is needed.
    EXPECT_EQ(quiet->has_value(), c.quiet) << c.name;
    if (*quiet) {
      EXPECT_EQ(**quiet, *ticked) << c.name;
      EXPECT_TRUE(collab(team.store) == before) << c.name << ": a tick called quiet changed the store";
    } else {
      // In the cases that are not quiet, the work shows up as at least one posted request.
      EXPECT_GT(ticked->requested_report_count, 0u) << c.name;
    }
  }
  store::AppStore empty;
  // An unknown session is an error with the same message as the tick gives, not an empty answer
  // that would call for a tick.
  EXPECT_EQ(quiet_team_wake_tick(empty, "collab-session-1").error().message(), "协作会话不存在");
}

}  // namespace
}  // namespace vantor::runtime::subagents::wake_runtime
