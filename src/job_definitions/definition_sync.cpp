#include "job_definitions/definition_sync.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "job_definitions/definition_value.h"
#include "job_definitions/task_policy.h"

namespace vantor::job_definitions {

// File-local helpers under a name of their own: the scheduler's sources are compiled
// together in unity batches.
namespace definition_sync {
namespace {

using runtime_records::KestrixJobDefinitionRecord;

constexpr const char* kTaskContractVersion = "task-contract/v1";
constexpr const char* kOwnerScope = "manual:kestrix";

template <class T>
Json optional_value(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The definitions a sync starts from, found by source kind and task id (the first match
// counts, as in stored order). Each is handed out once by moving it; a second task with
// the same id (which should not happen) gets a copy kept for it.
class EarlierDefinitions {
 public:
  explicit EarlierDefinitions(std::vector<KestrixJobDefinitionRecord>& snapshot) : snapshot_(snapshot) {
    for (std::size_t i = 0; i < snapshot_.size(); ++i) {
      const auto& definition = snapshot_[i];
      if (definition.source_kind && definition.source_task_id) {
        index_.try_emplace(key(*definition.source_kind, *definition.source_task_id), Entry{i, 0});
      }
    }
  }

  // Counts one more task that will ask for this key.
  void expect(std::string_view source_kind, const std::string& task_id) {
    if (auto found = index_.find(key(source_kind, task_id)); found != index_.end()) ++found->second.expected;
  }

  std::optional<KestrixJobDefinitionRecord> take(std::string_view source_kind, const std::string& task_id) {
    auto found = index_.find(key(source_kind, task_id));
    if (found == index_.end()) return std::nullopt;
    Entry& entry = found->second;
    if (--entry.expected == 0) return std::move(snapshot_[entry.index]);
    return snapshot_[entry.index];
  }

 private:
  struct Entry {
    std::size_t index;
    std::size_t expected;
  };
  static std::string key(std::string_view source_kind, std::string_view task_id) {
    std::string joined(source_kind);
    joined.push_back('\0');
    joined.append(task_id);
    return joined;
  }

  std::vector<KestrixJobDefinitionRecord>& snapshot_;
  std::unordered_map<std::string, Entry> index_;
};

void set_if_missing(Json& payload, const char* key, const char* value) { set_member_if_missing(payload, key, value); }

// The keys a scheduled task's definition payload always takes from the task, written
// into `payload` (over any earlier values).
void write_scheduled_values(Json& payload, const runtime_records::KestrixScheduledTaskRecord& task) {
  set_text_member(payload, "prompt", task.prompt);
  set_member(payload, "intervalMinutes", optional_value(task.interval_minutes));
  set_optional_text_member(payload, "time", task.time);
  set_member(payload, "weekdays", optional_value(task.weekdays));
  set_optional_text_member(payload, "runAt", task.run_at);
  set_optional_text_member(payload, "lastRunAt", task.last_run_at);
  set_optional_text_member(payload, "lastResult", task.last_result);
  set_optional_text_member(payload, "lastError", task.last_error);
}

void write_long_cycle_values(Json& payload, const runtime_records::KestrixLongCycleTaskRecord& task) {
  set_text_member(payload, "objective", task.objective);
  set_text_member(payload, "stepPrompt", task.step_prompt);
  set_member(payload, "intervalMinutes", task.interval_minutes);
  set_member(payload, "totalRounds", task.total_rounds);
  set_text_member(payload, "status", task.status);
  set_member(payload, "completedRounds", task.completed_rounds);
  set_optional_text_member(payload, "lastRunAt", task.last_run_at);
  set_optional_text_member(payload, "lastResult", task.last_result);
  set_optional_text_member(payload, "lastError", task.last_error);
}

// The part of those values a new definition's fingerprint is taken over; only a
// definition without a fingerprint needs it.
Json scheduled_identity(const runtime_records::KestrixScheduledTaskRecord& task) {
  return Json{{"prompt", task.prompt},
              {"intervalMinutes", optional_value(task.interval_minutes)},
              {"time", optional_value(task.time)},
              {"weekdays", optional_value(task.weekdays)},
              {"runAt", optional_value(task.run_at)}};
}

Json long_cycle_identity(const runtime_records::KestrixLongCycleTaskRecord& task) {
  return Json{{"objective", task.objective},
              {"stepPrompt", task.step_prompt},
              {"intervalMinutes", task.interval_minutes},
              {"totalRounds", task.total_rounds}};
}

// The fields a task decides at every sync, on top of its earlier definition (or a new
// one with the panel's defaults).
struct TaskProjection {
  std::string_view source_kind;
  std::string_view id_prefix;  // the definition id is this and the task id
  std::string_view progression_kind;
  const char* default_action_type;
};

constexpr TaskProjection kScheduledProjection{"scheduled", "jobdef-scheduled-", "single_run", "kestrix_prompt"};
constexpr TaskProjection kLongCycleProjection{"long_cycle", "jobdef-long-cycle-", "multi_round", "long_cycle"};

// A scheduled task is triggered by its mode; a long-cycle task always by its interval.
std::string_view trigger_kind_of(const runtime_records::KestrixScheduledTaskRecord& task) { return task.mode; }
std::string_view trigger_kind_of(const runtime_records::KestrixLongCycleTaskRecord&) { return "interval"; }
void write_values(Json& payload, const runtime_records::KestrixScheduledTaskRecord& task) {
  write_scheduled_values(payload, task);
}
void write_values(Json& payload, const runtime_records::KestrixLongCycleTaskRecord& task) {
  write_long_cycle_values(payload, task);
}
Json identity_of(const runtime_records::KestrixScheduledTaskRecord& task) { return scheduled_identity(task); }
Json identity_of(const runtime_records::KestrixLongCycleTaskRecord& task) { return long_cycle_identity(task); }

// Makes `definition` the task's: the task's earlier definition when `earlier` is set,
// changed where it lies, else a new record.
template <class Task>
void project_into(const TaskProjection& kind, const Task& task, KestrixJobDefinitionRecord& definition,
                  bool earlier) {
  const std::string_view trigger_kind = trigger_kind_of(task);
  if (!earlier) {
    definition.id = std::string(kind.id_prefix) + task.id;
    definition.requires_confirmation = false;
  }
  // An earlier payload that is not an object is replaced by an empty one.
  if (!earlier || !definition.payload.is_object()) definition.payload = Json::object();
  Json& payload = definition.payload;
  if (!definition.definition_fingerprint) {
    definition.definition_fingerprint = job_definitions::task_policy::fingerprint_for_definition_payload(
        kind.source_kind, task.name, kOwnerScope, trigger_kind, identity_of(task));
  }
  write_values(payload, task);
  set_if_missing(payload, "actionType", kind.default_action_type);
  set_if_missing(payload, "taskContractVersion", kTaskContractVersion);
  set_if_missing(payload, "policyDecision", "allow");

  definition.source_kind = std::string(kind.source_kind);
  definition.kind = std::string(kind.source_kind);
  definition.source_task_id = task.id;
  definition.title = task.name;
  definition.enabled = task.enabled;
  definition.owner_context_id.reset();
  definition.runtime_mode = "kestrix";
  definition.trigger_kind = std::string(trigger_kind);
  definition.progression_kind = std::string(kind.progression_kind);
  definition.next_due_at = task.next_run_at;
  if (!definition.task_contract_version) definition.task_contract_version = kTaskContractVersion;
  if (!definition.policy_signature) definition.policy_signature = "legacy-ui-direct";
  if (!definition.owner_scope) definition.owner_scope = kOwnerScope;
  if (!definition.created_by) definition.created_by = "kestrix-panel";
  if (!definition.creator_mode) definition.creator_mode = "ui-manual";
  if (!definition.timezone) definition.timezone = "local";
  if (!definition.missed_run_policy) definition.missed_run_policy = "single";
  definition.created_at = task.created_at;
  definition.updated_at = task.updated_at;
}

template <class Task>
KestrixJobDefinitionRecord project(const TaskProjection& kind, const Task& task,
                                   std::optional<KestrixJobDefinitionRecord> earlier) {
  KestrixJobDefinitionRecord definition;
  const bool from_earlier = earlier.has_value();
  if (from_earlier) definition = std::move(*earlier);
  project_into(kind, task, definition, from_earlier);
  return definition;
}

// Where a task's definition comes in the order a whole sync builds before it sorts:
// the definitions without a source task first, then the scheduled tasks' and the
// long-cycle tasks' in task order. The sort is stable, so among equal `updatedAt` texts
// this decides. Absent for a definition whose task is not in the state.
std::optional<std::size_t> build_rank(const runtime_records::KestrixStateRecord& state,
                                      const KestrixJobDefinitionRecord& definition) {
  if (!definition.source_task_id) return 0;
  if (!definition.source_kind) return std::nullopt;
  const auto index_in = [&](const auto& tasks) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      if (tasks[i].id == *definition.source_task_id) return i;
    }
    return std::nullopt;
  };
  if (*definition.source_kind == "scheduled") {
    if (auto index = index_in(state.scheduled_tasks)) return 1 + *index;
  } else if (*definition.source_kind == "long_cycle") {
    if (auto index = index_in(state.long_cycle_tasks)) return 1 + state.scheduled_tasks.size() + *index;
  }
  return std::nullopt;
}

// The ids of one list mostly share their length and their opening ("task-12",
// "task-13"): their last bytes tell most of them apart before a full comparison.
bool same_id(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || (a.back() == b.back() && a == b));
}

// How many tasks of the list have this id, and where the first of them is.
struct TasksWithId {
  std::size_t count = 0;
  std::size_t first = 0;
};

// Counting from `first_task` when the first task with the id is known to be there.
template <class Task>
TasksWithId tasks_with_id(const std::vector<Task>& tasks, std::string_view id, std::optional<std::size_t> first_task) {
  TasksWithId found;
  std::size_t from = 0;
  if (first_task && *first_task < tasks.size() && same_id(tasks[*first_task].id, id)) from = *first_task;
  for (std::size_t i = from; i < tasks.size(); ++i) {
    if (!same_id(tasks[i].id, id)) continue;
    if (found.count++ == 0) found.first = i;
  }
  return found;
}

}  // namespace
}  // namespace definition_sync

void sync_kestrix_job_definitions(store::AppStore& store) {
  using namespace definition_sync;
  std::vector<KestrixJobDefinitionRecord> snapshot = std::move(store.kestrix_job_definitions);
  std::vector<KestrixJobDefinitionRecord> definitions;
  definitions.reserve(snapshot.size() + store.kestrix_state.scheduled_tasks.size() +
                      store.kestrix_state.long_cycle_tasks.size());
  for (auto& definition : snapshot) {
    if (!definition.source_task_id) definitions.push_back(std::move(definition));
  }
  EarlierDefinitions earlier(snapshot);
  for (const auto& task : store.kestrix_state.scheduled_tasks) earlier.expect("scheduled", task.id);
  for (const auto& task : store.kestrix_state.long_cycle_tasks) earlier.expect("long_cycle", task.id);

  for (const auto& task : store.kestrix_state.scheduled_tasks) {
    definitions.push_back(project(kScheduledProjection, task, earlier.take("scheduled", task.id)));
  }
  for (const auto& task : store.kestrix_state.long_cycle_tasks) {
    definitions.push_back(project(kLongCycleProjection, task, earlier.take("long_cycle", task.id)));
  }

  std::stable_sort(definitions.begin(), definitions.end(),
                   [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
  store.kestrix_job_definitions = std::move(definitions);
}

void sync_kestrix_job_definition_of_task(store::AppStore& store, std::string_view source_kind, std::string_view task_id,
                                         std::optional<std::size_t> first_task) {
  using namespace definition_sync;
  const auto& state = store.kestrix_state;
  const bool scheduled = source_kind == "scheduled";
  if (!scheduled && source_kind != "long_cycle") return sync_kestrix_job_definitions(store);
  // A task id used twice shares its earlier definition between the tasks: only the
  // whole sync sorts that out.
  const TasksWithId with_id =
      scheduled ? tasks_with_id(state.scheduled_tasks, task_id, first_task)
                : tasks_with_id(state.long_cycle_tasks, task_id, first_task);
  if (with_id.count > 1) return sync_kestrix_job_definitions(store);

  auto& definitions = store.kestrix_job_definitions;
  const auto of_task = [&](const KestrixJobDefinitionRecord& definition) {
    // The task id first: it is what tells the definitions of one kind apart.
    return definition.source_task_id && same_id(*definition.source_task_id, task_id) &&
           definition.source_kind == source_kind;
  };
  // The first definition of the task is the earlier one; any later ones a whole sync
  // would drop as well.
  auto first = std::ranges::find_if(definitions, of_task);
  if (first != definitions.end()) {
    definitions.erase(std::remove_if(first + 1, definitions.end(), of_task), definitions.end());
  }
  if (with_id.count == 0) {  // the task is gone, and so is its definition
    if (first != definitions.end()) definitions.erase(first);
    return;
  }

  // The earlier definition is brought up to date where it lies; a new one is made apart.
  const bool from_earlier = first != definitions.end();
  KestrixJobDefinitionRecord made;
  KestrixJobDefinitionRecord& synced = from_earlier ? *first : made;
  std::size_t rank = 0;
  if (scheduled) {
    project_into(kScheduledProjection, state.scheduled_tasks[with_id.first], synced, from_earlier);
    rank = 1 + with_id.first;
  } else {
    project_into(kLongCycleProjection, state.long_cycle_tasks[with_id.first], synced, from_earlier);
    rank = 1 + state.scheduled_tasks.size() + with_id.first;
  }
  // The list is in the order of the last sync: greatest `updatedAt` first, ties in
  // build order. The definition goes where that order puts it among the others; only
  // the definitions between its old place and its new one move.
  const auto comes_after = [&](const KestrixJobDefinitionRecord& other) {
    if (other.updated_at != synced.updated_at) return other.updated_at < synced.updated_at;
    const auto other_rank = build_rank(state, other);
    return other_rank && *other_rank > rank;
  };
  if (!from_earlier) {
    definitions.insert(std::ranges::find_if(definitions, comes_after), std::move(made));
    return;
  }
  const auto others_before = std::ranges::find_if(definitions.begin(), first, comes_after);
  if (others_before != first) {
    std::rotate(others_before, first, first + 1);
    return;
  }
  const auto place = std::ranges::find_if(first + 1, definitions.end(), comes_after);
  std::rotate(first, first + 1, place);
}

void clear_definition_cooldown(runtime_records::KestrixJobDefinitionRecord& definition) {
  if (definition.payload.is_object()) definition.payload.erase("cooldown");
}

}  // namespace vantor::job_definitions
