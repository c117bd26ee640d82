#include "kestrix/list.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "kestrix/frame.h"
#include "persistence/store_access.h"
#include "record_io/request.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::kestrix::task_control {

using runtime_records::KestrixJobDefinitionRecord;
using runtime_records::KestrixJobExecutionRecord;

namespace {

// The stored payload's member copied as it is, or null when the payload is no object or
// lacks it.
Json payload_member(const Json& stored, const char* key) {
  const Json* member = json_member(&stored, key);
  return member ? *member : Json(nullptr);
}

struct TaskListWire {
  std::optional<std::string> owner_scope;
  std::optional<bool> include_drafts;
};

Json latest_execution_value(const KestrixJobExecutionRecord& execution) {
  return Json{{"attemptNo", execution.attempt_no},
              {"executionId", execution.id},
              {"lastError", text_or_null(execution.last_error)},
              {"lastHeartbeatAt", text_or_null(execution.last_heartbeat_at)},
              {"retryBucket", text_or_null(execution.retry_bucket)},
              {"runId", text_or_null(execution.run_id)},
              {"scheduledForAt", text_or_null(execution.scheduled_for_at)},
              {"status", execution.status},
              {"updatedAt", execution.updated_at}};
}

// The newest execution of every definition in one pass: the greatest `updatedAt` text,
// the later stored one on a tie.
std::unordered_map<std::string, const KestrixJobExecutionRecord*> newest_executions_by_definition(
    const std::vector<KestrixJobExecutionRecord>& executions) {
  std::unordered_map<std::string, const KestrixJobExecutionRecord*> newest;
  newest.reserve(executions.size());
  for (const KestrixJobExecutionRecord& execution : executions) {
    auto [slot, inserted] = newest.try_emplace(execution.definition_id, &execution);
    if (!inserted && slot->second->updated_at <= execution.updated_at) slot->second = &execution;
  }
  return newest;
}

}  // namespace

}  // namespace vantor::kestrix::task_control

namespace vantor {

VANTOR_RECORD(kestrix::task_control::TaskListWire, "KestrixTaskListRequest",
    optional("ownerScope", &R::owner_scope), optional("includeDrafts", &R::include_drafts));

}  // namespace vantor

namespace vantor::kestrix::task_control {

Json task_list_item(const KestrixJobDefinitionRecord& definition, const KestrixJobExecutionRecord* latest_execution) {
  const Json& stored = definition.payload;
  return Json{{"actionType", payload_member(stored, "actionType")},
              {"completedRounds", payload_member(stored, "completedRounds")},
              {"cooldown", payload_member(stored, "cooldown")},
              {"createdAt", definition.created_at},
              {"createdBy", text_or_null(definition.created_by)},
              {"creatorMode", text_or_null(definition.creator_mode)},
              {"definitionFingerprint", text_or_null(definition.definition_fingerprint)},
              {"definitionId", definition.id},
              {"draftId", text_or_null(definition.draft_id)},
              {"enabled", definition.enabled},
              {"goal", payload_member(stored, "goal")},
              {"intervalMinutes", payload_member(stored, "intervalMinutes")},
              {"kind", definition.kind},
              {"lastUpdatedReason", payload_member(stored, "lastUpdatedReason")},
              {"latestExecution", latest_execution ? latest_execution_value(*latest_execution) : Json(nullptr)},
              {"missedRunPolicy", text_or_null(definition.missed_run_policy)},
              {"nextDueAt", text_or_null(definition.next_due_at)},
              {"objective", payload_member(stored, "objective")},
              {"ownerScope", text_or_null(definition.owner_scope)},
              {"policyDecision", payload_member(stored, "policyDecision")},
              {"policySignature", text_or_null(definition.policy_signature)},
              {"policyWarnings", payload_member(stored, "policyWarnings")},
              {"progressionKind", definition.progression_kind},
              {"prompt", payload_member(stored, "prompt")},
              {"requiresConfirmation", definition.requires_confirmation},
              {"riskRationale", payload_member(stored, "riskRationale")},
              {"runAt", payload_member(stored, "runAt")},
              {"sourceKind", text_or_null(definition.source_kind)},
              {"sourceTaskId", text_or_null(definition.source_task_id)},
              {"stepPrompt", payload_member(stored, "stepPrompt")},
              {"time", payload_member(stored, "time")},
              {"timezone", text_or_null(definition.timezone)},
              {"title", definition.title},
              {"totalRounds", payload_member(stored, "totalRounds")},
              {"triggerKind", definition.trigger_kind},
              {"updatedAt", definition.updated_at},
              {"weekdays", payload_member(stored, "weekdays")}};
}

Result<KestrixTaskListRequest> read_kestrix_task_list_request(const Json& payload) {
  auto wire = record_io::read_request<TaskListWire>(payload);
  if (!wire) return fail(std::move(wire.error()));
  return KestrixTaskListRequest{normalize_optional_string(std::move(wire->owner_scope)),
                                wire->include_drafts.value_or(true)};
}

Result<Json> handle_task_list(const AppState& state, const KestrixTaskListRequest& request) {
  const std::optional<std::string>& owner_scope = request.owner_scope;
  const bool include_drafts = request.include_drafts;

  return persistence::with_store(state, [&](const store::AppStore& store) {
    const auto newest = newest_executions_by_definition(store.kestrix_job_executions);
    Json items = Json::array();
    for (const KestrixJobDefinitionRecord& definition : store.kestrix_job_definitions) {
      if (!include_drafts && definition.requires_confirmation) continue;
      if (owner_scope && definition.owner_scope != owner_scope) continue;
      const auto found = newest.find(definition.id);
      items.push_back(task_list_item(definition, found == newest.end() ? nullptr : found->second));
    }
    const std::size_t count = items.size();
    return Json{{"count", count}, {"items", std::move(items)}, {"success", true}};
  });
}

}  // namespace vantor::kestrix::task_control
