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

namespace vantor::tools::app_cli {

// The error of every workflow-tool call until the application's command line can run
// structured actions and legacy commands.
inline constexpr std::string_view kAppCliNotAvailable = "workflow tool is not available";

// The context of one call of the "workflow" tool: the interactive tool executor's
// fields, borrowed for the call.
struct AppCliExecutor {
  const ::vantor::shell::AppHandle& app;
  AppState& state;
  std::string_view runtime_mode;
  std::optional<std::string_view> session_id;
  std::optional<std::string_view> call_id;

  // Runs the structured action or legacy command that `arguments` describe and returns
  // its value. No action can run yet: every call fails with kAppCliNotAvailable and
  // changes nothing.
  Result<Json> execute(const Json& arguments) const;
};

}  // namespace vantor::tools::app_cli
