/*
 * Builds the list of background tasks from the store as JSON items that share one set of keys,
 * whatever record they come from. Job definitions come first, each merged with its latest live
 * execution, then executions whose definition is gone, then runtime tasks. The raw status of each
 * is translated into a display status, a phase and a worker state, and the finished list is sorted
 * by `updatedAt`. Nothing is written back to the store; the items are copies, while the look-up
 * tables used on the way point into it.
 */
#include "scheduler/background_tasks.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/time_helpers.h"

namespace vantor::scheduler {

// File-local helpers under a name of their own: the scheduler's sources are compiled
// together in unity batches.
namespace background_items {
namespace {

using runtime_records::KestrixJobDefinitionRecord;
using runtime_records::KestrixJobExecutionRecord;

// Caps the turns of a runtime task's item only; an execution's checkpoints are passed on uncut.
constexpr std::size_t kMaxRuntimeTaskTurns = 12;

// Keeps the key in the item with null, so readers find the same keys whether or not the value is
// set.
template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The value under `key` when `value` is an object holding it; a non-object holds nothing.
const Json* member_of(const Json& value, const char* key) { return json_member(&value, key); }

// The pointer leads into the optional's own value and is valid only as long as that is neither
// changed nor destroyed.
const Json* member_of(const std::optional<Json>& value, const char* key) {
  return value ? member_of(*value, key) : nullptr;
}

// A number or an object under the key gives null instead of being turned into text; an empty text
// stays an empty text.
Json text_or_null(const Json* value) { return value && value->is_string() ? *value : Json(nullptr); }

// `first` when present, else `second`: the second key counts only when the first is
// missing, so a present non-text first value gives the row's fallback.
const Json* first_present(const Json& payload, const char* first, const char* second) {
  if (const Json* value = member_of(payload, first)) return value;
  return member_of(payload, second);
}

// Without turns the key still holds an empty array. With them, the stored checkpoints go out
// unchanged and in stored order.
Json checkpoints_value(const std::vector<Json>& checkpoints, bool include_turns) {
  if (!include_turns) return Json::array();
  return Json(checkpoints);
}

// An unlisted kind is returned as a view into the argument, so the result must not outlive the
// string passed in.
std::string_view display_kind(const std::string& kind) {
  if (kind == "scheduled") return "scheduled-task";
  if (kind == "long_cycle") return "long-cycle";
  return kind;
}

// The keys an execution decides alike for a definition item and an orphan item.
void put_execution_fields(Json& item, const KestrixJobExecutionRecord& execution, bool include_turns) {
  item["archivedAt"] = optional_json(execution.archived_at);
  item["attemptCount"] = execution.attempt_count;
  item["cancelReason"] = optional_json(execution.cancel_reason);
  item["completedAt"] = optional_json(execution.completed_at);
  item["createdAt"] = execution.created_at;
  item["deadLetteredAt"] = optional_json(execution.dead_lettered_at);
  item["executionId"] = execution.id;
  // `id` follows the execution, so a definition's item changes its `id` when a newer execution
  // takes over; `definitionId` is the one that stays.
  item["id"] = execution.id;
  item["sessionId"] = optional_json(execution.session_id);
  item["turns"] = checkpoints_value(execution.checkpoints, include_turns);
  item["updatedAt"] = execution.updated_at;
  item["workerLastHeartbeatAt"] = optional_json(execution.last_heartbeat_at);
  item["workerMode"] = execution.worker_mode;
}

// Deriving all three from one value keeps them in step: "leased" gives the phase "queued", the
// status "running" and the worker state "leased".
void put_worker_state(Json& item, std::string_view worker_state) {
  item["phase"] = background_phase_from_status(worker_state);
  item["status"] = job_runtime::background_status_from_execution_status(worker_state);
  item["workerState"] = worker_state;
}

// `latest` is null when the definition has no live execution. Both branches must set the same
// keys, so a key added to put_execution_fields needs a counterpart in the else branch.
BackgroundTaskItem definition_item(const KestrixJobDefinitionRecord& definition,
                                   const KestrixJobExecutionRecord* latest, bool include_turns) {
  Json item = Json::object();
  const Json& payload = definition.payload;
  if (latest) {
    put_execution_fields(item, *latest, include_turns);
    put_worker_state(item, latest->status);
  } else {
    item["archivedAt"] = nullptr;
    item["attemptCount"] = 0;
    item["cancelReason"] = nullptr;
    item["completedAt"] = nullptr;
    item["createdAt"] = definition.created_at;
    item["deadLetteredAt"] = nullptr;
    item["executionId"] = nullptr;
    // With no execution to name the item, the source task's id is preferred and the definition's
    // own id is the last resort.
    item["id"] = definition.source_task_id.value_or(definition.id);
    item["sessionId"] = nullptr;
    item["turns"] = Json::array();
    item["updatedAt"] = definition.updated_at;
    item["workerLastHeartbeatAt"] = nullptr;
    item["workerMode"] = "main-process";
    // "idle" is in neither status mapping and takes their fallbacks, phase "thinking" and status
    // "running"; `workerState` is what tells such an item from a working one.
    put_worker_state(item, definition.enabled ? "idle" : "cancelled");
  }
  item["contextId"] = optional_json(definition.owner_context_id);
  item["definitionId"] = definition.id;
  // The payload's `lastError` also shows when there is a latest execution but that one carries no
  // error.
  item["error"] = latest && latest->last_error ? Json(*latest->last_error) : text_or_null(member_of(payload, "lastError"));
  item["kind"] = display_kind(definition.kind);
  // The output of the latest execution wins over the prompt. With the payload
  // `{"stepPrompt":5,"prompt":"x"}` the result is null, not "x".
  item["latestText"] = latest && latest->output_summary
                           ? Json(*latest->output_summary)
                           : text_or_null(first_present(payload, "stepPrompt", "prompt"));
  item["rollbackState"] = "not_required";
  item["sourceTaskId"] = optional_json(definition.source_task_id);
  const Json* summary = first_present(payload, "objective", "prompt");
  // Falls back to an empty text, where `latestText` falls back to null.
  item["summary"] = summary && summary->is_string() ? *summary : Json("");
  item["title"] = definition.title;
  return item;
}

// What only the definition knew, such as its context and title, is lost, so these keys are null or
// filled from the execution's input snapshot and output. `definitionId` still names the vanished
// definition.
BackgroundTaskItem orphan_item(const KestrixJobExecutionRecord& execution, bool include_turns) {
  Json item = Json::object();
  put_execution_fields(item, execution, include_turns);
  put_worker_state(item, execution.status);
  item["contextId"] = nullptr;
  item["definitionId"] = execution.definition_id;
  item["error"] = optional_json(execution.last_error);
  item["kind"] = "headless-runtime";
  item["latestText"] = optional_json(execution.output_summary);
  item["rollbackState"] = "not_required";
  item["sourceTaskId"] = text_or_null(member_of(execution.input_snapshot, "sourceTaskId"));
  item["summary"] = text_or_null(member_of(execution.input_snapshot, "prompt"));
  item["title"] = execution.output_summary.value_or("Orphaned execution");
  return item;
}

// A time that cannot be formatted becomes null.
Json rfc3339_or_null(std::int64_t ms) { return optional_json(format_timestamp_rfc3339_from_ms(ms)); }

// The views must point to string literals, as they do below; a view of a local string would dangle
// once the struct is returned.
struct RuntimeTaskDisplay {
  std::string_view status;
  std::string_view phase;
  std::string_view worker_state;
};

// Unlike the execution mappings, "pending" shows as running but queued, and "completed" gets the
// worker state "succeeded". Any other status, "running" included, takes the last line.
RuntimeTaskDisplay runtime_task_display(std::string_view status) {
  if (status == "pending") return {"running", "queued", "queued"};
  if (status == "completed") return {"completed", "completed", "succeeded"};
  if (status == "failed") return {"failed", "failed", "failed"};
  if (status == "cancelled") return {"cancelled", "cancelled", "cancelled"};
  return {"running", "updating", "running"};
}

// Byte order of the "updatedAt" texts, greatest first; an item without a text sorts last.
bool newer_item(const BackgroundTaskItem& a, const BackgroundTaskItem& b) {
  const Json* a_updated = member_of(a, "updatedAt");
  const Json* b_updated = member_of(b, "updatedAt");
  // This test has to come first. Two items without a text then compare false both ways and count
  // as equal; with the tests swapped each would sort before the other, which breaks the strict
  // ordering std::stable_sort requires.
  if (!a_updated || !a_updated->is_string()) return false;
  if (!b_updated || !b_updated->is_string()) return true;
  return a_updated->get_ref<const std::string&>() > b_updated->get_ref<const std::string&>();
}

}  // namespace
}  // namespace background_items

Json to_json(const BackgroundTaskTurn& turn) {
  return Json{{"at", turn.at}, {"id", turn.id}, {"source", turn.source}, {"text", turn.text}};
}

// Separates waiting from working, which the status mapping below does not: "queued" is the phase
// "queued" but the status "running". A new final status has to be added to both functions, or it
// shows as still in progress.
std::string_view background_phase_from_status(std::string_view status) {
  if (status == "queued" || status == "leased") return "queued";
  if (status == "failed" || status == "dead_lettered") return "failed";
  if (status == "succeeded" || status == "completed") return "completed";
  if (status == "cancelled") return "cancelled";
  return "thinking";
}

namespace job_runtime {

std::string_view background_status_from_execution_status(std::string_view status) {
  if (status == "succeeded" || status == "completed") return "completed";
  if (status == "failed" || status == "dead_lettered") return "failed";
  if (status == "cancelled") return "cancelled";
  return "running";
}

}  // namespace job_runtime

// Projects one task whatever its type; leaving out "media-followup" tasks is done by the list
// builder below.
BackgroundTaskItem runtime_task_background_projection(const runtime_records::RuntimeTask& task, bool include_turns) {
  using namespace background_items;
  const Json* metadata_title = member_of(task.metadata, "title");
  const bool has_title = metadata_title && metadata_title->is_string();
  const Json* latest_text = member_of(task.metadata, "latestText");

  Json item = Json::object();
  item["archivedAt"] = nullptr;
  item["attemptCount"] = 0;
  item["cancelReason"] = nullptr;
  item["completedAt"] = task.completed_at ? rfc3339_or_null(*task.completed_at) : Json(nullptr);
  item["contextId"] = nullptr;
  // `createdAt` and `updatedAt` are epoch milliseconds as decimal text, while `completedAt` and
  // the heartbeat are RFC 3339 texts.
  item["createdAt"] = std::to_string(task.created_at);
  item["deadLetteredAt"] = nullptr;
  item["definitionId"] = nullptr;
  item["error"] = optional_json(task.last_error);
  item["executionId"] = task.id;
  item["id"] = task.id;
  item["kind"] = "headless-runtime";
  // A text in the metadata wins even when it is empty; next comes the summary of the last
  // checkpoint, and null when there is none.
  if (latest_text && latest_text->is_string()) {
    item["latestText"] = *latest_text;
  } else {
    item["latestText"] = task.checkpoints.empty() ? Json(nullptr) : Json(task.checkpoints.back().summary);
  }
  const RuntimeTaskDisplay display = runtime_task_display(task.status);
  item["phase"] = display.phase;
  item["rollbackState"] = "not_required";
  item["sessionId"] = optional_json(task.owner_session_id);
  item["sourceTaskId"] = task.id;
  item["status"] = display.status;
  if (task.goal) {
    item["summary"] = *task.goal;
  } else {
    item["summary"] = has_title ? *metadata_title : Json("后台任务");
  }
  item["title"] = has_title ? *metadata_title : Json("图片结果回传任务");
  Json turns = Json::array();
  if (include_turns) {
    // With 15 checkpoints the loop takes the last 12, newest first (indexes 14 down to 3). With 5
    // it takes all 5; without the minimum the end iterator would run past the start of the list.
    const std::size_t taken = std::min(task.checkpoints.size(), kMaxRuntimeTaskTurns);
    for (auto it = task.checkpoints.rbegin(); it != task.checkpoints.rbegin() + static_cast<std::ptrdiff_t>(taken);
         ++it) {
      // `at` is always a text: if the time cannot be formatted, the milliseconds are given as
      // digits.
      BackgroundTaskTurn turn{format_timestamp_rfc3339_from_ms(it->created_at).value_or(std::to_string(it->created_at)),
                              it->id, "system", it->summary};
      turns.push_back(to_json(turn));
    }
  }
  item["turns"] = std::move(turns);
  item["updatedAt"] = std::to_string(task.updated_at);
  // The task record has no heartbeat of its own, so its last update stands in for one.
  item["workerLastHeartbeatAt"] = rfc3339_or_null(task.updated_at);
  item["workerMode"] = "main-process";
  item["workerState"] = display.worker_state;
  return item;
}

// The map and the set below hold views and pointers into `store`, so the store must not change
// while this runs.
std::vector<BackgroundTaskItem> derived_background_tasks_internal(const store::AppStore& store, bool include_turns) {
  using namespace background_items;
  // Latest live execution of each definition id: the greatest `updatedAt` text; on a
  // tie the one stored first stays. Archived executions never count.
  std::unordered_map<std::string_view, const KestrixJobExecutionRecord*> latest_by_definition;
  for (const auto& execution : store.kestrix_job_executions) {
    if (execution.archived_at) continue;
    // try_emplace leaves an occupied slot as it is, so `inserted` tells a first sighting from one
    // that has to be compared.
    auto [slot, inserted] = latest_by_definition.try_emplace(execution.definition_id, &execution);
    if (!inserted && execution.updated_at > slot->second->updated_at) slot->second = &execution;
  }
  auto latest_of = [&](const std::string& definition_id) -> const KestrixJobExecutionRecord* {
    const auto found = latest_by_definition.find(definition_id);
    return found == latest_by_definition.end() ? nullptr : found->second;
  };

  std::vector<BackgroundTaskItem> items;
  // Orphans are not counted; the vector simply grows if there are any.
  items.reserve(store.kestrix_job_definitions.size() + store.runtime_tasks.size());
  std::unordered_set<std::string_view> definition_ids;
  for (const auto& definition : store.kestrix_job_definitions) {
    // The set must be complete before the next loop, or an execution of a definition not yet seen
    // would be listed as an orphan.
    definition_ids.insert(definition.id);
    items.push_back(definition_item(definition, latest_of(definition.id), include_turns));
  }

  // A vanished definition shows once, through its latest live execution.
  for (const auto& execution : store.kestrix_job_executions) {
    // The archived test must stay first: every live execution has put its definition into the map,
    // so latest_of cannot return null after it, but for an archived one it could.
    if (execution.archived_at || latest_of(execution.definition_id)->id != execution.id) continue;
    if (definition_ids.contains(execution.definition_id)) continue;
    items.push_back(orphan_item(execution, include_turns));
  }

  for (const auto& task : store.runtime_tasks) {
    if (task.task_type == "media-followup") continue;
    items.push_back(runtime_task_background_projection(task, include_turns));
  }

  // The stable sort keeps items with equal `updatedAt` in the order they were added: definitions,
  // orphans, runtime tasks.
  std::stable_sort(items.begin(), items.end(), newer_item);
  return items;
}

}  // namespace vantor::scheduler
