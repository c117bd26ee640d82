#include "runtime/subagents.h"

namespace vantor::subagents::spawner {

Result<Json> run_real_subagent_orchestration_for_task(const shell::AppHandle*, AppState&, const Json&,
                                                      std::string_view, std::string_view,
                                                      const std::optional<std::string>&,
                                                      const runtime::types::IntentRoute&, std::string_view,
                                                      const std::optional<Json>&, const std::optional<Json>&) {
  return fail(std::string(kRealSubagentsUnavailable));
}

}  // namespace vantor::subagents::spawner
