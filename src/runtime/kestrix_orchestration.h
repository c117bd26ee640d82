#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>  // optional<Json> results

#include "base/json.h"
#include "base/result.h"

namespace vantor {
struct AppStore;
}  // namespace vantor

namespace vantor::runtime::kestrix_orchestration {

// Brings the Kestrix project bound to a runtime task in step with the task (run inside a
// store write). Nothing for an unknown task or a task bound to no project run
// (metadata "kestrixProjectId"); projects are not kept by this build, so a bound task
// fails with "kestrix project sync is not available".
Result<std::optional<Json>> sync_kestrix_project_from_runtime_task(AppStore& store, std::string_view task_id);

}  // namespace vantor::runtime::kestrix_orchestration
