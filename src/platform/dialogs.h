#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

// The operating system's own open and save dialogs, shown by a helper program so that
// no window toolkit is linked into the back end: `zenity` on Linux, `osascript` with a
// JavaScript for Automation script on macOS. Every call blocks until the dialog closes.
namespace vantor::platform::dialogs {

// Answer when no graphical session is there to show a dialog in (no DISPLAY and no
// WAYLAND_DISPLAY), or the dialog program is not installed.
inline constexpr std::string_view kNoDesktopSessionText = "native file dialogs need a desktop session";

// Error of an open dialog that the user closed without choosing; the macOS dialog
// raises the same words.
inline constexpr std::string_view kDialogDismissedText = "User canceled.";

// Text that separates the chosen paths in zenity's output. A control character that
// file choosers never put into a name, unlike the default "|".
inline constexpr std::string_view kZenityPathSeparator = "\x1f";

enum class FileDialogKind { open, save };

struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::open;
  std::string prompt;  // shown as the dialog's title
  // Open dialogs: choose folders instead of files; allow several choices.
  bool choose_folder = false;
  bool multiple = false;
  // Save dialogs: the proposed file name and the folder the dialog starts in.
  std::string default_name;
  std::optional<std::string> default_folder;
};

// The chosen paths in the dialog's order, or nothing when the dialog was closed
// without a choice. A save dialog chooses at most one path.
using FileDialogAnswer = std::optional<std::vector<std::string>>;

// Shows the dialog and waits for it. Open dialogs answer their paths trimmed, blank
// ones dropped; a save dialog answers its path as given. Fails with
// kNoDesktopSessionText without a session or dialog program, or with the dialog
// program's own error output ("zenity execution failed" when it printed nothing).
Result<FileDialogAnswer> show_file_dialog(const FileDialogRequest& request);

// The zenity argument list (program first) for a request. Every value travels in one
// "--option=value" argument, so a prompt or a name beginning with "-" stays a value.
std::vector<std::string> zenity_arguments(const FileDialogRequest& request);

// The macOS scripts. A text becomes a double-quoted JavaScript string literal with
// quotes, backslashes and control characters escaped.
std::string javascript_string_literal(std::string_view text);
std::string open_dialog_script(std::string_view prompt, bool choose_folder, bool multiple);
std::string save_dialog_script(std::string_view prompt, std::string_view default_name,
                               const std::optional<std::string>& default_folder);

// Runs `osascript -l JavaScript -e <script>` and reads what the script printed as JSON
// (blank output: an empty array). Fails with the system's text when the program cannot
// start, with its trimmed error output or "osascript execution failed" when it ends
// unsuccessfully, and with "Invalid osascript JSON: " and the parser's message.
Result<Json> run_osascript_json(const std::string& script);

}  // namespace vantor::platform::dialogs
