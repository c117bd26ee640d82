#include "cli_runtime/installers/installers.h"

namespace vantor::cli_runtime::installers {

Result<CliInstallPlan> prepare_cli_install(const types::CliInstallRequest&, const types::CliEnvironmentRecord&,
                                           std::string_view) {
  return fail("cli installers are not available");
}

}  // namespace vantor::cli_runtime::installers
