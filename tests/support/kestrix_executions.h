#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "base/json.h"
#include "support/killable_program.h"

namespace vantor::testing {

// Each Kestrix job execution's status as the program lists it
// ("kestrix:runner-list-job-executions"), by execution id; empty when it did not answer.
std::map<std::string, std::string> kestrix_execution_statuses(KillableProgram& program);

// Notes in `ids` the executions a line of the program says ended with `status`
// ("succeeded" or "failed"): a "kestrix:task-event" of that end ("task_completed",
// "task_failed"), or a "task.finish" checkpoint of that status wherever the
// "runtime:event" envelope of a "runtime:checkpoint" holds it.
void note_kestrix_runs_ended(const Json& line, std::string_view status, std::set<std::string>& ids);

}  // namespace vantor::testing
