#include "tools/shell/shell_tool.h"

namespace vantor::tools::shell {

Result<Json> execute_shell(const Json& /*arguments*/, const ::vantor::shell::AppHandle& /*app*/,
                           AppState& /*state*/, std::optional<std::string_view> /*session_id*/,
                           std::optional<std::string_view> /*call_id*/) {
  return fail(std::string(kShellToolNotAvailable));
}

}  // namespace vantor::tools::shell
