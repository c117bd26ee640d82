#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vantor::platform::desktop_session {

// Whether the process runs inside a graphical session: WAYLAND_DISPLAY or DISPLAY is
// set and not empty. Read at every call, so a session that appears later is seen.
bool wayland_session();
bool x11_session();
bool has_display();

// The executable file `program` resolves to on PATH (or `program` itself when it holds
// a slash), or nothing when there is none. Used to tell "not installed" apart from
// "failed" before a desktop helper is started.
std::optional<std::filesystem::path> find_program(std::string_view program);

}  // namespace vantor::platform::desktop_session
