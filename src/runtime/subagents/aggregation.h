#pragma once

// The orchestration value a real sub-agent run hands back: one output object per child,
// each showing, where the child's own persisting step stored one, that stored summary.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "runtime/subagents/output_record.h"
#include "store/app_store_fwd.h"

namespace vantor::runtime::subagents::aggregation {

// {"outputs": [...], "promptSection": "subagent orchestration completed", "runtimeMode":
// "real-child-runtime"}, the outputs in the order given. Absent texts are written as
// null. Only reads the store.
Json build_orchestration_value(const store::AppStore& store, std::vector<types::SubAgentOutput> outputs);

// The summary the child task's persisting step stored: its newest "subagent.output"
// checkpoint's summary (even empty), else its newest "subagent-output" artifact's
// trimmed payload "summary"; none when the task is missing or neither record says one.
std::optional<std::string> fallback_summary(const store::AppStore& store, std::string_view child_task_id);

}  // namespace vantor::runtime::subagents::aggregation
