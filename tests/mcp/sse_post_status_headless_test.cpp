// An SSE MCP server takes each message by a POST whose normal answer is 202 Accepted and
// answers on its event stream. A POST it refuses (401, 500) or does not take (a redirect
// that names nowhere to go) leaves the call unanswered on the stream: the call fails at
// once with an error naming the status, instead of waiting out its time limit.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::mcp::sse_post_status {
namespace {

// The server's one event stream: the endpoint event first, then each queued reply.
class EventStream {
 public:
  void push(const Json& message) {
    std::lock_guard lock(mutex_);
    queued_.push_back("event: message\ndata: " + message.dump() + "\n\n");
    changed_.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  // The next event to write, waiting a moment for one; nothing when closed.
  std::optional<std::string> next() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(200), [&] { return closed_ || !queued_.empty(); });
    if (closed_) return std::nullopt;
    if (queued_.empty()) return std::string();
    std::string event = std::move(queued_.front());
    queued_.pop_front();
    return event;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queued_;
  bool closed_ = false;
};

TEST(McpSsePostStatus, APostAnsweredOutside2xxFailsTheCallNamingTheStatus) {
  EventStream stream;
  testing::StubServer stub;
  stub.server().Get("/sse", [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/event-stream", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        const std::string endpoint = "event: endpoint\ndata: /messages?session=s1\n\n";
        return sink.write(endpoint.data(), endpoint.size());
      }
      auto event = stream.next();
      if (!event) {
        sink.done();
        return true;
      }
      if (event->empty()) return sink.write(":\n\n", 3);  // a comment keeps the connection busy
      return sink.write(event->data(), event->size());
    });
  });
  stub.server().Post("/messages", [&](const httplib::Request& request, httplib::Response& response) {
    const Json message = Json::parse(request.body, nullptr, false);
    const std::string method = message.value("method", "");
    const std::string tool = method == "tools/call" ? message["params"].value("name", "") : "";
    if (tool == "needs-login") {
      response.status = 401;
      response.set_content(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32001,"message":"sign in first"}})",
                           "application/json");
      return;
    }
    if (tool == "broken") {
      response.status = 500;
      response.set_content("<html>Internal Server Error</html>", "text/html");
      return;
    }
    if (tool == "moved") {
      response.status = 302;  // no Location: nothing to follow, the message was not taken
      return;
    }
    response.status = 202;
    response.set_content("Accepted", "text/plain");
    if (!message.contains("id")) return;
    Json result = Json::object();
    if (method == "initialize") {
      result = {{"protocolVersion", "2024-11-05"},
                {"capabilities", {{"tools", Json::object()}}},
                {"serverInfo", {{"name", "sse-stub"}, {"version", "1"}}}};
    } else if (method == "tools/list") {
      result["tools"] = Json::array({Json{{"name", "echo"}, {"inputSchema", {{"type", "object"}}}}});
    } else {
      result["content"] = Json::array({Json{{"type", "text"}, {"text", "echoed " + tool}}});
    }
    stream.push(Json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}});
  });
  stub.start();

  testing::TempHome home;
  testing::HeadlessChild child(home);
  int next_id = 0;
  auto ok = [&](const std::string& channel, const Json& payload) {
    Json answer = child.request(++next_id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}},
                                std::chrono::seconds(90));
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer.contains("ok") ? answer["ok"] : Json();
  };
  // A limit far above the test's patience: a refusal taken for a sent message would wait
  // for a reply that never comes and end as "timed out" instead.
  Json added = ok("mcp:add", Json{{"name", "sse-stub"},
                                  {"transport", "sse"},
                                  {"url", stub.base_url() + "/sse"},
                                  {"toolTimeoutMs", 60000}});
  const std::string id = added["server"]["id"].get<std::string>();
  auto call = [&](const std::string& tool) {
    return ok("mcp:call", Json{{"serverId", id},
                               {"method", "tools/call"},
                               {"params", {{"name", tool}, {"arguments", Json::object()}}}});
  };

  Json echoed = call("echo");
  ASSERT_EQ(echoed["success"], true) << echoed;
  EXPECT_EQ(echoed["response"]["result"]["content"][0]["text"], "echoed echo");

  const struct {
    std::string tool;
    std::string expected;
  } refusals[] = {
      {"needs-login", "MCP SSE server answered `tools/call` with HTTP 401: sign in first"},
      {"broken", "MCP SSE server answered `tools/call` with HTTP 500: <html>Internal Server Error</html>"},
      {"moved", "MCP SSE server answered `tools/call` with HTTP 302"},
  };
  for (const auto& refusal : refusals) {
    const auto started = std::chrono::steady_clock::now();
    Json answer = call(refusal.tool);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(answer["success"], false) << refusal.tool << ": " << answer;
    EXPECT_NE(answer.value("error", "").find(refusal.expected), std::string::npos) << refusal.tool << ": " << answer;
    EXPECT_LT(waited, std::chrono::seconds(45)) << refusal.tool << " waited for a reply that was never coming";
  }
  // The session is still good for the next call.
  Json again = call("echo");
  EXPECT_EQ(again["success"], true) << again;

  stream.close();
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace vantor::mcp::sse_post_status
