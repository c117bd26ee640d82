#pragma once

#include "cli_runtime/installers/backend.h"

// Installers of Node packages into an environment's own node_modules.
namespace vantor::cli_runtime::installers {

// npm install --prefix <root> --no-save <package>, with npm_config_prefix = root.
class NpmInstaller final : public CliInstallerBackend {
 public:
  Result<CliInstallPlan> prepare(const types::CliInstallRequest& request,
                                 const types::CliEnvironmentRecord& environment,
                                 std::string_view tool_name) const override;
};

// pnpm add --dir <root> <package>, with PNPM_HOME = the environment's bin folder.
class PnpmInstaller final : public CliInstallerBackend {
 public:
  Result<CliInstallPlan> prepare(const types::CliInstallRequest& request,
                                 const types::CliEnvironmentRecord& environment,
                                 std::string_view tool_name) const override;
};

}  // namespace vantor::cli_runtime::installers
