#pragma once

// The steps of a real sub-agent run that work on plain values or on a store the caller
// has locked: the parent's runtime id, the route a child runs under, and what stands for
// a child whose execution ended with an error. The run itself, which joins them with the
// children's workers, is `run_real_subagent_orchestration_for_task` (runtime/subagents.h).

#include <optional>
#include <string>
#include <string_view>

#include "runtime/subagents/child_tasks.h"
#include "runtime/subagents/output_record.h"
#include "runtime/subagents/policy.h"
#include "runtime_records/runtime_task.h"
#include "store/app_store_fwd.h"

namespace vantor::runtime::subagents::spawner {

// The runtime id the parent's children are linked to: the stored parent task's (one is
// made when it has none); else the owning chat session's metadata "runtimeId" (one is
// made and kept there when missing, so a session keeps one id across its queries); else
// none, and the store is left as it was.
std::optional<std::string> ensure_parent_runtime_id(store::AppStore& store, std::string_view parent_task_id,
                                                    const std::optional<std::string>& owner_session_id);

// The parent route as the child with `role_id` runs it: its own role, no long-running or
// multi-agent request of its own, and a reasoning that names the parent task.
runtime_records::IntentRoute child_route_for_role(const runtime_records::IntentRoute& parent_route,
                                                 std::string_view role_id, std::string_view parent_task_id);

// The output that stands for a child whose execution ended with `error`.
types::SubAgentOutput failed_subagent_output(const types::SubAgentConfig& config,
                                             const types::SubAgentSpawnResult& spawn, const std::string& error);

// The "[subagent][failed]" line of such a child, its error cut to 1,200 characters.
std::string subagent_failed_line(const types::SubAgentConfig& config, const types::SubAgentSpawnResult& spawn,
                                 std::string_view error);

// Marks the child task failed, adds a "failed" trace and, for a child with team
// records, files its failure report and fails its team task. The team steps' own
// errors are dropped: the task and trace are what the run relies on.
void record_child_failure(store::AppStore& store, const types::SubAgentConfig& config,
                          const types::SubAgentSpawnResult& spawn, const std::string& error);

}  // namespace vantor::runtime::subagents::spawner
