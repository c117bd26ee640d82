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
#include "runtime/types/collab.h"
#include "store/app_store.h"

namespace vantor::subagents::wake_runtime {
namespace {

using runtime::types::CollabMemberRecord;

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
std::set<OpenRequestKey> open_report_requests(const AppStore& store, std::string_view session_id) {
  std::set<OpenRequestKey> open;
  for (const auto& message : store.collab_mailbox_messages) {
    if (message.session_id != session_id || !message.to_member_id || message.read_at) continue;
    if (message.message_type != kReportRequestType) continue;
    open.emplace(*message.to_member_id, message.task_id);
  }
  return open;
}

Json task_id_value(const CollabMemberRecord& member) {
  return member.current_task_id ? Json(*member.current_task_id) : Json(nullptr);
}

void count_members(const AppStore& store, std::string_view session_id, TeamWakeTickOutcome& outcome) {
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
bool coordinator_should_wake(const AppStore& store, std::string_view session_id) {
  const auto* session = collab_runtime::find_collab_session(store, session_id);
  const std::optional<std::string> coordinator = session ? session->coordinator_member_id : std::nullopt;
  return std::all_of(store.collab_members.begin(), store.collab_members.end(), [&](const CollabMemberRecord& member) {
    if (member.session_id != session_id) return true;
    if (coordinator && member.id == *coordinator) return true;
    return is_settled_status(member.status);
  });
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

Result<TeamWakeTickOutcome> tick_team_wake_runtime(AppStore& store, std::string_view session_id) {
  const auto* session = collab_runtime::find_collab_session(store, session_id);
  if (session == nullptr) return fail("协作会话不存在");
  TeamWakeTickOutcome outcome;
  if (is_closed_session_status(session->status)) {
    count_members(store, session_id, outcome);
    outcome.active_member_count = 0;
    return outcome;
  }
  const std::string sid(session_id);
  const std::int64_t now = now_ms();
  // Copies taken before this tick changes anything: a stalled report changes the member.
  std::vector<CollabMemberRecord> watched;
  for (const auto& member : store.collab_members) {
    if (member.session_id == session_id && is_watched_status(member.status)) watched.push_back(member);
  }
  auto open = open_report_requests(store, session_id);
  for (const auto& member : watched) {
    const std::int64_t period = report_period_ms(member);
    const std::int64_t elapsed = saturating_sub(now, last_sign_of_life(member));
    if (elapsed < period) continue;
    // An unread request for the member's current task is still waiting for an answer.
    OpenRequestKey key{member.id, member.current_task_id};
    if (open.contains(key)) continue;
    auto request = collab_runtime::request_collab_report(
        store, Json{{"sessionId", sid}, {"toMemberId", member.id}, {"taskId", task_id_value(member)},
                    {"body", std::string(kRequestBody)}});
    if (!request) return fail(std::move(request.error()));
    open.insert(std::move(key));
    ++outcome.requested_report_count;
    if (elapsed <= saturating_mul(period, 2)) continue;
    auto report = collab_runtime::submit_collab_report(
        store, Json{{"sessionId", sid},
                    {"memberId", member.id},
                    {"taskId", task_id_value(member)},
                    {"status", "blocked"},
                    {"reportType", "blocker"},
                    {"summary", std::string(kStalledSummary)},
                    {"blockers", Json::array({std::string(kStalledBlocker)})}});
    if (!report) return fail(std::move(report.error()));
    ++outcome.stale_report_count;
  }
  count_members(store, session_id, outcome);
  outcome.coordinator_should_wake = coordinator_should_wake(store, session_id);
  return outcome;
}

}  // namespace vantor::subagents::wake_runtime
