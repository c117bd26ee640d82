#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli_runtime/types/environment_records.h"
#include "cli_runtime/types/request_records.h"

// Install commands per install method, aimed at a managed environment's folders.
// Filled in with the installers.
namespace vantor::cli_runtime::installers {

struct CliInstallPlan {
  std::vector<std::string> argv;  // program first; no shell involved
  std::string display;            // the command as one line, for people
  std::map<std::string, std::string> env;  // set on top of the environment's own
};

// The plan of the request's install method; "manual install must be performed by the
// user" for the manual method.
Result<CliInstallPlan> prepare_cli_install(const types::CliInstallRequest& request,
                                           const types::CliEnvironmentRecord& environment,
                                           std::string_view tool_name);

}  // namespace vantor::cli_runtime::installers
