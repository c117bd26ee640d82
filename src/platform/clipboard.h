#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// Putting data on the system clipboard through the desktop's clipboard helper:
// `wl-copy` in a Wayland session, else `xclip` under X. The data goes to the helper on
// its standard input, never on its command line.
namespace vantor::platform::clipboard {

// Answer when there is no graphical session (no WAYLAND_DISPLAY and no DISPLAY) or
// no clipboard helper for it is installed.
inline constexpr std::string_view kNoDesktopSessionText = "the system clipboard needs a desktop session";

// The helper commands to try in order for data of `mime_type` (for example
// "image/png"), given which sessions are there. Empty without a session.
std::vector<std::vector<std::string>> clipboard_commands(std::string_view mime_type, bool wayland, bool x11);

// Offers `bytes` as `mime_type` on the clipboard. The helper keeps serving the data
// after this returns, until another program takes the clipboard. Fails with
// kNoDesktopSessionText, or with the helper's error output.
Result<void> set_clipboard_data(std::string_view bytes, std::string_view mime_type);

// The clipboard's text as the helper prints it (`wl-paste --no-newline`, else
// `xclip -selection clipboard -o`). Fails with kNoDesktopSessionText, or with the
// helper's error output when it has no text to give.
Result<std::string> read_clipboard_text();

}  // namespace vantor::platform::clipboard
