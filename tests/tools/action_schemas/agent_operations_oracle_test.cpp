/*
 * Hands tables of schemas and sample arguments to schema_oracle_check. A row holds a label, the
 * schema under test, the samples it must accept and the samples it must refuse, in that order. The
 * samples sit at the edges of the rules: a limit and the value just past it, a missing required
 * member, an unknown member, a wrong type. Some accepted samples look incomplete, because they
 * record what the schema lets through and not what a handler needs.
 */
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/action_schemas/agent_operations.h"
#include "tools/action_schemas/schema_oracle.h"

namespace vantor::tools::action_schemas {
namespace agent_oracle_test {

using oracle::SchemaOracleCase;
using oracle::schema_oracle_check;

// Parses one sample. Text that is not JSON throws, so a slip in a sample stops the test instead of
// passing as a refusal.
Json j(std::string_view text) { return Json::parse(text); }

// Each schema is a valid Draft 2020-12 schema, and an independent validator accepts and
// refuses the samples as the action's table says.
TEST(AgentOperationSchemasOracle, ResourceWebAndRuntimeSamples) {
  // Limits are tested from both sides: workspace.read accepts maxChars 200 and refuses 199, and
  // knowledge.read accepts maxBytes 20971520 and refuses 20971521. The 1.5 for workspace.list
  // shows that a limit must be an integer. Its {"limit":5} is within range and fails only for want
  // of a path. The member kind of session.resources.list is free text, so "anything" passes, while
  // modelConfig must be an object but may hold any members.
  const std::vector<SchemaOracleCase> cases = {
      {"no payload", no_payload_schema(), {j("{}")}, {j(R"({"a":1})")}},
      {"workspace.list", fs_workspace_list_input_schema(), {j(R"({"path":"a","limit":200})")},
       {j(R"({"limit":5})"), j(R"({"path":"a","limit":0})"), j(R"({"path":"a","limit":1.5})")}},
      {"workspace.read", fs_workspace_read_input_schema(), {j(R"({"path":"a","maxChars":200})")},
       {j(R"({"path":"a","maxChars":199})")}},
      {"workspace.createDirectory", fs_workspace_create_directory_input_schema(), {j(R"({"path":"a/b"})")},
       {j("{}")}},
      {"workspace.write", fs_workspace_write_input_schema(), {j(R"({"path":"a","content":""})")},
       {j(R"({"path":"a"})"), j(R"({"path":"a","content":"x","append":true})")}},
      {"workspace.search", fs_workspace_search_input_schema(), {j(R"({"query":"q","limit":400,"snippetChars":80})")},
       {j(R"({"query":"q","limit":401})"), j(R"({"query":"q","snippetChars":801})")}},
      {"knowledge.list", fs_knowledge_list_input_schema(), {j("{}"), j(R"({"collabMemberId":"m","limit":200})")},
       {j(R"({"limit":201})")}},
      {"knowledge.read", fs_knowledge_read_input_schema(),
       {j("{}"), j(R"({"offset":0,"limit":400,"maxBytes":20971520,"blockId":"b","anchorId":"a"})")},
       {j(R"({"offset":-1})"), j(R"({"maxBytes":20971521})"), j(R"({"limit":401})")}},
      {"knowledge.search", fs_knowledge_search_input_schema(),
       {j(R"({"query":"q","retrievalMode":"semantic","limit":100})")},
       {j("{}"), j(R"({"query":"q","limit":101})")}},
      {"session.resources.list", session_resources_list_input_schema(),
       {j("{}"), j(R"({"kind":"anything","includeChildSessions":true,"limit":100})")},
       {j(R"({"limit":101})"), j(R"({"includeChildSessions":"yes"})")}},
      // No rule asks for id or reference: the empty object passes the schema.
      {"session.resources.get", session_resources_get_input_schema(), {j("{}"), j(R"({"reference":"r"})")},
       {j(R"({"id":1})"), j(R"({"path":"p"})")}},
      {"web.fetch", web_fetch_input_schema(),
       {j(R"({"url":"https://example.com"})"), j(R"({"url":"u","maxChars":40000,"includeLinks":false})")},
       {j("{}"), j(R"({"url":"u","maxChars":999})"), j(R"({"url":"u","maxChars":40001})"),
        j(R"({"url":"u","query":"search"})")}},
      {"runtime simple", runtime_simple_input_schema(), {j("{}"), j(R"({"taskId":"t","limit":200})")},
       {j(R"({"limit":201})"), j(R"({"limit":0})")}},
      {"runtime.tasks.create", runtime_create_task_input_schema(),
       {j(R"({"title":"t","message":"m"})"), j(R"({"title":"t","message":"m","modelConfig":{"any":[1]}})")},
       {j(R"({"title":"t"})"), j(R"({"title":"t","message":"m","modelConfig":"x"})")}},
  };
  // A new refused sample should break a single rule. One that breaks two would still be refused
  // after one of the rules was lost, and the loss would not show.
  EXPECT_TRUE(schema_oracle_check(cases));
}

// Spelling matters in the enums and differs between them: environment.create takes
// "task-ephemeral" with a hyphen and refuses "app_global" with an underscore, while executionMode
// takes "host_compatible" with one. install has no env member, so even an empty env is refused
// there.
TEST(AgentOperationSchemasOracle, CliRuntimeSamples) {
  // For execute, argv must be present and hold strings, yet an empty array passes, so the schema
  // alone does not ensure a program to run. Values in env must be strings, which refuses {"A":1}.
  // Verification rules must be objects with any members, so the plain string "x" fails. A maxChars
  // of 0 is accepted and 100001 is one too many.
  const std::vector<SchemaOracleCase> cases = {
      {"cli_runtime.detect", cli_runtime_detect_input_schema(), {j("{}"), j(R"({"commands":["git","lark-cli"]})")},
       {j(R"({"commands":[1]})"), j(R"({"commands":"git"})")}},
      {"cli_runtime.discover", cli_runtime_discover_input_schema(), {j("{}"), j(R"({"limit":500})")},
       {j(R"({"limit":501})"), j(R"({"limit":0})")}},
      {"cli_runtime.inspect", cli_runtime_inspect_input_schema(), {j("{}"), j(R"({"id":"lark-cli"})")},
       {j(R"({"path":"/bin/ls"})")}},
      // The aliases never stand in for the required command.
      {"cli_runtime.diagnose", cli_runtime_diagnose_input_schema(),
       {j(R"({"command":"git","executionMode":"host_compatible"})")},
       {j(R"({"executable":"git"})"), j(R"({"command":"git","executionMode":"sandboxed"})")}},
      {"cli_runtime.environment.create", cli_runtime_environment_create_input_schema(),
       {j(R"({"scope":"task-ephemeral","taskId":"t"})")}, {j(R"({"scope":"app_global"})"), j("{}")}},
      {"cli_runtime.install", cli_runtime_install_input_schema(),
       {j(R"({"installMethod":"manual","spec":"x"})"), j(R"({"installMethod":"binary","spec":"u","executionMode":"managed"})")},
       {j(R"({"installMethod":"npm"})"), j(R"({"installMethod":"brew","spec":"x"})"),
        j(R"({"installMethod":"npm","spec":"x","env":{}})")}},
      {"cli_runtime.execute", cli_runtime_execute_input_schema(),
       {j(R"({"argv":["ls"]})"),
        j(R"({"argv":[],"env":{"A":"b"},"maxChars":0,"usePty":true,"verificationRules":[{"kind":"exit","any":1}]})")},
       {j("{}"), j(R"({"argv":"ls -l"})"), j(R"({"argv":[1]})"), j(R"({"argv":["ls"],"env":{"A":1}})"),
        j(R"({"argv":["ls"],"maxChars":100001})"), j(R"({"argv":["ls"],"verificationRules":["x"]})"),
        j(R"({"argv":["ls"],"executionMode":"root"})")}},
      {"cli_runtime.execution.get", cli_runtime_execution_get_input_schema(), {j("{}"), j(R"({"id":"e","maxChars":0})")},
       {j(R"({"maxChars":-1})")}},
      {"cli_runtime.verify", cli_runtime_verify_input_schema(),
       {j(R"({"executionId":"e","rules":[]})"), j(R"({"executionId":"e","rules":[{"any":"member"}]})")},
       {j(R"({"executionId":"e"})"), j(R"({"rules":[]})")}},
      {"cli_runtime.escalation.approve", cli_runtime_escalation_approve_input_schema(),
       {j(R"({"escalationId":"e","scope":"once"})")},
       {j(R"({"escalationId":"e"})"), j(R"({"escalationId":"e","scope":"forever"})")}},
      {"cli_runtime.escalation.deny", cli_runtime_escalation_deny_input_schema(),
       {j(R"({"escalationId":"e"})"), j(R"({"escalationId":"e","reason":"no"})")}, {j(R"({"reason":"no"})")}},
  };
  // cli_runtime.execution.get accepts the empty object here; naming an execution is left to its
  // handler, which the minimal-arguments test expects to refuse such a call.
  EXPECT_TRUE(schema_oracle_check(cases));
}

// The schemas check form and not meaning: mcp.add accepts the name "bad name!" and the transport
// "carrier-pigeon" because both are plain strings. It refuses headers, which is not one of its
// members. mcp.save accepts {} since neither server nor servers is required, but entries of
// servers must be objects. mcp.call needs a method, and its params must be an object, so [] fails.
TEST(AgentOperationSchemasOracle, McpSkillsSubjectAndManuscriptSamples) {
  // The last two rows describe results and not arguments. Their envelope is closed, so "more"
  // beside ok and action is refused, while data is open and lets "extra" through. Known members of
  // data still keep their types: assets must be an array, and count must be an integer of at least
  // 0, which refuses both -1 and 1.5. A result without data passes.
  const std::vector<SchemaOracleCase> cases = {
      // Neither url nor command is required, although the description asks for one.
      {"mcp.add", mcp_add_input_schema(),
       {j(R"({"name":"x"})"), j(R"({"name":"x","command":"npx","args":["-y"],"env":{"K":"v"},"enabled":true})"),
        j(R"({"name":"bad name!","transport":"carrier-pigeon"})")},
       {j(R"({"url":"http://127.0.0.1/mcp"})"), j(R"({"name":"x","env":{"K":1}})"),
        j(R"({"name":"x","args":"-y"})"), j(R"({"name":"x","headers":{}})")}},
      {"mcp.save", mcp_save_input_schema(),
       {j("{}"), j(R"({"servers":[]})"), j(R"({"server":{"a":1},"servers":[{"b":2}]})")},
       {j(R"({"servers":[1]})"), j(R"({"server":"x"})")}},
      {"mcp.call", mcp_call_input_schema(),
       {j(R"({"method":"tools/list"})"), j(R"({"method":"any","params":{"x":1},"server":{"command":"c"}})")},
       {j("{}"), j(R"({"method":"m","params":[]})")}},
      {"mcp server target", mcp_server_target_input_schema(), {j("{}"), j(R"({"name":"n","serverId":"s"})")},
       {j(R"({"server":"x"})"), j(R"({"url":"u"})")}},
      {"skills.invoke", skills_invoke_input_schema(), {j(R"({"name":"s"})")}, {j("{}")}},
      {"skills.installFromRepo", skills_install_from_repo_input_schema(),
       {j(R"({"source":"o/r"})"), j(R"({"source":"o/r","path":"a","paths":["b"],"scope":"workspace","ref":"v1"})")},
       {j(R"({"path":"a"})"), j(R"({"source":"o/r","scope":"global"})"), j(R"({"source":"o/r","paths":"a"})")}},
      {"skills.uninstall", skills_uninstall_input_schema(), {j(R"({"name":"s","scope":"user"})")},
       {j(R"({"scope":"user"})"), j(R"({"name":"s","scope":"builtin"})")}},
      {"assets.get", subjects_get_input_schema(), {j(R"({"id":"a"})")}, {j("{}"), j(R"({"id":"a","kind":"x"})")}},
      {"assets.search", subjects_search_input_schema(), {j(R"({"query":"q","categoryId":"c"})")},
       {j(R"({"categoryId":"c"})"), j(R"({"query":"q","limit":5})")}},
      {"manuscripts.createProject", manuscripts_create_project_input_schema(),
       {j(R"({"kind":"post","title":"t"})"), j(R"({"kind":"article","title":"t","parent":"p"})")},
       {j(R"({"title":"t"})"), j(R"({"kind":"book","title":"t"})")}},
      {"manuscripts.writeCurrent", manuscripts_write_current_input_schema(), {j(R"({"content":"# x"})")}, {j("{}")}},
      {"subjects output", subjects_output_schema(),
       {j(R"({"ok":true,"action":"assets.get"})"),
        j(R"({"ok":true,"action":"assets.get","data":{"asset":{"id":"a"},"subject":{},"extra":1}})")},
       {j(R"({"ok":true})"), j(R"({"ok":true,"action":"a","data":{"assets":{}}})"),
        j(R"({"ok":true,"action":"a","more":1})")}},
      {"manuscripts output", manuscripts_output_schema(),
       {j(R"({"ok":true,"action":"manuscripts.list","data":{"items":[],"count":0,"savedBytes":0}})")},
       {j(R"({"ok":true,"action":"a","data":{"count":-1}})"), j(R"({"ok":true,"action":"a","data":{"count":1.5}})")}},
  };
  EXPECT_TRUE(schema_oracle_check(cases));
}

}  // namespace agent_oracle_test
}  // namespace vantor::tools::action_schemas
