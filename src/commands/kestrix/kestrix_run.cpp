#include "commands/kestrix/kestrix_run.h"

namespace vantor::commands::kestrix {

Result<Json> execute_kestrix_task_run(const shell::AppHandle& /*app*/, AppState& /*state*/,
                                      std::string /*prompt*/, const std::string& /*run_label*/,
                                      const std::optional<std::string>& /*source_kind*/,
                                      const std::optional<std::string>& /*source_task_id*/,
                                      const std::string& /*title*/) {
  return fail("Kestrix runs are not available");
}

}  // namespace vantor::commands::kestrix
