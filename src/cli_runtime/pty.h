#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "cli_runtime/sandbox.h"
#include "platform/process.h"

// Starting the child process of one execution.
namespace vantor::cli_runtime::pty {

// The start options of a launch plan: argument vector only (no shell), the plan's
// variables and no others (this program's own environment, with whatever keys it
// holds, is not passed on), the working folder, empty standard input. A program named without a folder is looked up on the plan's own PATH first,
// so a managed environment's bin folders take effect, then on the program's PATH.
platform::process::ProcessOptions launch_options(const sandbox::CliLaunchPlan& plan,
                                                 const std::filesystem::path& cwd);

// Starts the command, confined by the launch rules (refused when they ask for a sandbox
// that cannot be had), with both outputs as pipes and standard input already closed.
// The child leads its own process group; killing that group also ends a confined
// command and everything it started. No terminal is allocated. A confined command's
// watch is handed to `watch` when given.
Result<platform::process::ChildProcess> spawn_cli_terminal(
    const std::vector<std::string>& argv, const std::filesystem::path& cwd,
    const std::map<std::string, std::string>& env, const sandbox::CliSandboxSpec& launch_rules,
    std::shared_ptr<platform::sandbox_watch::SandboxWatch>* watch = nullptr);

}  // namespace vantor::cli_runtime::pty
