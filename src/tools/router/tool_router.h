#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "mcp/tool_info.h"
#include "tools/catalog/action_descriptor.h"
#include "tools/registry_plan.h"

namespace vantor::tools::router {

// The three MCP resource tools the model may call when the plan has any MCP tool.
enum class McpResourceToolKind {
  list_resources,           // "list_mcp_resources"
  list_resource_templates,  // "list_mcp_resource_templates"
  read_resource,            // "read_mcp_resource"
};

// A call the router accepted: the tool to dispatch and its arguments. At most one of
// the MCP parts is present; with neither, the executor dispatches by `tool_name`.
struct PreparedToolCall {
  std::string tool_name;
  Json arguments;
  std::optional<mcp::McpToolInfo> mcp_tool;
  std::optional<McpResourceToolKind> mcp_resource_tool;
  std::string plan_fingerprint;
};

// A refused call, with a code the model can act on.
struct ToolRouteError {
  std::string code;  // "TOOL_NOT_AVAILABLE", "ACTION_DEFERRED", ...
  std::string message;
  bool retryable = false;
  std::optional<Json> details;

  // The envelope returned to the model in place of a result: {"action"?, "error":
  // {"code", "details"?, "message", "retryable"}, "ok": false, "tool"?}, keys in byte
  // order, pretty-printed with two spaces, UTF-8 unescaped, no final line break.
  std::string to_json_string(std::optional<std::string_view> tool,
                             std::optional<std::string_view> action) const;
};

// Checks one model tool call against the session's plan before anything runs: legacy
// aliases and malformed calls are refused first, then the call is translated and the
// translation checked. Holds the plan by reference; the plan must outlive the router.
class ToolRouter {
 public:
  explicit ToolRouter(const ToolRegistryPlan& plan) : plan_(plan) {}

  // The accepted call, or the error envelope text (see ToolRouteError) as the error.
  Result<PreparedToolCall> prepare(std::string_view name, const Json& model_arguments) const;

  // Whether the model was offered the tool by this name in this turn: a visible tool,
  // "bash"/"Bash" while "shell" is visible, "workflow" while "Operate" is visible, "editor"
  // in the packs that hold it (the editor modes' instructions name it), an MCP
  // tool of the plan (a deferred one too: tool search names it), or an MCP resource tool
  // while any server takes part. Names are matched exactly.
  bool is_allowed_tool_name(std::string_view name) const;

  // The MCP resource tool of that exact name, when the plan has any MCP namespace.
  std::optional<McpResourceToolKind> prepare_mcp_resource_tool(std::string_view name) const;

  // Whether the "action" of translated workflow arguments is exposed directly; the
  // error is the envelope text of ACTION_DEFERRED or ACTION_NOT_AVAILABLE.
  Result<void> ensure_app_cli_action_allowed(const Json& arguments) const;

  // Whether the input a translated workflow call hands its action matches the action's
  // input schema; the error is the envelope text of INVALID_ACTION_INPUT, naming each
  // failing place under `root` with its reason. Calls without a known action pass.
  Result<void> check_action_input(const Json& arguments, std::string_view root) const;

  // The same check for a translated "editor" or "resource" call against the tool's own
  // action table. The members that route the call ("action", "payload", "__compat", the
  // resource tool's "scope", the "workflow" hint of Operate's editor calls) are not input;
  // a "payload" object's members count where the call lacks them. With
  // `declared_fields_only` (calls translated from Read, List, Search and Write, whose
  // arguments follow those tools' own schemas) only the fields the action declares are
  // checked and none is required. Hidden actions and unknown actions pass.
  Result<void> check_tool_action_input(std::string_view tool, const Json& arguments, std::string_view root,
                                       bool declared_fields_only) const;

  // An error whose object details carry the plan fingerprint as "toolPlanFingerprint".
  ToolRouteError error(std::string_view code, std::string message, bool retryable,
                       std::optional<Json> details) const;

 private:
  Json visible_tool_names() const;
  bool is_visible_tool(std::string_view name) const;
  // Whether a translated call's tool runs a visible tool or one of the pack's tools.
  bool runs_offered_tool(std::string_view translated_name) const;
  PreparedToolCall accept(std::string tool_name, Json arguments) const;
  // The INVALID_ACTION_INPUT envelope of `tool` naming every place where `input` breaks
  // `schema`, or nothing when it holds.
  Result<void> check_input_against_schema(std::string_view tool, const catalog::ActionDescriptor& descriptor,
                                          const Json& input, const Json& schema, std::string_view root) const;

  // The steps of `prepare`, each the refusal envelope of a call it does not let through.
  // Operate needs its resource and operation, and never writes a manuscript itself.
  Result<void> check_operate_call(const Json& arguments) const;
  // Write saves only this turn's targets, and only the paths it can save at all.
  Result<void> check_write_target(const Json& arguments) const;
  Result<void> check_write_saves(const Json& arguments) const;
  // A workflow call with a command string instead of an action.
  Result<void> refuse_workflow_command(std::string_view name, const Json& arguments) const;
  // The call to an MCP tool (direct or deferred) or resource tool of this turn named
  // `name`, or nothing when `name` is none of them.
  std::optional<Result<PreparedToolCall>> prepare_mcp_call(std::string_view name, const Json& arguments) const;
  // The translated call's action input checked against its action's schema.
  Result<void> check_translated_input(std::string_view trimmed_name, std::string_view tool_name,
                                      const Json& arguments) const;

  const ToolRegistryPlan& plan_;
};

}  // namespace vantor::tools::router
