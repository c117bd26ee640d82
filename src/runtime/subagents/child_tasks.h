#pragma once

// The records a real sub-agent child gets before its turn starts: its own chat session,
// a runtime task linked to the parent task, a "created" trace and, when the run belongs
// to a team session, a team member and a team task standing for the child. Also the team
// session of a parent task, made once and found again by later runs of that parent.
//
// Everything here works on a store the caller has locked for writing; nothing locks,
// saves, emits or touches files.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>  // optional<Json> parameters

#include "base/json.h"
#include "base/result.h"
#include "runtime/subagents/policy.h"
#include "runtime_records/runtime_task.h"
#include "store/app_store_fwd.h"

namespace vantor::runtime::subagents::types {

// The ids of one spawned child. The two team ids are both present or both absent.
struct SubAgentSpawnResult {
  std::string child_task_id;     // "task-<ms>"
  std::string child_session_id;  // "session-<ms>"
  std::string child_runtime_id;  // "runtime-<ms>"
  std::string role_id;
  std::optional<std::string> collab_member_id;
  std::optional<std::string> collab_task_id;

  bool operator==(const SubAgentSpawnResult&) const = default;
};

}  // namespace vantor::runtime::subagents::types

namespace vantor::runtime::subagents::spawner {

// "<prefix>-<ms>" from the process's strictly rising millisecond source, stepped on past
// every value `taken` answers true for: a store loaded from an earlier run, or a clock
// that stands still, may already hold the first one.
std::string fresh_record_id(std::string_view prefix, const std::function<bool(const std::string&)>& taken);

// The keys of `base` (when an object) overlaid key by key, whole, with those of `overlay`
// (when an object); nothing when the result has no key.
std::optional<Json> merge_metadata(const std::optional<Json>& base, const std::optional<Json>& overlay);

// The id of the parent task's team session: the first session whose metadata
// "sourceTaskId" (trimmed) equals `parent_task_id`; else a new session for the route's
// goal, with a coordinator. Fails with the error of the coordinator step; a session made
// before that error stays.
Result<std::string> ensure_collab_session_for_parent_task(store::AppStore& store, std::string_view parent_task_id,
                                                          const std::optional<std::string>& owner_session_id,
                                                          std::string_view runtime_mode,
                                                          const runtime_records::IntentRoute& route);

// Creates one child's chat session, runtime task ("pending", at "spawn_agents") and
// "created" trace, links the child to the parent task when there is one, then its team
// records (a failure there is dropped: the result then has no team ids). The child ids
// keep their "<kind>-<ms>" form and never repeat an id of their store list, nor a child
// id the parent already lists, so children spawned within one millisecond stay apart.
types::SubAgentSpawnResult create_child_runtime_records_in_store(store::AppStore& store, std::string_view parent_task_id,
                                                                 const std::optional<std::string>& parent_runtime_id,
                                                                 const types::SubAgentConfig& config,
                                                                 const runtime_records::IntentRoute& route);

// Adds the child's team member ("working") and team task ("running") to the config's
// team session and points the member and the child's chat session at them; fills the
// spawn result's team ids. Without a team session nothing happens. Fails with the error
// of the member or task step; a member added before a task error stays, without a task.
Result<void> ensure_collab_records_for_child_runtime(store::AppStore& store, const types::SubAgentConfig& config,
                                                     types::SubAgentSpawnResult& spawn,
                                                     const runtime_records::IntentRoute& route);

}  // namespace vantor::runtime::subagents::spawner
