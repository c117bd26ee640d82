#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp/manager.h"
#include "mcp/manager_slot.h"
#include "mcp/mcp_test_support.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"
#include "tools/executor/executor_test_support.h"
#include "tools/executor/interactive_tool_executor.h"

namespace vantor::tools::executor {
namespace {

using router::McpResourceToolKind;
using runtime_records::McpServerRecord;

// A stdio server whose resource lists hold odd elements (see the fixture).
McpServerRecord resource_server_record(const std::string& id, bool enabled,
                                       const std::string& mode = "normal") {
  McpServerRecord record;
  record.id = id;
  record.name = id + " server";
  record.enabled = enabled;
  record.transport = "stdio";
  record.command = "node";
  record.args = std::vector<std::string>{
      (mcp::test_support::mcp_tests_dir().parent_path() / "tools" / "executor" / "fixtures" /
       "resource_mcp_server.js")
          .string(),
      mode};
  record.oauth = Json{{"vantor", {{"toolTimeoutMs", 1000}}}};
  return record;
}

router::PreparedToolCall resource_call(McpResourceToolKind kind, Json arguments) {
  const char* names[] = {"list_mcp_resources", "list_mcp_resource_templates", "read_mcp_resource"};
  return router::PreparedToolCall{names[static_cast<int>(kind)], std::move(arguments), std::nullopt,
                                  kind, "fp"};
}

class McpResourceDispatchTest : public ::testing::Test {
 protected:
  McpResourceDispatchTest() : state(home.root() / "vantor-state.json", executor_test::store_with_session()) {
    EXPECT_TRUE(persistence::with_store_mut(state, [](store::AppStore& store) {
      store.mcp_servers = {resource_server_record("a", true), resource_server_record("off", false),
                           resource_server_record("b", true)};
    }));
  }

  Result<Json> run(McpResourceToolKind kind, Json arguments,
                   std::optional<std::string_view> session = "s1",
                   std::optional<std::string_view> call_id = "call-9") {
    const InteractiveToolExecutor executor{events, state, "team", session, call_id};
    return executor.dispatch_mcp_resource_tool(resource_call(kind, std::move(arguments)), kind);
  }

  testing::TempHome home;
  testing::EventRecorder events;
  AppState state;
};

std::vector<std::string> listed_values(const Json& entries, const char* key) {
  std::vector<std::string> values;
  for (const Json& entry : entries) values.push_back(entry["serverId"].get<std::string>() + " " + entry[key].get<std::string>());
  return values;
}

TEST_F(McpResourceDispatchTest, ListsTheEnabledServersInOrderAndTidiesTheirEntries) {
  auto listed = run(McpResourceToolKind::list_resources, Json::object());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)["kind"], "mcp_resources");
  EXPECT_EQ((*listed)["success"], true);
  const Json& resources = (*listed)["resources"];
  EXPECT_EQ(listed_values(resources, "uri"),
            (std::vector<std::string>{"a mem://one", "a mem://two", "a  mem://three ", "b mem://one",
                                      "b mem://two", "b  mem://three "}));
  EXPECT_EQ(resources[0], (Json{{"description", nullptr}, {"mimeType", ""}, {"name", nullptr},
                                {"serverId", "a"}, {"serverName", "a server"}, {"title", "First"},
                                {"uri", "mem://one"}}));
  EXPECT_EQ(resources[1]["mimeType"], "text/plain");  // from "mime_type"
  EXPECT_EQ(resources[2]["mimeType"], nullptr);       // "mimeType" of another kind wins

  auto templates = run(McpResourceToolKind::list_resource_templates, Json{{"server_id", "b"}});
  ASSERT_TRUE(templates) << templates.error();
  EXPECT_EQ((*templates)["kind"], "mcp_resource_templates");
  const Json& entries = (*templates)["resourceTemplates"];
  EXPECT_EQ(listed_values(entries, "uriTemplate"),
            (std::vector<std::string>{"b mem://by-id/{id}", "b mem://by-name/{name}"}));
  EXPECT_EQ(entries[0]["description"], "by id");
  EXPECT_EQ(entries[1]["name"], "by name");
  EXPECT_EQ(entries[1]["mimeType"], nullptr);

  // The disabled server was never asked, so never started.
  auto sessions = mcp::manager(state).sessions();
  ASSERT_TRUE(sessions);
  for (const auto& session : *sessions) EXPECT_NE(session.server_id, "off");
}

TEST_F(McpResourceDispatchTest, ServerArgumentSelectsAndShowsAsGiven) {
  struct Case {
    const char* label;
    Json arguments;
    Json shown;                  // "serverId" of the events
    std::size_t resource_count;  // 3 per server
  };
  const Case cases[] = {
      {"none", Json::object(), nullptr, 6},
      {"blank", Json{{"serverId", "  "}}, "", 6},
      {"trimmed", Json{{"serverId", " a "}}, "a", 3},
      {"snake", Json{{"server_id", "b"}}, "b", 3},
      {"camel wins", Json{{"serverId", 5}, {"server_id", "b"}}, nullptr, 6},
      {"unknown", Json{{"serverId", "zzz"}}, "zzz", 0},
  };
  for (const Case& c : cases) {
    events.clear();
    auto listed = run(McpResourceToolKind::list_resources, c.arguments, "s1", std::nullopt);
    ASSERT_TRUE(listed) << c.label << ": " << listed.error();
    EXPECT_EQ((*listed)["resources"].size(), c.resource_count) << c.label;
    const auto starts = executor_test::runtime_payloads_of(events, "runtime:mcp-resource-tool-start");
    const auto ends = executor_test::runtime_payloads_of(events, "runtime:mcp-resource-tool-end");
    ASSERT_EQ(starts.size(), 1u) << c.label;
    ASSERT_EQ(ends.size(), 1u) << c.label;
    EXPECT_EQ(starts[0], (Json{{"callId", "list_mcp_resources"}, {"serverId", c.shown},
                               {"toolName", "list_mcp_resources"}}))
        << c.label;
    EXPECT_EQ(ends[0]["success"], true) << c.label;
  }
}

TEST_F(McpResourceDispatchTest, ReadsOneResourceAndRefusesWhatItCannotRead) {
  auto read = run(McpResourceToolKind::read_resource, Json{{"serverId", "b"}, {"uri", " mem://two "}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["kind"], "mcp_resource");
  EXPECT_EQ((*read)["uri"], "mem://two");
  EXPECT_EQ((*read)["serverName"], "b server");
  EXPECT_EQ((*read)["response"]["result"]["contents"][0]["text"], "read mem://two");
  EXPECT_EQ((*read)["session"]["serverId"], "b");

  auto checkpoints = persistence::with_store(state, [](const store::AppStore& store) { return store.session_checkpoints; });
  ASSERT_TRUE(checkpoints);
  ASSERT_EQ(checkpoints->size(), 2u);
  EXPECT_EQ((*checkpoints)[0].summary, "read_mcp_resource ok mcp.resource.start");
  EXPECT_EQ((*checkpoints)[1].payload.value_or(Json()),
            (Json{{"callId", "call-9"}, {"payload", {{"kind", "mcp_resource"}, {"serverId", "b"}}},
                  {"success", true}, {"toolName", "read_mcp_resource"}}));

  struct Case {
    McpResourceToolKind kind;
    Json arguments;
    std::string error;
  };
  const Case cases[] = {
      {McpResourceToolKind::read_resource, Json{{"uri", "mem://one"}}, "read_mcp_resource requires serverId"},
      {McpResourceToolKind::read_resource, Json{{"serverId", "a"}, {"uri", "  "}}, "read_mcp_resource requires uri"},
      {McpResourceToolKind::read_resource, Json{{"serverId", "zzz"}, {"uri", "mem://one"}},
       "MCP server `zzz` is not configured"},
      {McpResourceToolKind::read_resource, Json{{"serverId", "off"}, {"uri", "mem://one"}},
       "MCP server `off server` is disabled"},
      {McpResourceToolKind::list_resources, Json{{"serverId", "off"}}, "MCP server `off server` is disabled"},
      {McpResourceToolKind::list_resource_templates, Json{{"server_id", "off"}},
       "MCP server `off server` is disabled"},
  };
  for (const Case& c : cases) {
    events.clear();
    auto refused = run(c.kind, c.arguments, std::nullopt);
    ASSERT_FALSE(refused) << c.arguments;
    EXPECT_EQ(refused.error().message(), c.error) << c.arguments;
    EXPECT_EQ(executor_test::runtime_payloads_of(events, "runtime:mcp-resource-tool-start").size(), 1u) << c.arguments;
    EXPECT_TRUE(executor_test::runtime_payloads_of(events, "runtime:mcp-resource-tool-end").empty()) << c.arguments;
  }
  // Without a session nothing more was recorded; the disabled server never started.
  auto after = persistence::with_store(state, [](const store::AppStore& store) { return store.session_checkpoints.size(); });
  EXPECT_EQ(after.value_or(0), 2u);
  auto sessions = mcp::manager(state).sessions();
  ASSERT_TRUE(sessions);
  for (const auto& session : *sessions) EXPECT_NE(session.server_id, "off");
}

TEST_F(McpResourceDispatchTest, AServerThatNeverAnswersAListEndsWithinItsLimit) {
  ASSERT_TRUE(persistence::with_store_mut(state, [](store::AppStore& store) {
    store.mcp_servers = {resource_server_record("slow", true, "hang-lists")};
  }));
  auto listed = run(McpResourceToolKind::list_resources, Json::object());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "MCP call `resources/list` timed out after 1000ms");
}

}  // namespace
}  // namespace vantor::tools::executor
