#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/version.h"
#include "commands/channel_call.h"
#include "commands/channel_outcome.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The application-level channels of the front end: the version and the update check,
// settings read and save, the workspace folder chooser, opening paths, the release page
// and the knowledge-import guide, the clipboard, the model route resolution, start-up
// migration control, and the logs, diagnostic-report and feedback channels. Names are
// matched exactly; every other name is not this handler's. The agent reaches the same
// channels, and gets the settings with their secrets masked.
namespace vantor::commands::system {

using ::vantor::kAppVersion;

ChannelOutcome handle_system_channel(const state::AppHandle& app, AppState& state,
                                     const ChannelCall& call);

// True when the text, trimmed and with ASCII letters lower-cased, begins with "http://"
// or "https://".
bool is_http_url(std::string_view text);

// Where an HTML page kept among the application's resources may lie, in search order:
// R/name, R/resources/name, R/_up_/name, R/_up_/resources/name, each path once.
std::vector<std::filesystem::path> bundled_html_resource_path(const std::filesystem::path& resource_dir,
                                                              std::string_view file_name);

// Feedback field rules: trimmed; blank gives the default ("desktop_bug" / "desktop");
// otherwise ASCII letters lower-cased, only ASCII letters, digits, "-" and "_" kept, at
// most 64 of them (the result may be empty).
std::string feedback_category(std::string_view text);
std::string feedback_source(std::string_view text);
// "low", "medium", "high" or "urgent" after trimming and lower-casing; else "medium".
std::string feedback_priority(std::string_view text);
// Trimmed, then its first `count` characters (no ellipsis).
std::string truncate_chars(std::string_view text, std::size_t count);
// The operating system's version sent with feedback (trimmed); "" when unknown.
std::string current_os_version();

}  // namespace vantor::commands::system
