// A streamable HTTP server whose event stream is cut in the middle of the reply event:
// the program resumes it from the last event that came whole, so the server sends the
// reply again and the call is answered with it.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::mcp::stream_resume {
namespace {

Json reply_to(const Json& id, Json result) { return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}; }

TEST(McpStreamResumeHeadless, AStreamCutInsideTheReplyIsResumedFromTheLastWholeEvent) {
  std::mutex mutex;
  std::vector<std::string> resumed_from;  // the Last-Event-ID of every resuming GET
  Json call_id;
  testing::StubServer stub;
  stub.server().Post("/mcp", [&](const httplib::Request& request, httplib::Response& response) {
    const Json message = Json::parse(request.body);
    const std::string method = message.value("method", "");
    if (!message.contains("id")) {
      response.status = 202;
      return;
    }
    if (method == "initialize") {
      response.set_header("Mcp-Session-Id", "session-1");
      response.set_content(dump_compact(reply_to(message["id"], {{"protocolVersion", "2025-03-26"},
                                                                 {"capabilities", {{"tools", Json::object()}}},
                                                                 {"serverInfo", {{"name", "cut", }, {"version", "1"}}}})),
                           "application/json");
      return;
    }
    if (method == "tools/list") {
      response.set_content(
          dump_compact(reply_to(message["id"], {{"tools", Json::array({Json{{"name", "echo"}, {"inputSchema", {{"type", "object"}}}}})}})),
          "application/json");
      return;
    }
    if (method == "tools/call") {
      {
        std::lock_guard lock(mutex);
        call_id = message["id"];
      }
      const std::string progress = dump_compact(
          Json{{"jsonrpc", "2.0"}, {"method", "notifications/message"}, {"params", {{"level", "info"}, {"data", "working"}}}});
      const std::string whole = dump_compact(reply_to(message["id"], {{"content", Json::array({Json{{"type", "text"}, {"text", "the whole reply"}}})}}));
      // The reply event is cut halfway: its id line came, its blank line never did.
      response.set_content("id: e1\ndata: " + progress + "\n\nid: e2\ndata: " + whole.substr(0, whole.size() / 2),
                           "text/event-stream");
      return;
    }
    response.set_content(dump_compact(Json{{"jsonrpc", "2.0"}, {"id", message["id"]},
                                           {"error", {{"code", -32601}, {"message", "unknown method " + method}}}}),
                         "application/json");
  });
  stub.server().Get("/mcp", [&](const httplib::Request& request, httplib::Response& response) {
    const std::string from = request.get_header_value("Last-Event-ID");
    if (from.empty()) {
      response.status = 405;  // no stream of its own for the client to listen on
      return;
    }
    std::lock_guard lock(mutex);
    resumed_from.push_back(from);
    // Everything after the named event: after e1 the reply, after e2 nothing.
    std::string events;
    if (from == "e1") {
      events = "id: e2\ndata: " +
               dump_compact(reply_to(call_id, {{"content", Json::array({Json{{"type", "text"}, {"text", "the whole reply"}}})}})) +
               "\n\n";
    }
    response.set_content(events, "text/event-stream");
  });
  stub.start();

  testing::TempHome home;
  testing::HeadlessChild child(home);
  int next_id = 0;
  auto ok = [&](const std::string& channel, const Json& payload) {
    Json answer = child.request(++next_id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}},
                                std::chrono::seconds(90));
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer.value("ok", Json());
  };
  const Json added = ok("mcp:add", Json{{"name", "cut"},
                                        {"transport", "streamable-http"},
                                        {"url", stub.base_url() + "/mcp"},
                                        {"toolTimeoutMs", 30000}});
  const Json called = ok("mcp:call", Json{{"serverId", added["server"]["id"]},
                                          {"method", "tools/call"},
                                          {"params", {{"name", "echo"}, {"arguments", Json::object()}}}});
  ASSERT_EQ(called.value("success", false), true) << called;
  EXPECT_EQ(called["response"]["result"]["content"][0]["text"], "the whole reply") << called;
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
  std::lock_guard lock(mutex);
  EXPECT_EQ(resumed_from, std::vector<std::string>{"e1"});
}

}  // namespace
}  // namespace vantor::mcp::stream_resume
