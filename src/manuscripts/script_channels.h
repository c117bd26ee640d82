#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The package script and its approval.
namespace vantor::manuscripts {

// "manuscripts:get-package-script-state".
Result<Json> get_package_script_state(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:update-package-script": stores the script as pending and files a pending
// runtime approval "manuscript-script:<filePath>" of source kind "manuscript_script".
Result<Json> update_package_script(const state::AppHandle& app, AppState& state, const Json& payload);
// "manuscripts:confirm-package-script": confirms the package's approval, then resolves
// the runtime approval filed under the same filePath text.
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
