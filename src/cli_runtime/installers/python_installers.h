#pragma once

#include "cli_runtime/installers/backend.h"

// Installers of Python packages and Python command-line tools.
namespace vantor::cli_runtime::installers {

// python3 -m pip install --prefix <root> <package>.
class PythonInstaller final : public CliInstallerBackend {
 public:
  Result<CliInstallPlan> prepare(const types::CliInstallRequest& request,
                                 const types::CliEnvironmentRecord& environment,
                                 std::string_view tool_name) const override;
};

// uv tool install <package>, with its tools under <root>/uv-tools and their commands
// in the environment's bin folder.
class UvInstaller final : public CliInstallerBackend {
 public:
  Result<CliInstallPlan> prepare(const types::CliInstallRequest& request,
                                 const types::CliEnvironmentRecord& environment,
                                 std::string_view tool_name) const override;
};

}  // namespace vantor::cli_runtime::installers
