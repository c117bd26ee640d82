#include "platform/dialogs.h"

#include <signal.h>

#include <nlohmann/json.hpp>
#include <fmt/format.h>

#include "base/text_helpers.h"
#include "platform/desktop_session.h"
#include "platform/process.h"

namespace vantor::platform::dialogs {

namespace {

#if defined(__APPLE__)
constexpr bool kDialogsThroughOsascript = true;
#else
constexpr bool kDialogsThroughOsascript = false;
#endif

// zenity's exit codes: 1 when the user cancels or closes the window, 5 when its own
// time limit passed.
constexpr int kZenityCancelled = 1;
constexpr int kZenityTimedOut = 5;

std::vector<std::string> trimmed_nonblank_paths(const std::vector<std::string_view>& pieces) {
  std::vector<std::string> paths;
  for (std::string_view piece : pieces) {
    std::string_view trimmed = trim_text(piece);
    if (!trimmed.empty()) paths.emplace_back(trimmed);
  }
  return paths;
}

std::vector<std::string_view> split_zenity_output(std::string_view output) {
  std::vector<std::string_view> pieces;
  if (output.ends_with('\n')) output.remove_suffix(1);
  if (output.empty()) return pieces;
  while (true) {
    std::size_t at = output.find(kZenityPathSeparator);
    pieces.push_back(output.substr(0, at));
    if (at == std::string_view::npos) break;
    output.remove_prefix(at + kZenityPathSeparator.size());
  }
  return pieces;
}

bool dialog_closed_without_choice(const process::ExitStatus& status) {
  if (status.code == kZenityCancelled || status.code == kZenityTimedOut) return true;
  // The session ending (or someone closing the dialog from outside) ends the program
  // with one of these; no choice was made either way.
  return status.signal == SIGTERM || status.signal == SIGINT || status.signal == SIGHUP;
}

Result<FileDialogAnswer> show_zenity_dialog(const FileDialogRequest& request) {
  if (!desktop_session::has_display() || !desktop_session::find_program("zenity")) {
    return fail(std::string(kNoDesktopSessionText));
  }
  process::ProcessOptions options;
  options.argv = zenity_arguments(request);
  auto outcome = process::run_process(options);
  if (!outcome) return fail(outcome.error());
  if (outcome->status.success()) {
    if (request.kind == FileDialogKind::save) {
      std::string_view path = outcome->stdout_text;
      if (path.ends_with('\n')) path.remove_suffix(1);
      if (path.empty()) return FileDialogAnswer();
      return FileDialogAnswer(std::vector<std::string>{std::string(path)});
    }
    return FileDialogAnswer(trimmed_nonblank_paths(split_zenity_output(outcome->stdout_text)));
  }
  if (dialog_closed_without_choice(outcome->status)) return FileDialogAnswer();
  std::string detail(trim_text(utf8_lossy(outcome->stderr_text)));
  return fail(detail.empty() ? std::string("zenity execution failed") : detail);
}

Result<FileDialogAnswer> show_osascript_dialog(const FileDialogRequest& request) {
  if (request.kind == FileDialogKind::save) {
    auto value = run_osascript_json(
        save_dialog_script(request.prompt, request.default_name, request.default_folder));
    if (!value) return fail(value.error());
    // The script answers null for every dialog error, cancelling included.
    if (!value->is_string()) return FileDialogAnswer();
    return FileDialogAnswer(std::vector<std::string>{value->get<std::string>()});
  }
  auto value = run_osascript_json(open_dialog_script(request.prompt, request.choose_folder, request.multiple));
  if (!value) return fail(value.error());
  std::vector<std::string_view> pieces;
  if (value->is_array()) {
    for (const Json& element : *value) {
      if (element.is_string()) pieces.push_back(element.get_ref<const std::string&>());
    }
  } else if (value->is_string()) {
    pieces.push_back(value->get_ref<const std::string&>());
  }
  return FileDialogAnswer(trimmed_nonblank_paths(pieces));
}

}  // namespace

Result<FileDialogAnswer> show_file_dialog(const FileDialogRequest& request) {
  if constexpr (kDialogsThroughOsascript) return show_osascript_dialog(request);
  return show_zenity_dialog(request);
}

std::vector<std::string> zenity_arguments(const FileDialogRequest& request) {
  std::vector<std::string> arguments{"zenity", "--file-selection", "--title=" + request.prompt};
  if (request.kind == FileDialogKind::save) {
    arguments.emplace_back("--save");
    arguments.emplace_back("--confirm-overwrite");
    // zenity starts in the folder of --filename and proposes its last component; a
    // trailing slash names the folder alone.
    std::string start;
    if (request.default_folder) {
      start = *request.default_folder;
      if (!start.ends_with('/')) start.push_back('/');
    }
    start += request.default_name;
    if (!start.empty()) arguments.push_back("--filename=" + start);
    return arguments;
  }
  if (request.choose_folder) arguments.emplace_back("--directory");
  if (request.multiple) arguments.emplace_back("--multiple");
  arguments.push_back("--separator=" + std::string(kZenityPathSeparator));
  return arguments;
}

std::string javascript_string_literal(std::string_view text) {
  std::string literal = "\"";
  for (std::size_t at = 0; at < text.size(); ++at) {
    unsigned char byte = static_cast<unsigned char>(text[at]);
    switch (byte) {
      case '"': literal += "\\\""; break;
      case '\\': literal += "\\\\"; break;
      case '\n': literal += "\\n"; break;
      case '\r': literal += "\\r"; break;
      case '\t': literal += "\\t"; break;
      case '\0': literal += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          literal += fmt::format("\\u{{{:x}}}", byte);
        } else if (byte == 0xe2 && at + 2 < text.size() && text[at + 1] == '\x80' &&
                   (text[at + 2] == '\xa8' || text[at + 2] == '\xa9')) {
          // U+2028 and U+2029 end a line inside older script engines' literals.
          literal += text[at + 2] == '\xa8' ? "\\u{2028}" : "\\u{2029}";
          at += 2;
        } else {
          literal.push_back(static_cast<char>(byte));
        }
    }
  }
  literal += "\"";
  return literal;
}

std::string open_dialog_script(std::string_view prompt, bool choose_folder, bool multiple) {
  return fmt::format(
      "var app=Application.currentApplication(); app.includeStandardAdditions=true; "
      "var picked=app.{}({{withPrompt:{}, multipleSelectionsAllowed:{}}}); "
      "var list=Array.isArray(picked)?picked:[picked]; JSON.stringify(list.map(String));",
      choose_folder ? "chooseFolder" : "chooseFile", javascript_string_literal(prompt),
      multiple ? "true" : "false");
}

std::string save_dialog_script(std::string_view prompt, std::string_view default_name,
                               const std::optional<std::string>& default_folder) {
  std::string location;
  if (default_folder) location = fmt::format(", defaultLocation: Path({})", javascript_string_literal(*default_folder));
  return fmt::format(
      "var app=Application.currentApplication(); app.includeStandardAdditions=true; "
      "try {{ var picked=app.chooseFileName({{withPrompt:{}, defaultName:{}{}}}); "
      "JSON.stringify(String(picked)); }} catch (error) {{ JSON.stringify(null); }}",
      javascript_string_literal(prompt), javascript_string_literal(default_name), location);
}

Result<Json> run_osascript_json(const std::string& script) {
  process::ProcessOptions options;
  options.argv = {"osascript", "-l", "JavaScript", "-e", script};
  auto outcome = process::run_process(options);
  if (!outcome) return fail(outcome.error());
  if (!outcome->status.success()) {
    std::string detail(trim_text(utf8_lossy(outcome->stderr_text)));
    return fail(detail.empty() ? std::string("osascript execution failed") : detail);
  }
  std::string printed(trim_text(utf8_lossy(outcome->stdout_text)));
  if (printed.empty()) return Json::array();
  auto parsed = parse_json(printed);
  if (!parsed) return fail("Invalid osascript JSON: " + parsed.error().message());
  return parsed;
}

}  // namespace vantor::platform::dialogs
