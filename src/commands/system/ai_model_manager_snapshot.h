#pragma once

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::ai_model_manager_snapshot {

// The answer of "ai-model-manager:snapshot": the provider sources (without keys), the
// stored routes and the chat readiness of the stored settings with the live cloud
// session written in, built under the store lock and, inside it, the sign-in runtime
// lock. Changes nothing. Fails with "状态锁已损坏" or "Auth runtime lock is poisoned".
Result<Json> ai_model_manager_snapshot_value(const AppState& state);

}  // namespace vantor::commands::ai_model_manager_snapshot
