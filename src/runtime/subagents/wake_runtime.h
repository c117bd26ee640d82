#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "store/app_store_fwd.h"

// The team wake tick: one pass over one team session that keeps its working members
// reporting. A working member whose report period has run out is asked for a report
// through its mailbox; one silent for more than two periods also gets a stalled-member
// blocker report filed on its behalf. The tick then tells whether everybody but the
// coordinator has come to rest. It runs only when asked, on the caller's thread, with the
// store locked by the caller (the tick for writing); it keeps nothing between calls.
namespace vantor::runtime::subagents::wake_runtime {

struct TeamWakeTickOutcome {
  std::size_t requested_report_count = 0;  // report requests posted by this tick
  std::size_t stale_report_count = 0;      // stalled-member reports filed by this tick
  bool coordinator_should_wake = false;
  std::size_t settled_member_count = 0;  // members of the session at rest
  std::size_t active_member_count = 0;   // every other member of the session

  bool operator==(const TeamWakeTickOutcome&) const = default;
};

// The outcome as a JSON object ("activeMemberCount", "coordinatorShouldWake",
// "requestedReportCount", "settledMemberCount", "staleReportCount").
Json team_wake_tick_outcome_value(const TeamWakeTickOutcome& outcome);

// True exactly for the member statuses at rest: "idle", "failed", "pending", "blocked",
// "offline", "completed" and "suspended" (case-sensitive).
bool is_settled_status(std::string_view status);

// One tick over the session with exactly this id. A session that is "completed",
// "archived", "paused" or "failed" is only counted. Fails with "协作会话不存在", or with
// the error of posting a request or filing a report (what was done for earlier members
// stays in the store then).
Result<TeamWakeTickOutcome> tick_team_wake_runtime(store::AppStore& store, std::string_view session_id);

// The outcome of a tick over the session now when that tick would change nothing (no
// member to ask), read from the store held for reading; none when it would post a
// request. Fails as the tick does for an unknown session. A team whose members are all
// asked already ticks far more often than it changes: this spares such a tick looking
// for what it changed and writing it down.
Result<std::optional<TeamWakeTickOutcome>> quiet_team_wake_tick(const store::AppStore& store, std::string_view session_id);

}  // namespace vantor::runtime::subagents::wake_runtime
