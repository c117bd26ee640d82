/*
 * Turns a launch plan into process start options and starts the child from them. The spawn
 * function obtains the plan from the sandbox code, converts it, spawns, then closes standard
 * input. An error from planning or spawning is passed on, so a refused plan starts nothing.
 */
#include "cli_runtime/pty.h"


#include <system_error>

#include "platform/sandbox_launch.h"

namespace vantor::cli_runtime::pty {
namespace {

// A name holding a slash, an environment without PATH or a failed search gives the name back
// unchanged, so a missing program is not reported here.
std::string find_on_path(const std::string& program, const std::map<std::string, std::string>& env) {
  auto path = env.find("PATH");
  if (program.find('/') != std::string::npos || path == env.end()) return program;
  auto found = platform::sandbox_launch::find_on_path(program, path->second);
  return found ? found->string() : program;
}

}  // namespace

platform::process::ProcessOptions launch_options(const sandbox::CliLaunchPlan& plan,
                                                 const std::filesystem::path& cwd) {
  platform::process::ProcessOptions options;
  // The plan's `args` leave out the program, hence one more slot: "git" with {"status"} makes two
  // entries.
  options.argv.reserve(plan.args.size() + 1);
  options.argv.push_back(find_on_path(plan.program, plan.env));
  options.argv.insert(options.argv.end(), plan.args.begin(), plan.args.end());
  // bwrap is told where the command starts; started as an unprivileged account, bwrap
  // itself may not be able to enter that folder.
  options.cwd = plan.prepare_starting_thread ? std::filesystem::path("/") : cwd;
  options.prepare_starting_thread = plan.prepare_starting_thread;
  options.env.assign(plan.env.begin(), plan.env.end());
  options.clear_env = true;
  options.inherited_files = plan.inherited_files;
  options.started_process_report = plan.started_process_report;
  options.end_with_program = plan.end_with_program;
  // A plan may carry no hold; an empty one is not added.
  if (plan.go_hold) options.held_by_keeper.push_back(plan.go_hold);
  return options;
}

Result<platform::process::ChildProcess> spawn_cli_terminal(
    const std::vector<std::string>& argv, const std::filesystem::path& cwd,
    const std::map<std::string, std::string>& env, const sandbox::CliSandboxSpec& launch_rules,
    std::shared_ptr<platform::sandbox_watch::SandboxWatch>* watch) {
  auto plan = sandbox::prepare_cli_launch(launch_rules, argv, env, cwd);
  if (!plan) return fail(plan.error());
  auto child = platform::process::ChildProcess::spawn(launch_options(*plan, cwd));
  if (!child) return fail(child.error());
  child->close_stdin();
  // Reached only after a successful spawn; on failure the caller's pointer keeps its earlier
  // value.
  if (watch != nullptr) *watch = std::move(plan->watch);
  return child;
}

}  // namespace vantor::cli_runtime::pty
