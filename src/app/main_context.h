#pragma once

// Creation of the application context at start-up: once per process, on a thread of its
// own with an 8 MiB stack, which start-up waits for.

#include <cstddef>
#include <functional>

#include "app/app_context.h"

namespace vantor::app {

inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

using ContextBuilder = std::function<app::ApplicationContext(app::EmbeddedAssetTable)>;

// The application context constructor: `build_context` with the built-in texts.
app::ApplicationContext inner(app::EmbeddedAssetTable assets);

// Runs `constructor` (by default `inner`) with `assets` on a new thread with an 8 MiB
// stack and waits for it. Ends the process when that fails: a thread that cannot be
// created stops the program with "unable to create thread with 8MiB stack" and the
// system's message; a constructor that throws writes one line to standard error and
// exits with status 101.
app::ApplicationContext create_shell_context(app::EmbeddedAssetTable assets,
                                               const ContextBuilder& constructor = inner);

}  // namespace vantor::app
