#include "memory/maintenance_run.h"

#include <algorithm>
#include <iostream>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "helpers/prompt_library.h"
#include "memory/index.h"
#include "memory/maintenance.h"
#include "memory/maintenance_actions.h"
#include "memory/records.h"
#include "memory/store_files.h"
#include "persistence/store_access.h"
#include "persistence/store_io.h"
#include "persistence/store_save.h"
#include "provider_runtime/chat_model_tasks.h"
#include "provider_runtime/config_runtime.h"
#include "record_io/codec.h"
#include "state/app_state.h"
#include "workspace/markdown.h"

namespace vantor::memory::maintenance {

namespace {

constexpr std::string_view kSkippedSummary = "Memory maintenance skipped; no pending memory changes.";
constexpr std::string_view kCompletedSummary = "Memory maintenance completed.";
constexpr std::string_view kNoParseSummary = "memory-maintenance:no-parse";

// Records in their declared key order, two-space indentation.
template <class T>
std::string pretty_list(const std::vector<T>& items) {
  return record_io::to_text(items, 2);
}

// The answer used when the model's text holds no JSON: a summary saying so and one
// action that changes nothing.
Json no_parse_answer() {
  return Json{{"summary", kNoParseSummary},
              {"actions", Json::array({Json{{"type", "noop"}, {"reason", "parse-failed"}}})}};
}

// The keys every status a pass writes shares; nothing is carried over from before.
Json pass_status(std::string_view reason, Json summary, std::int64_t delay_ms) {
  return Json{{"started", true},
              {"running", false},
              {"lockState", "owner"},
              {"blockedBy", nullptr},
              {"pendingMutations", 0},
              {"lastRunAt", now_ms()},
              {"lastScanAt", now_ms()},
              {"lastReason", std::string(reason)},
              {"lastSummary", std::move(summary)},
              {"lastError", nullptr},
              {"nextScheduledAt", now_ms() + delay_ms}};
}

std::int64_t finished_delay_ms(std::string_view reason) {
  if (reason == "query-after") return kQueryAfterMaintenanceDelayMs;
  if (reason == "periodic") return kPeriodicMaintenanceDelayMs;
  return kOtherMaintenanceDelayMs;
}

void record_status(AppState& state, const Json& status) {
  (void)persistence::with_store_mut(state,
                                    [&](vantor::store::AppStore& store) { apply_memory_maintenance_status_to_store(store, status); });
  (void)write_memory_maintenance_status_for_workspace(state, status);
}

// The memory folder's lock, so the status and files written after a pass do not
// interleave with an add's; none without a memory folder.
std::optional<std::unique_lock<std::recursive_mutex>> lock_memory_folder(const AppState& state) {
  auto root = store::memory_root(state);
  if (!root) return std::nullopt;
  return store::lock_memory_workspace(*root);
}

// What a pass reads from the store in one go. The prompt snapshot copies every memory
// and the whole history only for a pass that can reach a model: without a configured
// chat model the pass ends before its prompt is sent, so it needs to know only whether
// there is anything to show.
struct PassInputs {
  Json settings;
  std::optional<MemoryMaintenancePromptSnapshot> snapshot;
  bool nothing_to_show = false;
};

bool nothing_to_show(const vantor::store::AppStore& store) {
  return store.memory_history.empty() && std::ranges::none_of(store.memories, [](const vantor::store::UserMemoryRecord& memory) {
           return store::is_active_memory(memory) || memory.status == std::optional<std::string>("archived");
         });
}

Result<Json> run_pass(AppState& state, std::string_view reason) {
  auto inputs = persistence::with_store(state, [](const vantor::store::AppStore& store) {
    PassInputs read{store.settings, std::nullopt, false};
    if (provider_runtime::resolve_chat_config(read.settings)) {
      read.snapshot = memory_maintenance_prompt_snapshot(store);
      read.nothing_to_show = read.snapshot->active_memories.empty() && read.snapshot->archived_memories.empty() &&
                             read.snapshot->history.empty();
    } else {
      read.nothing_to_show = nothing_to_show(store);
    }
    return read;
  });
  if (!inputs) return fail(inputs.error());
  auto from_settings = memory_maintenance_status_from_settings(inputs->settings);
  auto from_file = memory_maintenance_status_from_workspace(state);
  if (!from_file) return fail(from_file.error());
  const Json* status_source = *from_file ? &**from_file : from_settings ? &*from_settings : nullptr;
  const std::int64_t pending = status_source ? memory_maintenance_pending_count(*status_source).value_or(0) : 0;

  if (reason == "periodic" && pending <= 0 && inputs->nothing_to_show) {
    Json status = pass_status(reason, kSkippedSummary, kSkippedMaintenanceDelayMs);
    auto workspace_lock = lock_memory_folder(state);
    record_status(state, status);
    return Json{{"success", true}, {"skipped", true}, {"reason", "no-pending-memory-changes"}, {"status", status}};
  }

  // No chat model: the call would fail before sending anything.
  if (!inputs->snapshot) return fail(std::string(provider_runtime::kNoChatModelConfigured));
  auto answer_text = provider_runtime::run_model_structured_task_with_settings(
      inputs->settings, {}, kMaintenanceSystemText,
      maintenance_prompt_user_text(*inputs->snapshot, reason, pending), true);
  if (!answer_text) return fail(answer_text.error());
  Json answer = workspace::parse_json_value_from_text(*answer_text).value_or(no_parse_answer());

  std::vector<Json> actions;
  if (answer.is_object()) {
    if (auto found = answer.find("actions"); found != answer.end() && found->is_array()) {
      actions.assign(found->begin(), found->end());
    }
  }
  MaintenanceActionCounters counters;
  auto applied = persistence::with_store_mut(state, [&](vantor::store::AppStore& store) {
    return apply_maintenance_actions(store, std::move(actions), reason, counters);
  });
  if (!applied) return fail(applied.error());

  Json summary = std::string(kCompletedSummary);
  if (answer.is_object()) {
    if (auto found = answer.find("summary"); found != answer.end() && found->is_string()) summary = *found;
  }
  Json status = pass_status(reason, std::move(summary), finished_delay_ms(reason));
  status["raw"] = std::move(answer);
  status["applied"] = counters.applied;
  status["archived"] = counters.archived;
  status["deleted"] = counters.deleted;

  // The files and the index follow the store; each write stands on its own, so one
  // failing leaves the others to happen.
  auto workspace_lock = lock_memory_folder(state);
  record_status(state, status);
  // The list files are replaced whole, which drops their journals: the adds those held
  // are put in the store file first (the adds answered from their journal lines alone).
  if (auto saved = persistence::persist_store_now(state); !saved) {
    std::cerr << "[Vantor persist] memory maintenance save failed: " << saved.error() << '\n';
  }
  (void)store::persist_memory_workspace_state(state, *applied);
  (void)index::sync_memory_index_from_store(state);
  return status;
}

// Moves the scheduler's due time to at least now plus the back-off.
void back_off_periodic_maintenance(AppState& state) {
  (void)persistence::with_store_mut(state, [](vantor::store::AppStore& store) {
    const std::int64_t backed_off = now_ms() + kFailedPeriodicMaintenanceBackoffMs;
    auto& due = store.kestrix_state.next_maintenance_at;
    if (due && parse_timestamp(*due) >= backed_off) return;
    due = std::to_string(backed_off);
  });
}

}  // namespace

std::string maintenance_prompt_user_text(const MemoryMaintenancePromptSnapshot& snapshot, std::string_view reason,
                                         std::int64_t pending_count) {
  std::string tmpl =
      helpers::load_vantor_prompt(kMaintenanceTemplatePath).value_or(std::string(kMaintenanceFallbackTemplate));
  return helpers::render_vantor_prompt(
      tmpl, {{"trigger_reason", std::string(reason)},
             {"current_date", now_iso()},
             {"pending_mutation_count", std::to_string(pending_count)},
             {"active_memory_count", std::to_string(snapshot.active_memories.size())},
             {"archived_memory_count", std::to_string(snapshot.archived_memories.size())},
             {"history_count", std::to_string(snapshot.history.size())},
             {"recent_conversations_count", std::to_string(snapshot.recent_conversations.size())},
             {"active_memories_json", pretty_list(snapshot.active_memories)},
             {"archived_memories_json", pretty_list(snapshot.archived_memories)},
             {"history_json", pretty_list(snapshot.history)},
             {"recent_conversations_json", pretty_list(snapshot.recent_conversations)}});
}

Result<Json> run_memory_maintenance_with_reason(AppState& state, std::string_view reason) {
  persistence::await_memory_lists(state.store_path);
  auto result = run_pass(state, reason);
  if (!result && reason == "periodic") back_off_periodic_maintenance(state);
  return result;
}

}  // namespace vantor::memory::maintenance
