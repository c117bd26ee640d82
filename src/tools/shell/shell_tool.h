#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}
namespace vantor::shell {
class AppHandle;
}

namespace vantor::tools::shell {

// The error of every shell-tool call until commands can run through the CLI runtime.
inline constexpr std::string_view kShellToolNotAvailable = "shell tool is not available";

// Runs or polls one shell command of the internal tool "shell" and returns its value.
// No command can run yet: every call fails with kShellToolNotAvailable and starts
// nothing.
Result<Json> execute_shell(const Json& arguments, const ::vantor::shell::AppHandle& app,
                           AppState& state, std::optional<std::string_view> session_id,
                           std::optional<std::string_view> call_id);

}  // namespace vantor::tools::shell
