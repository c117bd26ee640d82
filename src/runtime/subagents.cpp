#include "runtime/subagents.h"

namespace vantor::subagents::policy {

bool real_subagents_enabled(const Json& settings, const std::optional<Json>& metadata) {
  if (metadata && metadata->is_object()) {
    const Json* wanted = json_member(&*metadata, "useRealSubagents");
    if (wanted && wanted->is_boolean()) return wanted->get<bool>();
  }
  const Json* switch_value = json_member(json_member(&settings, "experimental"), "realSubagentsEnabled");
  return switch_value && switch_value->is_boolean() && switch_value->get<bool>();
}

}  // namespace vantor::subagents::policy

namespace vantor::subagents::spawner {

Result<Json> run_real_subagent_orchestration_for_task(const shell::AppHandle*, AppState&, const Json&,
                                                      std::string_view, std::string_view,
                                                      const std::optional<std::string>&,
                                                      const runtime::types::IntentRoute&, std::string_view,
                                                      const std::optional<Json>&, const std::optional<Json>&) {
  return fail(std::string(kRealSubagentsUnavailable));
}

}  // namespace vantor::subagents::spawner
