#include "cli_runtime/installers/backend.h"

#include <utility>

#include "base/text_helpers.h"

namespace vantor::cli_runtime::installers {

Result<std::string> package_install_name(const types::CliInstallRequest& request) {
  const std::string_view name = trim_text(request.package);
  if (name.empty()) return fail("spec is required for cli install");
  if (name.front() == '-') return fail("cli install package name must not begin with \"-\"");
  return std::string(name);
}

CliInstallPlan make_install_plan(std::vector<std::string> argv, std::map<std::string, std::string> env) {
  CliInstallPlan plan;
  for (const auto& word : argv) {
    if (!plan.display.empty()) plan.display += ' ';
    plan.display += word;
  }
  plan.argv = std::move(argv);
  plan.env = std::move(env);
  return plan;
}

}  // namespace vantor::cli_runtime::installers
