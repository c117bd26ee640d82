#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/cli_args.h"

namespace vantor::tools::app_cli {

Result<Json> AppCliExecutor::handle_media(const Words& words, const Json&) const {
  return namespace_not_built("media", words);
}

}  // namespace vantor::tools::app_cli
