#pragma once

#include <string_view>

#include "base/result.h"
#include "cli_runtime/installers/backend.h"
#include "cli_runtime/types/environment_records.h"
#include "cli_runtime/types/request_records.h"

// Install commands per install method, aimed at a managed environment's folders. The
// caller runs the plan's command like any other command in that environment.
namespace vantor::cli_runtime::installers {

// The plan of the request's install method; "manual install must be performed by the
// user" for the manual method, the installer's own error text otherwise.
Result<CliInstallPlan> prepare_cli_install(const types::CliInstallRequest& request,
                                           const types::CliEnvironmentRecord& environment,
                                           std::string_view tool_name);

}  // namespace vantor::cli_runtime::installers
