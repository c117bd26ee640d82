#include "tools/action_schemas/agent_operations.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/catalog/schema_blocks.h"

// The schemas of the resource, session-resource, web, runtime, CLI runtime, MCP,
// skills, subject and manuscript actions. The description texts are what the model
// reads to fill in the arguments, so they are kept word for word.
namespace vantor::tools::action_schemas {

using catalog::bool_schema;
using catalog::integer_schema;
using catalog::object_schema;
using catalog::SchemaProperty;
using catalog::string_schema;

namespace {

using Properties = std::vector<SchemaProperty>;

Json string_enum(std::initializer_list<const char*> values) {
  Json list = Json::array();
  for (const char* value : values) list.push_back(value);
  return list;
}

// {"type": "string", "enum": [...]}, without a description.
Json bare_enum_schema(std::initializer_list<const char*> values) {
  return Json{{"type", "string"}, {"enum", string_enum(values)}};
}

Json string_array_schema() {
  return Json{{"type", "array"}, {"items", Json{{"type", "string"}}}};
}

Json string_array_schema(std::string_view description) {
  Json schema = string_array_schema();
  schema["description"] = std::string(description);
  return schema;
}

Json any_object_schema() { return Json{{"type", "object"}, {"additionalProperties", true}}; }

Json any_object_schema(std::string_view description) {
  Json schema = any_object_schema();
  schema["description"] = std::string(description);
  return schema;
}

Json any_object_array_schema() { return Json{{"type", "array"}, {"items", any_object_schema()}}; }

// An object whose every member is a string: environment variables.
Json string_map_schema() {
  return Json{{"type", "object"}, {"additionalProperties", Json{{"type", "string"}}}};
}

// The members that choose a knowledge source; `source_id_verb` is "read" or "search".
void add_knowledge_source_members(Properties& properties, std::string_view source_id_verb) {
  properties.emplace_back("advisorId", string_schema("Optional advisor id when not bound by session."));
  properties.emplace_back("memberId",
                          string_schema("Optional collaboration member id; when provided, knowledge "
                                        "resolves to that member's bound advisor or document source."));
  properties.emplace_back("collabMemberId", string_schema("Alias for memberId."));
  properties.emplace_back("sourceId", string_schema("Optional registered document source id to " +
                                                    std::string(source_id_verb) +
                                                    " instead of advisor/shared knowledge."));
  properties.emplace_back(
      "rootPath",
      string_schema("Optional registered document source root path when sourceId is not available."));
}

constexpr const char* kLineageSession = "Optional session id for lineage.";
constexpr const char* kLineageTask = "Optional task id for lineage.";
constexpr const char* kLineageRuntime = "Optional runtime id for lineage.";
constexpr const char* kMcpServerRecord = "Inline MCP server record when it is not saved yet.";
constexpr const char* kMcpServerId = "Target MCP server id.";

}  // namespace

// ---- The empty input schema and its other names ----

Json no_payload_schema() { return object_schema({}, {}); }

Json manuscripts_list_input_schema() { return no_payload_schema(); }
Json skills_list_input_schema() { return no_payload_schema(); }
Json mcp_list_input_schema() { return no_payload_schema(); }

// ---- Workspace files ----

Json fs_workspace_list_input_schema() {
  Properties properties;
  properties.emplace_back("path", string_schema("Workspace-relative directory path to inspect."));
  properties.emplace_back("limit", integer_schema("Maximum entries to list.", 1, 200));
  return object_schema(std::move(properties), {"path"});
}

Json fs_workspace_read_input_schema() {
  Properties properties;
  properties.emplace_back("path", string_schema("Workspace-relative file path to read."));
  properties.emplace_back("maxChars", integer_schema("Maximum response characters.", 200, 20000));
  return object_schema(std::move(properties), {"path"});
}

Json fs_workspace_create_directory_input_schema() {
  Properties properties;
  properties.emplace_back(
      "path", string_schema("Workspace-relative directory path to create. Parent directories are "
                            "created as needed."));
  return object_schema(std::move(properties), {"path"});
}

Json fs_workspace_write_input_schema() {
  Properties properties;
  properties.emplace_back(
      "path", string_schema("Workspace-relative file path to write. Parent directories are created "
                            "as needed."));
  properties.emplace_back("content", string_schema("Complete UTF-8 text content to write."));
  return object_schema(std::move(properties), {"path", "content"});
}

Json fs_workspace_search_input_schema() {
  Properties properties;
  properties.emplace_back("query", string_schema("Free-text query to search for."));
  properties.emplace_back(
      "path", string_schema("Optional workspace-relative directory or file to scope the search."));
  properties.emplace_back("pattern", string_schema("Optional workspace-relative glob pattern."));
  properties.emplace_back("limit", integer_schema("Maximum matches to return.", 1, 400));
  properties.emplace_back("snippetChars",
                          integer_schema("Maximum snippet characters per hit.", 80, 800));
  return object_schema(std::move(properties), {"query"});
}

// ---- Knowledge ----

Json fs_knowledge_list_input_schema() {
  Properties properties;
  add_knowledge_source_members(properties, "search");
  properties.emplace_back("path", string_schema("Optional source-relative path to list."));
  properties.emplace_back("pattern", string_schema("Optional source-relative glob pattern."));
  properties.emplace_back("limit", integer_schema("Maximum matches to return.", 1, 200));
  return object_schema(std::move(properties), {});
}

Json fs_knowledge_read_input_schema() {
  Properties properties;
  add_knowledge_source_members(properties, "read");
  properties.emplace_back("path", string_schema("Source-relative file path to read."));
  properties.emplace_back("blockId",
                          string_schema("Optional indexed block id returned by knowledge.search."));
  properties.emplace_back("anchorId",
                          string_schema("Optional citation anchor id returned by knowledge.search."));
  properties.emplace_back("offset", integer_schema("0-based line offset.", 0, 100000));
  properties.emplace_back("limit", integer_schema("Maximum lines to read.", 1, 400));
  properties.emplace_back("maxChars", integer_schema("Maximum response characters.", 200, 20000));
  properties.emplace_back("maxBytes",
                          integer_schema("Maximum media bytes for knowledge.attach.", 1, 20971520));
  return object_schema(std::move(properties), {});
}

Json fs_knowledge_search_input_schema() {
  Properties properties;
  add_knowledge_source_members(properties, "search");
  properties.emplace_back("query", string_schema("Free-text query to search for."));
  properties.emplace_back("path", string_schema("Optional source-relative path to scope the search."));
  properties.emplace_back("pattern", string_schema("Optional source-relative glob pattern."));
  properties.emplace_back("retrievalMode",
                          string_schema("Optional retrieval mode: `hybrid` (default) or `lexical`."));
  properties.emplace_back("limit", integer_schema("Maximum matches to return.", 1, 100));
  properties.emplace_back("snippetChars",
                          integer_schema("Maximum snippet characters per hit.", 80, 800));
  return object_schema(std::move(properties), {"query"});
}

// ---- Session resources and the web ----

Json session_resources_list_input_schema() {
  Properties properties;
  properties.emplace_back("sessionId",
                          string_schema("Optional session id. Defaults to the current chat session."));
  properties.emplace_back(
      "query", string_schema("Optional text filter over resource id, name, source, path, and metadata."));
  properties.emplace_back(
      "kind", string_schema("Optional resource kind filter, such as image, video, audio, or file."));
  properties.emplace_back("includeChildSessions",
                          bool_schema("Whether to include resources produced by child/team sessions."));
  properties.emplace_back("limit", integer_schema("Maximum resources to return.", 1, 100));
  return object_schema(std::move(properties), {},
                       "List attachments and tool-result files visible in the current session. Use "
                       "returned reference/path values verbatim in later tool inputs; do not invent "
                       "local paths.");
}

Json session_resources_get_input_schema() {
  Properties properties;
  properties.emplace_back("id", string_schema("Resource id returned by session.resources.list."));
  properties.emplace_back(
      "reference", string_schema("Exact resource reference/path returned by session.resources.list."));
  properties.emplace_back("includeChildSessions",
                          bool_schema("Whether to include resources produced by child/team sessions."));
  return object_schema(std::move(properties), {},
                       "Get one current-session resource by id or exact reference.");
}

Json web_fetch_input_schema() {
  Properties properties;
  properties.emplace_back("url", string_schema("Public http/https URL to fetch."));
  properties.emplace_back("maxChars", integer_schema("Maximum text characters to return.", 1000, 40000));
  // Written out rather than made by bool_schema; the value is the same.
  properties.emplace_back(
      "includeLinks",
      Json{{"type", "boolean"}, {"description", "Whether to include public links extracted from the page."}});
  return object_schema(std::move(properties), {"url"},
                       "Fetch a user-provided public web page URL. This does not perform web search.");
}

// ---- Runtime tasks and records ----

Json runtime_simple_input_schema() {
  Properties properties;
  properties.emplace_back("sessionId", string_schema("Optional session id."));
  properties.emplace_back("taskId", string_schema("Optional task id."));
  properties.emplace_back("limit", integer_schema("Optional result limit.", 1, 200));
  return object_schema(std::move(properties), {});
}

Json runtime_create_task_input_schema() {
  Properties properties;
  properties.emplace_back("title", string_schema("Task title."));
  properties.emplace_back("message", string_schema("Task prompt."));
  properties.emplace_back("modelConfig", any_object_schema());
  return object_schema(std::move(properties), {"title", "message"});
}

// ---- CLI runtime ----

Json cli_runtime_execution_mode_schema(std::string_view description) {
  return Json{{"type", "string"},
              {"enum", string_enum({"managed", "host_compatible", "unrestricted"})},
              {"description", std::string(description)}};
}

Json cli_runtime_detect_input_schema() {
  Properties properties;
  properties.emplace_back("commands", string_array_schema());
  properties.emplace_back("sessionId", string_schema(kLineageSession));
  properties.emplace_back("taskId", string_schema(kLineageTask));
  return object_schema(std::move(properties), {});
}

Json cli_runtime_discover_input_schema() {
  Properties properties;
  properties.emplace_back("query", string_schema("Optional CLI name substring to search in PATH."));
  properties.emplace_back("limit",
                          integer_schema("Maximum number of discovered commands to return.", 1, 500));
  properties.emplace_back("sessionId", string_schema(kLineageSession));
  properties.emplace_back("taskId", string_schema(kLineageTask));
  return object_schema(std::move(properties), {});
}

Json cli_runtime_inspect_input_schema() {
  Properties properties;
  properties.emplace_back("toolId", string_schema("CLI tool id or exact executable name to inspect."));
  properties.emplace_back(
      "command", string_schema("Exact command/executable to inspect. Preserve hyphenated names such "
                               "as lark-cli."));
  properties.emplace_back(
      "id", string_schema("Compatibility alias for toolId or command. Preserve the exact "
                          "user-provided executable, for example lark-cli; do not shorten it to "
                          "lark."));
  properties.emplace_back(
      "executable", string_schema("Compatibility alias for the exact command/executable to inspect."));
  properties.emplace_back(
      "name", string_schema("Compatibility alias for the exact command/executable to inspect."));
  return object_schema(std::move(properties), {});
}

Json cli_runtime_diagnose_input_schema() {
  Properties properties;
  properties.emplace_back("command", string_schema("CLI executable name to diagnose."));
  properties.emplace_back(
      "executable", string_schema("Compatibility alias for the command/executable to diagnose."));
  properties.emplace_back("id",
                          string_schema("Compatibility alias for the command/executable to diagnose."));
  properties.emplace_back("name",
                          string_schema("Compatibility alias for the command/executable to diagnose."));
  properties.emplace_back("environmentId", string_schema("Optional target CLI environment id."));
  properties.emplace_back("cwd", string_schema("Optional working directory for the diagnostic plan."));
  properties.emplace_back(
      "executionMode",
      cli_runtime_execution_mode_schema("Execution safety mode. Defaults to host_compatible."));
  return object_schema(std::move(properties), {"command"});
}

Json cli_runtime_environment_create_input_schema() {
  Properties properties;
  properties.emplace_back("scope",
                          bare_enum_schema({"app-global", "workspace-local", "task-ephemeral"}));
  properties.emplace_back("workspaceRoot", string_schema("Workspace root for workspace-local scope."));
  properties.emplace_back("taskId", string_schema("Task id for task-ephemeral scope."));
  return object_schema(std::move(properties), {"scope"});
}

Json cli_runtime_install_input_schema() {
  Properties properties;
  properties.emplace_back(
      "installMethod",
      bare_enum_schema({"manual", "npm", "pnpm", "python", "uv", "cargo", "go", "binary"}));
  properties.emplace_back(
      "spec", string_schema("Install spec passed to the package manager, for example a package name "
                            "or binary URL."));
  properties.emplace_back(
      "toolName",
      string_schema("Expected exact executable name after installation, for example lark-cli."));
  properties.emplace_back(
      "environmentId",
      string_schema("Optional target CLI environment id. Defaults to app-global when omitted."));
  properties.emplace_back("executionMode",
                          cli_runtime_execution_mode_schema(
                              "Execution safety mode for the installer command. Defaults to "
                              "host_compatible."));
  properties.emplace_back("sessionId", string_schema(kLineageSession));
  properties.emplace_back("taskId", string_schema(kLineageTask));
  properties.emplace_back("runtimeId", string_schema(kLineageRuntime));
  return object_schema(std::move(properties), {"installMethod", "spec"});
}

Json cli_runtime_execute_input_schema() {
  Properties properties;
  properties.emplace_back("argv", string_array_schema());
  properties.emplace_back("cwd", string_schema("Working directory for the command."));
  properties.emplace_back("env", string_map_schema());
  properties.emplace_back("toolId", string_schema("Optional tool id or executable name."));
  properties.emplace_back("environmentId", string_schema("Target CLI environment id."));
  properties.emplace_back("executionMode",
                          cli_runtime_execution_mode_schema(
                              "Execution safety mode. Use unrestricted only after explicit user "
                              "approval."));
  properties.emplace_back("usePty", bool_schema("Whether to request PTY execution."));
  properties.emplace_back(
      "maxChars",
      integer_schema("Maximum stdout/stderr characters to include in the immediate response.", 0,
                     100000));
  properties.emplace_back("verificationRules", any_object_array_schema());
  properties.emplace_back("sessionId", string_schema(kLineageSession));
  properties.emplace_back("taskId", string_schema(kLineageTask));
  properties.emplace_back("runtimeId", string_schema(kLineageRuntime));
  return object_schema(std::move(properties), {"argv"});
}

Json cli_runtime_execution_get_input_schema() {
  Properties properties;
  properties.emplace_back("executionId", string_schema("CLI execution id."));
  properties.emplace_back("id", string_schema("Compatibility alias for executionId."));
  properties.emplace_back(
      "maxChars",
      integer_schema("Maximum stdout/stderr characters to include from each output stream.", 0,
                     100000));
  return object_schema(std::move(properties), {});
}

Json cli_runtime_verify_input_schema() {
  Properties properties;
  properties.emplace_back("executionId", string_schema("CLI execution id."));
  properties.emplace_back("rules", any_object_array_schema());
  return object_schema(std::move(properties), {"executionId", "rules"});
}

Json cli_runtime_escalation_approve_input_schema() {
  Properties properties;
  properties.emplace_back("escalationId", string_schema("Escalation request id."));
  properties.emplace_back("scope", bare_enum_schema({"once", "session", "always"}));
  return object_schema(std::move(properties), {"escalationId", "scope"});
}

Json cli_runtime_escalation_deny_input_schema() {
  Properties properties;
  properties.emplace_back("escalationId", string_schema("Escalation request id."));
  properties.emplace_back("reason", string_schema("Optional denial reason."));
  return object_schema(std::move(properties), {"escalationId"});
}

// ---- MCP ----

Json mcp_add_input_schema() {
  Properties properties;
  properties.emplace_back("name",
                          string_schema("MCP server name. Use ASCII letters, numbers, '-' or '_'."));
  properties.emplace_back("url", string_schema("Streamable HTTP or SSE MCP endpoint URL."));
  properties.emplace_back("command", string_schema("Stdio MCP server command."));
  properties.emplace_back("args", string_array_schema("Arguments passed to a stdio MCP command."));
  properties.emplace_back("cwd", string_schema("Optional working directory for a stdio MCP command."));
  Json env = string_map_schema();
  env["description"] = "Environment variables passed to a stdio MCP command.";
  properties.emplace_back("env", std::move(env));
  properties.emplace_back(
      "transport", string_schema("Optional transport override: stdio, streamable-http, or sse."));
  properties.emplace_back(
      "bearerTokenEnvVar",
      string_schema("Optional environment variable containing an HTTP bearer token."));
  properties.emplace_back("enabled", bool_schema("Whether the server is enabled after saving."));
  return object_schema(std::move(properties), {"name"},
                       "Provide either url for an HTTP MCP server or command for a stdio MCP server.");
}

Json mcp_save_input_schema() {
  Properties properties;
  properties.emplace_back(
      "server", any_object_schema(
                    "Single MCP server record to add or update without removing other saved servers."));
  Json servers = any_object_array_schema();
  servers["description"] = "Complete MCP server records to save as the active MCP configuration.";
  properties.emplace_back("servers", std::move(servers));
  return object_schema(std::move(properties), {});
}

Json mcp_call_input_schema() {
  Properties properties;
  properties.emplace_back("serverId", string_schema(kMcpServerId));
  properties.emplace_back("server", any_object_schema(kMcpServerRecord));
  properties.emplace_back("method", string_schema("Method name."));
  properties.emplace_back("params", any_object_schema());
  properties.emplace_back("sessionId", string_schema("Optional runtime session id."));
  return object_schema(std::move(properties), {"method"});
}

Json mcp_server_target_input_schema() {
  Properties properties;
  properties.emplace_back("serverId", string_schema(kMcpServerId));
  properties.emplace_back("id", string_schema("Alias for serverId."));
  properties.emplace_back("name",
                          string_schema("Alias for serverId using the configured MCP server name."));
  properties.emplace_back("server", any_object_schema(kMcpServerRecord));
  return object_schema(std::move(properties), {});
}

// ---- Skills ----

Json skills_invoke_input_schema() {
  Properties properties;
  properties.emplace_back("name", string_schema("Skill name to activate."));
  return object_schema(std::move(properties), {"name"});
}

namespace {

Json skill_scope_schema(std::string_view description) {
  Json schema = bare_enum_schema({"user", "workspace"});
  schema["description"] = std::string(description);
  return schema;
}

}  // namespace

Json skills_install_from_repo_input_schema() {
  Properties properties;
  properties.emplace_back(
      "source", string_schema("GitHub repository URL, git URL, owner/repo shorthand, or local "
                              "repository path."));
  properties.emplace_back("ref", string_schema("Optional branch, tag, or commit to install from."));
  properties.emplace_back(
      "path", string_schema("Optional repository-relative skill directory or bundle subdirectory."));
  properties.emplace_back(
      "paths", string_array_schema(
                   "Optional list of repository-relative skill directories or bundle subdirectories."));
  properties.emplace_back(
      "scope", skill_scope_schema("Install into the user skill root by default, or into the current "
                                  "workspace skills directory."));
  return object_schema(std::move(properties), {"source"},
                       "Install one or more Codex-style skills from a repository.");
}

Json skills_uninstall_input_schema() {
  Properties properties;
  properties.emplace_back("name", string_schema("Skill name to uninstall."));
  properties.emplace_back(
      "scope", skill_scope_schema(
                   "Optional install scope to delete from. Defaults to the catalog record scope."));
  return object_schema(std::move(properties), {"name"},
                       "Uninstall a user or workspace skill by deleting its managed skill directory.");
}

// ---- Subjects (asset library) and manuscripts ----

Json subjects_get_input_schema() {
  Properties properties;
  properties.emplace_back("id", string_schema("Asset id."));
  return object_schema(std::move(properties), {"id"});
}

Json subjects_search_input_schema() {
  Properties properties;
  properties.emplace_back("query", string_schema("Free-text asset library search query."));
  properties.emplace_back("categoryId", string_schema("Optional category filter."));
  return object_schema(std::move(properties), {"query"});
}

Json subjects_output_schema() {
  const Json object_item{{"type", "object"}};
  const Json object_list{{"type", "array"}, {"items", object_item}};
  Json data{{"type", "object"},
            {"properties",
             {{"asset", object_item},
              {"assets", object_list},
              {"subject", object_item},
              {"subjects", object_list},
              {"category", object_item},
              {"categories", object_list}}},
            {"additionalProperties", true}};
  return catalog::ok_output_schema(std::move(data));
}

Json manuscripts_create_project_input_schema() {
  Properties properties;
  properties.emplace_back("kind", bare_enum_schema({"post", "article"}));
  properties.emplace_back("title", string_schema("User-visible manuscript title."));
  properties.emplace_back("parent", string_schema("Optional workspace subdirectory under manuscripts/."));
  return object_schema(std::move(properties), {"kind", "title"});
}

Json manuscripts_write_current_input_schema() {
  Properties properties;
  properties.emplace_back("content", string_schema("Complete manuscript Markdown body."));
  return object_schema(std::move(properties), {"content"});
}

Json manuscripts_output_schema() {
  const Json count{{"type", "integer"}, {"minimum", 0}};
  const Json path{{"type", "string"}};
  Json data{{"type", "object"},
            {"properties",
             {{"items", Json{{"type", "array"}, {"items", Json{{"type", "object"}}}}},
              {"count", count},
              {"projectPath", path},
              {"contentPath", path},
              {"savedBytes", count}}},
            {"additionalProperties", true}};
  return catalog::ok_output_schema(std::move(data));
}

}  // namespace vantor::tools::action_schemas
