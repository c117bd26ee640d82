#include "cli_runtime/pty.h"

#include <unistd.h>

#include <system_error>

namespace vantor::cli_runtime::pty {
namespace {

std::string find_on_path(const std::string& program, const std::map<std::string, std::string>& env) {
  if (program.empty() || program.find('/') != std::string::npos) return program;
  auto path = env.find("PATH");
  if (path == env.end()) return program;
  std::string_view entries = path->second;
  while (true) {
    const auto colon = entries.find(':');
    const std::string_view entry = entries.substr(0, colon);
    if (!entry.empty()) {
      const std::filesystem::path candidate = std::filesystem::path(entry) / program;
      std::error_code error;
      if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate.string();
      }
    }
    if (colon == std::string_view::npos) break;
    entries.remove_prefix(colon + 1);
  }
  return program;
}

}  // namespace

platform::process::ProcessOptions launch_options(const sandbox::CliLaunchPlan& plan,
                                                 const std::filesystem::path& cwd) {
  platform::process::ProcessOptions options;
  options.argv.reserve(plan.args.size() + 1);
  options.argv.push_back(find_on_path(plan.program, plan.env));
  options.argv.insert(options.argv.end(), plan.args.begin(), plan.args.end());
  options.cwd = cwd;
  options.env.assign(plan.env.begin(), plan.env.end());
  return options;
}

Result<platform::process::ChildProcess> spawn_cli_terminal(const std::vector<std::string>& argv,
                                                           const std::filesystem::path& cwd,
                                                           const std::map<std::string, std::string>& env,
                                                           const sandbox::CliSandboxSpec& launch_rules) {
  auto plan = sandbox::prepare_cli_launch(launch_rules, argv, env);
  if (!plan) return fail(plan.error());
  auto child = platform::process::ChildProcess::spawn(launch_options(*plan, cwd));
  if (!child) return fail(child.error());
  child->close_stdin();
  return child;
}

}  // namespace vantor::cli_runtime::pty
