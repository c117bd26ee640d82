#include "cli_runtime/runtime_resolver.h"

#include <algorithm>

#include "base/text_helpers.h"
#include "cli_runtime/environment_store.h"
#include "persistence/store_access.h"

namespace vantor::cli_runtime::runtime_resolver {

Result<CliEnvironmentResolution> resolve_cli_environment(AppState& state,
                                                         const CliEnvironmentResolveRequest& request) {
  auto records = persistence::with_store(state, [](const AppStore& store) { return store.cli_environments; });
  if (!records) return fail(records.error());

  if (request.environment_id && !is_blank(*request.environment_id)) {
    const std::string id(trim_text(*request.environment_id));
    for (const auto& record : *records) {
      if (record.id == id) return CliEnvironmentResolution{record, "explicit environment id: " + id, true};
    }
    return fail("cli environment not found: " + id);
  }
  if (request.tool_id && !is_blank(*request.tool_id)) {
    const std::string tool(trim_text(*request.tool_id));
    for (const auto& record : *records) {
      const auto& tools = record.installed_tool_ids;
      if (std::find(tools.begin(), tools.end(), tool) != tools.end()) {
        return CliEnvironmentResolution{record, "reused existing environment for tool: " + tool, true};
      }
    }
  }
  const bool reused = std::any_of(records->begin(), records->end(), [](const auto& record) {
    return record.scope == types::CliEnvironmentScope::app_global;
  });
  auto environment = environment_store::ensure_environment_record(
      state, types::CliEnvironmentScope::app_global, std::nullopt, std::nullopt);
  if (!environment) return fail(environment.error());
  return CliEnvironmentResolution{std::move(*environment), "defaulted to app-global environment", reused};
}

}  // namespace vantor::cli_runtime::runtime_resolver
