#pragma once

#include <memory>

#include "app/setup.h"
#include "app/startup.h"
#include "state/app_handle_fwd.h"

namespace vantor::app {

// The start-up steps and restores of the other areas, as the program runs them. Tests
// build their own hook sets; the program takes these.
StartupHooks program_startup_hooks();

SetupHooks program_setup_hooks(const std::shared_ptr<const state::ManagedAppHandle>& app);

}  // namespace vantor::app
