#include "scheduler/job_runtime.h"

#include <algorithm>
#include <array>
#include <functional>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "record_io/codec.h"
#include "scheduler/job_runtime/lookup.h"

namespace vantor::scheduler::job_runtime {

// The members of a stored definition payload a run is told, as they are.
struct DefinitionPayloadMembers {
  std::optional<Json> prompt;
  std::optional<Json> objective;
  std::optional<Json> step_prompt;
};
VANTOR_DECLARE_RECORD_IO(DefinitionPayloadMembers);

}  // namespace vantor::scheduler::job_runtime

namespace vantor {

VANTOR_RECORD(scheduler::job_runtime::DefinitionPayloadMembers, "DefinitionPayloadMembers",
    optional("prompt", &R::prompt), optional("objective", &R::objective),
    optional("stepPrompt", &R::step_prompt));

}  // namespace vantor

namespace vantor::scheduler::job_runtime {

VANTOR_DEFINE_RECORD_IO(DefinitionPayloadMembers)

namespace {

struct LiveRuns {
  std::mutex mutex;
  std::vector<std::string> ids;  // a handful at most: one per run going on
};

LiveRuns& live_runs() {
  static LiveRuns runs;
  return runs;
}

bool transition_allowed(std::string_view from, std::string_view to) {
  struct Edge {
    std::string_view from, to;
  };
  static constexpr std::array<Edge, 11> kAllowed{{{"queued", "leased"},
                                                  {"queued", "cancelled"},
                                                  {"leased", "running"},
                                                  {"leased", "cancelled"},
                                                  {"running", "succeeded"},
                                                  {"running", "failed"},
                                                  {"running", "cancelled"},
                                                  {"failed", "retrying"},
                                                  {"retrying", "queued"},
                                                  {"retrying", "cancelled"},
                                                  {"cancelled", "queued"}}};
  return std::ranges::any_of(kAllowed, [&](const Edge& edge) { return edge.from == from && edge.to == to; });
}

std::string text_or_empty(const std::optional<Json>& value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

constexpr const char* kAutomationPreamble =
    "你正在执行一个已经创建好的自动化任务，不是在创建新的定时任务。\n"
    "不要调用或请求 kestrix.task 创建/修改/确认任务；也不要解释定时任务工具是否可用。\n"
    "请直接完成本次任务，并把结果作为本次自动化执行的输出。\n"
    "\n"
    "任务指令：\n";

}  // namespace

namespace detail {

bool is_active_status(std::string_view status) {
  return status == "queued" || status == "leased" || status == "running" || status == "retrying";
}

KestrixJobExecutionRecord* find_execution(std::vector<KestrixJobExecutionRecord>& executions, std::string_view id) {
  const auto found = std::ranges::find(executions, id, &KestrixJobExecutionRecord::id);
  return found == executions.end() ? nullptr : &*found;
}

KestrixJobDefinitionRecord* find_definition(store::AppStore& store, std::string_view id) {
  auto& definitions = store.kestrix_job_definitions;
  const auto found = std::ranges::find(definitions, id, &KestrixJobDefinitionRecord::id);
  return found == definitions.end() ? nullptr : &*found;
}

const KestrixJobDefinitionRecord* find_definition(const store::AppStore& store, std::string_view id) {
  return find_definition(const_cast<store::AppStore&>(store), id);
}

runtime_records::KestrixScheduledTaskRecord* scheduled_source_task(store::AppStore& store,
                                                                  const std::optional<std::string>& source_kind,
                                                                  const std::optional<std::string>& task_id) {
  if (source_kind != "scheduled" || !task_id) return nullptr;
  auto& tasks = store.kestrix_state.scheduled_tasks;
  const auto found = std::ranges::find(tasks, *task_id, &runtime_records::KestrixScheduledTaskRecord::id);
  return found == tasks.end() ? nullptr : &*found;
}

runtime_records::KestrixLongCycleTaskRecord* long_cycle_source_task(store::AppStore& store,
                                                                   const std::optional<std::string>& source_kind,
                                                                   const std::optional<std::string>& task_id) {
  if (source_kind != "long_cycle" || !task_id) return nullptr;
  auto& tasks = store.kestrix_state.long_cycle_tasks;
  const auto found = std::ranges::find(tasks, *task_id, &runtime_records::KestrixLongCycleTaskRecord::id);
  return found == tasks.end() ? nullptr : &*found;
}

PreparedJobExecution prepare_from_definition(const KestrixJobDefinitionRecord& definition, std::string execution_id,
                                             std::string prompt) {
  PreparedJobExecution prepared;
  prepared.execution_id = std::move(execution_id);
  prepared.definition_id = definition.id;
  prepared.kind = definition.kind;
  prepared.title = definition.title;
  prepared.prompt = std::move(prompt);
  prepared.run_label = definition.source_kind == "scheduled"    ? "scheduled-task"
                       : definition.source_kind == "long_cycle" ? "long-cycle-task"
                                                                : "scheduler-execution";
  prepared.source_kind = definition.source_kind;
  prepared.source_task_id = definition.source_task_id;
  return prepared;
}

void make_id_unique(KestrixJobExecutionRecord& execution, std::size_t list_size,
                    const std::function<bool(const std::string&)>& taken) {
  if (!taken(execution.id)) return;
  // The suffix alone can clash too (an earlier suffixed id, or a list that shrank), so
  // count on until the id is free.
  const std::string base = execution.id;
  for (std::size_t suffix = list_size + 1;; ++suffix) {
    std::string candidate = base + "-" + std::to_string(suffix);
    if (!taken(candidate)) {
      execution.id = std::move(candidate);
      return;
    }
  }
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::vector<std::string> live_run_ids() {
  auto& runs = live_runs();
  std::lock_guard lock(runs.mutex);
  return runs.ids;
}

bool contains_id(const std::vector<std::string>& ids, std::string_view id) {
  return std::ranges::find(ids, id) != ids.end();
}

}  // namespace detail

bool register_live_run(std::string_view execution_id) {
  auto& runs = live_runs();
  std::lock_guard lock(runs.mutex);
  if (detail::contains_id(runs.ids, execution_id)) return false;
  runs.ids.emplace_back(execution_id);
  return true;
}

void unregister_live_run(std::string_view execution_id) {
  auto& runs = live_runs();
  std::lock_guard lock(runs.mutex);
  std::erase(runs.ids, execution_id);
}

bool is_live_run(std::string_view execution_id) {
  auto& runs = live_runs();
  std::lock_guard lock(runs.mutex);
  return detail::contains_id(runs.ids, execution_id);
}

Result<void> transition_execution_status(KestrixJobExecutionRecord& execution, std::string_view target,
                                         const std::string& now) {
  if (execution.status != target && !transition_allowed(execution.status, target)) {
    return fail("invalid execution transition: " + execution.status + " -> " + std::string(target));
  }
  execution.status = std::string(target);
  execution.updated_at = now;
  if (target == "succeeded" || target == "cancelled") execution.completed_at = now;
  return {};
}

KestrixJobExecutionRecord create_execution_record(const KestrixJobDefinitionRecord& definition,
                                                  const std::string& now, std::optional<std::string> due_at,
                                                  std::string_view trigger, Json input_snapshot) {
  KestrixJobExecutionRecord execution;
  const std::string scheduled_for = due_at ? std::move(*due_at) : definition.next_due_at.value_or(now);
  execution.id = make_id("jobexec");
  execution.definition_id = definition.id;
  execution.run_id = make_id("run");
  execution.status = "queued";
  execution.worker_mode = kWorkerMode;
  execution.scheduled_for_at = scheduled_for;
  execution.idempotency_key = definition.id + ":" + scheduled_for;
  execution.trigger = std::string(trigger);
  execution.heartbeat_timeout_ms = kHeartbeatTimeoutMs;
  execution.input_snapshot = std::move(input_snapshot);
  execution.retry_bucket = "initial";
  execution.created_at = now;
  execution.updated_at = now;
  append_execution_turn(execution, now, "Execution queued");
  return execution;
}

void make_execution_id_unique(KestrixJobExecutionRecord& execution,
                              const std::vector<KestrixJobExecutionRecord>& executions) {
  detail::make_id_unique(execution, executions.size(), [&](const std::string& id) {
    return std::ranges::find(executions, id, &KestrixJobExecutionRecord::id) != executions.end();
  });
}

void append_execution_turn(KestrixJobExecutionRecord& execution, const std::string& at, std::string_view source,
                           std::string_view text) {
  execution.checkpoints.push_back(
      Json{{"at", at}, {"id", make_id("bg-turn")}, {"source", std::string(source)}, {"text", std::string(text)}});
}

void append_execution_turn(KestrixJobExecutionRecord& execution, const std::string& at, std::string_view text) {
  append_execution_turn(execution, at, "system", text);
}

bool active_execution_exists(const std::vector<KestrixJobExecutionRecord>& executions,
                             std::string_view definition_id) {
  const std::vector<std::string> live = detail::live_run_ids();
  for (const auto& execution : executions) {
    if (execution.definition_id != definition_id) continue;
    if (detail::is_active_status(execution.status)) return true;
    if (!live.empty() && detail::contains_id(live, execution.id)) return true;
  }
  return false;
}

DefinitionPayloadTexts definition_payload_texts(const Json& payload) {
  DefinitionPayloadTexts texts;
  // Only an object names members; an array would otherwise be read as their values.
  if (!payload.is_object()) return texts;
  auto members = record_io::from_value<DefinitionPayloadMembers>(payload);
  if (!members) return texts;
  texts.prompt = text_or_empty(members->prompt);
  texts.objective = text_or_empty(members->objective);
  texts.step_prompt = text_or_empty(members->step_prompt);
  texts.has_prompt = members->prompt.has_value();
  return texts;
}

std::string definition_prompt(const KestrixJobDefinitionRecord& definition) {
  const DefinitionPayloadTexts texts = definition_payload_texts(definition.payload);
  if (definition.source_kind == "long_cycle") {
    return "目标：" + texts.objective + "\n\n当前轮执行指令：" + texts.step_prompt;
  }
  if (definition.source_kind == "scheduled") return kAutomationPreamble + texts.prompt;
  return texts.has_prompt ? texts.prompt : texts.objective;
}

}  // namespace vantor::scheduler::job_runtime
