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
  CliSandboxSpec spec;
  spec.mode = std::string(types::as_str(mode));
  spec.backend = mode == types::CliExecutionMode::unrestricted ? "none" : "policy";
  spec.root_path = environment.root_path;
  const std::string cwd_text = utf8_lossy(cwd.native());
  spec.allow_read_paths = {environment.root_path, cwd_text};
  spec.allow_write_paths = {environment.root_path, cwd_text};
  spec.allow_write_paths.insert(spec.allow_write_paths.end(), granted.paths.begin(),
                                granted.paths.end());
  sort_unique(spec.allow_read_paths);
  sort_unique(spec.allow_write_paths);
  spec.allow_network = granted.network;
  spec.metadata = Json{{"environmentScope", std::string(types::as_str(environment.scope))},
                       {"taskId", request.task_id ? Json(*request.task_id) : Json()},
                       {"usePty", request.use_pty}};
  return spec;
}

Json sandbox_metadata(const CliSandboxSpec& spec) {
  return Json{{"allowNetwork", spec.allow_network},
              {"allowReadPaths", spec.allow_read_paths},
              {"allowWritePaths", spec.allow_write_paths},
              {"backend", spec.backend},
              {"metadata", spec.metadata ? *spec.metadata : Json()},
              {"mode", spec.mode},
              {"rootPath", spec.root_path}};
}

Result<CliLaunchPlan> prepare_cli_launch(const CliSandboxSpec&, const std::vector<std::string>& argv,
                                         const std::map<std::string, std::string>& env) {
  if (argv.empty()) return fail("cli execute requires argv[0]");
  return CliLaunchPlan{argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()), env};
}

}  // namespace vantor::cli_runtime::sandbox
