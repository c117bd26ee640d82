#pragma once

// The agent turn a sub-agent child runs: the runtime spawns the children but the agent
// loop lives above it, so the runtime takes this turn as a runner.

namespace vantor::agent {

// Installs the routed session agent turn as the sub-agent runtime's child turn runner;
// repeated calls are harmless.
void install_subagent_child_turn_runner();

}  // namespace vantor::agent
