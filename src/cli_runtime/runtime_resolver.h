#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "cli_runtime/types/environment_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Which managed environment a command runs in.
namespace vantor::cli_runtime::runtime_resolver {

struct CliEnvironmentResolveRequest {
  std::optional<std::string> environment_id;
  std::optional<std::string> workspace_root;  // none: the active workspace
  std::optional<std::string> task_id;
  std::optional<std::string> tool_id;  // a tool whose environment is reused
  bool isolate_task = false;
  std::optional<types::CliEnvironmentScope> scope;  // none: chosen automatically
};

struct CliEnvironmentResolution {
  types::CliEnvironmentRecord environment;
  std::string reason;
  bool reused_existing = false;
};

// An explicit environment id must name a stored environment ("cli environment not
// found: <id>"); else the environment that lists the tool as installed; else the
// app-global environment. Workspace and task environments are not chosen yet, so a
// preferred scope falls back to the app-global one.
Result<CliEnvironmentResolution> resolve_cli_environment(AppState& state,
                                                         const CliEnvironmentResolveRequest& request);

}  // namespace vantor::cli_runtime::runtime_resolver
