#include "runtime/subagents/wake_runtime.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "runtime/collab_runtime/reports.h"
#include "runtime/collab_runtime/sessions.h"
#include "runtime_records/collab.h"
#include "store/app_store.h"

namespace vantor::runtime::subagents::wake_runtime {
namespace {

using runtime_records::CollabMemberRecord;

constexpr std::string_view kRequestBody = "进度汇报时间到：请提交当前进展、阻塞点、下一步和产物。";
constexpr std::string_view kStalledSummary = "成员超过两个汇报周期未更新，系统生成停滞报告。";
constexpr std::string_view kStalledBlocker = "progress_report_timeout";
constexpr std::string_view kReportRequestType = "report_request";

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

bool is_watched_status(std::string_view status) {
  return status == "active" || status == "running" || status == "working";
}

bool is_closed_session_status(std::string_view status) {
  return status == "completed" || status == "archived" || status == "paused" || status == "failed";
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? kMax : kMin;
  return out;
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return (a < 0) == (b < 0) ? kMax : kMin;
  return out;
}

// How long a member may stay silent: the longer of its two intervals, at least a second.
std::int64_t report_period_ms(const CollabMemberRecord& member) {
  return std::max(member.progress_interval_ms,
                  saturating_mul(std::max<std::int64_t>(member.report_interval_seconds, 1), 1000));
}

// The member's last sign of life: its last report, else the last time it was seen, else
// the moment it joined. A member that has not reported yet is thus measured from when it
// was added, not from the epoch, so a freshly added working member is neither asked nor
// stalled on its first tick.
std::int64_t last_sign_of_life(const CollabMemberRecord& member) {
  if (member.last_report_at) return *member.last_report_at;
  if (member.last_seen_at) return *member.last_seen_at;
  return member.created_at;
}

// (recipient, task) of an unread report request; an absent task is its own key.
using OpenRequestKey = std::pair<std::string, std::optional<std::string>>;

// The open report requests of the session, gathered in one pass over the mailbox so
// each watched member costs a lookup rather than a scan.
std::set<OpenRequestKey> open_report_requests(const store::AppStore& store, std::string_view session_id) {
  std::set<OpenRequestKey> open;
  for (const auto& message : store.collab_mailbox_messages) {
    // Most of a long mailbox is read: that is told by the record itself, the ids' texts
    // are compared only for the few left.
    if (message.read_at || !message.to_member_id || message.message_type != kReportRequestType) continue;
    if (message.session_id != session_id) continue;
    open.emplace(*message.to_member_id, message.task_id);
  }
  return open;
}

Json task_id_value(const CollabMemberRecord& member) {
  return member.current_task_id ? Json(*member.current_task_id) : Json(nullptr);
}

void count_members(const store::AppStore& store, std::string_view session_id, TeamWakeTickOutcome& outcome) {
  for (const auto& member : store.collab_members) {
    if (member.session_id != session_id) continue;
    if (is_settled_status(member.status)) {
      ++outcome.settled_member_count;
    } else {
      ++outcome.active_member_count;
    }
  }
}

// Whether everybody in the session except its coordinator (everybody, when it has none)
// is at rest.
bool coordinator_should_wake(const store::AppStore& store, std::string_view session_id) {
  const auto* session = collab_runtime::find_collab_session(store, session_id);
  const std::optional<std::string> coordinator = session ? session->coordinator_member_id : std::nullopt;
  return std::all_of(store.collab_members.begin(), store.collab_members.end(), [&](const CollabMemberRecord& member) {
    if (member.session_id != session_id) return true;
    if (coordinator && member.id == *coordinator) return true;
    return is_settled_status(member.status);
  });
}

// A watched member whose report is due and who holds no unread request for its current
// task: a copy taken before the tick changes anything (a stalled report changes the
// member), with how long it has been silent.
struct MemberToAsk {
  CollabMemberRecord member;
  std::int64_t elapsed = 0;
};

// Whom a tick at `now` asks for a report, in store order; each (member, task) once.
std::vector<MemberToAsk> members_to_ask(const store::AppStore& store, std::string_view session_id, std::int64_t now) {
  std::vector<MemberToAsk> ask;
  std::set<OpenRequestKey> open;
  bool open_read = false;
  for (const auto& member : store.collab_members) {
    if (member.session_id != session_id || !is_watched_status(member.status)) continue;
    const std::int64_t elapsed = saturating_sub(now, last_sign_of_life(member));
    if (elapsed < report_period_ms(member)) continue;
    // The mailbox is read only once some member is due.
    if (!open_read) {
      open = open_report_requests(store, session_id);
      open_read = true;
    }
    // An unread request for the member's current task is still waiting for an answer.
    if (!open.emplace(member.id, member.current_task_id).second) continue;
    ask.push_back(MemberToAsk{member, elapsed});
  }
  return ask;
}

// The tick's outcome before it asks anybody: the session's members counted (none active
// in a closed session) and whether the coordinator should wake.
TeamWakeTickOutcome settled_outcome(const store::AppStore& store, std::string_view session_id, bool closed) {
  TeamWakeTickOutcome outcome;
  count_members(store, session_id, outcome);
  if (closed) {
    outcome.active_member_count = 0;
  } else {
    outcome.coordinator_should_wake = coordinator_should_wake(store, session_id);
  }
  return outcome;
}

}  // namespace

Json team_wake_tick_outcome_value(const TeamWakeTickOutcome& outcome) {
  return Json{{"requestedReportCount", outcome.requested_report_count},
              {"staleReportCount", outcome.stale_report_count},
              {"coordinatorShouldWake", outcome.coordinator_should_wake},
              {"settledMemberCount", outcome.settled_member_count},
              {"activeMemberCount", outcome.active_member_count}};
}

bool is_settled_status(std::string_view status) {
  static constexpr std::array<std::string_view, 7> kSettled = {"idle",    "failed",    "pending", "blocked",
                                                               "offline", "completed", "suspended"};
  return std::find(kSettled.begin(), kSettled.end(), status) != kSettled.end();
}

Result<std::optional<TeamWakeTickOutcome>> quiet_team_wake_tick(const store::AppStore& store, std::string_view session_id) {
  const auto* session = collab_runtime::find_collab_session(store, session_id);
  if (session == nullptr) return fail("协作会话不存在");
  const bool closed = is_closed_session_status(session->status);
  if (!closed && !members_to_ask(store, session_id, now_ms()).empty()) return std::optional<TeamWakeTickOutcome>();
  return std::optional(settled_outcome(store, session_id, closed));
}

Result<TeamWakeTickOutcome> tick_team_wake_runtime(store::AppStore& store, std::string_view session_id) {
  const auto* session = collab_runtime::find_collab_session(store, session_id);
  if (session == nullptr) return fail("协作会话不存在");
  if (is_closed_session_status(session->status)) return settled_outcome(store, session_id, true);
  const std::string sid(session_id);
  TeamWakeTickOutcome asked;
  for (const auto& [member, elapsed] : members_to_ask(store, session_id, now_ms())) {
    auto request = collab_runtime::request_collab_report(
        store, Json{{"sessionId", sid}, {"toMemberId", member.id}, {"taskId", task_id_value(member)},
                    {"body", std::string(kRequestBody)}});
    if (!request) return fail(std::move(request.error()));
    ++asked.requested_report_count;
    if (elapsed <= saturating_mul(report_period_ms(member), 2)) continue;
    auto report = collab_runtime::submit_collab_report(
        store, Json{{"sessionId", sid},
                    {"memberId", member.id},
                    {"taskId", task_id_value(member)},
                    {"status", "blocked"},
                    {"reportType", "blocker"},
                    {"summary", std::string(kStalledSummary)},
                    {"blockers", Json::array({std::string(kStalledBlocker)})}});
    if (!report) return fail(std::move(report.error()));
    ++asked.stale_report_count;
  }
  TeamWakeTickOutcome outcome = settled_outcome(store, session_id, false);
  outcome.requested_report_count = asked.requested_report_count;
  outcome.stale_report_count = asked.stale_report_count;
  return outcome;
}

}  // namespace vantor::runtime::subagents::wake_runtime
