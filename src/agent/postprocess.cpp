#include "agent/postprocess.h"

#include <nlohmann/json.hpp>

#include "events/legacy_chat.h"
#include "events/runtime_events.h"
#include "persistence/store_access.h"
#include "session_manager/chat_state.h"

namespace vantor::agent::postprocess {

Result<std::string> completion_runtime_mode(const AppState& state, std::string_view session_id) {
  return vantor::persistence::with_store(state, [&](const store::AppStore& store) {
    return session_manager::resolve_runtime_mode_for_session(store, session_id);
  });
}

Result<void> emit_session_agent_completion(const state::AppHandle& app, const AppState& state,
                                           const SessionAgentTurnExecution& execution,
                                           ChatExchangeKind turn_kind) {
  auto runtime_mode = completion_runtime_mode(state, execution.session_id);
  if (!runtime_mode) return fail(runtime_mode.error());
  if (!execution.streamed) {
    std::optional<events::TitleUpdate> title_update;
    if (execution.title_update) {
      title_update = events::TitleUpdate{execution.title_update->session_id, execution.title_update->title};
    }
    events::emit_chat_sequence(app, execution.session_id, execution.response,
                               completion_status_text(turn_kind), *runtime_mode, title_update);
    return {};
  }
  if (const auto& update = execution.title_update) {
    events::emit_runtime_task_checkpoint_saved(app, std::nullopt, update->session_id,
                                               "chat.session_title_updated", "session title updated",
                                               Json{{"sessionId", update->session_id}, {"title", update->title}});
  }
  return {};
}

}  // namespace vantor::agent::postprocess
