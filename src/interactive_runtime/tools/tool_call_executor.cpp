#include "interactive_runtime/tools/tool_call_executor.h"

#include <nlohmann/json.hpp>

#include "interactive_runtime/tools/editor_tool.h"
#include "interactive_runtime/tools/resource_tool.h"
#include "interactive_runtime/tools/structured_results.h"
#include "interactive_runtime_shared/tool_results.h"
#include "tools/executor/interactive_tool_executor.h"
#include "tools/structured_arguments.h"

namespace vantor::interactive_runtime {

namespace {

// How every outcome reaches the model: stamped with the internal tool name, the
// call's action and the plan fingerprint.
struct ToolResultWrapper {
  std::string_view tool;
  std::optional<std::string> action;
  std::string_view fingerprint;

  Result<Json> wrap(Result<Json> outcome) const {
    if (!outcome) return fail(enveloped_error(outcome.error().message()));
    return ensure_structured_tool_success(tool, action, std::move(*outcome), fingerprint);
  }

  Result<Json> wrap(InternalToolResult outcome) const {
    if (outcome) return ensure_structured_tool_success(tool, action, std::move(*outcome), fingerprint);
    if (!outcome.error().enveloped) return fail(std::move(outcome.error().text));
    return fail(enveloped_error(outcome.error().text));
  }

  std::string enveloped_error(std::string_view text) const {
    return interactive_runtime_shared::ensure_structured_tool_error(tool, action, text, fingerprint);
  }
};

}  // namespace

Result<Json> execute_interactive_tool_call(const state::AppHandle& app, AppState& state,
                                           std::string_view runtime_mode, std::optional<std::string_view> session_id,
                                           std::optional<std::string_view> call_id, std::string_view tool_name,
                                           const Json& arguments, std::optional<base::StopFlag> stop) {
  const tools::executor::InteractiveToolExecutor executor{app, state, runtime_mode, session_id, call_id,
                                                          std::move(stop)};
  auto prepared = executor.prepare_tool_call(tool_name, arguments);
  if (!prepared) return fail(std::move(prepared.error()));

  const ToolResultWrapper wrapper{prepared->tool_name, interactive_runtime_shared::tool_action_name(prepared->arguments),
                                  prepared->plan_fingerprint};

  if (auto outcome = executor.dispatch_mcp_tool(*prepared)) return wrapper.wrap(std::move(*outcome));
  if (prepared->mcp_resource_tool) {
    return wrapper.wrap(executor.dispatch_mcp_resource_tool(*prepared, *prepared->mcp_resource_tool));
  }
  if (auto outcome = executor.dispatch_tool_search(*prepared)) return wrapper.wrap(std::move(*outcome));
  if (auto outcome = executor.dispatch_action_tool(*prepared)) return wrapper.wrap(std::move(*outcome));

  if (prepared->tool_name == "resource") {
    return wrapper.wrap(
        execute_resource_tool(state, session_id, tools::normalized_structured_payload_arguments(prepared->arguments)));
  }
  if (prepared->tool_name == "editor") {
    return wrapper.wrap(execute_editor_tool(app, state, session_id, prepared->arguments));
  }
  return fail(wrapper.enveloped_error("unsupported interactive tool: " + prepared->tool_name));
}

}  // namespace vantor::interactive_runtime
