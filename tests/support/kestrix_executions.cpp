/*
 * Gathers how executions ended from two sides: kestrix_execution_statuses asks the program for its
 * list, while note_kestrix_runs_ended picks ids out of single output lines into the caller's set.
 * Repeated reports of one run leave a single id there.
 */
#include "support/kestrix_executions.h"

#include <nlohmann/json.hpp>

namespace vantor::testing {

namespace {

// Searches arrays and objects to any depth and goes on below a match, so nested checkpoints are
// found too.
void note_finish_checkpoints(const Json& value, std::string_view status, std::set<std::string>& ids) {
  if (value.is_array()) {
    for (const Json& item : value) note_finish_checkpoints(item, status, ids);
    return;
  }
  if (!value.is_object()) return;
  if (value.value("checkpointType", "") == "task.finish" && value.contains("payload") &&
      value["payload"].is_object() && value["payload"].value("status", "") == status) {
    ids.insert(value["payload"].value("executionId", ""));
  }
  for (const auto& [key, item] : value.items()) note_finish_checkpoints(item, status, ids);
}

}  // namespace

std::map<std::string, std::string> kestrix_execution_statuses(KillableProgram& program) {
  std::map<std::string, std::string> statuses;
  const Json answer = program.invoke("kestrix:runner-list-job-executions", Json::object());
  const Json listed = answer.is_object() ? answer.value("ok", Json()) : Json();
  // The list is taken bare or from under "executions"; an object without that key gives an empty
  // map.
  for (const Json& execution : listed.is_array() ? listed : listed.value("executions", Json::array())) {
    statuses[execution.value("id", "")] = execution.value("status", "");
  }
  return statuses;
}

void note_kestrix_runs_ended(const Json& line, std::string_view status, std::set<std::string>& ids) {
  const std::string event = line.value("event", "");
  const Json payload = line.value("payload", Json());
  // Any status other than "succeeded" looks for task_failed here, while the checkpoint search
  // below compares the status itself.
  const std::string_view ended = status == "succeeded" ? "task_completed" : "task_failed";
  if (event == "kestrix:task-event" && payload.is_object() && payload.value("eventType", "") == ended) {
    ids.insert(payload.value("executionId", ""));
  }
  if (event == "runtime:event" && payload.is_object() && payload.value("eventType", "") == "runtime:checkpoint") {
    note_finish_checkpoints(payload, status, ids);
  }
}

}  // namespace vantor::testing
