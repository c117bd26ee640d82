#include "cli_runtime/installers/python_installers.h"

#include <filesystem>

#include "base/text_helpers.h"
#include "cli_runtime/environment_store.h"

namespace vantor::cli_runtime::installers {

Result<CliInstallPlan> PythonInstaller::prepare(const types::CliInstallRequest& request,
                                                const types::CliEnvironmentRecord& environment,
                                                std::string_view) const {
  auto package = package_install_name(request);
  if (!package) return fail(package.error());
  return make_install_plan({"python3", "-m", "pip", "install", "--prefix", environment.root_path, *package});
}

Result<CliInstallPlan> UvInstaller::prepare(const types::CliInstallRequest& request,
                                            const types::CliEnvironmentRecord& environment,
                                            std::string_view) const {
  auto package = package_install_name(request);
  if (!package) return fail(package.error());
  const auto tool_folder = std::filesystem::path(environment.root_path) / "uv-tools";
  return make_install_plan({"uv", "tool", "install", *package},
                           {{"UV_TOOL_BIN_DIR", environment_store::environment_bin_dir(environment)},
                            {"UV_TOOL_DIR", utf8_lossy(tool_folder.native())}});
}

}  // namespace vantor::cli_runtime::installers
