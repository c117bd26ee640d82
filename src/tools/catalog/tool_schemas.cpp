#include "tools/catalog/tool_schemas.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/catalog/action_tables.h"
#include "tools/catalog/action_tool_schemas.h"
#include "tools/catalog/schema_blocks.h"
#include "tools/catalog/tool_descriptors.h"

namespace vantor::tools::catalog {
namespace {

// Property schemas with exactly the keys a tool's table lists: a description only where
// one is given, bounds only where they are given.
Json typed(const char* type, const char* description = nullptr) {
  Json property{{"type", type}};
  if (description != nullptr) property["description"] = description;
  return property;
}

Json integer(std::int64_t minimum, std::optional<std::int64_t> maximum,
             const char* description = nullptr) {
  Json property = typed("integer", description);
  property["minimum"] = minimum;
  if (maximum) property["maximum"] = *maximum;
  return property;
}

Json string_enum(std::initializer_list<const char*> values, const char* description = nullptr) {
  Json property = typed("string", description);
  property["enum"] = Json::array();
  for (const char* value : values) property["enum"].push_back(value);
  return property;
}



Json tool(std::string_view name, std::string_view description,
          std::vector<SchemaProperty> properties, std::vector<std::string> required) {
  return function_schema(name, description, object_schema(std::move(properties), std::move(required)));
}

Json read_tool() {
  return tool("Read", descriptor_text("Read"),
              {{"limit", integer(1, 400, "Optional maximum lines for text resources.")},
               {"maxChars", integer(200, 20000, "Optional maximum response characters.")},
               {"offset", integer(0, std::nullopt, "Optional 0-based line offset for text resources.")},
               {"path", virtual_path_schema("Resource path to read. Omit a protocol to read from the "
                                            "current workspace.")}},
              {"path"});
}

Json list_tool() {
  return tool("List", descriptor_text("List"),
              {{"limit", integer(1, 200, "Maximum entries to return.")},
               {"path", virtual_path_schema("Directory or collection path to list. Omit a protocol "
                                            "to list from the current workspace.")},
               {"pattern",
                typed("string", "Optional glob pattern within the selected path or collection.")}},
              {"path"});
}

Json search_tool() {
  return tool(
      "Search", descriptor_text("Search"),
      {{"glob", typed("string", "Optional file glob filter for workspace or knowledge search.")},
       {"limit", integer(1, 100, "Maximum matches to return.")},
       {"path",
        virtual_path_schema("Optional path or collection to search. Omit for workspace search.")},
       {"query", typed("string", "Text or regex query to search for.")},
       {"snippetChars", integer(80, 800, "Maximum snippet characters per hit.")}},
      {"query"});
}

Json write_tool() {
  return tool("Write", descriptor_text("Write"),
              {{"content", typed("string", "Complete replacement content to write.")},
               {"path", virtual_path_schema("Target resource path. Supported write paths are "
                                            "manuscripts://current and editor://current/script.")},
               {"source", string_enum({"user", "ai", "system"},
                                      "Optional content source for editor script writes.")}},
              {"path", "content"});
}

Json shell_tool() {
  return tool(
      "shell", descriptor_text("shell"),
      {{"command", typed("string",
                         "Single command line parsed into argv. Shell metacharacters such as "
                         "pipes, redirects, &&, $(...), <(...), and globs are not interpreted.")},
       {"cwd", typed("string", "Working directory for the command.")},
       {"executionId",
        typed("string", "Poll a previous async execution by its ID instead of running a new command.")},
       {"maxChars", integer(200, 40000, "Maximum output characters.")},
       {"usePty", typed("boolean", "Use PTY for interactive or long-running commands.")}},
      {"command"});
}

// The schema keeps only the first two sentences of the descriptor's text.
Json bash_tool() {
  return tool("bash",
              "Read-only shell inspection inside currentSpaceRoot. Supports pwd, ls, find, rg, cat, "
              "head, tail, sed, wc, jq, and read-only git commands.",
              {{"command", typed("string")},
               {"cwd", typed("string")},
               {"maxChars", integer(200, 20000)}},
              {"command"});
}

// The legacy aliases keep full argument schemas so old transcripts stay valid; their
// descriptions send the model to the current tools.
Json mcp_alias() {
  return tool("mcp", descriptor_text("mcp"),
              {{"action", string_enum({"list", "save", "test", "call", "list_tools",
                                       "list_resources", "list_resource_templates", "sessions",
                                       "disconnect", "disconnect_all", "discover_local",
                                       "import_local", "oauth_status"})},
               {"method", typed("string")},
               {"params", typed("object")},
               {"server", typed("object")},
               {"serverId", typed("string")},
               {"servers", Json{{"type", "array"}, {"items", typed("object")}}},
               {"sessionId", typed("string")}},
              {"action"});
}

Json skill_alias() {
  std::vector<SchemaProperty> properties = {
      {"action", string_enum({"list", "invoke", "create", "save", "enable", "disable",
                              "market_install", "ai_roles_list", "detect_protocol",
                              "test_connection"})}};
  for (const char* key :
       {"apiKey", "baseURL", "content", "location", "name", "presetId", "protocol", "skill", "slug"}) {
    properties.emplace_back(key, typed("string"));
  }
  // The schema's own wording; the descriptor says "list|invoke".
  return tool("skill",
              "Disabled legacy alias for skill runtime and AI-role management. Use "
              "Operate(resource=\"skills\", operation=\"list|run\") instead.",
              std::move(properties), {"action"});
}

Json query_alias() {
  return tool("query", descriptor_text("query"),
              {{"limit", integer(1, 20)},
               {"operation",
                string_enum({"spaces.list", "advisors.list", "knowledge.search", "work.list",
                             "memory.search", "chat.sessions.list", "settings.summary",
                             "kestrix.profile.bundle", "kestrix.profile.completeStyleDefinition",
                             "kestrix.profile.onboarding"})},
               {"query", typed("string")},
               {"status", typed("string")}},
              {"operation"});
}

Json profile_doc_alias() {
  return tool("profile_doc", descriptor_text("profile_doc"),
              {{"action", string_enum({"bundle", "read", "update"})},
               {"docType", string_enum({"agent", "soul", "user", "creator_profile"})},
               {"markdown", typed("string")},
               {"reason", typed("string")}},
              {"action"});
}

Json knowledge_glob_alias() {
  return tool("knowledge_glob", descriptor_text("knowledge_glob"),
              {{"advisorId", typed("string")},
               {"limit", integer(1, 200)},
               {"pattern", typed("string")}},
              {});
}

Json knowledge_grep_alias() {
  return tool("knowledge_grep", descriptor_text("knowledge_grep"),
              {{"advisorId", typed("string")},
               {"limit", integer(1, 100)},
               {"pattern", typed("string")},
               {"query", typed("string")},
               {"snippetChars", integer(80, 800)}},
              {"query"});
}

Json knowledge_read_alias() {
  return tool("knowledge_read", descriptor_text("knowledge_read"),
              {{"advisorId", typed("string")},
               {"limit", integer(1, 400)},
               {"maxChars", integer(200, 20000)},
               {"offset", integer(0, std::nullopt)},
               {"path", typed("string")}},
              {"path"});
}

Json runtime_control_alias() {
  return tool(
      "runtime_control", descriptor_text("runtime_control"),
      {{"action",
        string_enum({"runtime_query", "runtime_resume", "runtime_fork_session", "runtime_get_trace",
                     "runtime_get_checkpoints", "runtime_get_tool_results", "tasks_create",
                     "tasks_list", "tasks_get", "tasks_resume", "tasks_cancel",
                     "background_tasks_list", "background_tasks_get", "background_tasks_cancel",
                     "session_enter_diagnostics", "session_bridge_status",
                     "session_bridge_list_sessions", "session_bridge_get_session"})},
       {"contextId", typed("string")},
       {"contextType", typed("string")},
       {"limit", integer(1, 200)},
       {"message", typed("string")},
       {"modelConfig", typed("object")},
       {"payload", typed("object")},
       {"sessionId", typed("string")},
       {"taskId", typed("string")},
       {"title", typed("string")}},
      {"action"});
}

Json structured_action_tool(std::string_view tool_name, std::span<const ActionDescriptor> table,
                            std::string_view runtime_mode) {
  std::vector<ActionDescriptor> actions = offered_actions(table, runtime_mode, false);
  return build_action_tool_schema(tool_name, descriptor_text(tool_name), actions);
}

}  // namespace

std::optional<Json> schema_for_tool_for_runtime_mode(std::string_view tool_name,
                                                     std::string_view runtime_mode) {
  if (tool_name == "Read") return read_tool();
  if (tool_name == "List") return list_tool();
  if (tool_name == "Search") return search_tool();
  if (tool_name == "Write") return write_tool();
  if (tool_name == "Operate") return vantor_tool_schema();
  if (tool_name == "tool_search") return tool_search_schema();
  if (tool_name == "workflow") {
    return structured_action_tool(tool_name, workflow_action_table(), runtime_mode);
  }
  if (tool_name == "resource") {
    return structured_action_tool(tool_name, resource_action_table(), runtime_mode);
  }
  if (tool_name == "editor") {
    return structured_action_tool(tool_name, editor_action_table(), runtime_mode);
  }
  if (tool_name == "shell") return shell_tool();
  if (tool_name == "bash") return bash_tool();
  if (tool_name == "mcp") return mcp_alias();
  if (tool_name == "skill") return skill_alias();
  if (tool_name == "query") return query_alias();
  if (tool_name == "profile_doc") return profile_doc_alias();
  if (tool_name == "knowledge_glob") return knowledge_glob_alias();
  if (tool_name == "knowledge_grep") return knowledge_grep_alias();
  if (tool_name == "knowledge_read") return knowledge_read_alias();
  if (tool_name == "runtime_control") return runtime_control_alias();
  return std::nullopt;
}

}  // namespace vantor::tools::catalog
