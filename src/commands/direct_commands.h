#pragma once

#include <memory>

#include "state/command_registry.h"

namespace vantor::shell {
class ManagedAppHandle;
}  // namespace vantor::shell

// The direct shell commands beside `ipc_invoke` and `ipc_send`: list views of the
// knowledge library, spaces and advisors, and the notification commands. Each reads its
// arguments by name (a missing or mistyped one is refused before the command runs),
// calls one operation of its area and answers that operation's value or error text.
namespace vantor::commands::direct_commands {

void register_direct_commands(shell::CommandRegistry& commands,
                              std::shared_ptr<const shell::ManagedAppHandle> app);

}  // namespace vantor::commands::direct_commands
