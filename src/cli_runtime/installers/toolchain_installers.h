#pragma once

#include "cli_runtime/installers/backend.h"

// Installers that build a tool from source with a language toolchain.
namespace vantor::cli_runtime::installers {

// cargo install --root <root> <crate>: the command lands in <root>/bin.
class CargoInstaller final : public CliInstallerBackend {
 public:
  Result<CliInstallPlan> prepare(const types::CliInstallRequest& request,
                                 const types::CliEnvironmentRecord& environment,
                                 std::string_view tool_name) const override;
};

// go install <module>, with GOBIN = the environment's bin folder.
class GoInstaller final : public CliInstallerBackend {
 public:
  Result<CliInstallPlan> prepare(const types::CliInstallRequest& request,
                                 const types::CliEnvironmentRecord& environment,
                                 std::string_view tool_name) const override;
};

}  // namespace vantor::cli_runtime::installers
