#include "cli_runtime/installers/toolchain_installers.h"

#include "cli_runtime/environment_store.h"

namespace vantor::cli_runtime::installers {

Result<CliInstallPlan> CargoInstaller::prepare(const types::CliInstallRequest& request,
                                               const types::CliEnvironmentRecord& environment,
                                               std::string_view) const {
  auto crate = package_install_name(request);
  if (!crate) return fail(crate.error());
  return make_install_plan({"cargo", "install", "--root", environment.root_path, *crate});
}

Result<CliInstallPlan> GoInstaller::prepare(const types::CliInstallRequest& request,
                                            const types::CliEnvironmentRecord& environment,
                                            std::string_view) const {
  auto module = package_install_name(request);
  if (!module) return fail(module.error());
  return make_install_plan({"go", "install", *module},
                           {{"GOBIN", environment_store::environment_bin_dir(environment)}});
}

}  // namespace vantor::cli_runtime::installers
