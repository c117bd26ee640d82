#include "cli_runtime/installers/node_installers.h"

#include "cli_runtime/environment_store.h"

namespace vantor::cli_runtime::installers {

Result<CliInstallPlan> NpmInstaller::prepare(const types::CliInstallRequest& request,
                                             const types::CliEnvironmentRecord& environment,
                                             std::string_view) const {
  auto package = package_install_name(request);
  if (!package) return fail(package.error());
  return make_install_plan({"npm", "install", "--prefix", environment.root_path, "--no-save", *package},
                           {{"npm_config_prefix", environment.root_path}});
}

Result<CliInstallPlan> PnpmInstaller::prepare(const types::CliInstallRequest& request,
                                              const types::CliEnvironmentRecord& environment,
                                              std::string_view) const {
  auto package = package_install_name(request);
  if (!package) return fail(package.error());
  return make_install_plan({"pnpm", "add", "--dir", environment.root_path, *package},
                           {{"PNPM_HOME", environment_store::environment_bin_dir(environment)}});
}

}  // namespace vantor::cli_runtime::installers
