#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli_runtime/types/environment_records.h"
#include "cli_runtime/types/request_records.h"

// What every installer shares: the plan it answers and the interface it implements.
// Installers only build a command; they touch no file, start no process and read no
// store, so any number of plans may be prepared at once.
namespace vantor::cli_runtime::installers {

struct CliInstallPlan {
  std::vector<std::string> argv;  // program first; no shell involved
  std::string display;            // the command as one line, for people
  std::map<std::string, std::string> env;  // set on top of the environment's own
};

// One install method. `tool_name` matters only to installers that name the file they
// create.
class CliInstallerBackend {
 public:
  virtual ~CliInstallerBackend() = default;
  virtual Result<CliInstallPlan> prepare(const types::CliInstallRequest& request,
                                         const types::CliEnvironmentRecord& environment,
                                         std::string_view tool_name) const = 0;
};

// The request's package name trimmed, for the package-manager installers: refused when
// it is empty, and when it begins with "-", since the package manager would take it as
// one of its own options (a "--prefix=/" or "--index-url=..." in place of a package).
Result<std::string> package_install_name(const types::CliInstallRequest& request);

// The plan of `argv` and `env`, with its one-line display text.
CliInstallPlan make_install_plan(std::vector<std::string> argv, std::map<std::string, std::string> env = {});

}  // namespace vantor::cli_runtime::installers
