#pragma once

#include <filesystem>
#include <memory>

#include "state/app_state.h"

namespace vantor::app {

// The application's one state: every area's slot made in the order its teardown
// reverses, and the accesses of lower areas to higher ones installed. When the last
// reference goes, a question still being written is waited for first.
std::shared_ptr<AppState> make_app_state(std::filesystem::path store_path, store::AppStore store);

}  // namespace vantor::app
