/*
 * Exercises the interactive tool executor over a store in a temporary home, with one chat session
 * "s1". Calls go through in two steps: prepare_tool_call routes a model's call against the current
 * plan, and the dispatchers then take or decline the prepared call. The fixture builds a new
 * executor for each step, so a later step sees only the prepared call and the shared state. The
 * last checks concern markers, which are read back from the store as transcript records and
 * checkpoints.
 */
#include "tools/executor/interactive_tool_executor.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp/manager.h"
#include "mcp/manager_slot.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"
#include "tools/plan_test_support.h"

namespace vantor::tools::executor {
namespace {

using router::McpResourceToolKind;
using router::PreparedToolCall;

runtime_records::McpServerRecord executor_test_server(std::string id, bool enabled) {
  runtime_records::McpServerRecord server;
  // The name has to be built before the next line moves id away.
  server.name = id + " server";
  server.id = std::move(id);
  server.enabled = enabled;
  server.transport = "stdio";
  server.command = "vantor-test-missing-mcp-server";  // fails at once when connected
  return server;
}

// The session id equals the default session of the fixture's executor(), so metadata given here
// takes part in planning.
store::AppStore executor_test_store(const Json& metadata) {
  store::AppStore store;
  store::ChatSessionRecord session;
  session.id = "s1";
  session.metadata = metadata;
  store.chat_sessions.push_back(session);
  return store;
}

class InteractiveToolExecutorTest : public ::testing::Test {
 protected:
  InteractiveToolExecutorTest()
      : state(home.root() / "vantor-state.json", executor_test_store(Json::object())) {}

  // Pass std::nullopt as the session for an executor that belongs to no chat.
  InteractiveToolExecutor executor(std::optional<std::string_view> session = "s1",
                                   std::optional<std::string_view> call = "call-1") {
    return InteractiveToolExecutor{events, state, "team", session, call};
  }

  void set_servers(std::vector<runtime_records::McpServerRecord> servers) {
    // ASSERT_TRUE needs a function that returns void, and on failure it leaves only this helper,
    // not the calling test.
    ASSERT_TRUE(persistence::with_store_mut(
        state, [&](store::AppStore& store) { store.mcp_servers = std::move(servers); }));
  }

  // Throws from inside a store mutation. The exception reaches the caller, and afterwards store
  // access through this state fails with "状态锁已损坏". Nothing here undoes that, so read whatever a
  // test needs from the store first.
  void damage_store_lock() {
    EXPECT_THROW(persistence::with_store_mut(state, [](store::AppStore&) -> int { throw std::runtime_error("x"); }),
                 std::runtime_error);
  }

  // Order matters: home must be built before state, whose initializer uses home.root(), and it is
  // destroyed after state.
  testing::TempHome home;
  testing::EventRecorder events;
  AppState state;
};

TEST_F(InteractiveToolExecutorTest, PreparesAgainstThePlanWithTheListedMcpTools) {
  const std::vector servers = {executor_test_server("srv", true)};
  set_servers(servers);
  auto inventory = test::make_inventory("srv", 3);
  // The server cannot be started, so its tool list is put into the cache; without it the plan
  // would lack mcp__srv__t01, as the next test shows.
  mcp::manager(state).cache_tool_inventory(servers, inventory);

  auto read = executor().prepare_tool_call("Read", Json{{"path", "notes/a.md"}});
  ASSERT_TRUE(read) << read.error();
  // The name the model used is rewritten: "Read" becomes the tool "resource" with the action
  // "workspace.read".
  EXPECT_EQ(read->tool_name, "resource");
  EXPECT_EQ(read->arguments["action"], "workspace.read");
  EXPECT_FALSE(read->plan_fingerprint.empty());

  auto mcp_call = executor().prepare_tool_call("mcp__srv__t01", Json{{"x", 1}});
  ASSERT_TRUE(mcp_call) << mcp_call.error();
  ASSERT_TRUE(mcp_call->mcp_tool);
  EXPECT_EQ(mcp_call->mcp_tool->raw_tool_name, "t01");

  // Only calls bound to an MCP tool are taken by the MCP tool dispatcher; this server
  // cannot be started, so the taken call fails with the client's error.
  auto outcome = executor().dispatch_mcp_tool(*mcp_call);
  // Two layers: the optional tells whether the dispatcher took the call, the result inside it
  // whether the call succeeded.
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome);
  EXPECT_FALSE(executor().dispatch_mcp_tool(*read));

  auto resource = executor().prepare_tool_call("list_mcp_resources", Json::object());
  ASSERT_TRUE(resource) << resource.error();
  // A resource call carries a kind instead of a bound MCP tool, so the tool dispatcher declines it
  // and the kind is handed to the resource dispatcher.
  ASSERT_EQ(resource->mcp_resource_tool, McpResourceToolKind::list_resources);
  EXPECT_FALSE(executor().dispatch_mcp_tool(*resource));
  EXPECT_FALSE(executor().dispatch_mcp_resource_tool(*resource, *resource->mcp_resource_tool));
}

TEST_F(InteractiveToolExecutorTest, AFailedToolListingLeavesMcpToolsOutOfThePlan) {
  // An enabled server that cannot be listed: other tools still route, its tools are
  // refused like any tool the plan lacks.
  set_servers({executor_test_server("srv", true)});
  EXPECT_TRUE(executor().prepare_tool_call("Read", Json{{"path", "notes/a.md"}}));
  auto refused = executor().prepare_tool_call("mcp__srv__t01", Json::object());
  ASSERT_FALSE(refused);
  // The refusal's message is itself JSON text; parse throws, and so fails the test, if it is not.
  const Json envelope = Json::parse(refused.error().message());
  EXPECT_EQ(envelope["error"]["code"], "TOOL_NOT_AVAILABLE");
  EXPECT_EQ(envelope["ok"], false);
}

TEST_F(InteractiveToolExecutorTest, ADamagedStoreLockStopsPreparationAndSearch) {
  damage_store_lock();
  auto prepared = executor().prepare_tool_call("Read", Json{{"path", "a.md"}});
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message(), "状态锁已损坏");
  // Built by hand, because no call can be prepared once the lock is damaged. The search still
  // takes the call by its name and reports the store error inside the result.
  auto search = executor().dispatch_tool_search(PreparedToolCall{"tool_search", Json::object(), {}, {}, ""});
  ASSERT_TRUE(search);
  ASSERT_FALSE(*search);
  EXPECT_EQ(search->error().message(), "状态锁已损坏");
}

TEST_F(InteractiveToolExecutorTest, DispatchersTakeTheirNamesByteForByte) {
  struct Case {
    std::string name;
    bool search, action;
    std::string error;  // of the action tool
  };
  // A different case or an added space is enough for a name to be declined. "resource" and
  // "editor" are spelled as tools but belong to none of the dispatchers tried here.
  const Case cases[] = {
      {"tool_search", true, false, ""},
      {"Tool_search", false, false, ""},
      {" tool_search", false, false, ""},
      {"shell", false, true, "command is required"},
      {"Shell", false, false, ""},
      {"workflow", false, true,
       "{\n  \"error\": {\n    \"code\": \"ACTION_REQUIRED\",\n    \"message\": \"Operate requires a structured "
       "action\",\n    \"retryable\": false\n  },\n  \"ok\": false,\n  \"tool\": \"workflow\"\n}"},
      {"workflow ", false, false, ""},
      {"resource", false, false, ""},
      {"editor", false, false, ""},
  };
  for (const Case& c : cases) {
    // The arguments hold only a query: enough for the search to succeed, while "shell" stops at
    // its missing command and "workflow" at its missing action. Taking a call is thus shown
    // without running one.
    const PreparedToolCall call{c.name, Json{{"query", "memory"}}, {}, {}, ""};
    auto search = executor().dispatch_tool_search(call);
    EXPECT_EQ(search.has_value(), c.search) << c.name;
    if (search) {
      ASSERT_TRUE(*search) << c.name;
      EXPECT_TRUE((*search)->contains("routerPlan")) << c.name;
    }
    auto action = executor().dispatch_action_tool(call);
    EXPECT_EQ(action.has_value(), c.action) << c.name;
    if (action) {
      ASSERT_FALSE(*action) << c.name;
      EXPECT_EQ(action->error().message(), c.error) << c.name;
    }
    // The hand-built call has no MCP tool bound to it, so this declines whatever the name is.
    EXPECT_FALSE(executor().dispatch_mcp_tool(call)) << c.name;
  }
}

TEST_F(InteractiveToolExecutorTest, ToolSearchSeesTheStoreAsItIsNow) {
  auto prepared = executor().prepare_tool_call("tool_search", Json{{"query", "memory"}});
  ASSERT_TRUE(prepared) << prepared.error();
  // Changes the session's metadata between preparing and dispatching, which changes the plan.
  ASSERT_TRUE(persistence::with_store_mut(state, [](store::AppStore& store) {
    store.chat_sessions[0].metadata = Json{{"directActionFamilies", {"memory"}}};
  }));
  auto search = executor().dispatch_tool_search(*prepared);
  ASSERT_TRUE(search && *search);
  // The search reports the plan built from the store now, not the fingerprint kept in the prepared
  // call.
  EXPECT_NE((**search)["routerPlan"], prepared->plan_fingerprint);
  auto fresh = executor().prepare_tool_call("tool_search", Json::object());
  ASSERT_TRUE(fresh);
  // The fingerprints agree although the two calls had different arguments, so it depends on the
  // plan and not on the call.
  EXPECT_EQ((**search)["routerPlan"], fresh->plan_fingerprint);
}

TEST_F(InteractiveToolExecutorTest, McpMarkersLeaveOneTranscriptRecordAndOneCheckpoint) {
  const Json approval = {{"approvalId", "mcp:srv:echo:call-1"}, {"status", "pending"}};
  executor().record_mcp_marker("mcp.tool.approval_required", "call-1", "mcp__srv__echo", false,
                               Json{{"approval", approval}});
  executor().record_mcp_marker("mcp.tool.start", "call-1", "mcp__srv__echo", true, Json{{"n", 1}});
  // No session: nothing is meant to be written.
  executor(std::nullopt).record_mcp_marker("mcp.tool.end", "call-1", "mcp__srv__echo", true, Json::object());

  // The pair holds copies of both lists, so they can be read after the store access has ended.
  auto written = persistence::with_store(state, [](const store::AppStore& store) {
    return std::pair(store.session_transcript_records, store.session_checkpoints);
  });
  ASSERT_TRUE(written);
  const auto& [transcripts, checkpoints] = *written;
  // Three markers were recorded, but the one without a session left nothing.
  ASSERT_EQ(transcripts.size(), 2u);
  ASSERT_EQ(checkpoints.size(), 2u);
  // A summary is the tool name, "ok" or "blocked_or_failed" depending on the success flag, and the
  // marker type.
  const std::string summaries[] = {"mcp__srv__echo blocked_or_failed mcp.tool.approval_required",
                                   "mcp__srv__echo ok mcp.tool.start"};
  // The payload given to the marker is nested under "payload", beside the call id, success flag
  // and tool name.
  const Json markers[] = {
      {{"callId", "call-1"}, {"payload", {{"approval", approval}}}, {"success", false}, {"toolName", "mcp__srv__echo"}},
      {{"callId", "call-1"}, {"payload", {{"n", 1}}}, {"success", true}, {"toolName", "mcp__srv__echo"}}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(transcripts[i].session_id, "s1");
    EXPECT_EQ(transcripts[i].role, "tool");
    EXPECT_EQ(transcripts[i].content, summaries[i]);
    EXPECT_EQ(transcripts[i].payload.value_or(Json()), markers[i]);
    EXPECT_EQ(checkpoints[i].checkpoint_type, transcripts[i].record_type);
    EXPECT_EQ(checkpoints[i].summary, summaries[i]);
    EXPECT_EQ(checkpoints[i].payload.value_or(Json()), markers[i]);
  }
  // Two markers in one millisecond keep distinct ids, so a save keeps both.
  EXPECT_NE(transcripts[0].id, transcripts[1].id);
  EXPECT_NE(checkpoints[0].id, checkpoints[1].id);

  // With the store unusable, recording a marker must still return normally; an exception here
  // would fail the test.
  damage_store_lock();
  executor().record_mcp_marker("mcp.tool.end", "call-1", "mcp__srv__echo", true, Json::object());
}

}  // namespace
}  // namespace vantor::tools::executor
