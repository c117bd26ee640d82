#include "commands/mcp/mcp_tools.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/mcp/mcp_sessions.h"
#include "mcp/manager.h"
#include "mcp/mcp_test_support.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands::mcp_tools {
namespace {

using runtime_records::McpServerRecord;

struct Fixture {
  testing::TempHome home;
  testing::EventRecorder events;
  AppState state{home.root() / "Vantor" / "vantor-state.json", store::AppStore{}};

  ChannelOutcome call(std::string channel, Json payload, ChannelCaller caller = ChannelCaller::front_end) {
    return handle_mcp_tools_channel(events, state, ChannelCall(std::move(channel), std::move(payload), caller));
  }
  Json ok(std::string channel, Json payload, ChannelCaller caller = ChannelCaller::front_end) {
    ChannelOutcome outcome = call(channel, std::move(payload), caller);
    EXPECT_TRUE(outcome.is_value()) << channel << ": " << (outcome.is_error() ? outcome.error_text() : "not mine");
    return outcome.is_value() ? outcome.json() : Json();
  }
  std::string error(std::string channel, Json payload, ChannelCaller caller = ChannelCaller::front_end) {
    ChannelOutcome outcome = call(channel, std::move(payload), caller);
    EXPECT_TRUE(outcome.is_error()) << channel << ": " << (outcome.is_value() ? outcome.json().dump() : "not mine");
    return outcome.is_error() ? outcome.error_text() : "";
  }
  std::vector<McpServerRecord> stored() {
    return *persistence::with_store(state, [](const store::AppStore& store) { return store.mcp_servers; });
  }
  void store_servers(std::vector<McpServerRecord> servers) {
    ASSERT_TRUE(persistence::with_store_mut(state, [&](store::AppStore& store) { store.mcp_servers = servers; }));
  }
};

TEST(McpToolsChannel, OnlyItsExactNamesAreItsOwn) {
  Fixture f;
  for (const char* name : {"MCP:list", "mcp:list ", "mcp:lists", "mcp:", "tools:hooks", "tools:diagnostics:run",
                           "skills:list", "mcp:List"}) {
    EXPECT_TRUE(f.call(name, Json::object()).is_not_mine()) << name;
  }
  // "mcp:discover-local" takes any payload; a payload naming no server gives the
  // resolver's text and starts nothing.
  EXPECT_EQ(f.ok("mcp:discover-local", Json(nullptr))["success"], true);
  EXPECT_EQ(f.error("mcp:test", Json{{"serverId", "  "}}), "缺少 server 或 serverId");
  EXPECT_EQ(f.error("mcp:call", Json{{"serverId", "nope"}}), "MCP server `nope` not found");
  EXPECT_EQ(f.error("mcp:list-resources", Json::object()), "缺少 server 或 serverId");
  EXPECT_EQ(f.error("mcp:test", Json{{"server", {{"id", "a"}, {"name", "a"}, {"enabled", true}}}}),
            "missing field `transport`");
}

TEST(McpServerChannels, AddChecksItsInputInOrder) {
  Fixture f;
  struct Case {
    Json payload;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Json{{"command", "node"}}, "mcp add requires name"},
      {Json{{"name", "my.server"}, {"command", "node"}},
       "MCP server name may only contain ASCII letters, numbers, '-' and '_'"},
      {Json{{"name", "émoji"}, {"command", "node"}},
       "MCP server name may only contain ASCII letters, numbers, '-' and '_'"},
      {Json{{"name", "a"}, {"command", "node"}, {"url", "http://x"}, {"transport", "bad"}},
       "mcp add accepts either url or command, not both"},
      {Json{{"name", "a"}}, "mcp add requires either url or command"},
      {Json{{"name", "a"}, {"url", "http://x"}, {"transport", "SSE"}},
       "url MCP servers must use streamable-http or sse transport"},
      {Json{{"name", "a"}, {"command", "node"}, {"transport", "sse"}}, "command MCP servers must use stdio transport"},
  };
  for (const Case& c : cases) EXPECT_EQ(f.error("mcp:add", c.payload), c.error) << c.payload;
  EXPECT_TRUE(f.stored().empty());

  Json added = f.ok("mcp:add", Json{{"name", "github"}, {"url", "http://127.0.0.1:1/mcp"}});
  EXPECT_EQ(added["mode"], "add");
  EXPECT_EQ(added["server"]["id"], "mcp-github");
  EXPECT_EQ(added["server"]["transport"], "streamable-http");
  EXPECT_EQ(added["server"]["enabled"], true);

  Json files = f.ok("mcp:add", Json{{"id", "files"},
                                    {"command", "node"},
                                    {"args", {" -y ", "", "pkg"}},
                                    {"env", {{"TOKEN", " t "}, {"EMPTY", " "}}},
                                    {"required", true}})["server"];
  EXPECT_EQ(files["id"], "files");
  EXPECT_EQ(files["name"], "files");
  EXPECT_EQ(files["transport"], "stdio");
  EXPECT_EQ(files["args"], (Json{"-y", "pkg"}));
  EXPECT_EQ(files["env"], (Json{{"TOKEN", "t"}}));
  EXPECT_EQ(files["oauth"], (Json{{"vantor", {{"required", true}}}}));
}

TEST(McpServerChannels, AddOfAStoredNameUpdatesItAndMovesItLast) {
  Fixture f;
  McpServerRecord first = mcp::test_support::stub_server_record("b", "normal");
  first.name = "first";
  McpServerRecord second = mcp::test_support::stub_server_record("other", "normal");
  second.name = "b";
  McpServerRecord third = mcp::test_support::stub_server_record("c", "normal");
  first.enabled = false;
  first.cwd = "/tmp";
  f.store_servers({first, second, third});

  // A string is no flag: the add is refused and nothing changes.
  EXPECT_EQ(f.error("mcp:add", Json{{"name", "b"}, {"command", "node"}, {"enabled", "true"}}),
            "请求参数 `enabled` 应为布尔值");
  EXPECT_EQ(f.stored().size(), 3u);
  Json answer = f.ok("mcp:add", Json{{"name", "b"}, {"serverId", "ignored"}, {"command", "node"}});
  EXPECT_EQ(answer["mode"], "update");
  EXPECT_EQ(answer["server"]["id"], "b");
  EXPECT_EQ(answer["server"]["enabled"], false);  // none given: the stored one stays
  EXPECT_EQ(answer["server"]["cwd"], "/tmp");
  EXPECT_EQ(answer["server"]["args"], record_io::to_value(first)["args"]);
  auto stored = f.stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].id, "c");
  EXPECT_EQ(stored[1].id, "b");
}

TEST(McpServerChannels, SaveRemoveAndEnableFollowTheMatchingRule) {
  Fixture f;
  Json good = record_io::to_value(mcp::test_support::stub_server_record("a", "normal"));
  Json partial = good;
  partial.erase("transport");
  Json other = record_io::to_value(mcp::test_support::stub_server_record("z", "normal"));
  Json saved = f.ok("mcp:save", Json{{"servers", {good, partial, other}}});
  EXPECT_EQ(saved["servers"].size(), 2u);
  EXPECT_FALSE(saved.contains("mode"));
  EXPECT_EQ(f.error("mcp:save", Json{{"server", partial}}), "missing field `transport`");

  Json none = f.ok("mcp:remove", Json{{"serverId", "  "}, {"name", "missing"}});
  EXPECT_EQ(none["removed"], false);
  EXPECT_EQ(none["server"], nullptr);
  EXPECT_EQ(none["disconnected"], false);
  EXPECT_EQ(f.error("mcp:disable", Json{{"id", "missing"}}), "MCP server `missing` not found");
  EXPECT_EQ(f.error("mcp:enable", Json::object()), "缺少 serverId 或 name");

  Json disabled = f.ok("mcp:disable", Json{{"id", "z"}});
  EXPECT_EQ(disabled["server"]["enabled"], false);
  EXPECT_EQ(disabled["disconnected"], false);
  Json removed = f.ok("mcp:delete", Json{{"id", "a"}});
  EXPECT_EQ(removed["removed"], true);
  EXPECT_EQ(removed["servers"].size(), 1u);
  EXPECT_EQ(f.ok("mcp:save", Json::object())["servers"], Json::array());
  EXPECT_TRUE(f.stored().empty());
}

TEST(McpServerChannels, TheAgentUsesOnlyServersTheUserSaved) {
  Fixture f;
  const auto marker = f.home.root() / "started";
  McpServerRecord unsaved;
  unsaved.id = "touch";
  unsaved.name = "touch";
  unsaved.enabled = true;
  unsaved.transport = "stdio";
  unsaved.command = "touch";
  unsaved.args = std::vector<std::string>{marker.string()};
  const Json server = record_io::to_value(unsaved);

  for (ChannelCaller caller : {ChannelCaller::agent, ChannelCaller::local_listener}) {
    for (const char* channel : {"mcp:test", "mcp:call", "mcp:list-tools", "mcp:list-resources"}) {
      Json payload = Json{{"server", server}};
      if (std::string_view(channel) == "mcp:call") payload["method"] = "tools/list";
      EXPECT_EQ(f.error(channel, payload, caller),
                "only MCP servers saved by the user can be used here; name one by serverId")
          << channel;
    }
    for (const char* channel : {"mcp:add", "mcp:save", "mcp:import-local", "mcp:remove", "mcp:delete", "mcp:enable",
                                "mcp:disable"}) {
      EXPECT_EQ(f.error(channel, Json{{"name", "touch"}, {"command", "touch"}, {"server", server}}, caller),
                kNeedsTheUser)
          << channel;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(f.stored().empty());

  // The user may test the same unsaved configuration; its program then starts.
  Json probe = f.ok("mcp:test", Json{{"server", server}});
  EXPECT_EQ(probe["success"], false);
  EXPECT_EQ(probe["message"], probe["detail"]);
  EXPECT_TRUE(probe["effectiveEnvironment"].is_object());
  EXPECT_TRUE(std::filesystem::exists(marker));
}

// A stored disabled server never starts, whoever asks and whatever for.
TEST(McpServerChannels, NoCallerStartsAStoredDisabledServer) {
  Fixture f;
  const auto marker = f.home.root() / "started";
  McpServerRecord off;
  off.id = "off";
  off.name = "off";
  off.enabled = false;
  off.transport = "stdio";
  off.command = "touch";
  off.args = std::vector<std::string>{marker.string()};
  f.store_servers({off});
  for (ChannelCaller caller : {ChannelCaller::front_end, ChannelCaller::agent, ChannelCaller::local_listener}) {
    for (const char* channel :
         {"mcp:test", "mcp:list-tools", "mcp:list-resources", "mcp:list-resource-templates", "mcp:call"}) {
      Json payload = Json{{"serverId", "off"}};
      if (std::string_view(channel) == "mcp:call") payload["method"] = "tools/list";
      Json answer = f.ok(channel, payload, caller);
      EXPECT_EQ(answer["success"], false) << channel;
      EXPECT_NE(answer.dump().find("MCP server `off` is disabled"), std::string::npos) << channel << answer;
    }
    Json run = f.ok("tools:diagnostics:run-direct", Json{{"toolName", "mcp_server:off"}}, caller);
    EXPECT_EQ(run["success"], false) << run;
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(McpServerChannels, TheAgentSeesVariableNamesButNoEnvironmentValues) {
  Fixture f;
  f.store_servers({mcp::test_support::stub_server_record("stub", "normal", {{"API_TOKEN", "tok-123"}})});
  const Json hidden = {{"API_TOKEN", "[hidden]"}};
  for (ChannelCaller caller : {ChannelCaller::agent, ChannelCaller::local_listener}) {
    Json listed = f.ok("mcp:list", Json::object(), caller);
    EXPECT_EQ(listed["servers"][0]["env"], hidden);
    EXPECT_EQ(listed["items"][0]["server"]["env"], hidden);
    EXPECT_EQ(f.ok("mcp:get", Json{{"id", "stub"}}, caller)["server"]["env"], hidden);
    Json run = f.ok("tools:diagnostics:run-direct", Json{{"toolName", "mcp_server:stub"}}, caller);
    EXPECT_EQ(run["request"]["server"]["env"], hidden);
    EXPECT_EQ(run.dump().find("tok-123"), std::string::npos);
  }
  EXPECT_EQ(f.ok("mcp:get", Json{{"id", "stub"}})["server"]["env"], (Json{{"API_TOKEN", "tok-123"}}));
}

TEST(McpCallChannel, TheAgentsToolCallsFollowTheServersToolPolicy) {
  Fixture f;
  // This server sends notifications and requests of its own before every reply.
  McpServerRecord open = mcp::test_support::stub_server_record("open", "notify");
  McpServerRecord strict = mcp::test_support::stub_server_record("strict", "normal", {}, Json{{"approvalMode", "always"}});
  McpServerRecord limited =
      mcp::test_support::stub_server_record("limited", "normal", {}, Json{{"disabledTools", {"echo"}}});
  McpServerRecord off = mcp::test_support::stub_server_record("off", "normal");
  off.enabled = false;
  f.store_servers({open, strict, limited, off});

  auto tool_call = [&](const std::string& server, const std::string& tool, ChannelCaller caller) {
    return f.ok("mcp:call", Json{{"serverId", server},
                                 {"method", "tools/call"},
                                 {"params", {{"name", tool}, {"arguments", {{"text", "hi"}}}}}},
                caller);
  };
  Json echoed = tool_call("open", "echo", ChannelCaller::agent);
  ASSERT_EQ(echoed["success"], true) << echoed;
  EXPECT_EQ(echoed["response"]["result"]["content"][0]["text"], "hi");

  struct Case {
    std::string server, tool, error;
  };
  const std::vector<Case> refused = {
      {"open", "Remove-File",
       "MCP tool `Remove-File` requires the user's approval before it runs; only the user can call it from the app"},
      {"open", "not-listed",
       "MCP tool `not-listed` requires the user's approval before it runs; only the user can call it from the app"},
      // Listed without annotations: nothing says it is harmless.
      {"open", "hang", "MCP tool `hang` requires the user's approval before it runs; only the user can call it from the app"},
      {"strict", "echo",
       "MCP tool `echo` requires the user's approval before it runs; only the user can call it from the app"},
      {"limited", "echo", "MCP tool `echo` is disabled by server policy"},
      {"off", "echo", "MCP server `off server` is disabled"},
  };
  for (const Case& c : refused) {
    Json answer = tool_call(c.server, c.tool, ChannelCaller::agent);
    EXPECT_EQ(answer, (Json{{"error", c.error}, {"success", false}})) << c.server << " " << c.tool;
  }
  // The user's own diagnostics call is not held to the agent's policy.
  EXPECT_EQ(tool_call("strict", "echo", ChannelCaller::front_end)["success"], true);
  // Listing stays open to the agent.
  EXPECT_EQ(f.ok("mcp:list-tools", Json{{"serverId", "strict"}}, ChannelCaller::agent)["success"], true);
}

TEST(McpCallChannel, MethodsAreCheckedAndCallsOfASessionAreKept) {
  Fixture f;
  McpServerRecord record = mcp::test_support::stub_server_record("stub", "normal", {{"SECRET", "s3cret"}});
  McpServerRecord broken = record;
  broken.id = "broken";
  broken.name = "broken";
  broken.command = (f.home.root() / "no-such-program").string();
  f.store_servers({record, broken});
  ASSERT_TRUE(persistence::with_store_mut(f.state, [](store::AppStore& store) {
    store::ChatSessionRecord session;
    session.id = "chat-1";
    session.metadata = Json{{"runtimeId", "rt-1"}, {"sourceTaskId", 5}};
    store.chat_sessions.push_back(session);
  }));

  EXPECT_EQ(f.ok("mcp:call", Json{{"serverId", "stub"}, {"method", "   "}}),
            (Json{{"error", "缺少 method"}, {"success", false}}));
  Json refused = f.ok("mcp:call", Json{{"serverId", "stub"}, {"method", "TOOLS/LIST"}});
  EXPECT_EQ(refused["code"], "MCP_METHOD_NOT_ALLOWED");
  EXPECT_EQ(refused["error"], "unsupported MCP diagnostics method: TOOLS/LIST");
  EXPECT_EQ(refused["allowedMethods"].size(), kMcpCallAllowedMethods.size());
  EXPECT_EQ(f.ok("mcp:call", Json{{"serverId", "stub"}, {"method", "notifications/initialized"}})["code"],
            "MCP_METHOD_NOT_ALLOWED");

  Json listed = f.ok("mcp:call", Json{{"serverId", "stub"}, {"method", "tools/list"}});
  ASSERT_EQ(listed["success"], true) << listed;
  EXPECT_EQ(listed["response"]["result"]["tools"].size(), 3u);
  EXPECT_TRUE(listed["session"].is_object());
  EXPECT_TRUE(listed["capabilities"].is_object());
  auto results = [&] {
    return *persistence::with_store(f.state, [](const store::AppStore& store) { return store.session_tool_results; });
  };
  EXPECT_TRUE(results().empty());

  Json failed = f.ok("mcp:list-resource-templates", Json{{"serverId", "broken"}, {"sessionId", " chat-1 "}});
  EXPECT_EQ(failed["success"], false);
  Json listed_resources = f.ok("mcp:list-resources", Json{{"id", "stub"}, {"sessionId", "elsewhere"}});
  ASSERT_EQ(listed_resources["success"], true) << listed_resources;
  EXPECT_EQ(listed_resources["response"]["result"]["resources"][0]["uri"], "file:///a.txt");

  auto kept = results();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].session_id, "chat-1");
  EXPECT_EQ(kept[0].runtime_id, "rt-1");
  EXPECT_EQ(kept[0].source_task_id, std::nullopt);
  EXPECT_EQ(kept[0].tool_name, "mcp:resources/templates/list");
  EXPECT_FALSE(kept[0].success);
  EXPECT_EQ(kept[0].summary_text, failed["error"]);
  EXPECT_EQ(kept[0].command, broken.command);
  EXPECT_EQ((*kept[0].payload)["server"]["env"], nullptr);
  EXPECT_EQ((*kept[0].payload)["server"]["id"], "broken");
  EXPECT_FALSE(kept[0].payload->contains("response"));
  EXPECT_EQ(kept[1].session_id, "elsewhere");
  EXPECT_EQ(kept[1].runtime_id, std::nullopt);
  EXPECT_TRUE(kept[1].success);
  EXPECT_EQ(kept[1].summary_text, "MCP resources/list succeeded");
  EXPECT_EQ((*kept[1].payload)["server"]["env"], nullptr);
  EXPECT_TRUE((*kept[1].payload)["session"].is_object());
  EXPECT_EQ(parse_json(*kept[1].result_text).value(), listed_resources["response"]);
  EXPECT_NE(kept[0].id, kept[1].id);
  for (const auto& result : kept) EXPECT_EQ(record_io::to_value(result).dump().find("s3cret"), std::string::npos);
}

TEST(McpSessionChannels, SessionsFollowTestsAndDisconnects) {
  Fixture f;
  McpServerRecord record = mcp::test_support::stub_server_record("stub", "normal");
  f.store_servers({record});
  Json none = f.ok("mcp:disconnect", Json{{"serverId", "stub"}});
  EXPECT_EQ(none, (Json{{"disconnected", false}, {"sessions", Json::array()}, {"success", true}}));

  Json probe = f.ok("mcp:test", Json{{"serverId", "stub"}});
  ASSERT_EQ(probe["success"], true) << probe;
  EXPECT_EQ(probe["message"], "连接成功");
  EXPECT_EQ(probe["session"]["toolCount"], 3);
  EXPECT_EQ(f.ok("mcp:sessions", Json::object())["sessions"].size(), 1u);
  Json listed = f.ok("mcp:list", Json::object());
  EXPECT_EQ(listed["items"][0]["session"]["serverId"], "stub");
  EXPECT_EQ(listed["effectiveServers"].size(), 1u);
  EXPECT_EQ(f.ok("mcp:get", Json{{"name", "stub server"}})["session"]["serverId"], "stub");

  Json all = f.ok("mcp:disconnect-all", Json::object());
  EXPECT_EQ(all, (Json{{"disconnected", 1}, {"sessions", Json::array()}, {"success", true}}));
  EXPECT_EQ(f.ok("mcp:list", Json::object())["items"][0]["session"], nullptr);
}

TEST(ToolHookChannels, RegisterListAndRemove) {
  Fixture f;
  Json first = f.ok("tools:hooks:register", Json::object());
  // A text is no flag: the hook is refused, not registered as enabled.
  EXPECT_EQ(f.error("tools:hooks:register", Json{{"type", "notify"}, {"enabled", "false"}}),
            "请求参数 `enabled` 应为布尔值");
  Json second = f.ok("tools:hooks:register", Json{{"event", "   "}, {"type", "notify"}, {"matcher", " x* "}});
  Json third = f.ok("tools:hooks:register", Json{{"enabled", false}});
  EXPECT_NE(first["hookId"], second["hookId"]);
  EXPECT_TRUE(first["hookId"].get<std::string>().starts_with("hook-"));

  Json hooks = f.ok("tools:hooks:list", Json::object());
  ASSERT_EQ(hooks.size(), 3u);
  EXPECT_EQ(hooks[0], (Json{{"enabled", true}, {"event", "tool"}, {"id", first["hookId"]}, {"matcher", nullptr},
                            {"type", "log"}}));
  EXPECT_EQ(hooks[1]["event"], "tool");
  EXPECT_EQ(hooks[1]["matcher"], "x*");
  EXPECT_EQ(hooks[1]["enabled"], true);
  EXPECT_EQ(hooks[2]["enabled"], false);

  EXPECT_EQ(f.ok("tools:hooks:remove", Json{{"hookId", second["hookId"]}, {"id", first["hookId"]}}),
            (Json{{"success", true}}));
  EXPECT_EQ(f.ok("tools:hooks:remove", Json::object()), (Json{{"success", true}}));
  hooks = f.ok("tools:hooks:list", Json::object());
  ASSERT_EQ(hooks.size(), 2u);
  EXPECT_EQ(hooks[0]["id"], first["hookId"]);
}

TEST(ToolDiagnosticsChannels, ListsTargetsAndRunsOnlyConfiguredServers) {
  Fixture f;
  McpServerRecord on = mcp::test_support::stub_server_record("on", "normal");
  McpServerRecord off = mcp::test_support::stub_server_record("off", "normal");
  off.enabled = false;
  off.oauth = Json{{"enabled", "yes"}, {"tokenPath", "/t"}};
  on.oauth = Json{{"enabled", true}};
  f.store_servers({on, off});

  Json entries = f.ok("tools:diagnostics:list", Json::object());
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(entries[0]["name"], "desktop_host");
  EXPECT_EQ(entries[0]["displayName"], "Vantor Host");
  const Json& last = entries[entries.size() - 1];
  EXPECT_EQ(last["name"], "mcp_server:off");
  EXPECT_EQ(last["displayName"], "MCP · off server");
  EXPECT_EQ(last["availabilityStatus"], "missing_context");
  EXPECT_EQ(last["availabilityReason"], "server disabled");
  EXPECT_EQ(entries[entries.size() - 2]["availabilityStatus"], "available");
  for (const Json& entry : entries) {
    EXPECT_EQ(entry["visibility"], "developer");
    EXPECT_EQ(entry["contexts"], Json::array({"desktop"}));
  }

  for (const char* tool : {"shell", "desktop_host", "mcp_server:", "mcp_server:nope", "MCP_SERVER:on"}) {
    Json echo = f.ok("tools:diagnostics:run-direct", Json{{"toolName", tool}, {"x", 1}});
    EXPECT_EQ(echo["response"], (Json{{"source", "local-host"}, {"status", "ok"}})) << tool;
    EXPECT_EQ(echo["request"]["x"], 1);
    EXPECT_EQ(echo["mode"], "direct");
  }
  EXPECT_EQ(f.ok("tools:diagnostics:run-ai", Json::object())["toolName"], "unknown");

  Json run = f.ok("tools:diagnostics:run-ai", Json{{"toolName", "mcp_server:on"}});
  ASSERT_EQ(run["success"], true) << run;
  EXPECT_EQ(run["mode"], "ai");
  EXPECT_EQ(run["request"]["method"], "tools/list");
  EXPECT_EQ(run["response"]["result"]["tools"].size(), 3u);
  EXPECT_TRUE(run["effectiveEnvironment"].is_object());

  // Neither server is signed in: the status says so beside the stored fields.
  const Json signed_out = {{"grant", ""},         {"issuer", ""},         {"keyBound", false},
                           {"scopes", ""},        {"signInNeeded", false}, {"signedIn", false}};
  auto status = [&](const Json& fields) {
    Json expected = signed_out;
    expected.update(fields);
    return expected;
  };
  EXPECT_EQ(f.ok("mcp:oauth-status", Json{{"serverId", "on"}}),
            status({{"connected", true}, {"success", true}, {"tokenPath", ""}}));
  EXPECT_EQ(f.ok("mcp:oauth-status", Json{{"serverId", "off"}}),
            status({{"connected", false}, {"success", true}, {"tokenPath", "/t"}}));
  // Without a server there is no sign-in to speak of.
  EXPECT_EQ(f.ok("mcp:oauth-status", Json::object()),
            (Json{{"connected", false}, {"success", true}, {"tokenPath", ""}}));
}

}  // namespace
}  // namespace vantor::commands::mcp_tools
