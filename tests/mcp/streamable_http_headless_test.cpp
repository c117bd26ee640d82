#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/mcp_test_support.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::mcp {
namespace {

namespace fs = std::filesystem;

class HttpChannels {
 public:
  explicit HttpChannels(const testing::TempHome& home) : child_(home) {}

  Json ok(const std::string& channel, const Json& payload) {
    Json answer = child_.request(++next_id_, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}},
                                 std::chrono::seconds(90));
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer.contains("ok") ? answer["ok"] : Json();
  }
  Json echo(const std::string& server_id, const std::string& text, const std::string& key = "message") {
    return ok("mcp:call", Json{{"serverId", server_id},
                               {"method", "tools/call"},
                               {"params", {{"name", "echo"}, {"arguments", {{key, text}}}}}});
  }
  int finish() { return child_.finish(std::chrono::seconds(30)); }

 private:
  testing::HeadlessChild child_;
  int next_id_ = 0;
};

// The reference server in its streamable HTTP mode on `port`, once it says it listens.
Result<platform::process::ChildProcess> start_streamable_reference_server(int port) {
  platform::process::ProcessOptions options;
  // Its "listening" line goes to standard error; both are read here as one stream.
  options.argv = {"sh", "-c", "exec node \"$0\" streamableHttp 2>&1",
                  test_support::everything_server_entry().string()};
  options.env = {{"PORT", std::to_string(port)}};
  auto server = platform::process::ChildProcess::spawn(options);
  if (!server) return fail(server.error());
  const std::string ready = "listening on port " + std::to_string(port);
  while (auto line = server->read_stdout_line(std::chrono::seconds(30))) {
    if (line->find(ready) != std::string::npos) return std::move(*server);
  }
  return fail("the reference server on port " + std::to_string(port) + " ended before listening");
}

// After the server restarted it no longer knows the session the program holds (it
// answers 400 "No valid session ID provided"); the next call opens a new session and
// is answered, instead of passing the refusal on as the tool's result.
TEST(McpStreamableHttpHeadless, ARestartedReferenceServerIsGivenANewSessionByTheNextCall) {
  ASSERT_TRUE(fs::exists(test_support::everything_server_entry()))
      << "The MCP reference server is not installed; run scripts/setup to install it.";
  const int port = test_support::free_loopback_port();
  auto server = start_streamable_reference_server(port);
  ASSERT_TRUE(server) << server.error();

  testing::TempHome home;
  HttpChannels channels(home);
  Json added = channels.ok("mcp:add", Json{{"name", "everything-http"},
                                           {"transport", "streamable-http"},
                                           {"url", "http://127.0.0.1:" + std::to_string(port) + "/mcp"},
                                           {"toolTimeoutMs", 20000}});
  const std::string id = added["server"]["id"].get<std::string>();
  Json first = channels.echo(id, "before the restart");
  ASSERT_EQ(first["success"], true) << first;
  EXPECT_NE(dump_compact(first["response"]).find("before the restart"), std::string::npos) << first;

  server->kill_group(SIGKILL);
  (void)server->wait();
  auto restarted = start_streamable_reference_server(port);
  ASSERT_TRUE(restarted) << restarted.error();

  for (const std::string text : {"after the restart", "and once more"}) {
    Json echoed = channels.echo(id, text);
    ASSERT_EQ(echoed["success"], true) << echoed;
    EXPECT_NE(dump_compact(echoed["response"]["result"]["content"]).find(text), std::string::npos) << echoed;
  }
  EXPECT_EQ(channels.finish(), 0);
  restarted->kill_group(SIGKILL);
}

// A server that answers with an HTTP error: the call fails naming the status; a 404
// for the session opens a new one. Every request carries its own id, the handshake
// ends with "notifications/initialized", and the new session's id replaces the old one.
TEST(McpStreamableHttpHeadless, HttpErrorsAreErrorsAndALostSessionIsRenewed) {
  struct Seen {
    std::string method;
    Json id;
    std::string session;
  };
  std::mutex mutex;
  std::vector<Seen> seen;
  int sessions_issued = 0;
  std::string live_session;
  testing::StubServer stub;
  stub.server().Post("/mcp", [&](const httplib::Request& request, httplib::Response& response) {
    const Json message = Json::parse(request.body);
    const std::string method = message.value("method", "");
    const std::string session = request.get_header_value("Mcp-Session-Id");
    std::lock_guard lock(mutex);
    seen.push_back({method, message.value("id", Json()), session});
    if (method == "initialize") {
      live_session = "session-" + std::to_string(++sessions_issued);
      response.set_header("Mcp-Session-Id", live_session);
      response.set_content(dump_compact(Json{{"jsonrpc", "2.0"},
                                             {"id", message["id"]},
                                             {"result", {{"protocolVersion", "2024-11-05"},
                                                         {"capabilities", {{"tools", Json::object()}}},
                                                         {"serverInfo", {{"name", "stub"}, {"version", "1"}}}}}}),
                           "application/json");
      return;
    }
    if (session != live_session) {
      response.status = 404;
      response.set_content(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32001,"message":"Session not found"}})",
                           "application/json");
      return;
    }
    if (message.contains("method") && !message.contains("id")) {
      response.status = 202;
      return;
    }
    const std::string tool = message["params"].value("name", "");
    const Json error_body = {{"jsonrpc", "2.0"}, {"id", message.value("id", Json())},
                             {"error", {{"code", -32000}, {"message", "refused: " + tool}}}};
    if (tool == "needs-login") {
      response.status = 401;
      response.set_content(dump_compact(error_body), "application/json");
    } else if (tool == "broken") {
      response.status = 500;
      response.set_content("<html>Internal Server Error</html>", "text/html");
    } else if (tool == "forget") {
      live_session.clear();  // the next request finds its session gone
      response.set_content(dump_compact(Json{{"jsonrpc", "2.0"}, {"id", message["id"]},
                                             {"result", {{"content", Json::array()}}}}),
                           "application/json");
    } else {
      Json result = Json::object();
      if (method == "tools/list") {
        result["tools"] = Json::array({Json{{"name", "echo"}}});
      } else {
        result["content"] = Json::array({Json{{"type", "text"}, {"text", tool}}});
      }
      response.set_content(dump_compact(Json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}}),
                           "application/json");
    }
  });
  stub.server().set_keep_alive_max_count(1);
  stub.start();

  testing::TempHome home;
  HttpChannels channels(home);
  Json added = channels.ok("mcp:add", Json{{"name", "stub-http"},
                                           {"transport", "streamable-http"},
                                           {"url", stub.base_url() + "/mcp"},
                                           {"toolTimeoutMs", 20000}});
  const std::string id = added["server"]["id"].get<std::string>();
  auto call = [&](const std::string& tool) {
    return channels.ok("mcp:call", Json{{"serverId", id},
                                        {"method", "tools/call"},
                                        {"params", {{"name", tool}, {"arguments", Json::object()}}}});
  };

  const struct {
    std::string tool;
    std::string expected;
  } refusals[] = {
      {"needs-login", "HTTP 401: refused: needs-login"},
      {"broken", "HTTP 500: <html>Internal Server Error</html>"},
  };
  for (const auto& refusal : refusals) {
    Json answer = call(refusal.tool);
    EXPECT_EQ(answer["success"], false) << answer;
    EXPECT_NE(answer.value("error", "").find(refusal.expected), std::string::npos) << answer;
  }
  ASSERT_EQ(call("forget")["success"], true);
  Json renewed = call("echo");
  ASSERT_EQ(renewed["success"], true) << renewed;
  EXPECT_EQ(renewed["response"]["result"]["content"][0]["text"], "echo");
  EXPECT_EQ(channels.finish(), 0);

  std::lock_guard lock(mutex);
  EXPECT_EQ(sessions_issued, 2);
  std::vector<std::uint64_t> ids;
  std::vector<std::string> methods;
  for (const Seen& request : seen) {
    methods.push_back(request.method);
    if (request.id.is_number_unsigned()) ids.push_back(request.id.get<std::uint64_t>());
    if (request.method == "initialize") EXPECT_EQ(request.session, "") << "a new session starts without an id";
  }
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_LT(ids[i - 1], ids[i]) << "ids must increase";
  // The server refuses the newest revision's discovery; the handshake follows, and a
  // renewed session keeps to the revision settled on without asking again.
  ASSERT_GE(methods.size(), 3u);
  EXPECT_EQ(methods[0], "server/discover");
  EXPECT_EQ(methods[1], "initialize");
  EXPECT_EQ(methods[2], "notifications/initialized");
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "server/discover"), 1);
  // The request the lost session refused went out again under the new session.
  const auto last_init = std::find(methods.rbegin(), methods.rend(), "initialize");
  ASSERT_NE(last_init, methods.rend());
  const std::size_t renew_at = methods.size() - 1 - static_cast<std::size_t>(last_init - methods.rbegin());
  EXPECT_GT(renew_at, 3u);
  ASSERT_EQ(methods.size(), renew_at + 3);
  EXPECT_EQ(methods[renew_at + 1], "notifications/initialized");
  EXPECT_EQ(seen[renew_at + 2].method, "tools/call");
  EXPECT_EQ(seen[renew_at + 2].session, "session-2");
}

}  // namespace
// The client asks for the stateless revision first ("server/discover"). A server that
// speaks it is never sent the handshake: every request names the revision in its header
// and `_meta` and carries no session. Other servers are offered the newest handshake
// revision and spoken to in whichever of its own the server chooses, naming it on every
// later request from 2025-06-18 on. A revision it does not speak, by either road, is
// refused with the revision named, and nothing further is sent.
TEST(McpStreamableHttpHeadless, TheRevisionTheServerChoosesIsSpokenAndOneThisClientLacksIsRefused) {
  struct Case {
    std::string name;
    Json discovery;      // what "server/discover" is answered with: a result, else an error (HTTP 400)
    std::string chosen;  // the revision the handshake answers, when there is one
    bool spoken;
    std::string header;  // MCP-Protocol-Version on the requests after the settling
  };
  const Json lenient = Json::object();  // a server that answers any method with an empty result
  const std::vector<Case> cases = {
      {"2025-11-25", lenient, "2025-11-25", true, "2025-11-25"},
      {"2025-06-18", lenient, "2025-06-18", true, "2025-06-18"},
      {"2025-03-26", lenient, "2025-03-26", true, ""},
      {"2024-11-05", lenient, "2024-11-05", true, ""},
      {"2099-01-01", lenient, "2099-01-01", false, ""},
      {"discovered", {{"supportedVersions", {"2025-11-25", "2026-07-28"}}, {"capabilities", {{"tools", Json::object()}}},
                      {"serverInfo", {{"name", "stub"}, {"version", "1"}}}}, "", true, "2026-07-28"},
      {"refused-with-older",
       {{"error", {{"code", -32022}, {"message", "Unsupported protocol version"}, {"data", {{"supported", {"2025-06-18"}}}}}}},
       "2025-06-18", true, "2025-06-18"},
      {"discovered-only-newer", {{"supportedVersions", {"2099-01-01"}}, {"capabilities", Json::object()}}, "", false, ""},
  };
  testing::TempHome home;
  HttpChannels channels(home);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::vector<Json> seen;  // {method, revision header, session header, the request's _meta}
    std::string offered;
    testing::StubServer stub;
    stub.server().Post("/mcp", [&](const httplib::Request& request, httplib::Response& response) {
      const Json message = Json::parse(request.body);
      const std::string method = message.value("method", "");
      std::lock_guard lock(mutex);
      seen.push_back(Json{{"method", method},
                          {"header", request.get_header_value("MCP-Protocol-Version")},
                          {"session", request.get_header_value("Mcp-Session-Id")},
                          {"meta", message.contains("params") ? message["params"].value("_meta", Json()) : Json()}});
      if (!message.contains("id")) {
        response.status = 202;
        return;
      }
      Json result = Json::object();
      if (method == "server/discover") {
        if (c.discovery.contains("error")) {
          response.status = 400;
          response.set_content(dump_compact(Json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"error", c.discovery["error"]}}),
                               "application/json");
          return;
        }
        result = c.discovery;
      } else if (method == "initialize") {
        offered = message["params"].value("protocolVersion", "");
        result = {{"protocolVersion", c.chosen},
                  {"capabilities", {{"tools", Json::object()}}},
                  {"serverInfo", {{"name", "stub"}, {"version", "1"}}}};
        response.set_header("Mcp-Session-Id", "s-1");
      } else if (method == "tools/list") {
        result["tools"] = Json::array({Json{{"name", "echo"}}});
      }
      response.set_content(dump_compact(Json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}}),
                           "application/json");
    });
    stub.server().set_keep_alive_max_count(1);
    stub.start();
    Json added = channels.ok("mcp:add", Json{{"name", "stub-" + c.name},
                                             {"transport", "streamable-http"},
                                             {"url", stub.base_url() + "/mcp"}});
    Json tested = channels.ok("mcp:test", Json{{"serverId", added["server"]["id"]}});
    EXPECT_EQ(tested["success"], c.spoken) << tested;
    std::lock_guard lock(mutex);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0]["method"], "server/discover");
    EXPECT_EQ(seen[0]["header"], "2026-07-28");
    EXPECT_EQ(seen[0]["meta"]["io.modelcontextprotocol/protocolVersion"], "2026-07-28");
    EXPECT_EQ(seen[0]["meta"]["io.modelcontextprotocol/clientInfo"]["name"], "Vantor");
    const bool handshake = !c.chosen.empty();
    if (handshake) {
      EXPECT_EQ(offered, "2025-11-25");
    } else {
      for (const Json& request : seen) EXPECT_NE(request["method"], "initialize");
    }
    if (!c.spoken) {
      EXPECT_NE(dump_compact(tested).find("2099-01-01"), std::string::npos) << tested;
      ASSERT_EQ(seen.size(), handshake ? 2u : 1u);
      continue;
    }
    EXPECT_NE(dump_compact(tested).find(handshake ? c.chosen : "2026-07-28"), std::string::npos) << tested;
    const std::size_t settled = handshake ? 2 : 1;
    ASSERT_GE(seen.size(), settled + 2);
    if (handshake) EXPECT_EQ(seen[1]["header"], "");  // the handshake itself names none
    for (std::size_t i = settled; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i]["header"], c.header) << seen[i];
      // The stateless revision keeps no session and names itself in every request.
      EXPECT_EQ(seen[i]["session"], handshake ? "s-1" : "") << seen[i];
      EXPECT_EQ(seen[i]["meta"].is_object(), !handshake) << seen[i];
    }
  }
  EXPECT_EQ(channels.finish(), 0);
}

// An older server that never answers the discovery (it holds the request open) is given
// up on after a part of its start-up limit, and the handshake still starts it in time.
TEST(McpStreamableHttpHeadless, AServerThatNeverAnswersTheDiscoveryStillGetsTheHandshake) {
  std::mutex mutex;
  std::condition_variable released;
  bool done = false;
  std::vector<std::string> methods;
  testing::StubServer stub;
  stub.server().Post("/mcp", [&](const httplib::Request& request, httplib::Response& response) {
    const Json message = Json::parse(request.body);
    const std::string method = message.value("method", "");
    std::unique_lock lock(mutex);
    methods.push_back(method);
    if (method == "server/discover") {
      released.wait_for(lock, std::chrono::seconds(60), [&] { return done; });
      return;
    }
    if (!message.contains("id")) {
      response.status = 202;
      return;
    }
    Json result = Json::object();
    if (method == "initialize") {
      result = {{"protocolVersion", "2025-03-26"}, {"capabilities", Json::object()},
                {"serverInfo", {{"name", "slow"}, {"version", "1"}}}};
    } else if (method == "tools/list") {
      result["tools"] = Json::array({Json{{"name", "echo"}}});
    }
    response.set_content(dump_compact(Json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}}),
                         "application/json");
  });
  stub.server().set_keep_alive_max_count(1);
  stub.start();
  testing::TempHome home;
  HttpChannels channels(home);
  Json added = channels.ok("mcp:add", Json{{"name", "slow"},
                                           {"transport", "streamable-http"},
                                           {"url", stub.base_url() + "/mcp"},
                                           {"startupTimeoutMs", 15000}});
  Json tested = channels.ok("mcp:test", Json{{"serverId", added["server"]["id"]}});
  EXPECT_EQ(tested["success"], true) << tested;
  EXPECT_NE(dump_compact(tested).find("(2025-03-26)"), std::string::npos) << tested;
  {
    std::lock_guard lock(mutex);
    done = true;
    ASSERT_GE(methods.size(), 2u);
    EXPECT_EQ(methods[0], "server/discover");
    EXPECT_EQ(methods[1], "initialize");
  }
  released.notify_all();
  EXPECT_EQ(channels.finish(), 0);
}

// A list of the stateless revision is kept as long as it says it may be ("ttlMs"), and
// fetched again once that time has passed.
TEST(McpStreamableHttpHeadless, AStatelessServersListIsKeptForTheTimeItNames) {
  testing::TempHome home;
  HttpChannels channels(home);
  for (const int ttl_ms : {0, 600000}) {
    SCOPED_TRACE(ttl_ms);
    std::mutex mutex;
    int listings = 0;
    testing::StubServer stub;
    stub.server().Post("/mcp", [&](const httplib::Request& request, httplib::Response& response) {
      const Json message = Json::parse(request.body);
      const std::string method = message.value("method", "");
      Json result = {{"resultType", "complete"}};
      if (method == "server/discover") {
        result["supportedVersions"] = {"2026-07-28"};
        result["capabilities"] = {{"tools", Json::object()}};
        result["serverInfo"] = {{"name", "kept"}, {"version", "1"}};
      } else if (method == "tools/list") {
        std::lock_guard lock(mutex);
        ++listings;
        result["tools"] = Json::array({Json{{"name", "echo"}}});
        result["ttlMs"] = ttl_ms;
        result["cacheScope"] = "private";
      }
      response.set_content(dump_compact(Json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}}),
                           "application/json");
    });
    stub.server().set_keep_alive_max_count(1);
    stub.start();
    Json added = channels.ok("mcp:add", Json{{"name", "kept-" + std::to_string(ttl_ms)},
                                             {"transport", "streamable-http"},
                                             {"url", stub.base_url() + "/mcp"}});
    for (int i = 0; i < 2; ++i) {
      Json listed = channels.ok("mcp:list-tools", Json{{"serverId", added["server"]["id"]}});
      EXPECT_EQ(listed["response"]["result"]["tools"].size(), 1u) << listed;
    }
    std::lock_guard lock(mutex);
    // The connection's own listing, then one for each ask once it may not be kept.
    EXPECT_EQ(listings, ttl_ms == 0 ? 3 : 1);
  }
  EXPECT_EQ(channels.finish(), 0);
}

}  // namespace vantor::mcp

namespace vantor::mcp {
namespace {

// A server that loses its session and answers the new handshake with an older revision:
// the new session asks for the revision the old one spoke, speaks the one the server
// chose, and the session view (the MCP panel's) names it and the one it changed from.
TEST(McpStreamableHttpHeadless, ARenewedSessionAsksForItsRevisionAndADowngradeIsShown) {
  std::mutex mutex;
  std::vector<std::string> asked;  // the revision each handshake asked for
  std::string live_session;
  int sessions = 0;
  testing::StubServer stub;
  stub.server().Post("/mcp", [&](const httplib::Request& request, httplib::Response& response) {
    const Json message = Json::parse(request.body);
    const std::string method = message.value("method", "");
    std::lock_guard lock(mutex);
    const auto reply = [&](Json result) {
      response.set_content(dump_compact(Json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", std::move(result)}}),
                           "application/json");
    };
    if (method == "initialize") {
      asked.push_back(message["params"].value("protocolVersion", ""));
      live_session = "session-" + std::to_string(++sessions);
      response.set_header("Mcp-Session-Id", live_session);
      // The server restarted as an older version of itself.
      reply({{"protocolVersion", sessions == 1 ? "2025-11-25" : "2024-11-05"},
             {"capabilities", {{"tools", Json::object()}}},
             {"serverInfo", {{"name", "aging"}, {"version", "1"}}}});
      return;
    }
    if (request.get_header_value("Mcp-Session-Id") != live_session) {
      response.status = 404;
      return;
    }
    if (!message.contains("id")) {
      response.status = 202;
      return;
    }
    if (method == "tools/list") return reply({{"tools", Json::array({Json{{"name", "forget"}}, Json{{"name", "echo"}}})}});
    if (message["params"].value("name", "") == "forget") live_session.clear();
    reply({{"content", Json::array({Json{{"type", "text"}, {"text", "done"}}})}});
  });
  stub.start();

  testing::TempHome home;
  HttpChannels channels(home);
  const Json added = channels.ok("mcp:add", Json{{"name", "aging"},
                                                 {"transport", "streamable-http"},
                                                 {"url", stub.base_url() + "/mcp"},
                                                 {"toolTimeoutMs", 20000}});
  const std::string id = added["server"]["id"].get<std::string>();
  const auto session_view = [&] {
    for (const Json& session : channels.ok("mcp:list", Json::object()).value("sessions", Json::array())) {
      if (session.value("serverId", "") == id) return session;
    }
    return Json();
  };
  ASSERT_EQ(channels.echo(id, "first", "text")["success"], true);
  EXPECT_EQ(session_view()["protocolVersion"], "2025-11-25");
  EXPECT_FALSE(session_view().contains("revisionChangedFrom"));

  const Json forgotten = channels.ok("mcp:call", Json{{"serverId", id},
                                                      {"method", "tools/call"},
                                                      {"params", {{"name", "forget"}, {"arguments", Json::object()}}}});
  ASSERT_EQ(forgotten["success"], true) << forgotten;
  const Json renewed = channels.echo(id, "after the restart", "text");
  ASSERT_EQ(renewed["success"], true) << renewed;
  const Json view = session_view();
  EXPECT_EQ(view["protocolVersion"], "2024-11-05") << view;
  EXPECT_EQ(view["revisionChangedFrom"], "2025-11-25") << view;
  // The connection test shows the handshake in use, not the first one.
  const Json tested = channels.ok("mcp:test", Json{{"serverId", id}});
  EXPECT_NE(tested.value("detail", "").find("(2024-11-05)"), std::string::npos) << tested;
  EXPECT_EQ(channels.finish(), 0);
  std::lock_guard lock(mutex);
  EXPECT_EQ(asked, (std::vector<std::string>{"2025-11-25", "2025-11-25"}));
}

}  // namespace
}  // namespace vantor::mcp
