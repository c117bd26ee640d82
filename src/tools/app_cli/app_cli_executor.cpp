#include "tools/app_cli/app_cli_executor.h"

namespace vantor::tools::app_cli {

Result<Json> AppCliExecutor::execute(const Json& /*arguments*/) const {
  return fail(std::string(kAppCliNotAvailable));
}

}  // namespace vantor::tools::app_cli
