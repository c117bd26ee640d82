#include "commands/kestrix_task_control/update.h"

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/payload.h"
#include "commands/kestrix_task_control/caller_trust.h"
#include "events/runtime_events.h"
#include "kestrix/task_update.h"
#include "persistence/store_access.h"
#include "persistence/store_journal.h"
#include "record_io/request.h"
#include "scheduler/runner_pass.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace vantor::commands::kestrix_task_control {
namespace {

struct UpdatePayload {
  std::string job_definition_id;
  std::string reason;
  std::optional<record_io::JsonObject> patch;
  // The task's "updatedAt" as the sender last read it: an update made over a newer one
  // (another window's, the assistant's) is refused instead of silently undoing it.
  std::optional<std::string> base_version;
};

}  // namespace
}  // namespace vantor::commands::kestrix_task_control

namespace vantor {

VANTOR_RECORD(commands::kestrix_task_control::UpdatePayload, "KestrixTaskUpdatePayload",
    defaulted("jobDefinitionId", &R::job_definition_id), defaulted("reason", &R::reason),
    optional("patch", &R::patch), optional("baseVersion", &R::base_version));

}  // namespace vantor

namespace vantor::commands::kestrix_task_control {

Result<Json> handle_task_update(const state::AppHandle& app, AppState& state, const Json& payload,
                                ChannelCaller caller) {
  auto request = record_io::read_request<UpdatePayload>(payload);
  if (!request) return fail(std::move(request.error()));
  const std::optional<std::string> definition_id = normalize_optional_string(std::move(request->job_definition_id));
  if (!definition_id) return fail("jobDefinitionId is required");
  const std::optional<std::string> reason = normalize_optional_string(std::move(request->reason));
  if (!reason) return fail("reason is required");
  const Json patch = request->patch ? std::move(request->patch->value) : Json::object();
  const std::optional<std::string> base_version = normalize_optional_string(std::move(request->base_version));

  std::optional<workspace::loaders::KestrixTouchedTask> touched;
  // Answered once the task and its definition are in the store journal: a whole-store
  // save for every edit among thousands of tasks would hold each edit up.
  auto result = persistence::with_journalled_store_change(state, persistence::JournalledLists::kestrix_tasks,
                                                          [&](store::AppStore& store) {
    vantor::kestrix::task_control::task_update::SourceTaskIndex written;
    auto answer = vantor::kestrix::task_control::task_update::update_task_in_store(
        store, *definition_id, patch, *reason, creator_trust(caller), written, base_version);
    // The write this change is counted as: the status below compares only its task
    // when no other write came in between.
    if (answer) {
      touched = workspace::loaders::KestrixTouchedTask{.write = persistence::store_write_mark(state).writes,
                                   .long_cycle = written.long_cycle.has_value(),
                                   .index = written.long_cycle ? *written.long_cycle : *written.scheduled};
    }
    return answer;
  });
  if (!result) return fail(result.error());

  // The checkpoint's payload {jobDefinitionId, patch, reason} written as text at once.
  std::string checkpoint = "{\"jobDefinitionId\":";
  append_json_string(checkpoint, *definition_id);
  checkpoint += ",\"patch\":";
  append_json_text(checkpoint, patch);
  checkpoint += ",\"reason\":";
  append_json_string(checkpoint, *reason);
  checkpoint += '}';
  events::emit_runtime_task_checkpoint_text(app, *definition_id, "task.updated", "Task definition updated",
                                            checkpoint);
  scheduler::job_runtime::emit_scheduler_snapshot(app, state, touched);
  Json answer = Json::object();
  auto& members = answer.get_ref<Json::object_t&>();
  members.emplace_hint(members.end(), "result", std::move(*result));
  members.emplace_hint(members.end(), "success", true);
  return answer;
}

}  // namespace vantor::commands::kestrix_task_control
