#pragma once

#include "ai_model_manager/store_access.h"
#include "commands/llm_readiness/llm_readiness.h"
#include "diagnostics/summaries.h"
#include "logging/app_state_access.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The callback bundles through which areas that are written against plain functions
// reach the application state. Each bundle refers to `state`, which outlives it.
namespace vantor::commands {

// Settings read and written through the store accessors; the save is the store's
// synchronous save.
ai_model_manager::SettingsStoreAccess settings_store_access(AppState& state);

// What the llm-readiness channels use: the settings access above, the settings with the
// sign-in runtime's live session projected into them, and the warm-up of a runtime mode.
commands::llm_readiness::LlmReadinessContext llm_readiness_context(AppState& state);

// What the report operations use: settings, settings changes (saved as usual), the
// runtime diagnostics summary and the two store lists of the advanced context.
logging::AppStateAccess logging_access(AppState& state);

// What the diagnostics summaries show of the media generation runtime, the knowledge
// index watcher and the command-line executions, which live above the diagnostics. Each
// figure is read under its own lock, one at a time; never fails.
diagnostics::BackgroundWorkerFigures background_worker_figures(AppState& state);

}  // namespace vantor::commands
