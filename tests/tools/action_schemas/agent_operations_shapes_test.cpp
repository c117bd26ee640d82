/*
 * Holds the schema builders to hand-written expectations: some schemas whole, as exact text, the
 * others through a table of member names, required lists and descriptions, with number limits and
 * selected members checked on their own. dump_compact writes object keys in sorted order, so the
 * order in which a builder adds members does not matter, while the order inside arrays does. A
 * changed schema may therefore need edits in more than one test: a new integer member, for
 * example, belongs in both the member table and the bounds table.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/action_schemas/agent_operations.h"

namespace vantor::tools::action_schemas {
namespace agent_shapes_test {

// The written text of a hand-typed schema: parsing and dumping again keeps the
// integer/float kind of every number, so 1000 and 1000.0 stay different.
std::string golden_text(std::string_view text) {
  // A text that does not parse is reported in full and gives an empty string. No dumped schema is
  // empty, so the caller's comparison fails as well.
  auto parsed = parse_json(text);
  // EXPECT and not ASSERT, because the ASSERT macros work only in functions returning void.
  EXPECT_TRUE(parsed) << text;
  return parsed ? dump_compact(*parsed) : std::string();
}

// Adds a property and a required list to one result and then builds again. The second result must
// still be the bare schema, so a caller may extend what it gets without changing later calls.
TEST(AgentOperationSchemas, EmptyInputSchemaHasExactlyThreeMembersAndEachCallIsIndependent) {
  // Holds the functions and not their results, because the loop calls each of them twice.
  const std::function<Json()> builders[] = {
      no_payload_schema,           memory_list_input_schema,         memory_rebuild_index_input_schema,
      memory_diagnostics_input_schema, kestrix_profile_bundle_input_schema, kestrix_runner_status_input_schema,
      manuscripts_list_input_schema, skills_list_input_schema,       mcp_list_input_schema};
  for (const auto& build : builders) {
    Json schema = build();
    EXPECT_EQ(dump_compact(schema), R"({"additionalProperties":false,"properties":{},"type":"object"})");
    schema["properties"]["x"] = Json{{"type", "string"}};
    schema["required"] = Json::array({"x"});
    EXPECT_EQ(dump_compact(build()), R"({"additionalProperties":false,"properties":{},"type":"object"})");
  }
}

// The layout of the golden is free, since parsing drops the spaces and both sides are written by
// dump_compact. Descriptions are compared letter by letter, so rewording one in the builder means
// editing it here too.
TEST(AgentOperationSchemas, WebFetchEqualsTheGolden) {
  EXPECT_EQ(dump_compact(web_fetch_input_schema()), golden_text(R"({
    "type": "object",
    "description": "Fetch a user-provided public web page URL. This does not perform web search.",
    "properties": {
      "includeLinks": {"type": "boolean", "description": "Whether to include public links extracted from the page."},
      "maxChars": {"type": "integer", "description": "Maximum text characters to return.", "minimum": 1000, "maximum": 40000},
      "url": {"type": "string", "description": "Public http/https URL to fetch."}
    },
    "required": ["url"],
    "additionalProperties": false
  })"));
}

// Being compared whole, this schema also fixes what is absent: argv, env and verificationRules
// have no description, and adding one fails here. The order of the executionMode values counts as
// well, because it is an array.
TEST(AgentOperationSchemas, CliRuntimeExecuteEqualsTheGolden) {
  EXPECT_EQ(dump_compact(cli_runtime_execute_input_schema()), golden_text(R"({
    "type": "object",
    "properties": {
      "argv": {"type": "array", "items": {"type": "string"}},
      "cwd": {"type": "string", "description": "Working directory for the command."},
      "env": {"type": "object", "additionalProperties": {"type": "string"}},
      "environmentId": {"type": "string", "description": "Target CLI environment id."},
      "executionMode": {"type": "string", "enum": ["managed", "host_compatible", "unrestricted"],
                        "description": "Execution safety mode. Use unrestricted only after explicit user approval."},
      "maxChars": {"type": "integer", "description": "Maximum stdout/stderr characters to include in the immediate response.",
                   "minimum": 0, "maximum": 100000},
      "runtimeId": {"type": "string", "description": "Optional runtime id for lineage."},
      "sessionId": {"type": "string", "description": "Optional session id for lineage."},
      "taskId": {"type": "string", "description": "Optional task id for lineage."},
      "toolId": {"type": "string", "description": "Optional tool id or executable name."},
      "usePty": {"type": "boolean", "description": "Whether to request PTY execution."},
      "verificationRules": {"type": "array", "items": {"type": "object", "additionalProperties": true}}
    },
    "required": ["argv"],
    "additionalProperties": false
  })"));
}

// The shared form takes its description from the caller and must write it even when it is empty or
// blank.
TEST(AgentOperationSchemas, ExecutionModeEnumKeepsItsOrderAndAnyDescription) {
  for (std::string_view text : {"", " ", "Mode."}) {
    const Json mode = cli_runtime_execution_mode_schema(text);
    EXPECT_EQ(mode["description"], text);
    EXPECT_EQ(dump_compact(mode["enum"]), R"(["managed","host_compatible","unrestricted"])");
    // Leaves room for type, enum and description, so a default or other extra key would fail.
    EXPECT_EQ(mode.size(), 3u);
  }
  // install and diagnose name host_compatible as the default in their texts, which the text in the
  // execute golden does not, so each is checked by itself.
  EXPECT_EQ(cli_runtime_install_input_schema()["properties"]["executionMode"]["description"],
            "Execution safety mode for the installer command. Defaults to host_compatible.");
  EXPECT_EQ(cli_runtime_diagnose_input_schema()["properties"]["executionMode"]["description"],
            "Execution safety mode. Defaults to host_compatible.");
}

// Member names (sorted, as written), required list (in order) and object description of
// every input schema of these families; the member texts are checked by the goldens and
// the validator samples.
TEST(AgentOperationSchemas, MembersRequiredListsAndDescriptions) {
  // One schema with its expected outline. An empty `required` means that the key must be absent,
  // and a null `description` that the schema must carry none. `members` is in alphabetical order,
  // but `required` follows the schema's own order: workspace.write lists content before path in
  // the first and path before content in the second.
  struct Case {
    const char* name;
    Json schema;
    std::vector<std::string> members;
    std::vector<std::string> required;
    const char* description = nullptr;
  };
  // The first string only labels failures and is not looked up, so a shared form such as "runtime
  // simple" can have a row too. web.fetch and cli_runtime.execute have none because their goldens
  // compare them whole.
  const std::vector<Case> cases = {
      {"workspace.list", fs_workspace_list_input_schema(), {"limit", "path"}, {"path"}},
      {"workspace.read", fs_workspace_read_input_schema(), {"maxChars", "path"}, {"path"}},
      {"workspace.createDirectory", fs_workspace_create_directory_input_schema(), {"path"}, {"path"}},
      {"workspace.write", fs_workspace_write_input_schema(), {"content", "path"}, {"path", "content"}},
      {"workspace.search", fs_workspace_search_input_schema(),
       {"limit", "path", "pattern", "query", "snippetChars"}, {"query"}},
      {"knowledge.list", fs_knowledge_list_input_schema(),
       {"advisorId", "collabMemberId", "limit", "memberId", "path", "pattern", "rootPath", "sourceId"}, {}},
      {"knowledge.read", fs_knowledge_read_input_schema(),
       {"advisorId", "anchorId", "blockId", "collabMemberId", "limit", "maxBytes", "maxChars", "memberId", "offset",
        "path", "rootPath", "sourceId"},
       {}},
      {"knowledge.search", fs_knowledge_search_input_schema(),
       {"advisorId", "collabMemberId", "limit", "memberId", "path", "pattern", "query", "retrievalMode", "rootPath",
        "snippetChars", "sourceId"},
       {"query"}},
      {"session.resources.list", session_resources_list_input_schema(),
       {"includeChildSessions", "kind", "limit", "query", "sessionId"}, {},
       "List attachments and tool-result files visible in the current session. Use returned reference/path values "
       "verbatim in later tool inputs; do not invent local paths."},
      {"session.resources.get", session_resources_get_input_schema(), {"id", "includeChildSessions", "reference"}, {},
       "Get one current-session resource by id or exact reference."},
      {"runtime simple", runtime_simple_input_schema(), {"limit", "sessionId", "taskId"}, {}},
      {"runtime.tasks.create", runtime_create_task_input_schema(), {"message", "modelConfig", "title"},
       {"title", "message"}},
      {"cli_runtime.detect", cli_runtime_detect_input_schema(), {"commands", "sessionId", "taskId"}, {}},
      {"cli_runtime.discover", cli_runtime_discover_input_schema(), {"limit", "query", "sessionId", "taskId"}, {}},
      {"cli_runtime.inspect", cli_runtime_inspect_input_schema(), {"command", "executable", "id", "name", "toolId"},
       {}},
      {"cli_runtime.diagnose", cli_runtime_diagnose_input_schema(),
       {"command", "cwd", "environmentId", "executable", "executionMode", "id", "name"}, {"command"}},
      {"cli_runtime.environment.create", cli_runtime_environment_create_input_schema(),
       {"scope", "taskId", "workspaceRoot"}, {"scope"}},
      {"cli_runtime.install", cli_runtime_install_input_schema(),
       {"environmentId", "executionMode", "installMethod", "runtimeId", "sessionId", "spec", "taskId", "toolName"},
       {"installMethod", "spec"}},
      {"cli_runtime.execution.get", cli_runtime_execution_get_input_schema(), {"executionId", "id", "maxChars"}, {}},
      {"cli_runtime.verify", cli_runtime_verify_input_schema(), {"executionId", "rules"}, {"executionId", "rules"}},
      {"cli_runtime.escalation.approve", cli_runtime_escalation_approve_input_schema(), {"escalationId", "scope"},
       {"escalationId", "scope"}},
      {"cli_runtime.escalation.deny", cli_runtime_escalation_deny_input_schema(), {"escalationId", "reason"},
       {"escalationId"}},
      {"mcp.add", mcp_add_input_schema(),
       {"args", "bearerTokenEnvVar", "command", "cwd", "enabled", "env", "name", "transport", "url"}, {"name"},
       "Provide either url for an HTTP MCP server or command for a stdio MCP server."},
      {"mcp.save", mcp_save_input_schema(), {"server", "servers"}, {}},
      {"mcp.call", mcp_call_input_schema(), {"method", "params", "server", "serverId", "sessionId"}, {"method"}},
      {"mcp server target", mcp_server_target_input_schema(), {"id", "name", "server", "serverId"}, {}},
      {"skills.invoke", skills_invoke_input_schema(), {"name"}, {"name"}},
      {"skills.installFromRepo", skills_install_from_repo_input_schema(), {"path", "paths", "ref", "scope", "source"},
       {"source"}, "Install one or more Codex-style skills from a repository."},
      {"skills.uninstall", skills_uninstall_input_schema(), {"name", "scope"}, {"name"},
       "Uninstall a user or workspace skill by deleting its managed skill directory."},
      {"assets.get", subjects_get_input_schema(), {"id"}, {"id"}},
      {"assets.search", subjects_search_input_schema(), {"categoryId", "query"}, {"query"}},
      {"manuscripts.createProject", manuscripts_create_project_input_schema(), {"kind", "parent", "title"},
       {"kind", "title"}},
      {"manuscripts.writeCurrent", manuscripts_write_current_input_schema(), {"content"}, {"content"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.schema["type"], "object");
    // JSON Schema allows unknown members unless told otherwise, so without this key a misspelled
    // argument name would pass validation.
    EXPECT_EQ(c.schema["additionalProperties"], false);
    std::vector<std::string> members;
    // items() walks the properties in key order, which is why the rows must list the names
    // alphabetically. A name out of place fails even when the set of names is right.
    for (const auto& [name, member] : c.schema["properties"].items()) members.push_back(name);
    EXPECT_EQ(members, c.members);
    // An empty required list would mean the same to a validator, but it would be a different
    // schema text, so the key itself must be missing.
    if (c.required.empty()) {
      EXPECT_FALSE(c.schema.contains("required"));
    } else {
      // The vector becomes a JSON array, and arrays compare by position: ["content","path"] would
      // fail for workspace.write.
      EXPECT_EQ(c.schema["required"], Json(c.required));
    }
    // value() gives an empty text when the schema has no description, so a lost description shows
    // as a failed comparison and not as an exception.
    if (c.description) {
      EXPECT_EQ(c.schema.value("description", ""), c.description);
    } else {
      EXPECT_FALSE(c.schema.contains("description"));
    }
  }
}

// Every integer member with its bounds, all written as JSON integers.
TEST(AgentOperationSchemas, IntegerBoundsAreIntegers) {
  // One integer member of one schema with its limits, both of which are themselves allowed values.
  // A schema with several integer members takes a row for each, as knowledge.read does with four.
  struct Case {
    Json schema;
    const char* member;
    std::int64_t minimum;
    std::int64_t maximum;
  };
  // Members of the same name do not share limits: the highest `limit` is 200 for workspace.list,
  // 400 for workspace.search, 100 for knowledge.search and 500 for cli_runtime.discover. Lower
  // bounds differ too, as maxChars starts at 200 for workspace.read, at 1000 for web.fetch and at
  // 0 for the CLI runtime.
  const Case cases[] = {
      {fs_workspace_list_input_schema(), "limit", 1, 200},
      {fs_workspace_read_input_schema(), "maxChars", 200, 20000},
      {fs_workspace_search_input_schema(), "limit", 1, 400},
      {fs_workspace_search_input_schema(), "snippetChars", 80, 800},
      {fs_knowledge_list_input_schema(), "limit", 1, 200},
      {fs_knowledge_read_input_schema(), "offset", 0, 100000},
      {fs_knowledge_read_input_schema(), "limit", 1, 400},
      {fs_knowledge_read_input_schema(), "maxChars", 200, 20000},
      {fs_knowledge_read_input_schema(), "maxBytes", 1, 20971520},
      {fs_knowledge_search_input_schema(), "limit", 1, 100},
      {fs_knowledge_search_input_schema(), "snippetChars", 80, 800},
      {session_resources_list_input_schema(), "limit", 1, 100},
      {web_fetch_input_schema(), "maxChars", 1000, 40000},
      {runtime_simple_input_schema(), "limit", 1, 200},
      {cli_runtime_discover_input_schema(), "limit", 1, 500},
      {cli_runtime_execute_input_schema(), "maxChars", 0, 100000},
      {cli_runtime_execution_get_input_schema(), "maxChars", 0, 100000},
  };
  for (const Case& c : cases) {
    const Json& member = c.schema["properties"][c.member];
    // The rows have no label, so the member's own JSON is what identifies a failure.
    SCOPED_TRACE(dump_compact(member));
    EXPECT_EQ(member["type"], "integer");
    // The number's kind must be checked before it is read, because get<std::int64_t> would turn
    // 1000.0 into 1000 and hide the difference. ASSERT leaves the test at the first limit of the
    // wrong kind, so later rows are then not checked.
    ASSERT_TRUE(member["minimum"].is_number_integer());
    ASSERT_TRUE(member["maximum"].is_number_integer());
    EXPECT_EQ(member["minimum"].get<std::int64_t>(), c.minimum);
    EXPECT_EQ(member["maximum"].get<std::int64_t>(), c.maximum);
  }
}

// The list and search schemas share one sentence that says "to search"; the read schema must say
// "to read" instead. Comparing full sentences catches a builder that gives all three the same
// text.
TEST(AgentOperationSchemas, KnowledgeSourceIdTextFollowsTheSchema) {
  const std::string search = "Optional registered document source id to search instead of advisor/shared knowledge.";
  EXPECT_EQ(fs_knowledge_list_input_schema()["properties"]["sourceId"]["description"], search);
  EXPECT_EQ(fs_knowledge_search_input_schema()["properties"]["sourceId"]["description"], search);
  EXPECT_EQ(fs_knowledge_read_input_schema()["properties"]["sourceId"]["description"],
            "Optional registered document source id to read instead of advisor/shared knowledge.");
}

// Compares single members as text, so an extra or missing key fails just as a wrong value does.
// These strings do not pass through golden_text and must be typed the way dump_compact writes
// them: keys sorted and no spaces.
TEST(AgentOperationSchemas, PlainMembersHaveExactlyTheirListedKeys) {
  EXPECT_EQ(dump_compact(runtime_create_task_input_schema()["properties"]["modelConfig"]),
            R"({"additionalProperties":true,"type":"object"})");
  EXPECT_EQ(dump_compact(cli_runtime_environment_create_input_schema()["properties"]["scope"]),
            R"({"enum":["app-global","workspace-local","task-ephemeral"],"type":"string"})");
  // The order of the values is part of the check, so a new install method has to be added here at
  // the same position as in the schema.
  EXPECT_EQ(dump_compact(cli_runtime_install_input_schema()["properties"]["installMethod"]),
            R"({"enum":["manual","npm","pnpm","python","uv","cargo","go","binary"],"type":"string"})");
  EXPECT_EQ(dump_compact(cli_runtime_escalation_approve_input_schema()["properties"]["scope"]),
            R"({"enum":["once","session","always"],"type":"string"})");
  // Rules are open objects, as verificationRules are in the execute golden: the schema asks for
  // objects and leaves their content to the code that reads them.
  EXPECT_EQ(dump_compact(cli_runtime_verify_input_schema()["properties"]["rules"]),
            R"({"items":{"additionalProperties":true,"type":"object"},"type":"array"})");
  // Copies the properties, because the schema they come from is a temporary that is gone after
  // this statement.
  const Json add = mcp_add_input_schema()["properties"];
  EXPECT_EQ(dump_compact(add["args"]),
            R"({"description":"Arguments passed to a stdio MCP command.","items":{"type":"string"},"type":"array"})");
  EXPECT_EQ(dump_compact(add["env"]),
            R"({"additionalProperties":{"type":"string"},"description":"Environment variables passed to a stdio MCP command.","type":"object"})");
  // The records are open objects, so this schema does not check a server's fields, whereas mcp.add
  // lists each of its members and refuses others.
  EXPECT_EQ(dump_compact(mcp_save_input_schema()["properties"]["servers"]),
            R"({"description":"Complete MCP server records to save as the active MCP configuration.",)"
            R"("items":{"additionalProperties":true,"type":"object"},"type":"array"})");
  EXPECT_EQ(dump_compact(mcp_call_input_schema()["properties"]["params"]),
            R"({"additionalProperties":true,"type":"object"})");
  // Both schemas must describe an inline server in the same words, so one expected text serves for
  // the two.
  for (const Json& schema : {mcp_call_input_schema(), mcp_server_target_input_schema()}) {
    EXPECT_EQ(dump_compact(schema["properties"]["server"]),
              R"({"additionalProperties":true,"description":"Inline MCP server record when it is not saved yet.","type":"object"})");
  }
  // "builtin" is not among the values, which matches the sample that the validator test expects to
  // be refused.
  EXPECT_EQ(dump_compact(skills_uninstall_input_schema()["properties"]["scope"]),
            R"({"description":"Optional install scope to delete from. Defaults to the catalog record scope.",)"
            R"("enum":["user","workspace"],"type":"string"})");
  EXPECT_EQ(dump_compact(manuscripts_create_project_input_schema()["properties"]["kind"]),
            R"({"enum":["post","article"],"type":"string"})");
}

// The two outputs are one envelope around different data, so the shared text is written once. The
// head breaks off right after "data": and the tail goes on with the comma before "ok"; neither is
// valid JSON alone. Joined, they keep the sorted order action, data, ok.
TEST(AgentOperationSchemas, SubjectAndManuscriptEnvelopesEqualTheGoldens) {
  const std::string envelope_head =
      R"({"additionalProperties":false,"description":"Successful tool result envelope.","properties":{)"
      R"("action":{"description":"Canonical action id.","type":"string"},"data":)";
  // data is left out of the required list, so a result that carries only ok and action still fits
  // the envelope.
  const std::string envelope_tail =
      R"(,"ok":{"description":"Whether the action succeeded.","type":"boolean"}},"required":["ok","action"],"type":"object"})";
  // Singular names such as asset hold one object and plural ones such as assets an array of
  // objects. The open data object lets a result carry members that are not listed.
  EXPECT_EQ(dump_compact(subjects_output_schema()),
            envelope_head +
                R"({"additionalProperties":true,"properties":{"asset":{"type":"object"},)"
                R"("assets":{"items":{"type":"object"},"type":"array"},"categories":{"items":{"type":"object"},"type":"array"},)"
                R"("category":{"type":"object"},"subject":{"type":"object"},)"
                R"("subjects":{"items":{"type":"object"},"type":"array"}},"type":"object"})" +
                envelope_tail);
  // count and savedBytes have a lower limit of 0 and no upper one, unlike the input integers in
  // the bounds table, which have both.
  EXPECT_EQ(dump_compact(manuscripts_output_schema()),
            envelope_head +
                R"({"additionalProperties":true,"properties":{"contentPath":{"type":"string"},)"
                R"("count":{"minimum":0,"type":"integer"},"items":{"items":{"type":"object"},"type":"array"},)"
                R"("projectPath":{"type":"string"},"savedBytes":{"minimum":0,"type":"integer"}},"type":"object"})" +
                envelope_tail);
}

}  // namespace agent_shapes_test
}  // namespace vantor::tools::action_schemas
