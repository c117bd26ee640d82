#pragma once

// The runner's task channels' store steps as saved changes: each is one hold of the
// store lock, answered once the store holding it is on disk, and put back when that
// save fails.

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "kestrix/task_store_steps.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::kestrix {

// `finish_kestrix_task_add` saved.
Result<Json> finish_kestrix_task_add_in_store(AppState& state, vantor::kestrix::KestrixTaskKind kind,
                                              std::string_view task_id, bool enabled);

// `set_kestrix_task_enabled` saved.
Result<Json> set_kestrix_task_enabled_in_store(AppState& state, vantor::kestrix::KestrixTaskKind kind,
                                               std::string_view task_id, bool enabled);

// `remove_kestrix_task` saved.
Result<Json> remove_kestrix_task_in_store(AppState& state, vantor::kestrix::KestrixTaskKind kind,
                                          std::string_view task_id);

}  // namespace vantor::commands::kestrix
