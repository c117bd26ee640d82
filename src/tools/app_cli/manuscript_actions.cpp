#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/cli_args.h"

namespace vantor::tools::app_cli {

Result<Json> AppCliExecutor::handle_manuscripts(const Words& words, const Json&) const {
  return namespace_not_built("manuscripts", words);
}
Result<Json> AppCliExecutor::handle_manuscript_write_current(const Json&) const {
  return action_not_available("manuscripts.writeCurrent");
}
Result<Json> AppCliExecutor::handle_manuscript_create_project(const CliArgs&, const Json&) const {
  return action_not_available("manuscripts.createProject");
}

}  // namespace vantor::tools::app_cli
