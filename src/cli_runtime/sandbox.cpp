#include "cli_runtime/sandbox.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"

namespace vantor::cli_runtime::sandbox {
namespace {

void sort_unique(std::vector<std::string>& paths) {
  std::erase_if(paths, [](const std::string& path) { return is_blank(path); });
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

}  // namespace

CliSandboxSpec build_cli_sandbox_spec(const types::CliExecuteRequest& request,
                                      const types::CliEnvironmentRecord& environment,
                                      const std::filesystem::path& cwd,
                                      const std::map<std::string, std::string>&,
                                      const types::CliPermissionGrantSet& granted) {
  const auto mode = request.execution_mode.value_or(types::CliExecutionMode::host_compatible);
  CliSandboxSpec launch_rules;
  launch_rules.mode = std::string(types::as_str(mode));
  launch_rules.backend = mode == types::CliExecutionMode::unrestricted ? "none" : "policy";
  launch_rules.root_path = environment.root_path;
  const std::string cwd_text = utf8_lossy(cwd.native());
  launch_rules.allow_read_paths = {environment.root_path, cwd_text};
  launch_rules.allow_write_paths = {environment.root_path, cwd_text};
  launch_rules.allow_write_paths.insert(launch_rules.allow_write_paths.end(), granted.paths.begin(),
                                granted.paths.end());
  sort_unique(launch_rules.allow_read_paths);
  sort_unique(launch_rules.allow_write_paths);
  launch_rules.allow_network = granted.network;
  launch_rules.metadata = Json{{"environmentScope", std::string(types::as_str(environment.scope))},
                       {"taskId", request.task_id ? Json(*request.task_id) : Json()},
                       {"usePty", request.use_pty}};
  return launch_rules;
}

Json sandbox_metadata(const CliSandboxSpec& launch_rules) {
  return Json{{"allowNetwork", launch_rules.allow_network},
              {"allowReadPaths", launch_rules.allow_read_paths},
              {"allowWritePaths", launch_rules.allow_write_paths},
              {"backend", launch_rules.backend},
              {"metadata", launch_rules.metadata ? *launch_rules.metadata : Json()},
              {"mode", launch_rules.mode},
              {"rootPath", launch_rules.root_path}};
}

Result<CliLaunchPlan> prepare_cli_launch(const CliSandboxSpec&, const std::vector<std::string>& argv,
                                         const std::map<std::string, std::string>& env) {
  if (argv.empty()) return fail("cli execute requires argv[0]");
  return CliLaunchPlan{argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()), env};
}

}  // namespace vantor::cli_runtime::sandbox
