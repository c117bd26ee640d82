#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>  // optional<Json> parameters

#include "base/json.h"
#include "base/result.h"
#include "runtime_records/runtime_task.h"

// Sub-agent orchestration: the built-in catalogue of sub-agent roles, each with its
// purpose, hand-off contract, output shape and system prompt. The texts are what the
// model reads when it plays the role, so they are fixed and compiled in.
namespace vantor::runtime::orchestration_runtime {

// The definition of a role, matched byte for byte (case-sensitive, untrimmed, no aliases);
// any other id, the empty one included, gets the "ops-coordinator" definition, whose roleId
// is "ops-coordinator". Never fails; each call builds a new record.
runtime_records::RuntimeSubagentRoleSpec runtime_subagent_role_spec(std::string_view role_id);

// The composed system prompt of a Xiaohongshu team role: who it is, its duty boundary,
// the shared working principles, the output contract naming `schema_name`, and its four
// role rules. Lines joined by line feeds, no line feed at the end.
std::string xhs_role_prompt(std::string_view name, std::string_view duty_boundary, std::string_view schema_name,
                            const std::array<std::string_view, 4>& rules);

// Whether the reviewer of an orchestration result turned the work down: the first
// output whose "roleId" is "reviewer" or "review_agent" has "approved" false or a
// non-empty "issues" array. No result, no outputs or no reviewer output: false.
bool reviewer_rejected(const std::optional<Json>& orchestration);

// The Markdown document of a task's outcome: a head chosen by the route's intent
// (blank or missing counts as "direct_answer"), the role summaries and sections, and
// the whole orchestration result as a fenced JSON block when there is one.
Result<std::string> build_runtime_task_artifact_content(std::string_view task_id, const Json& route,
                                                        std::string_view goal,
                                                        const std::optional<Json>& orchestration);

}  // namespace vantor::runtime::orchestration_runtime
