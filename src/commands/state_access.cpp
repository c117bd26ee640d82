#include "commands/state_access.h"

#include <nlohmann/json.hpp>

#include "auth/runtime.h"
#include "auth/runtime_slot.h"
#include "auth/runtime_types.h"
#include "auth/settings_projection.h"
#include "cli_runtime/executor.h"
#include "diagnostics/summaries.h"
#include "knowledge_index/runtime_slot.h"
#include "knowledge_index/runtime_state.h"
#include "media_runtime/generation_slot.h"
#include "media_runtime/runtime_slot.h"
#include "media_runtime/summaries.h"
#include "persistence/settings_store_access.h"
#include "persistence/store_access.h"
#include "persistence/store_io.h"
#include "record_io/codec.h"
#include "runtime/warm_cache.h"
#include "state/app_state.h"

namespace vantor::commands {

ai_model_manager::SettingsStoreAccess settings_store_access(AppState& state) {
  return persistence::settings_store_access(state);
}

commands::llm_readiness::LlmReadinessContext llm_readiness_context(AppState& state) {
  commands::llm_readiness::LlmReadinessContext context;
  context.store = settings_store_access(state);
  context.with_projected_settings = [&state](const Json& settings,
                                             const std::function<Json(const Json& projected)>& judge) -> Result<Json> {
    return auth::runtime_slot(state).with(
        [&](const auth::AuthRuntimeState& runtime) {
          return judge(auth::project_settings_for_runtime(settings, runtime));
        },
        auth::kAuthRuntimePoisoned);
  };
  context.refresh_runtime_warm = [&state](std::string_view runtime_mode) {
    (void)runtime::refresh_runtime_warm_state(state, {std::string(runtime_mode)});
  };
  return context;
}

logging::AppStateAccess logging_access(AppState& state) {
  logging::AppStateAccess access;
  access.settings = [&state]() -> Result<Json> {
    return persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  };
  access.update_settings =
      [&state](const std::function<Result<Json>(Json&)>& change) -> Result<Json> {
    return persistence::with_store_mut(state,
                                       [&](store::AppStore& store) { return change(store.settings); });
  };
  access.runtime_diagnostics_summary = [&state] {
    return diagnostics::build_runtime_diagnostics_summary(state, &background_worker_figures);
  };
  access.store_trace_lists = [&state]() -> Json {
    // The bundle builder wants these straight from the lock, and a damaged lock as null
    // rather than an error.
    auto lists = state.store->with(
        [](const store::AppStore& store) {
          Json transcripts = Json::array();
          for (const auto& record : store.session_transcript_records) {
            transcripts.push_back(record_io::to_value(record));
          }
          Json traces = Json::array();
          for (const auto& trace : store.runtime_task_traces) {
            traces.push_back(record_io::to_value(trace));
          }
          return Json{{"runtimeTaskTraces", std::move(traces)},
                      {"sessionTranscriptRecords", std::move(transcripts)}};
        },
        persistence::kStoreLockPoisoned);
    return lists ? std::move(*lists) : Json();
  };
  return access;
}

diagnostics::BackgroundWorkerFigures background_worker_figures(AppState& state) {
  diagnostics::BackgroundWorkerFigures figures;
  figures.media_runtime_running =
      media_runtime::generation_slot(state).with([](const auto& slot) { return slot.has_value(); }, "").value_or(false);
  auto index = knowledge_index::runtime_slot(state).with(
      [](const knowledge_index::KnowledgeIndexRuntimeState& current) {
        return diagnostics::BackgroundWorkerFigures::KnowledgeIndex{current.failed_count, current.is_building,
                                                                    current.pending_count, current.pending_rebuild,
                                                                    current.watched_roots.size()};
      },
      "");
  if (index) figures.knowledge_index = *index;
  figures.media_pressure = ::vantor::media_runtime::media_runtime_pressure_snapshot(state);
  figures.active_cli_processes = ::vantor::cli_runtime::executor::active_background_execution_count().value_or(0);
  return figures;
}

}  // namespace vantor::commands
