#include "state/command_registry.h"

namespace vantor::state {

void CommandRegistry::add(std::string name, ShellCommand command) {
  commands_[std::move(name)] = std::move(command);
}

const ShellCommand* CommandRegistry::find(std::string_view name) const {
  auto found = commands_.find(name);
  return found == commands_.end() ? nullptr : &found->second;
}

}  // namespace vantor::state
