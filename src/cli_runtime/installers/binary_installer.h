#pragma once

#include "cli_runtime/installers/backend.h"

// Downloads a single executable file straight into an environment's bin folder.
namespace vantor::cli_runtime::installers {

// curl -fsSL <url> -o <bin>/<final component of the tool name>. Only http:// and
// https:// addresses are taken; the file's permissions are left as curl makes them.
class BinaryInstaller final : public CliInstallerBackend {
 public:
  Result<CliInstallPlan> prepare(const types::CliInstallRequest& request,
                                 const types::CliEnvironmentRecord& environment,
                                 std::string_view tool_name) const override;
};

}  // namespace vantor::cli_runtime::installers
