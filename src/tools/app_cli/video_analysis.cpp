#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/cli_args.h"

namespace vantor::tools::app_cli {

Result<Json> AppCliExecutor::handle_video_analyze(const Json&) const {
  return action_not_available("video.analyze");
}

}  // namespace vantor::tools::app_cli
