/*
 * Runs prepared calls against a live MCP server process started with node, covering approval, time
 * limits, resources and disabled servers. A test first calls start(), which creates the state, and
 * then sends calls through call_tool(), which prepares and dispatches them. Approvals and server
 * sessions live in the state, so they carry over from one call to the next although each step uses
 * a new executor. Outcomes are checked in the answers, the recorded runtime events and the stored
 * transcript.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "mcp/manager.h"
#include "mcp/manager_slot.h"
#include "mcp/mcp_test_support.h"
#include "persistence/store_access.h"
#include "runtime/approval_runtime.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"
#include "tools/executor/executor_test_support.h"
#include "tools/executor/interactive_tool_executor.h"

// The executor's MCP paths against the published reference server over stdio, from the
// model's call (routed against a plan built from the server's real tool list) to the
// answer.
namespace vantor::tools::executor {
namespace {

using runtime_records::McpServerRecord;

std::filesystem::path reference_server_entry() {
  return mcp::test_support::project_root_dir() / ".cache" / "mcp-servers" / "node_modules" /
         "@modelcontextprotocol" / "server-everything" / "dist" / "index.js";
}

// Settings are taken by value because a startup limit is added to them before they are stored
// under "vantor" in the oauth field. They must be a JSON object, or null, for the keyed write to
// work.
McpServerRecord reference_server_record(std::string id, bool enabled, Json settings) {
  McpServerRecord record;
  // Uses id before the next line moves it away.
  record.name = id + " server";
  record.id = std::move(id);
  record.enabled = enabled;
  record.transport = "stdio";
  record.command = "node";
  record.args = std::vector<std::string>{reference_server_entry().string(), "stdio"};
  settings["startupTimeoutMs"] = 30000;
  record.oauth = Json{{"vantor", std::move(settings)}};
  return record;
}

class McpReferenceDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing server shows up as
    // this one message.
    ASSERT_TRUE(std::filesystem::exists(reference_server_entry()))
        << "The MCP reference server is not installed; run scripts/setup.";
  }

  void start(std::vector<McpServerRecord> servers) {
    // The server offers more tools than are shown directly; the session names the two
    // the test calls.
    state.emplace(home.root() / "vantor-state.json",
                  executor_test::store_with_session(
                      Json{{"directMcpTools", {"echo", "trigger-long-running-operation"}}},
                      std::move(servers)));
  }

  // The call id becomes part of the approval id, so a repeated call must use the same id to match
  // an approval given earlier.
  InteractiveToolExecutor executor(std::string_view call_id = "call-1") {
    return InteractiveToolExecutor{events, *state, "team", "s1", call_id};
  }

  // The model-facing name under which the plan offers a tool of the server.
  std::string callable_name(std::string_view raw_tool) {
    auto servers = persistence::with_store(*state, [](const store::AppStore& store) { return store.mcp_servers; });
    // Listing needs the enabled servers running, so this may start them.
    auto inventory = mcp::manager(*state).list_all_tools(*servers);
    EXPECT_TRUE(inventory) << inventory.error();
    if (inventory) {
      for (const auto& tool : (*inventory)->tools) {
        if (tool.raw_tool_name == raw_tool) return tool.name;
      }
    }
    // Marks the test as failed without stopping it; the raw name is returned only so that the
    // caller has a value.
    ADD_FAILURE() << "no tool " << raw_tool;
    return std::string(raw_tool);
  }

  // Prepares the call as the model sent it and offers it to the MCP dispatchers.
  Result<Json> call_tool(std::string_view name, const Json& arguments, std::string_view call_id = "call-1") {
    auto prepared = executor(call_id).prepare_tool_call(name, arguments);
    if (!prepared) return fail(std::move(prepared.error()));
    // An empty optional means the call is not bound to an MCP tool, and it goes on to the resource
    // dispatcher. A taken call ends here, whether it succeeded or failed.
    if (auto outcome = executor(call_id).dispatch_mcp_tool(*prepared)) return std::move(*outcome);
    // A call routed to some other tool becomes an error, so a routing mistake cannot pass for an
    // MCP answer.
    if (!prepared->mcp_resource_tool) return fail(std::string("not an MCP call"));
    return executor(call_id).dispatch_mcp_resource_tool(*prepared, *prepared->mcp_resource_tool);
  }

  testing::TempHome home;
  testing::EventRecorder events;
  // Empty until start() fills it; executor() and callable_name() dereference it unchecked. Being
  // declared last, it is destroyed before the recorder and the temporary home.
  std::optional<AppState> state;
};

TEST_F(McpReferenceDispatchTest, AlwaysAsksThenRunsOnceOnConfirmationAndKeepsTheTimeLimit) {
  // The server asks before every call, but the long-running tool overrides that with "never" and
  // its own limit of 1000 ms. One server thus serves both halves of the test.
  start({reference_server_record(
      "everything", true,
      Json{{"approvalMode", "always"},
           {"perTool", {{"trigger-long-running-operation", {{"approvalMode", "never"}, {"toolTimeoutMs", 1000}}}}}})});
  const std::string echo = callable_name("echo");
  const Json arguments = {{"message", "hello from vantor"}};

  // Nothing has been approved yet, so the call ends in an error whose message is a JSON envelope
  // describing the approval.
  auto asked = call_tool(echo, arguments);
  ASSERT_FALSE(asked);
  auto envelope = parse_json(asked.error().message());
  ASSERT_TRUE(envelope) << asked.error();
  EXPECT_EQ(dump_compact(*envelope), asked.error().message());  // compact: no whitespace between tokens
  EXPECT_EQ((*envelope)["error"]["code"], "MCP_APPROVAL_REQUIRED");
  EXPECT_EQ((*envelope)["error"]["retryable"], true);
  EXPECT_EQ((*envelope)["tool"], echo);
  const std::string approval_id = (*envelope)["error"]["approval"]["approvalId"];
  // Made of "mcp", the server id, the tool's raw name and the call id, joined by colons.
  EXPECT_EQ(approval_id, "mcp:everything:echo:call-1");

  const auto approval_events = executor_test::runtime_payloads_of(events, "runtime:mcp-tool-approval-required");
  ASSERT_EQ(approval_events.size(), 1u);
  // The event and the error carry the same approval object, so either can be used to answer it.
  EXPECT_EQ(approval_events[0]["approval"], (*envelope)["error"]["approval"]);
  // No start event may appear while the call is still waiting for approval.
  EXPECT_TRUE(executor_test::runtime_payloads_of(events, "runtime:mcp-tool-start").empty());
  auto transcripts = persistence::with_store(*state, [](const store::AppStore& store) { return store.session_transcript_records; });
  ASSERT_TRUE(transcripts && transcripts->size() == 1u);
  EXPECT_EQ(transcripts->front().content, echo + " blocked_or_failed mcp.tool.approval_required");

  // The user says yes: the same call runs once, then needs a new yes.
  auto confirmed = runtime::approval_runtime::resolve_runtime_approval_by_approval_id(*state, approval_id, true);
  ASSERT_TRUE(confirmed && *confirmed);
  // Same tool, arguments and call id as the call that was refused, so the approval applies to it.
  auto ran = call_tool(echo, arguments);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ((*ran)["serverId"], "everything");
  const std::string text = (*ran)["response"]["result"]["content"][0]["text"];
  EXPECT_NE(text.find("hello from vantor"), std::string::npos) << text;
  ASSERT_EQ(executor_test::runtime_payloads_of(events, "runtime:mcp-tool-end").size(), 1u);
  EXPECT_EQ(executor_test::runtime_payloads_of(events, "runtime:mcp-tool-end")[0]["success"], true);
  // The run used up the approval, so an identical call is stopped again.
  auto again = call_tool(echo, arguments);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message().find("MCP_APPROVAL_REQUIRED"), std::string::npos);

  // A tool limited to one second that takes three.
  events.clear();
  // No approval is needed here because of the per-tool "never". The work lasts 3 seconds against a
  // limit of 1000 ms, so the limit ends it.
  auto slow = call_tool(callable_name("trigger-long-running-operation"), Json{{"duration", 3}, {"steps", 1}},
                        "call-2");
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message(), "MCP call `tools/call` timed out after 1000ms");
  ASSERT_EQ(executor_test::runtime_payloads_of(events, "runtime:mcp-tool-start").size(), 1u);
  // The start event does not show the limit that applies: the call is cut off at the tool's 1000
  // ms.
  EXPECT_EQ(executor_test::runtime_payloads_of(events, "runtime:mcp-tool-start")[0]["toolTimeoutMs"], 60000);  // the server's
  const auto ends = executor_test::runtime_payloads_of(events, "runtime:mcp-tool-end");
  // A call that times out still sends its end event, with the same error text the caller gets.
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["error"], slow.error().message());
}

TEST_F(McpReferenceDispatchTest, ResourcesAreListedAndReadButADisabledServerIsNeverStarted) {
  // Both records launch the same program and differ in id and enabled flag, so what "dormant"
  // lacks comes from being disabled.
  start({reference_server_record("everything", true, Json::object()),
         reference_server_record("dormant", false, Json::object())});

  auto listed = call_tool("list_mcp_resources", Json::object());
  ASSERT_TRUE(listed) << listed.error();
  const Json& resources = (*listed)["resources"];
  ASSERT_FALSE(resources.empty()) << *listed;
  // A listing that names no server passes over the disabled one without an error.
  for (const Json& resource : resources) EXPECT_EQ(resource["serverId"], "everything");

  auto templates = call_tool("list_mcp_resource_templates", Json{{"serverId", "everything"}});
  ASSERT_TRUE(templates) << templates.error();
  ASSERT_FALSE((*templates)["resourceTemplates"].empty()) << *templates;
  EXPECT_TRUE((*templates)["resourceTemplates"][0]["uriTemplate"].is_string());

  // The address comes from the listing, so the test does not depend on particular resources of the
  // server.
  const std::string uri = resources[0]["uri"];
  auto read = call_tool("read_mcp_resource", Json{{"serverId", "everything"}, {"uri", uri}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["kind"], "mcp_resource");
  const Json& contents = (*read)["response"]["result"]["contents"];
  ASSERT_TRUE(contents.is_array() && !contents.empty()) << *read;
  EXPECT_EQ(contents[0]["uri"], uri);
  // One end event for each of the three calls so far: resources, templates and read. The refused
  // calls below come after this count.
  EXPECT_EQ(executor_test::runtime_payloads_of(events, "runtime:mcp-resource-tool-end").size(), 3u);

  // Naming the disabled server is an error, unlike the unfiltered listing. The message uses its
  // display name, "dormant server", not the id "dormant".
  for (const char* tool : {"list_mcp_resources", "read_mcp_resource"}) {
    auto refused = call_tool(tool, Json{{"serverId", "dormant"}, {"uri", uri}});
    ASSERT_FALSE(refused) << tool;
    EXPECT_EQ(refused.error().message(), "MCP server `dormant server` is disabled") << tool;
  }
  auto sessions = mcp::manager(*state).sessions();
  ASSERT_TRUE(sessions);
  // The successful calls shared one session, and the refused ones opened none for "dormant".
  ASSERT_EQ(sessions->size(), 1u);
  EXPECT_EQ(sessions->front().server_id, "everything");
}

}  // namespace
}  // namespace vantor::tools::executor
