#include "tools/router/tool_router.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include <utf8proc.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json_schema_check.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "tool_names/tool_names.h"
#include "tools/catalog/action_tables.h"
#include "tools/compat/file_tools.h"
#include "tools/compat/normalize.h"
#include "tools/structured_arguments.h"
#include "tools/web_access/web_fetch.h"

namespace vantor::tools::router {
namespace {

constexpr std::string_view kManuscriptWriteMessage =
    "Use Write(path=\"manuscripts://current\", content=\"完整正文\") instead of Operate for "
    "manuscript body saves";

// Lower case of every letter (not only ASCII), code point by code point.
std::string route_unicode_lower(std::string_view text) {
  std::string lowered;
  lowered.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t code_point = 0;
    const auto* start = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos);
    const utf8proc_ssize_t taken =
        utf8proc_iterate(start, static_cast<utf8proc_ssize_t>(text.size() - pos), &code_point);
    if (taken <= 0) {  // not UTF-8: keep the byte
      lowered.push_back(text[pos++]);
      continue;
    }
    utf8proc_uint8_t buffer[4];
    const auto length = utf8proc_encode_char(utf8proc_tolower(code_point), buffer);
    lowered.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
    pos += static_cast<std::size_t>(taken);
  }
  return lowered;
}

// The trimmed text under the key when it is a string; empty otherwise.
std::string route_trimmed_field(const Json& arguments, const char* key) {
  if (!arguments.is_object()) return {};
  auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_string()) return {};
  return std::string(trim_text(found->get_ref<const std::string&>()));
}

Json route_names(const std::vector<std::string>& names) {
  Json list = Json::array();
  for (const std::string& name : names) list.push_back(name);
  return list;
}

// What an accepted MCP call runs with: its arguments when they are an object.
Json mcp_call_arguments(const Json& arguments) {
  return arguments.is_object() ? arguments : Json::object();
}

// The input a structured workflow call hands its action, as the workflow executor
// builds it: a "payload" given as JSON text is read, and the call's flat members fill
// the keys the payload lacks.
Json structured_action_input(const Json& arguments) {
  const Json normalized = tools::normalized_structured_payload_arguments(arguments);
  Json input = Json::object();
  if (!normalized.is_object()) return input;
  if (const auto found = normalized.find("payload"); found != normalized.end() && found->is_object()) input = *found;
  for (const auto& [key, value] : normalized.items()) {
    if (key == "action" || key == "payload" || key == "command" || key == "__compat") continue;
    if (!input.contains(key)) input[key] = value;
  }
  return input;
}

const catalog::ActionDescriptor* find_action(std::span<const catalog::ActionDescriptor> table, std::string_view name) {
  for (const catalog::ActionDescriptor& descriptor : table) {
    if (descriptor.name == name) return &descriptor;
  }
  return nullptr;
}

const catalog::ActionDescriptor* workflow_action(std::string_view name) {
  return find_action(catalog::workflow_action_table(), name);
}

// The input a translated editor or resource call hands its action, as those tools read
// it: the call's own members first, then those of a "payload" object that the call
// lacks. Members that only route the call are left out.
Json tool_action_input(const Json& arguments, std::span<const std::string_view> routing) {
  const Json normalized = tools::normalized_structured_payload_arguments(arguments);
  Json input = Json::object();
  if (!normalized.is_object()) return input;
  auto routes = [&](const std::string& key) {
    return key == "payload" || std::find(routing.begin(), routing.end(), key) != routing.end();
  };
  for (const auto& [key, value] : normalized.items()) {
    if (!routes(key)) input[key] = value;
  }
  if (const auto payload = normalized.find("payload"); payload != normalized.end() && payload->is_object()) {
    for (const auto& [key, value] : payload->items()) {
      if (!routes(key) && !input.contains(key)) input[key] = value;
    }
  }
  return input;
}

// The members that choose what an editor or resource call does rather than what its
// action takes: the action, the translation record, the resource tool's knowledge scope
// and the workflow hint Operate's editor calls carry.
constexpr std::array<std::string_view, 3> kEditorRouting = {"action", "__compat", "workflow"};
constexpr std::array<std::string_view, 3> kResourceRouting = {"action", "__compat", "scope"};

bool is_file_tool(std::string_view name) {
  return name == "Read" || name == "List" || name == "Search" || name == "Write";
}

}  // namespace

std::string ToolRouteError::to_json_string(std::optional<std::string_view> tool,
                                           std::optional<std::string_view> action) const {
  try {
    Json error_object = {{"code", code}, {"message", message}, {"retryable", retryable}};
    if (details) error_object["details"] = *details;
    Json envelope = {{"ok", false}, {"error", std::move(error_object)}};
    if (tool) envelope["tool"] = *tool;
    if (action) envelope["action"] = *action;
    return dump_pretty(envelope);
  } catch (const std::exception&) {
    return fmt::format(R"({{"ok":false,"error":{{"code":"{}","message":"{}","retryable":{}}}}})", code,
                       message, retryable);
  }
}

ToolRouteError ToolRouter::error(std::string_view code, std::string message, bool retryable,
                                 std::optional<Json> details) const {
  if (details && details->is_object()) (*details)["toolPlanFingerprint"] = plan_.fingerprint;
  return ToolRouteError{std::string(code), std::move(message), retryable, std::move(details)};
}

Json ToolRouter::visible_tool_names() const {
  Json names = Json::array();
  for (const catalog::ToolDescriptor& tool : plan_.visible_tools) names.push_back(tool.name);
  return names;
}

PreparedToolCall ToolRouter::accept(std::string tool_name, Json arguments) const {
  PreparedToolCall call;
  call.tool_name = std::move(tool_name);
  call.arguments = std::move(arguments);
  call.plan_fingerprint = plan_.fingerprint;
  return call;
}

bool ToolRouter::is_visible_tool(std::string_view name) const {
  for (const catalog::ToolDescriptor& tool : plan_.visible_tools) {
    if (tool.name == name) return true;
  }
  return false;
}

bool ToolRouter::is_allowed_tool_name(std::string_view name) const {
  // The tools offered to the model in this turn are the whole allow-list: a tool the
  // mode's pack holds but did not offer (the workflow tool behind a Write-only editor,
  // the resource tool's writes behind Read/List/Search) is not reachable by its own name.
  if (is_visible_tool(name)) return true;
  // Other names of an offered tool that reach no more than it does.
  if (name == "bash" || name == "Bash") return is_visible_tool("shell");
  if (name == "workflow") return is_visible_tool("Operate");
  // The editor modes' instructions send the model to the editor tool by this name.
  if (name == "editor") {
    return std::find(plan_.internal_tools.begin(), plan_.internal_tools.end(), "editor") != plan_.internal_tools.end();
  }
  if (plan_.direct_mcp_tool(name) || plan_.deferred_mcp_tool(name)) return true;
  return !plan_.mcp_namespaces.empty() &&
         (name == "read_mcp_resource" || name == "list_mcp_resources" || name == "list_mcp_resource_templates");
}

bool ToolRouter::runs_offered_tool(std::string_view translated_name) const {
  // The pack may list a tool by its model-facing name ("Read") or by the tool that runs
  // it ("resource"); both count by the tool that runs them.
  for (const catalog::ToolDescriptor& tool : plan_.visible_tools) {
    if (tool.name == translated_name || tool_names::canonical_tool_name(tool.name) == translated_name) return true;
  }
  for (const std::string& tool : plan_.internal_tools) {
    if (tool == translated_name || tool_names::canonical_tool_name(tool) == translated_name) return true;
  }
  return false;
}

std::optional<McpResourceToolKind> ToolRouter::prepare_mcp_resource_tool(std::string_view name) const {
  if (plan_.mcp_namespaces.empty()) return std::nullopt;
  if (name == "list_mcp_resources") return McpResourceToolKind::list_resources;
  if (name == "list_mcp_resource_templates") return McpResourceToolKind::list_resource_templates;
  if (name == "read_mcp_resource") return McpResourceToolKind::read_resource;
  return std::nullopt;
}

Result<void> ToolRouter::ensure_app_cli_action_allowed(const Json& arguments) const {
  const std::optional<std::string> action = payload_string(arguments, "action");
  if (!action) return {};

  if (*action == "manuscripts.writeCurrent") {
    const Json* compat = json_member(&arguments, "__compat");
    const Json* tool = json_member(compat, "legacyToolName");
    const Json* command = json_member(compat, "legacyCommand");
    if (tool != nullptr && *tool == "Write" && command != nullptr && command->is_string() &&
        equals_ignore_ascii_case(trim_text(command->get_ref<const std::string&>()), "manuscripts://current")) {
      return {};
    }
  }
  if (plan_.has_direct_app_cli_action(*action)) return {};

  for (const DeferredActionEntry& entry : plan_.deferred_actions) {
    if (entry.name != *action) continue;
    Json details = {{"suggestedAction", "tool_search"},
                    {"queryHint", fmt::format("{} {}", entry.namespace_, entry.description)},
                    {"deferredNamespaces", route_names(plan_.deferred_action_namespaces)}};
    return fail(error("ACTION_DEFERRED",
                      fmt::format("action `{}` is available but not directly exposed in this turn", *action),
                      true, std::move(details))
                    .to_json_string("workflow", *action));
  }

  Json direct = Json::array();
  for (const catalog::ActionDescriptor& entry : plan_.direct_app_cli_actions) direct.push_back(entry.name);
  Json details = {{"runtimeMode", plan_.runtime_mode}, {"directActions", std::move(direct)}};
  return fail(error("ACTION_NOT_AVAILABLE", fmt::format("action `{}` is not available in this runtime", *action),
                    false, std::move(details))
                  .to_json_string("workflow", *action));
}

Result<void> ToolRouter::check_action_input(const Json& arguments, std::string_view root) const {
  const std::optional<std::string> action = payload_string(arguments, "action");
  if (!action) return {};
  const catalog::ActionDescriptor* descriptor = workflow_action(*action);
  if (descriptor == nullptr || descriptor->input_schema == nullptr) return {};
  Json input = structured_action_input(arguments);
  // A page fetch takes any length the model asks for and clamps it into its own range
  // (Read, for one, offers shorter lengths), so such a length is checked as clamped.
  if (*action == "web.fetch") {
    if (auto chars = input.find("maxChars");
        chars != input.end() && chars->is_number_integer() && chars->get<std::int64_t>() >= 0) {
      *chars = std::clamp(chars->get<std::int64_t>(), static_cast<std::int64_t>(web_access::kWebMinMaxChars),
                          static_cast<std::int64_t>(web_access::kWebMaxMaxChars));
    }
  }
  return check_input_against_schema("workflow", *descriptor, input, descriptor->input_schema(), root);
}

Result<void> ToolRouter::check_tool_action_input(std::string_view tool, const Json& arguments, std::string_view root,
                                                 bool declared_fields_only) const {
  const bool editor = tool == "editor";
  if (!editor && tool != "resource") return {};
  const std::optional<std::string> action = payload_string(arguments, "action");
  if (!action) return {};
  const catalog::ActionDescriptor* descriptor =
      find_action(editor ? catalog::editor_action_table() : catalog::resource_action_table(), *action);
  // A hidden legacy action keeps a borrowed schema that does not describe its input.
  if (descriptor == nullptr || descriptor->input_schema == nullptr || descriptor->hidden) return {};
  Json input = editor ? tool_action_input(arguments, kEditorRouting) : tool_action_input(arguments, kResourceRouting);
  Json schema = descriptor->input_schema();
  if (declared_fields_only) {
    // The file tools pass on whatever their own arguments hold and fill in what the model
    // left out; only what reaches the action as one of its fields is the action's to judge.
    schema.erase("required");
    const Json* properties = json_member(&schema, "properties");
    Json kept = Json::object();
    for (const auto& [key, value] : input.items()) {
      if (properties != nullptr && properties->is_object() && properties->contains(key)) kept[key] = value;
    }
    input = std::move(kept);
  }
  return check_input_against_schema(tool, *descriptor, input, schema, root);
}

Result<void> ToolRouter::check_input_against_schema(std::string_view tool, const catalog::ActionDescriptor& descriptor,
                                                    const Json& input, const Json& schema,
                                                    std::string_view root) const {
  const std::string_view action = descriptor.name;
  const std::vector<SchemaViolation> violations = check_json_schema(input, schema, root);
  if (violations.empty()) return {};
  Json errors = Json::array();
  std::vector<std::string> lines;
  for (const SchemaViolation& violation : violations) {
    // Not "path": tool results' "path" members are taken for files the session made.
    errors.push_back({{"field", violation.path}, {"reason", violation.reason}});
    lines.push_back(fmt::format("{} {}", violation.path, violation.reason));
  }
  return fail(error("INVALID_ACTION_INPUT",
                    fmt::format("input of action `{}` does not match its schema: {}", action, fmt::join(lines, "; ")),
                    false, Json{{"errors", std::move(errors)}, {"inputSchema", descriptor.input_schema()}})
                  .to_json_string(tool, action));
}

Result<void> ToolRouter::check_operate_call(const Json& arguments) const {
  const Json required = Json::array({"resource", "operation"});
  if (!arguments.is_object()) {
    return fail(error("MISSING_OPERATE_FIELDS", "Operate requires structured resource and operation fields", false,
                      Json{{"requiredFields", required}, {"visibleTools", visible_tool_names()}})
                    .to_json_string("Operate", std::nullopt));
  }
  const std::string resource = route_trimmed_field(arguments, "resource");
  const std::string operation = route_trimmed_field(arguments, "operation");
  if (resource.empty() || operation.empty()) {
    Json received = Json::array();
    for (const auto& item : arguments.items()) received.push_back(item.key());
    return fail(error("MISSING_OPERATE_FIELDS", "Operate requires non-empty resource and operation fields", false,
                      Json{{"requiredFields", required},
                           {"receivedFields", std::move(received)},
                           {"visibleTools", visible_tool_names()}})
                    .to_json_string("Operate", std::nullopt));
  }
  const std::string folded_resource = ascii_lower(resource);
  const std::string folded_operation = route_unicode_lower(operation);
  if ((folded_resource == "manuscript" || folded_resource == "manuscripts") &&
      (folded_operation == "run" || folded_operation == "write" || folded_operation == "update" ||
       folded_operation == "writecurrent")) {
    Json details = {{"suggestedTool", "Write"},
                    {"suggestedArguments", {{"path", "manuscripts://current"}, {"content", "完整正文"}}}};
    return fail(error("MANUSCRIPT_WRITE_REQUIRES_WRITE", std::string(kManuscriptWriteMessage), false,
                      std::move(details))
                    .to_json_string("Operate", "manuscripts.writeCurrent"));
  }
  return {};
}

Result<void> ToolRouter::check_write_target(const Json& arguments) const {
  if (plan_.allowed_write_targets.empty()) return {};
  const std::string target = route_trimmed_field(arguments, "path");
  const auto& allowed = plan_.allowed_write_targets;
  if (std::find(allowed.begin(), allowed.end(), target) != allowed.end()) return {};
  return fail(error("WRITE_TARGET_NOT_ALLOWED", fmt::format("Write target `{}` is not available in this turn", target),
                    false,
                    Json{{"allowedWriteTargets", route_names(allowed)}, {"visibleTools", visible_tool_names()}})
                  .to_json_string("Write", std::nullopt));
}

// `Write` saves only the editor, the profile and the current manuscript; any other
// path would run the command line's help and answer as if saved. The model is told
// that nothing was written and what writes such a file.
Result<void> ToolRouter::check_write_saves(const Json& arguments) const {
  const std::string target = route_trimmed_field(arguments, "path");
  if (compat::file_tool_write_saves(target)) return {};
  const std::string scheme = compat::split_virtual_path(target).first;
  Json details = {{"target", target}, {"visibleTools", visible_tool_names()},
                  {"writableWithWrite", {"editor://", "manuscripts://current", "profile://<document>"}}};
  std::string message = fmt::format(
      "Nothing was written: Write cannot save `{}`; it saves only the script editor (editor://), the current "
      "manuscript (manuscripts://current) and the creator profile (profile://...).",
      target);
  // What this turn offers that does write a workspace file.
  if (scheme == "workspace" && is_allowed_tool_name("resource")) {
    message += " To save a workspace file, call the resource tool with the action \"workspace.write\" and its "
               "\"path\" and \"content\".";
    details["suggestedTool"] = "resource";
    details["suggestedAction"] = "workspace.write";
  } else if (scheme == "workspace" && is_allowed_tool_name("shell")) {
    message += " To save a workspace file, write it with the shell tool (for example a here-document "
               "redirected into the file), then tell the user where it is.";
    details["suggestedTool"] = "shell";
  } else {
    message += " No tool of this turn saves that path: give the text in your answer instead.";
  }
  return fail(error("WRITE_TARGET_UNSUPPORTED", std::move(message), false, std::move(details))
                  .to_json_string("Write", std::nullopt));
}

Result<void> ToolRouter::refuse_workflow_command(std::string_view name, const Json& arguments) const {
  if (!arguments.is_object()) return {};
  const Json* action = json_member(&arguments, "action");
  const Json* command = json_member(&arguments, "command");
  if ((action != nullptr && action->is_string()) || command == nullptr || !command->is_string()) return {};
  return fail(error("LEGACY_COMMAND_DISABLED",
                    "legacy workflow command strings are disabled for this session; use Operate with a "
                    "structured resource and operation",
                    false, Json{{"visibleTools", visible_tool_names()}})
                  .to_json_string(name, std::nullopt));
}

std::optional<Result<PreparedToolCall>> ToolRouter::prepare_mcp_call(std::string_view name,
                                                                     const Json& arguments) const {
  // A deferred tool is one whose schema was left out of this turn's tool list to save
  // room, not one the session may not use: once the model knows it (tool search gives
  // its name and input schema), its call runs like a direct one, through the same
  // approval gate.
  const mcp::McpToolInfo* tool = plan_.direct_mcp_tool(name);
  if (tool == nullptr) tool = plan_.deferred_mcp_tool(name);
  if (tool != nullptr) {
    PreparedToolCall call = accept(std::string(name), arguments);
    call.mcp_tool = *tool;
    return call;
  }
  if (auto kind = prepare_mcp_resource_tool(name)) {
    PreparedToolCall call = accept(std::string(name), arguments);
    call.mcp_resource_tool = kind;
    return call;
  }
  return std::nullopt;
}

Result<void> ToolRouter::check_translated_input(std::string_view trimmed_name, std::string_view tool_name,
                                                const Json& arguments) const {
  if (tool_name == "workflow") {
    if (Result<void> allowed = ensure_app_cli_action_allowed(arguments); !allowed) return allowed;
    // Operate's "input" is what becomes the payload, so paths name what the model wrote.
    return check_action_input(arguments, trimmed_name == "Operate" ? "input" : "payload");
  }
  if (tool_name == "editor" || tool_name == "resource") {
    const bool from_file_tool = is_file_tool(trimmed_name);
    const std::string_view root = trimmed_name == "Operate" ? "input" : from_file_tool ? "arguments" : "payload";
    return check_tool_action_input(tool_name, arguments, root, from_file_tool);
  }
  return {};
}

Result<PreparedToolCall> ToolRouter::prepare(std::string_view name, const Json& model_arguments) const {
  // "__compat" records how this program translated a call; coming from the model it
  // would pass an action off as a Write translation, so the model's copy is dropped.
  Json arguments = model_arguments;
  if (arguments.is_object()) arguments.erase("__compat");
  if (tool_names::is_legacy_tool_alias(name)) {
    return fail(error("LEGACY_TOOL_ALIAS_DISABLED",
                      fmt::format("legacy tool alias `{}` is disabled for this session; use the canonical tools "
                                  "shown in visibleTools",
                                  name),
                      false, Json{{"visibleTools", visible_tool_names()}})
                    .to_json_string(name, std::nullopt));
  }

  const std::string_view trimmed_name = trim_text(name);
  if (trimmed_name == "Operate") {
    if (auto checked = check_operate_call(arguments); !checked) return fail(std::move(checked.error()));
  }
  if (trimmed_name == "Write") {
    if (auto checked = check_write_target(arguments); !checked) return fail(std::move(checked.error()));
    if (is_allowed_tool_name(name)) {
      if (auto checked = check_write_saves(arguments); !checked) return fail(std::move(checked.error()));
    }
  }

  const bool allowed_as_sent = is_allowed_tool_name(name);
  if (auto call = prepare_mcp_call(name, mcp_call_arguments(arguments))) return std::move(*call);
  if (trimmed_name == "workflow") {
    if (auto refused = refuse_workflow_command(name, arguments); !refused) return fail(std::move(refused.error()));
  }

  compat::NormalizedToolCall translated = compat::normalize_tool_call(name, arguments);
  if (translated.tool_name.empty()) {
    return fail(error("TOOL_NOT_AVAILABLE", fmt::format("tool `{}` is not available in this turn", name), false,
                      Json{{"visibleTools", visible_tool_names()}})
                    .to_json_string(name, std::nullopt));
  }
  // The name the model sent must be offered, and what it translates to must run on a
  // tool of this turn's pack (Operate reaches the editor only where the pack has one).
  if (!allowed_as_sent || !runs_offered_tool(translated.tool_name)) {
    return fail(error("TOOL_NOT_AVAILABLE", fmt::format("tool `{}` is not available in this turn", name), false,
                      Json{{"visibleTools", visible_tool_names()}, {"normalizedToolName", translated.tool_name}})
                    .to_json_string(translated.tool_name, std::nullopt));
  }
  if (auto call = prepare_mcp_call(translated.tool_name, translated.arguments)) return std::move(*call);
  if (auto valid = check_translated_input(trimmed_name, translated.tool_name, translated.arguments); !valid) {
    return fail(std::move(valid.error()));
  }
  return accept(std::move(translated.tool_name), std::move(translated.arguments));
}

}  // namespace vantor::tools::router
