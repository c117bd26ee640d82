#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "manuscripts/request_fields.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The package script and its approval. Each channel reads its payload once into its
// request, as the payload accessors read keys (a key it does not take is passed over, a
// value of a kind its key does not take counts as missing, null counts as absent); texts
// are trimmed and a blank one counts as none.
namespace vantor::manuscripts {

// "manuscripts:update-package-script": {filePath, content, source ("ai" when none)}.
// A script that is no text is refused, rather than saved as the empty script over the
// package's own.
struct PackageScriptUpdateRequest {
  std::optional<std::string> file_path;
  Sent<std::string> content;
  std::optional<std::string> source;
};

// The script state of the package at `file_path`.
Result<Json> get_package_script_state(AppState& state, std::string_view file_path);
// Stores the script as pending and files a pending runtime approval
// "manuscript-script:<filePath>" of source kind "manuscript_script".
Result<Json> update_package_script(AppState& state, const PackageScriptUpdateRequest& request);
// Confirms the package's approval, then resolves the runtime approval filed under the
// same filePath text.
Result<Json> confirm_package_script(AppState& state, std::string_view file_path);

// The channels, each reading its payload into its request.
// "manuscripts:get-package-script-state": {filePath}.
Result<Json> get_package_script_state(const state::AppHandle& app, AppState& state, const Json& payload);
Result<Json> update_package_script(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:confirm-package-script": {filePath}, the text exactly as sent, or a list
// of that one text.
Result<Json> confirm_package_script(const state::AppHandle& app, AppState& state, const Json& payload);

// The package a script or video channel names by its filePath text, or the refusal to
// answer instead: "filePath is required" for an empty text, "Not a manuscript package"
// when the path is not an existing folder. A path outside the manuscripts folder fails.
struct ScriptChannelPackage {
  std::filesystem::path folder;
  std::string name;  // the folder's own name, "Untitled" when it has none or it is not UTF-8
  std::optional<std::string> kind;
  std::optional<Json> refusal;
};
Result<ScriptChannelPackage> open_script_channel_package(AppState& state, std::string_view file_path);

}  // namespace vantor::manuscripts
