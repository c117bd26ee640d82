#include "kestrix/manual_run.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "helpers/relative_paths.h"
#include "job_definitions/definition_sync.h"
#include "persistence/store_access.h"
#include "persistence/store_reads.h"
#include "scheduler/job_runtime.h"
#include "session_manager/chat_state.h"
#include "state/app_state.h"

namespace vantor::kestrix {

namespace manual_run_impl {

using runtime_records::KestrixJobDefinitionRecord;

constexpr std::string_view kSessionPrefix = "context-session:kestrix:";
constexpr std::string_view kContextPrefix = "kestrix-singleton:";

// A scheduled task's run is told its prompt as written; a long-cycle task's run its
// objective and the instruction of the current round.
std::string manual_run_message(KestrixTaskKind kind, const KestrixJobDefinitionRecord& definition) {
  const auto texts = scheduler::job_runtime::definition_payload_texts(definition.payload);
  if (kind == KestrixTaskKind::scheduled) return texts.prompt;
  return "目标：" + texts.objective + "\n\n当前轮执行指令：" + texts.step_prompt;
}

bool is_automation_message_of(const store::ChatMessageRecord& message, const std::string& session_id,
                              const std::string& execution_id) {
  if (message.session_id != session_id || message.role != "user") return false;
  if (!message.metadata || !message.metadata->is_object()) return false;
  auto marked = message.metadata->find("automationExecutionId");
  return marked != message.metadata->end() && marked->is_string() &&
         marked->get_ref<const std::string&>() == execution_id;
}

}  // namespace manual_run_impl

using namespace manual_run_impl;

std::string_view kestrix_manual_run_trigger(KestrixTaskKind kind) {
  return kind == KestrixTaskKind::scheduled ? "manual-scheduled-now" : "manual-long-cycle-now";
}

Result<std::string> resolve_task_definition_id_for_manual_run(const store::AppStore& store, std::string_view source_kind,
                                                              std::string_view id) {
  const auto& definitions = store.kestrix_job_definitions;
  auto by_id = std::ranges::find_if(definitions, [&](const KestrixJobDefinitionRecord& definition) {
    return definition.id == id && definition.source_kind == source_kind;
  });
  if (by_id != definitions.end()) return by_id->id;
  auto by_task = std::ranges::find_if(definitions, [&](const KestrixJobDefinitionRecord& definition) {
    return definition.source_kind == source_kind && definition.source_task_id == id;
  });
  if (by_task != definitions.end()) return by_task->id;
  return fail(kManualRunTaskNotFound);
}

Result<KestrixManualRunResult> enqueue_kestrix_manual_run_in_store(AppState& state, KestrixTaskKind kind,
                                                                   std::string_view task_id) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<KestrixManualRunResult> {
    job_definitions::sync_kestrix_job_definitions(store);
    auto definition_id = resolve_task_definition_id_for_manual_run(store, kestrix_task_source_kind(kind), task_id);
    if (!definition_id) return fail(definition_id.error());
    auto execution_id = scheduler::job_runtime::enqueue_manual_job_execution_for_definition(
        store, *definition_id, kestrix_manual_run_trigger(kind));
    if (!execution_id) return fail(execution_id.error());

    const auto& definitions = store.kestrix_job_definitions;
    auto definition = std::ranges::find_if(
        definitions, [&](const KestrixJobDefinitionRecord& candidate) { return candidate.id == *definition_id; });
    if (definition == definitions.end()) {
      return fail(kind == KestrixTaskKind::scheduled ? kScheduledDefinitionNotFound : kLongCycleDefinitionNotFound);
    }
    KestrixManualRunResult result;
    result.execution_id = std::move(*execution_id);
    result.definition_id = std::move(*definition_id);
    result.source_task_id = definition->source_task_id.value_or(std::string(task_id));
    result.title = definition->title;
    result.run_message = manual_run_message(kind, *definition);
    return result;
  });
}

std::string kestrix_session_id_for_space(std::string_view space_id) {
  return std::string(kSessionPrefix) +
         helpers::slug_from_relative_path(std::string(kContextPrefix) + std::string(space_id));
}

Result<std::string> bind_kestrix_session_in_store(AppState& state, const std::string& session_id,
                                                  const std::string& title, const std::string& context_id) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) {
    store::ChatSessionRecord& session =
        session_manager::ensure_chat_session(store.chat_sessions, std::string_view(session_id), std::string_view(title))
            .first;
    session_manager::apply_context_binding_metadata(session, kKestrixContextType, context_id, std::nullopt);
    session.updated_at = now_iso();
    return session.id;
  });
}

Result<std::string> ensure_kestrix_task_session_record(AppState& state, const std::optional<std::string>& source_kind,
                                                       const std::optional<std::string>& task_id,
                                                       std::string_view title) {
  auto space_id = persistence::read_active_space_id(state);
  if (!space_id) return fail(space_id.error());
  const std::string context_id = std::string(kContextPrefix) + *space_id;
  std::string session_id;
  if (source_kind && task_id && !is_blank(*source_kind) && !is_blank(*task_id)) {
    session_id = std::string(kSessionPrefix) +
                 helpers::slug_from_relative_path("automation:" + *space_id + ":" + *source_kind + ":" + *task_id);
  } else {
    session_id = kestrix_session_id_for_space(*space_id);
  }
  std::string session_title(trim_text(title));
  if (session_title.empty()) session_title = kKestrixAutomationTitle;
  return bind_kestrix_session_in_store(state, session_id, session_title, context_id);
}

Result<void> append_kestrix_automation_message_in_store(AppState& state, const std::string& session_id,
                                                        const std::string& execution_id,
                                                        const std::string& run_message) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) {
    auto& messages = store.chat_messages;
    if (std::ranges::any_of(messages, [&](const store::ChatMessageRecord& message) {
          return is_automation_message_of(message, session_id, execution_id);
        })) {
      return;
    }
    store::ChatMessageRecord message;
    message.id = make_id("message");
    message.session_id = session_id;
    message.role = "user";
    message.content = run_message;
    message.created_at = now_iso();
    message.metadata = Json{{"automationExecutionId", execution_id}, {"kind", "kestrix-automation-user"}};
    messages.push_back(std::move(message));
  });
}

Result<void> resync_kestrix_job_definitions_in_store(AppState& state) {
  return persistence::with_store_mut(state, [](store::AppStore& store) { job_definitions::sync_kestrix_job_definitions(store); });
}

}  // namespace vantor::kestrix
