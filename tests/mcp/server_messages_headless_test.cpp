// The messages a streamable HTTP server sends outside a reply reach the client: on the
// stateful revisions by the GET stream of the session (a list change makes the list be
// fetched again, a request is answered, and the session is ended by DELETE when it
// closes), on the stateless revision by "subscriptions/listen".
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "mcp/mcp_test_support.h"
#include "mcp/scripted_model.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::mcp {
namespace {

namespace fs = std::filesystem;

// Polls `check` until it holds or a generous deadline passes.
template <typename Check>
bool eventually(Check check) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One last check covers the final sleep. `check` can run many times, so a check that sends
  // requests must take a new id on each run.
  return check();
}

// A stateful server of 2025-11-25 that lists one tool, then two once it has said so on
// its GET stream.
class StatefulServer {
 public:
  // Registers the three handlers of one endpoint and starts the server last, when they are all in
  // place. POST answers the client's messages, GET carries the server's own messages, and DELETE
  // records the end of the session.
  StatefulServer() {
    stub_.server().Post("/mcp", [this](const httplib::Request& request, httplib::Response& response) {
      const Json message = Json::parse(request.body, nullptr, false);
      const std::string method = message.value("method", "");
      std::lock_guard lock(mutex_);
      if (!message.contains("method")) {  // the client's answer to a request of ours
        answers_.push_back(message);
        response.status = 202;
        return;
      }
      // A method without an id is a notification, which gets a bare 202 because JSON-RPC does not
      // answer notifications.
      if (!message.contains("id")) {
        response.status = 202;
        return;
      }
      Json result = Json::object();
      if (method == "initialize") {
        // The client has to send this id back in later requests. The tests look for "s-1" in the
        // headers of GET and DELETE.
        response.set_header("Mcp-Session-Id", "s-1");
        result = {{"protocolVersion", "2025-11-25"},
                  {"capabilities", {{"tools", {{"listChanged", true}}}}},
                  {"serverInfo", {{"name", "stateful"}, {"version", "1"}}}};
      } else if (method == "tools/list") {
        result["tools"] = changed_ ? Json::array({Json{{"name", "a"}}, Json{{"name", "b"}}})
                                   : Json::array({Json{{"name", "a"}}});
      } else if (method != "resources/list" && method != "resources/templates/list") {
        // Any other request gets JSON-RPC's "method not found" error, so the client sees a proper
        // answer and not a broken connection.
        response.set_content(dump_compact(Json{{"jsonrpc", "2.0"}, {"id", message["id"]},
                                               {"error", {{"code", -32601}, {"message", "no " + method}}}}),
                             "application/json");
        return;
      }
      response.set_content(dump_compact(Json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}}),
                           "application/json");
    });
    stub_.server().Get("/mcp", [this](const httplib::Request& request, httplib::Response& response) {
      {
        // The lock covers only the recording. The provider below takes it anew each time the
        // library calls it for more data.
        std::lock_guard lock(mutex_);
        streams_.push_back(request.get_header_value("Mcp-Session-Id"));
      }
      response.set_chunked_content_provider("text/event-stream", [this](std::size_t, httplib::DataSink& sink) {
        std::unique_lock lock(mutex_);
        // The wait gives up the mutex, so POST requests are served while the stream is idle. It
        // ends early when a message is queued or the server closes, and after 200 ms in any case.
        wake_.wait_for(lock, std::chrono::milliseconds(200), [&] { return !queued_.empty() || closing_; });
        // Closing comes before the queue, so messages still waiting are dropped.
        if (closing_) {
          sink.done();
          return true;
        }
        std::string text = ":\n\n";  // a comment keeps the stream busy, so a gone client is seen
        if (!queued_.empty()) {
          // One message leaves per call. With two queued, the second goes out on the next call
          // without a wait, because the queue is still not empty. Streams open at the same time
          // share the queue, so a message reaches just one of them.
          text = "data: " + queued_.front() + "\n\n";
          queued_.pop_front();
        }
        // Writing may block on a slow client, so the lock is released first to keep the other
        // handlers running.
        lock.unlock();
        // A failed write returns false, which ends the stream.
        return sink.write(text.data(), text.size());
      });
    });
    stub_.server().Delete("/mcp", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      deleted_.push_back(request.get_header_value("Mcp-Session-Id"));
      response.status = 200;
    });
    stub_.start();
  }
  // Wakes a waiting stream so that it finishes before the members are destroyed. The lock has its
  // own block because the woken thread needs the mutex.
  ~StatefulServer() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
  }

  std::string url() const { return stub_.base_url() + "/mcp"; }
  // The tool list changes, which the stream says, and the stream asks for a ping.
  void change_tools() {
    {
      // The new list and its announcement are set under one lock, so a client that has read the
      // announcement cannot be given the old list.
      std::lock_guard lock(mutex_);
      changed_ = true;
      queued_.push_back(R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})");
      queued_.push_back(R"({"jsonrpc":"2.0","id":"srv-1","method":"ping"})");
    }
    wake_.notify_all();
  }
  // The stream carries `message` (a request of the server's, as JSON text).
  void send_on_stream(std::string message) {
    {
      std::lock_guard lock(mutex_);
      queued_.push_back(std::move(message));
    }
    wake_.notify_all();
  }
  // Returns a copy, as do the two getters below, because server threads may add entries while the
  // test reads.
  std::vector<std::string> streams() {
    std::lock_guard lock(mutex_);
    return streams_;
  }
  std::vector<Json> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  std::vector<std::string> deleted() {
    std::lock_guard lock(mutex_);
    return deleted_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  // Each entry goes out on one "data:" line, so it must be JSON without line breaks.
  std::deque<std::string> queued_;
  bool changed_ = false;
  bool closing_ = false;
  // One entry per GET or DELETE, holding the session header of that request, or an empty string if
  // it had none.
  std::vector<std::string> streams_, deleted_;
  std::vector<Json> answers_;
  // Last, so the server stops before what its handlers use is gone.
  testing::StubServer stub_;
};

// Asks the client and not the server, so the count shows what the client currently believes. A
// missing list counts as 0.
std::size_t listed_tools(testing::HeadlessChild& child, int id, const Json& server_id) {
  Json listed = test_support::invoke(child, id, "mcp:list-tools", Json{{"serverId", server_id}});
  return listed["response"]["result"]["tools"].size();
}

TEST(McpServerMessagesHeadless, TheSessionsGetStreamChangesTheListAnswersRequestsAndTheCloseEndsTheSession) {
  StatefulServer server;
  testing::TempHome home;
  testing::HeadlessChild child(home);
  Json added = test_support::invoke(child, 1, "mcp:add",
                                    Json{{"name", "stateful"}, {"transport", "streamable-http"}, {"url", server.url()}});
  const Json server_id = added["server"]["id"];
  Json tested = test_support::invoke(child, 2, "mcp:test", Json{{"serverId", server_id}});
  ASSERT_EQ(tested["success"], true) << tested;
  // Opening the stream is not part of the answer to "mcp:test", so the test has to wait for it.
  // The assertion also protects the [0] below.
  ASSERT_TRUE(eventually([&] { return !server.streams().empty(); })) << "no GET stream was opened";
  EXPECT_EQ(server.streams()[0], "s-1");
  EXPECT_EQ(listed_tools(child, 3, server_id), 1u);

  server.change_tools();
  int id = 10;
  // Each poll is a request of its own and takes the next id, from 11 upwards.
  EXPECT_TRUE(eventually([&] { return listed_tools(child, ++id, server_id) == 2u; }))
      << "the changed list was not fetched again";
  ASSERT_TRUE(eventually([&] { return !server.answers().empty(); })) << "the server's ping was not answered";
  // The ping's id comes back unchanged with an empty result.
  EXPECT_EQ(server.answers()[0], Json::parse(R"({"id":"srv-1","jsonrpc":"2.0","result":{}})"));

  test_support::invoke(child, 100, "mcp:disconnect", Json{{"serverId", server_id}});
  EXPECT_TRUE(eventually([&] { return !server.deleted().empty(); })) << "the session was not ended";
  // The expectation above does not stop the test, so the list may still be empty here.
  if (!server.deleted().empty()) EXPECT_EQ(server.deleted()[0], "s-1");
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

// A form the server asks for on the session's own stream, outside any call of ours,
// reaches the user, and their answer goes back to the server; a form still waiting when
// the session ends is given up on with it.
TEST(McpServerMessagesHeadless, AFormAskedOnTheSessionsStreamIsAnsweredByTheUserAndEndsWithTheSession) {
  StatefulServer server;
  testing::TempHome home;
  testing::HeadlessChild child(home);
  Json added = test_support::invoke(child, 1, "mcp:add",
                                    Json{{"name", "stateful"}, {"transport", "streamable-http"}, {"url", server.url()}});
  const Json server_id = added["server"]["id"];
  Json tested = test_support::invoke(child, 2, "mcp:test", Json{{"serverId", server_id}});
  ASSERT_EQ(tested["success"], true) << tested;
  ASSERT_TRUE(eventually([&] { return !server.streams().empty(); })) << "no GET stream was opened";

  // The form's default is "blue" and the user will answer "green", so the reply to the server
  // shows whether the user's choice or the default was sent.
  const Json schema = {{"type", "object"}, {"properties", {{"color", {{"type", "string"}, {"default", "blue"}}}}}};
  // The id given here is the server's own and must come back in the reply. The user's side answers
  // with the id in the shown form instead.
  const auto ask = [&](const std::string& id) {
    const Json params = {{"message", "Which color?"}, {"requestedSchema", schema}};
    server.send_on_stream(
        dump_compact(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "elicitation/create"}, {"params", params}}));
  };
  int id = 10;
  const auto pending = [&] { return test_support::invoke(child, ++id, "mcp:elicitation-pending", Json::object()); };
  ask("srv-form-1");
  Json shown;
  // Keeps a copy of the first waiting form, since its id is needed for the answer.
  ASSERT_TRUE(eventually([&] {
    const Json forms = pending()["elicitations"];
    if (forms.empty()) return false;
    shown = forms[0];
    return true;
  })) << "the form asked on the stream never reached the user";
  EXPECT_EQ(shown["message"], "Which color?");
  EXPECT_EQ(shown["content"]["color"], "blue");
  test_support::invoke(child, 100, "mcp:elicitation-answer",
                       Json{{"id", shown["id"]}, {"action", "accept"}, {"content", {{"color", "green"}}}});
  ASSERT_TRUE(eventually([&] { return !server.answers().empty(); })) << "the user's answer never reached the server";
  EXPECT_EQ(server.answers()[0],
            Json::parse(R"({"id":"srv-form-1","jsonrpc":"2.0","result":{"action":"accept","content":{"color":"green"}}})"));

  ask("srv-form-2");
  // The form must be seen waiting before the disconnect. Otherwise the empty list expected
  // afterwards would prove nothing.
  ASSERT_TRUE(eventually([&] { return !pending()["elicitations"].empty(); })) << "the second form was not shown";
  test_support::invoke(child, 200, "mcp:disconnect", Json{{"serverId", server_id}});
  EXPECT_TRUE(eventually([&] { return pending()["elicitations"].empty(); }))
      << "the form kept waiting after its session ended";
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

// The peer built on the pinned server SDK, over HTTP, once it says it listens.
Result<platform::process::ChildProcess> start_sdk_peer(int port, const fs::path& log) {
  platform::process::ProcessOptions options;
  // The script path and the port are passed as $0 and $1, so the shell does not interpret what
  // they contain. exec replaces the shell with node, so the child process is the peer itself, and
  // 2>&1 lets the loop below see the line on either output.
  options.argv = {"sh", "-c", "exec node \"$0\" http \"$1\" 2>&1",
                  (test_support::mcp_fixtures_dir() / "stateless_sdk_server.mjs").string(), std::to_string(port)};
  options.env = {{"MCP_PEER_LOG", log.string()}};
  auto server = platform::process::ChildProcess::spawn(options);
  if (!server) return fail(server.error());
  // The 60 seconds apply to each line, not to the whole start. The loop also ends when no further
  // line comes, which is reported as a failure.
  while (auto line = server->read_stdout_line(std::chrono::seconds(60))) {
    // The process is moved out to the caller, which must keep it for as long as the peer is
    // needed.
    if (line->find("listening on port") != std::string::npos) return std::move(*server);
  }
  return fail("the stateless peer ended before listening");
}

TEST(McpServerMessagesHeadless, AStatelessServerSaysOnTheListeningStreamThatItsToolsChanged) {
  ASSERT_TRUE(fs::exists(test_support::project_root_dir() /
                         ".cache/mcp-servers/node_modules/@modelcontextprotocol/server"))
      << "run scripts/setup to install the MCP test servers";
  testing::TempHome home;
  const fs::path log = home.tmp() / "peer.log";
  // The port is chosen up front because both the peer and the URL given to the client need it.
  const int port = test_support::free_loopback_port();
  auto peer = start_sdk_peer(port, log);
  ASSERT_TRUE(peer) << peer.error();
  test_support::ScriptedModel model;
  // The tool names carry the name "peer" under which the server is added below, so the two must
  // change together.
  model.script("before-learning", {{"mcp__peer__echo", {{"text", "first"}}}});
  model.script("after-learning", {{"mcp__peer__learned", Json::object()}});
  // The settings have to be on disk before the child starts with this home.
  test_support::seed_home(home, model.endpoint());
  testing::HeadlessChild child(home);
  Json added = test_support::invoke(child, 1, "mcp:add",
                                    Json{{"name", "peer"},
                                         {"transport", "streamable-http"},
                                         {"url", "http://127.0.0.1:" + std::to_string(port) + "/mcp"}});
  const Json server_id = added["server"]["id"];
  EXPECT_EQ(listed_tools(child, 2, server_id), 3u);
  // A chat turn lists the tools for the model, as turns soon after it would reuse.
  const std::string session_id = test_support::invoke(child, 4, "chat:create-session", "peer").value("id", "");
  ASSERT_EQ(test_support::run_turn(child, model, 5, session_id, "before-learning").size(), 1u);
  // Reads the peer's log from the beginning on each poll, so a line written between two polls is
  // not missed.
  const auto listening = [&] {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line.find("\"method\":\"subscriptions/listen\"") != std::string::npos) return true;
    }
    return false;
  };
  // The tool may be learned only after the client listens, or the change could come before there
  // is a stream to announce it on.
  ASSERT_TRUE(eventually(listening)) << "the client never listened for the server's changes";
  // This call goes straight to the server and not through the model, so no chat turn is involved
  // in the change.
  Json learned = test_support::invoke(child, 3, "mcp:call",
                                      Json{{"serverId", server_id},
                                           {"method", "tools/call"},
                                           {"params", {{"name", "learn"}, {"arguments", Json::object()}}}});
  ASSERT_EQ(learned["success"], true) << learned;
  int id = 10;
  // The peer began with three tools, and the learned one makes four.
  EXPECT_TRUE(eventually([&] { return listed_tools(child, ++id, server_id) == 4u; }))
      << "the tool the server learned was never listed";
  // The next turn offers the new tool at once, and it runs.
  const std::vector<std::string> results = test_support::run_turn(child, model, 200, session_id, "after-learning");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NE(results[0].find("known"), std::string::npos) << results[0].substr(0, 600);
  // The scripted model asks for its tool whether or not it was offered, so the offer needs a check
  // of its own. The names are those of the turn's last request.
  const std::vector<std::string> offered = model.offered("after-learning");
  EXPECT_NE(std::find(offered.begin(), offered.end(), "mcp__peer__learned"), offered.end()) << Json(offered).dump();
  EXPECT_EQ(child.finish(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace vantor::mcp
