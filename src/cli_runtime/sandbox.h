#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "cli_runtime/types/environment_records.h"
#include "cli_runtime/types/escalation_records.h"
#include "cli_runtime/types/request_records.h"

// How one execution is confined and how its child is started.
//
// No confinement backend is wired up yet: every command runs unconfined, and the launch rules
// say so plainly (backend "policy": only the approval policy applies; "none" for the
// unrestricted mode). The read and write lists are still worked out, so the record of
// each execution shows what a confined run would have been allowed.
namespace vantor::cli_runtime::sandbox {

struct CliSandboxSpec {
  std::string backend;  // "policy" or "none"
  std::string mode;     // the execution mode's name
  std::string root_path;
  std::vector<std::string> allow_read_paths;   // ascending, without repeats
  std::vector<std::string> allow_write_paths;  // ascending, without repeats
  bool allow_network = false;
  std::optional<Json> metadata;  // {environmentScope, taskId, usePty}
};

// The program, arguments and complete environment a child is started with.
struct CliLaunchPlan {
  std::string program;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

CliSandboxSpec build_cli_sandbox_spec(const types::CliExecuteRequest& request,
                                      const types::CliEnvironmentRecord& environment,
                                      const std::filesystem::path& cwd,
                                      const std::map<std::string, std::string>& env,
                                      const types::CliPermissionGrantSet& granted);

// {allowNetwork, allowReadPaths, allowWritePaths, backend, metadata, mode, rootPath}.
Json sandbox_metadata(const CliSandboxSpec& launch_rules);

// The command itself with its arguments and a copy of the variables; "cli execute
// requires argv[0]" for an empty argument vector.
Result<CliLaunchPlan> prepare_cli_launch(const CliSandboxSpec& launch_rules,
                                         const std::vector<std::string>& argv,
                                         const std::map<std::string, std::string>& env);

}  // namespace vantor::cli_runtime::sandbox
