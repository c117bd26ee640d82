#pragma once

// The restart into a restored or imported home. The switch to such a home happens only
// at a start, before anything opens the home; rather than have the user quit and start
// the program again, the page asks for a restart: the program answers, quits as it does
// when the user closes it (pending saves written, runners and the listener stopped, the
// home's lock let go), then starts itself again with the same arguments, and that start
// carries out the switch.

#include <functional>

#include "base/json.h"
#include "base/result.h"

namespace vantor::backup {

// How the shell in use quits (the window closes, the headless input ends); installed
// once the shell exists. Called while the restart's own answer is still on its way: the
// shell lets the answers in hand go out first, as at any quit, and the call only asks
// for the quit, never waits for it.
void set_restart_quit(std::function<void()> quit);

// The channel "backup:restart": {restarting: true} when a restored home waits for the
// next start (the quit is asked for as the answer goes out); refused in words, with
// nothing changed, when none waits or the shell cannot quit on its own.
Result<Json> request_restart();

// Whether a restart was asked for: the program's end starts it again instead of ending.
bool restart_requested();

}  // namespace vantor::backup
