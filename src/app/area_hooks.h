#pragma once

#include <memory>

#include "app/setup.h"
#include "app/startup.h"

// The start-up steps and restores of the other areas, as the program runs them. Tests
// build their own hook sets; the program takes these.
namespace vantor::app {

class ManagedAppHandle;

StartupHooks program_startup_hooks();

SetupHooks program_setup_hooks(const std::shared_ptr<const ManagedAppHandle>& app);

}  // namespace vantor::app
