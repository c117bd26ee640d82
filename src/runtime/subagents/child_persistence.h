#pragma once

// Keeping what a sub-agent child did once its turn has ended: the route checkpoint of its
// chat session, the completion of its runtime task (graph node, output artifact, output
// checkpoint), a completion trace and, for a child of a team session, its completion
// report and a review docket that asks a person to accept the claim that it is done.

#include <string_view>

#include "base/result.h"
#include "runtime/subagents/child_tasks.h"
#include "runtime/subagents/output_record.h"
#include "runtime/subagents/policy.h"
#include "runtime_records/runtime_task.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::runtime::subagents::spawner {

// Writes the child's execution in one store write and then announces its review docket
// ("runtime:review-docket-changed"). A missing child task, or a team step that fails,
// only leaves out what depends on it; the one error is that of the store access.
// `answer` is the turn's whole response text. Takes the store lock itself.
Result<void> persist_child_execution(AppState& state, const state::AppHandle& app,
                                     const types::SubAgentSpawnResult& spawn,
                                     const runtime_records::IntentRoute& route,
                                     const types::SubAgentConfig& config, const types::SubAgentOutput& output,
                                     std::string_view answer);

}  // namespace vantor::runtime::subagents::spawner
