/*
 * Pins the team tool contracts, the tools/list answer built from them, and what running a tool by
 * name does to a store. An expected table written out here is held against the contracts entry by
 * entry, so a change to either side alone fails. The call tests build their own AppStore, fill it
 * through the collab runtime, run tools with JSON arguments and then read the tool's answer, its
 * error text or the store's records. A session must exist before a member, and both before the
 * tasks and reports that name them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/mcp_test_support.h"
#include "mcp/team_server/calls.h"
#include "mcp/team_server/contracts.h"
#include "runtime/collab_runtime.h"
#include "runtime/collab_runtime/members.h"
#include "runtime/collab_runtime/sessions.h"
#include "runtime/collab_runtime/tasks.h"
#include "platform/process.h"
#include "store/app_store.h"

namespace vantor::mcp::team_server {
namespace {

// The expected form of one tool contract. Required names are a vector because their order is
// compared, while property names are a set because only their presence matters.
struct TeamToolRow {
  std::string name;
  std::string description;
  std::string host_action;
  bool mutating;
  std::vector<std::string> required;
  std::set<std::string> properties;
};

// Row order is part of the expectation: row i is compared with contract i. A new tool needs a row
// at the same position, and the literal count of 12 in the tests below has to follow.
const std::vector<TeamToolRow>& team_tool_rows() {
  static const std::vector<TeamToolRow> rows = {
      {"team_list_members", "List collaboration members in the current team session.", "team.members.list", false,
       {"sessionId"}, {"sessionId"}},
      {"team_match_member", "Rank existing collaboration members for a task objective.", "team.member.match", false,
       {"sessionId"},
       {"sessionId", "title", "objective", "taskType", "requiredCapabilities", "requiredToolFamilies", "limit"}},
      {"team_rename_agent", "Rename or retitle one collaboration member.", "team.member.rename", true,
       {"sessionId", "memberId", "displayName"}, {"sessionId", "memberId", "displayName", "roleId"}},
      {"team_shutdown_agent", "Mark one collaboration member offline or suspended.", "team.member.shutdown", true,
       {"sessionId", "memberId"}, {"sessionId", "memberId", "status", "reason"}},
      {"team_list_work_items", "List structured work items in the current team session.", "team.task.list", false,
       {"sessionId"}, {"sessionId"}},
      {"team_send_message", "Send a durable mailbox message to another team member or the coordinator.",
       "team.message.send", true, {"sessionId", "body"},
       {"sessionId", "fromMemberId", "toMemberId", "taskId", "subject", "body", "messageType", "payload"}},
      {"team_claim_work_item", "Claim a work item for one member and move it to running.", "team.task.update", true,
       {"taskId", "memberId"}, {"taskId", "memberId", "status"}},
      {"team_update_work_item", "Update task status, progress, blockers, summary, or artifacts.", "team.task.update",
       true, {"taskId"},
       {"taskId", "memberId", "status", "progressPercent", "resultSummary", "blockedByTaskIds", "artifacts",
        "metadata"}},
      {"team_request_report", "Request a progress report from a member through the team mailbox.",
       "team.report.request", true, {"sessionId", "toMemberId"}, {"sessionId", "toMemberId", "taskId", "body"}},
      {"team_submit_report", "Submit a structured progress, blocker, completion, or failure report.",
       "team.report.submit", true, {"sessionId", "memberId", "summary"},
       {"sessionId", "memberId", "taskId", "status", "reportType", "summary", "nextAction", "nextSteps",
        "progressPercent", "blockers", "artifacts", "artifactIds", "payload"}},
      {"team_save_artifact", "Attach artifact metadata to a task through a structured progress report.",
       "team.artifact.attach", true, {"sessionId", "memberId", "taskId", "artifact"},
       {"sessionId", "memberId", "taskId", "summary", "artifact"}},
      {"team_raise_blocker", "Raise a structured blocker report for a task.", "team.blocker.raise", true,
       {"sessionId", "memberId", "taskId"},
       {"sessionId", "memberId", "taskId", "blocker", "summary", "blockers", "nextSteps"}},
  };
  return rows;
}

// Collects the top-level keys only, without their order, so that a comparison catches a missing
// key and an extra one alike. Nested objects are not entered; callers pass "properties" separately
// for that.
std::set<std::string> team_json_keys(const Json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

// Compares every field of every contract with its row, then the JSON form built from the contract.
TEST(TeamMcpToolContracts, TwelveToolsInTheirFixedOrder) {
  const auto contracts = team_mcp_tool_contracts();
  // Two separate calls must give equal lists, so the contracts cannot depend on call count or on
  // state left by an earlier call.
  EXPECT_EQ(contracts, team_mcp_tool_contracts());
  const auto& rows = team_tool_rows();
  // This has to stop the test on a mismatch: the loop runs to rows.size() and indexes contracts
  // with the same i, which would read past the end of a shorter list.
  ASSERT_EQ(contracts.size(), rows.size());
  std::set<std::string> names;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    const auto& contract = contracts[i];
    EXPECT_EQ(contract.name, rows[i].name);
    EXPECT_EQ(contract.description, rows[i].description);
    EXPECT_EQ(contract.host_action, rows[i].host_action);
    EXPECT_EQ(contract.mutating, rows[i].mutating);
    names.insert(contract.name);

    const Json& schema = contract.input_schema;
    // The whole key set is compared, so a further schema keyword at the top level fails here just
    // as a missing one does.
    EXPECT_EQ(team_json_keys(schema), (std::set<std::string>{"type", "required", "properties", "additionalProperties"}));
    EXPECT_EQ(schema["type"], "object");
    EXPECT_EQ(schema["additionalProperties"], true);
    // Both sides are JSON arrays, so the same names in another order do not match.
    EXPECT_EQ(schema["required"], Json(rows[i].required));
    EXPECT_EQ(team_json_keys(schema["properties"]), rows[i].properties);
    // A required name without a property entry would ask callers for an argument that the schema
    // never describes.
    for (const auto& required : schema["required"]) EXPECT_TRUE(schema["properties"].contains(required));
    // Only these five field names may appear inside a property. Adding "enum" or "description" to
    // one, for example, fails here until the list is widened.
    for (const auto& [key, property] : schema["properties"].items()) {
      for (const auto& [field, value] : property.items()) {
        EXPECT_TRUE(field == "type" || field == "items" || field == "minimum" || field == "maximum" ||
                    field == "default")
            << key << " has " << field;
      }
    }

    // The JSON form renames two fields, input_schema to "inputSchema" and host_action to
    // "hostAction". Comparing the whole object also rules out extra keys.
    const Json value = team_mcp_tool_contract_value(contract);
    EXPECT_EQ(value, (Json{{"name", rows[i].name},
                           {"description", rows[i].description},
                           {"inputSchema", schema},
                           {"hostAction", rows[i].host_action},
                           {"mutating", rows[i].mutating}}));
  }
  // A set drops duplicates, so 12 entries mean 12 different names. The row-by-row comparison would
  // not notice a name repeated in both the table and the contracts.
  EXPECT_EQ(names.size(), 12u);
}

// The test above checks which fields a property may have; this one checks their values for the
// properties where they matter.
TEST(TeamMcpToolContracts, PropertyFormsThatCarryMoreThanAType) {
  const auto contracts = team_mcp_tool_contracts();
  // Finds a tool by name and returns a copy of its properties. Both returns must yield Json for
  // the lambda's return type to be deduced.
  const auto properties = [&](std::string_view name) {
    for (const auto& contract : contracts) {
      if (contract.name == name) return contract.input_schema["properties"];
    }
    // An unknown name gives null. Indexing that temporary with a key yields null again, so a
    // renamed tool shows up as a failed comparison and not as an exception.
    return Json();
  };
  const Json percent = {{"type", "integer"}, {"minimum", 0}, {"maximum", 100}};
  EXPECT_EQ(properties("team_update_work_item")["progressPercent"], percent);
  EXPECT_EQ(properties("team_submit_report")["progressPercent"], percent);
  // Equality with the bare type also says that "limit" carries no minimum, maximum or default in
  // the schema.
  EXPECT_EQ(properties("team_match_member")["limit"], (Json{{"type", "integer"}}));
  // Claiming advertises a default status and updating does not. The claim test further down checks
  // that execution behaves the same way.
  EXPECT_EQ(properties("team_claim_work_item")["status"], (Json{{"type", "string"}, {"default", "running"}}));
  EXPECT_EQ(properties("team_update_work_item")["status"], (Json{{"type", "string"}}));
  EXPECT_EQ(properties("team_match_member")["requiredCapabilities"],
            (Json{{"type", "array"}, {"items", {{"type", "string"}}}}));
  EXPECT_EQ(properties("team_submit_report")["artifacts"], (Json{{"type", "array"}, {"items", {{"type", "object"}}}}));
  EXPECT_EQ(properties("team_save_artifact")["artifact"], (Json{{"type", "object"}}));
  // nlohmann::json compares numbers by value, so 100 and 100.0 are equal and the comparisons with
  // percent would accept either. This line insists on the integer type.
  EXPECT_TRUE(properties("team_submit_report")["progressPercent"]["maximum"].is_number_integer());
}

// "b" comes before "a" and has no property of its own: the helper keeps the given order and does
// not check the names against the properties.
TEST(TeamMcpToolContracts, ObjectSchemaKeepsTheRequiredOrder) {
  const Json schema = object_schema({"b", "a"}, Json{{"a", {{"type", "string"}}}});
  EXPECT_EQ(schema, (Json{{"type", "object"},
                          {"required", {"b", "a"}},
                          {"properties", {{"a", {{"type", "string"}}}}},
                          {"additionalProperties", true}}));
  // With nothing required the key stays, holding an empty array instead of null.
  EXPECT_EQ(object_schema({}, Json::object())["required"], Json::array());
}

// The host action and the mutating flag belong to the contract but stay out of the answer that
// clients receive.
TEST(TeamMcpToolsList, ListsNameDescriptionAndSchemaOnly) {
  const Json answer = team_mcp_tools_list_response();
  EXPECT_EQ(team_json_keys(answer), (std::set<std::string>{"tools"}));
  const auto contracts = team_mcp_tool_contracts();
  // Guards the indexing below, which takes its bound from the contracts and not from the answer.
  ASSERT_EQ(answer["tools"].size(), 12u);
  for (std::size_t i = 0; i < contracts.size(); ++i) {
    const Json& entry = answer["tools"][i];
    EXPECT_EQ(team_json_keys(entry), (std::set<std::string>{"name", "description", "inputSchema"}));
    EXPECT_EQ(entry["name"], contracts[i].name);
    EXPECT_EQ(entry["description"], contracts[i].description);
    EXPECT_EQ(entry["inputSchema"], contracts[i].input_schema);
  }
}

// The published MCP SDK (installed with the reference servers by scripts/setup) parses
// the answer with its own tools/list result schema, as an MCP client would.
TEST(TeamMcpToolsList, PublishedSdkAcceptsTheAnswer) {
  // The same directory serves for the check that the SDK is there and as the working directory of
  // the node process.
  const auto modules = test_support::project_root_dir() / ".cache" / "mcp-servers";
  ASSERT_TRUE(std::filesystem::exists(modules / "node_modules" / "@modelcontextprotocol" / "sdk"))
      << "The MCP SDK is not installed under " << modules.string() << "; run scripts/setup to install it.";
  platform::process::ProcessOptions options;
  // The script gathers all of stdin before parsing, since the JSON may arrive in several chunks.
  // On a schema failure it prints the issues to stdout and exits with 1; otherwise it prints the
  // parsed data.
  options.argv = {"node", "-e",
                  "const {ListToolsResultSchema} = require('@modelcontextprotocol/sdk/types.js');"
                  "let text = '';"
                  "process.stdin.on('data', d => text += d).on('end', () => {"
                  "  const parsed = ListToolsResultSchema.safeParse(JSON.parse(text));"
                  "  if (!parsed.success) { console.log(JSON.stringify(parsed.error.issues)); process.exit(1); }"
                  "  console.log(JSON.stringify(parsed.data));"
                  "});"};
  // Code given to node with -e resolves require() from the working directory, so the SDK would not
  // be found from elsewhere.
  options.cwd = modules;
  options.stdin_data = team_mcp_tools_list_response().dump();
  options.timeout = std::chrono::seconds(30);
  auto run = platform::process::run_process(options);
  // Two failures are told apart: here there is no process result at all, while the next line sees
  // a script that ran and reported failure. That one prints both streams because the schema issues
  // go to stdout.
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(run->status.success()) << run->stdout_text << run->stderr_text;
  // Comparing the parsed data with the answer shows that the SDK's schema neither dropped nor
  // altered a field, which a successful parse alone would not prove.
  EXPECT_EQ(Json::parse(run->stdout_text), team_mcp_tools_list_response());
}

// Pins the order of the refusals: the argument type first, then the tool name or a missing
// artifact, and only then what the host action itself demands.
TEST(TeamMcpToolCall, RefusesBeforeRunningAnything) {
  store::AppStore store;
  const std::string not_object = "MCP tool arguments must be a JSON object";
  // A null value is refused like the other non-objects, so a call without arguments has to pass an
  // empty object. The unknown tool gets the same message, which shows that the type is checked
  // before the name.
  for (const Json& arguments : {Json(), Json::array(), Json("text"), Json(3), Json(true)}) {
    EXPECT_EQ(execute_team_mcp_tool(store, "team_list_members", arguments).error().message(), not_object) << arguments;
    EXPECT_EQ(execute_team_mcp_tool(store, "no_such_tool", arguments).error().message(), not_object) << arguments;
  }
  // sessionId, memberId and taskId are missing here too, yet the error names the artifact, so that
  // check comes before the host action's own.
  EXPECT_EQ(execute_team_mcp_tool(store, "team_save_artifact", Json{{"summary", "x"}}).error().message(),
            "team_save_artifact requires artifact");
  // Names match exactly. A capital letter or a trailing space makes a tool unknown, and the
  // message repeats the name as it was given.
  EXPECT_EQ(execute_team_mcp_tool(store, "Team_list_members", Json::object()).error().message(),
            "unsupported vantor-team MCP tool: Team_list_members");
  EXPECT_EQ(execute_team_mcp_tool(store, "team_list_members ", Json::object()).error().message(),
            "unsupported vantor-team MCP tool: team_list_members ");
  EXPECT_EQ(execute_team_mcp_tool(store, "", Json::object()).error().message(), "unsupported vantor-team MCP tool: ");
  // The list tools' host actions check the session themselves: the schema is not enforced.
  EXPECT_EQ(execute_team_mcp_tool(store, "team_list_members", Json::object()).error().message(), "缺少 sessionId");
  // A sessionId of blanks only counts as missing.
  EXPECT_EQ(execute_team_mcp_tool(store, "team_list_work_items", Json{{"sessionId", "  "}}).error().message(), "缺少 sessionId");
}

TEST(TeamMcpToolCall, ArgumentsReachTheHostActionUncheckedAndUnchanged) {
  store::AppStore store;
  const std::string session_id = runtime::collab_runtime::create_collab_session(store, {}).id;
  const std::string member_id = runtime::collab_runtime::add_collab_member(store, Json{{"sessionId", session_id}})->id;
  // "name" is not in the rename schema and the required "displayName" is missing: the
  // member operation reads "name" as its fallback.
  const Json arguments = {{"sessionId", session_id}, {"memberId", member_id}, {"name", "Scout"}};
  auto renamed = execute_team_mcp_tool(store, "team_rename_agent", arguments);
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ((*renamed)["displayName"], "Scout");
  // The answer equals the stored member written as JSON, so the rename reached the store and was
  // not merely echoed back.
  EXPECT_EQ(*renamed, write_record_value(store.collab_members[0]));

  auto listed = execute_team_mcp_tool(store, "team_list_members", Json{{"sessionId", session_id}});
  ASSERT_TRUE(listed) << listed.error();
  // The list holds the member in the same form that the rename returned.
  EXPECT_EQ(*listed, Json::array({*renamed}));
}

// A session with one member and a fresh "todo" task per call of add_task.
struct TeamMcpTaskTeam {
  store::AppStore store;
  std::string session_id;
  std::string member_id;
  // The session comes first because the member request needs its id. The store is a member
  // declared above the ids, so it is already built when this body runs.
  TeamMcpTaskTeam() {
    session_id = runtime::collab_runtime::create_collab_session(store, {}).id;
    member_id = runtime::collab_runtime::add_collab_member(store, Json{{"sessionId", session_id}})->id;
  }
  // Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function
  // that returns a string. On failure the caller gets an empty id and the test goes on, already
  // marked as failed.
  std::string add_task() {
    auto task = runtime::collab_runtime::create_collab_task(store, {.session_id = session_id, .title = "draft"});
    EXPECT_TRUE(task) << task.error();
    return task ? task->id : std::string();
  }
};

// Covers the three cases of a claim's status: absent, given and blank.
TEST(TeamMcpToolCall, ClaimDefaultsToRunningAndKeepsAGivenStatus) {
  TeamMcpTaskTeam team;
  const std::string claimed = team.add_task();
  const Json arguments = {{"taskId", claimed}, {"memberId", team.member_id}};
  auto task = execute_team_mcp_tool(team.store, "team_claim_work_item", arguments);
  ASSERT_TRUE(task) << task.error();
  EXPECT_EQ((*task)["status"], "running");
  EXPECT_EQ((*task)["memberId"], team.member_id);
  // The default must not be written into the caller's object, so the arguments still lack a status
  // after the call.
  EXPECT_FALSE(arguments.contains("status"));

  // A status the caller gave is handed on as it is: "blocked" cannot follow "todo", and a
  // blank status leaves the task's status alone.
  const std::string blocked = team.add_task();
  // Had the default replaced the given status, this claim would have moved the task to "running"
  // instead of failing.
  EXPECT_EQ(execute_team_mcp_tool(team.store, "team_claim_work_item",
                                  Json{{"taskId", blocked}, {"memberId", team.member_id}, {"status", "blocked"}})
                .error().message(),
            "非法任务状态变更：todo -> blocked");
  auto blank = execute_team_mcp_tool(team.store, "team_claim_work_item",
                                     Json{{"taskId", blocked}, {"memberId", team.member_id}, {"status", ""}});
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_EQ((*blank)["status"], "todo");

  // The update tool adds no status.
  auto updated = execute_team_mcp_tool(team.store, "team_update_work_item",
                                       Json{{"taskId", claimed}, {"resultSummary", "half done"}});
  ASSERT_TRUE(updated) << updated.error();
  // The claim at the top of the test set "running", and an update without a status keeps it.
  EXPECT_EQ((*updated)["status"], "running");
  EXPECT_EQ((*updated)["resultSummary"], "half done");
}

TEST(TeamMcpToolCall, WorkItemToolsCannotMoveATaskUnderReview) {
  TeamMcpTaskTeam team;
  const std::string task_id = team.add_task();
  // Opening the docket is what puts the task into waiting_for_review, as the refused changes below
  // show in their messages.
  auto docket = runtime::collab_runtime::create_review_docket(
      team.store,
      runtime::collab_runtime::read_review_docket_request(Json{{"sessionId", team.session_id}, {"taskId", task_id}}).value());
  ASSERT_TRUE(docket) << docket.error();
  EXPECT_EQ(execute_team_mcp_tool(team.store, "team_update_work_item", Json{{"taskId", task_id}, {"status", "completed"}})
                .error().message(),
            "非法任务状态变更：waiting_for_review -> completed");
  // No status is given here, so it is the default "running" that gets refused: the default passes
  // through the same transition check as a given status.
  EXPECT_EQ(execute_team_mcp_tool(team.store, "team_claim_work_item", Json{{"taskId", task_id}, {"memberId", team.member_id}})
                .error().message(),
            "非法任务状态变更：waiting_for_review -> running");
  // A completion report is stored, but the task keeps waiting for the human decision.
  auto report = execute_team_mcp_tool(team.store, "team_submit_report",
                                      Json{{"sessionId", team.session_id},
                                           {"memberId", team.member_id},
                                           {"taskId", task_id},
                                           {"status", "completed"},
                                           {"summary", "done, trust me"}});
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(team.store.collab_progress_reports.size(), 1u);
  // The team has a single task, so index 0 is the one under review.
  EXPECT_EQ(team.store.collab_tasks[0].status, "waiting_for_review");
}

// Saving an artifact is filed as a progress report whose type, status and artifact list are set by
// the tool and not by the caller.
TEST(TeamMcpToolCall, SaveArtifactFilesOneArtifactReport) {
  TeamMcpTaskTeam team;
  const std::string task_id = team.add_task();
  const Json who = {{"sessionId", team.session_id}, {"memberId", team.member_id}, {"taskId", task_id}};
  const Json artifact = {{"path", "out/draft.md"}, {"kind", "markdown"}};
  // extra is laid over the common arguments; summary is what the stored report should then say.
  struct Case {
    Json extra;
    std::string summary;
  };
  // A blank summary gives the fixed sentence, and "  draft  " is trimmed to "draft". The number 3
  // is not text and also gives the fixed sentence. The second case tries to set reportType and
  // status, the third to pass its own "artifacts"; none of these survive.
  const std::vector<Case> cases = {
      {Json{{"summary", "   "}}, "Artifact saved by team member"},
      {Json{{"summary", "  draft  "}, {"reportType", "completion"}, {"status", "completed"}}, "draft"},
      {Json{{"summary", 3}, {"artifacts", Json::array({{{"path", "other"}}})}}, "Artifact saved by team member"},
  };
  for (const auto& c : cases) {
    Json arguments = who;
    // update() overwrites keys that already exist. The artifact is set after it, so a case cannot
    // replace the artifact that the checks expect.
    arguments.update(c.extra);
    arguments["artifact"] = artifact;
    auto report = execute_team_mcp_tool(team.store, "team_save_artifact", arguments);
    ASSERT_TRUE(report) << c.extra << report.error();
    EXPECT_EQ((*report)["reportType"], "artifact") << c.extra;
    EXPECT_EQ((*report)["status"], "running") << c.extra;
    EXPECT_EQ((*report)["summary"], c.summary) << c.extra;
    // The artifact is filed once: it leaves the arguments as it enters "artifacts".
    EXPECT_EQ((*report)["artifacts"], Json::array({artifact})) << c.extra;
  }

  // A present artifact counts whatever its value; keys the schema does not list pass on.
  Json with_null = who;
  with_null["artifact"] = nullptr;
  with_null["artifactIds"] = {"asset-7"};
  auto report = execute_team_mcp_tool(team.store, "team_save_artifact", with_null);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["artifacts"], Json::array({nullptr}));
  EXPECT_EQ((*report)["artifactIds"], Json::array({"asset-7"}));
  // back() is the newest report, as the loop above has already stored three in the same team.
  EXPECT_EQ(*report, write_record_value(team.store.collab_progress_reports.back()));
}

// Runs the remaining tools with few arguments, to show that each name leads to a working host
// action.
TEST(TeamMcpToolCall, ReportToolsReachTheirActions) {
  TeamMcpTaskTeam team;
  const std::string task_id = team.add_task();
  const Json who = {{"sessionId", team.session_id}, {"memberId", team.member_id}, {"taskId", task_id}};

  // Only the three ids are given. With no blocker text at all, the report still gets one standard
  // entry in "blockers".
  auto blocker = execute_team_mcp_tool(team.store, "team_raise_blocker", who);
  ASSERT_TRUE(blocker) << blocker.error();
  EXPECT_EQ((*blocker)["reportType"], "blocker");
  EXPECT_EQ((*blocker)["blockers"], Json::array({"任务被阻塞"}));

  Json progress = who;
  progress["summary"] = "on it";
  progress["progressPercent"] = 40;
  auto submitted = execute_team_mcp_tool(team.store, "team_submit_report", progress);
  ASSERT_TRUE(submitted) << submitted.error();
  EXPECT_EQ((*submitted)["progressPercent"], 40);

  auto requested = execute_team_mcp_tool(team.store, "team_request_report",
                                         Json{{"sessionId", team.session_id}, {"toMemberId", team.member_id}});
  ASSERT_TRUE(requested) << requested.error();
  EXPECT_EQ((*requested)["toMemberId"], team.member_id);

  auto message = execute_team_mcp_tool(team.store, "team_send_message",
                                       Json{{"sessionId", team.session_id}, {"toMemberId", team.member_id}, {"body", "hi"}});
  ASSERT_TRUE(message) << message.error();
  // The report request and the direct message account for one mailbox entry each. The blocker and
  // the progress report before them are stored elsewhere and must not raise this count.
  EXPECT_EQ(team.store.collab_mailbox_messages.size(), 2u);

  auto ranked = execute_team_mcp_tool(team.store, "team_match_member", Json{{"sessionId", team.session_id}});
  ASSERT_TRUE(ranked) << ranked.error();
  auto tasks = execute_team_mcp_tool(team.store, "team_list_work_items", Json{{"sessionId", team.session_id}});
  ASSERT_TRUE(tasks) << tasks.error();
  // Only add_task created a task; none of the calls above may add another.
  EXPECT_EQ(tasks->size(), 1u);
  // Shutdown comes last, so the calls above run before it changes the member's state.
  auto stopped = execute_team_mcp_tool(team.store, "team_shutdown_agent",
                                       Json{{"sessionId", team.session_id}, {"memberId", team.member_id}});
  ASSERT_TRUE(stopped) << stopped.error();
}

}  // namespace
}  // namespace vantor::mcp::team_server
