#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"
#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The application-level channels of the front end. The logs, diagnostic-report and
// feedback channels are served here; every other name is not this handler's.
namespace vantor::commands::system {

// Application version sent with feedback.
inline constexpr const char* kAppVersion = "2.2.0";

ChannelOutcome handle_system_channel(const shell::AppHandle& app, AppState& state,
                                     const ChannelCall& call);

// Feedback field rules: trimmed; blank gives the default ("desktop_bug" / "desktop");
// otherwise ASCII letters lower-cased, only ASCII letters, digits, "-" and "_" kept, at
// most 64 of them (the result may be empty).
std::string feedback_category(std::string_view text);
std::string feedback_source(std::string_view text);
// "low", "medium", "high" or "urgent" after trimming and lower-casing; else "medium".
std::string feedback_priority(std::string_view text);
// Trimmed, then its first `count` characters (no ellipsis).
std::string truncate_chars(std::string_view text, std::size_t count);
// The operating system's product version from `sw_vers -productVersion`, trimmed; the
// empty text where that program cannot be run.
std::string current_os_version();

}  // namespace vantor::commands::system
