#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/cli_args.h"

namespace vantor::tools::app_cli {

Result<Json> AppCliExecutor::handle_video(const Words& words, const Json&) const {
  return namespace_not_built("video", words);
}
Result<Json> AppCliExecutor::handle_video_project_create(const CliArgs&, const Json&) const {
  return action_not_available("video.project.create");
}

}  // namespace vantor::tools::app_cli
