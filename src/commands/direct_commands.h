#pragma once

#include <memory>

#include "state/app_handle_fwd.h"
#include "state/command_registry.h"

// The direct shell commands beside `ipc_invoke` and `ipc_send`: list views of the
// knowledge library, spaces and advisors, and the notification commands. Each reads its
// arguments by name (a missing or mistyped one is refused before the command runs),
// calls one operation of its area and answers that operation's value or error text.
namespace vantor::commands::direct_commands {

void register_direct_commands(state::CommandRegistry& commands,
                              std::shared_ptr<const state::ManagedAppHandle> app);

}  // namespace vantor::commands::direct_commands
