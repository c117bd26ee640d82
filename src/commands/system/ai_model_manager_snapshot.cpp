#include "commands/system/ai_model_manager_snapshot.h"

#include <nlohmann/json.hpp>

#include "ai_model_manager/snapshot.h"
#include "auth/runtime.h"
#include "auth/runtime_slot.h"
#include "auth/runtime_types.h"
#include "auth/settings_projection.h"
#include "persistence/store_access.h"
#include "state/app_state.h"

namespace vantor::commands::ai_model_manager_snapshot {

Result<Json> ai_model_manager_snapshot_value(const AppState& state) {
  auto answer = persistence::with_store(state, [&](const store::AppStore& store) -> Result<Json> {
    return auth::runtime_slot(state).with(
        [&](const auth::AuthRuntimeState& runtime) {
          const Json settings = auth::project_settings_for_runtime(store.settings, runtime);
          return ai_model_manager::to_value_json(ai_model_manager::build_model_manager_snapshot(settings));
        },
        auth::kAuthRuntimePoisoned);
  });
  if (!answer) return fail(answer.error());
  return std::move(*answer);
}

}  // namespace vantor::commands::ai_model_manager_snapshot
