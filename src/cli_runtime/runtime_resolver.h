#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "cli_runtime/path_env.h"
#include "cli_runtime/types/environment_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

// Which managed environment a command runs in.
namespace vantor::cli_runtime::runtime_resolver {

struct CliEnvironmentResolveRequest {
  std::optional<std::string> environment_id;
  std::optional<std::string> workspace_root;  // none: the active space's workspace folder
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

// The first rule that applies: a non-blank environment id must name a stored
// environment ("cli environment not found: <id>"); a tool id reuses the first
// environment that lists the tool; otherwise the scope asked for, or, when none is,
// the task's isolated environment (`isolate_task` with a task id), else the workspace
// folder's environment (a workspace root given), else the app-global one. The last
// three are created or refreshed on the way, with `host_shell` when given (see
// `ensure_environment_record`). `reused_existing` says whether an environment for the
// same target was stored before.
Result<CliEnvironmentResolution> resolve_cli_environment(AppState& state,
                                                         const CliEnvironmentResolveRequest& request,
                                                         const path_env::CliHostShellSnapshot* host_shell = nullptr);

// The workspace folder of the store's active space: the settings and the space id are
// copied under one hold of the store lock, and the folder is worked out (its standard
// sub-folders made) after the lock is released. Read through the store here rather than
// through the application state's own reader, which is defined above this area.
Result<std::filesystem::path> active_space_workspace_root(const AppState& state);

}  // namespace vantor::cli_runtime::runtime_resolver
