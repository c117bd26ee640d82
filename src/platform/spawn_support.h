// src/platform/spawn_support.h
//
// What the two ways of starting a child process share: its environment, argument
// arrays for posix_spawn and its signal set-up.
#pragma once

#include <spawn.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace vantor::platform::process {

// This program's environment (unless cleared) with the options' variables on top,
// as "NAME=value" lines sorted by name.
std::vector<std::string> build_environment(const ProcessOptions& options);

// Pointers into `strings`, ending with a null pointer; valid while `strings` lives.
std::vector<char*> c_strings(std::vector<std::string>& strings);

// Default handling of SIGPIPE and an empty signal mask in the child; the caller adds
// POSIX_SPAWN_SETSIGDEF and POSIX_SPAWN_SETSIGMASK to its flags.
void reset_child_signals(posix_spawnattr_t& attributes);

}  // namespace vantor::platform::process
