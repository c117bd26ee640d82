/*
 * Posts JSON to a scripted local server through post_json_sse_stream and checks the lines handed
 * to the reader callback and the result or error returned at the end. A server script writes raw
 * bytes to the socket with pauses, so a test decides where lines are cut and when the peer goes
 * silent. An HTTP refusal, a reader's stop and a cancel come back as a successful result with
 * fields set, while timeouts and connection failures come back as curl-worded errors. Stalled
 * scripts share an atomic flag with the test, which sets it once the call has returned.
 */
#include "llm_transport/sse_post.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/transport_raw_server.h"

namespace vantor::llm_transport {
namespace {

using namespace std::chrono_literals;
using testing::RawRequest;
using testing::TransportRawServer;

// Holds the connection open without a byte until released (or 5 s pass).
void hold_until(const std::shared_ptr<std::atomic<bool>>& released) {
  // 500 turns of 10 ms give the 5 s limit, so a script cannot hang for good if its test never sets
  // the flag.
  for (int i = 0; i < 500 && !released->load(); ++i) std::this_thread::sleep_for(10ms);
}

SsePostRequest request_to(const TransportRawServer& raw, std::string query = "") {
  SsePostRequest request;
  request.url = raw.base_url() + "/v1/models/m:streamGenerateContent" + query;
  request.headers = {"x-api-key: sk-secret", "anthropic-version: 2023-06-01"};
  // The é is two bytes in UTF-8, so a body that was re-encoded or counted in characters would not
  // match at the server.
  request.body = R"({"contents":[{"parts":[{"text":"héllo"}]}]})";
  return request;
}

TEST(PostJsonSseStream, DeliversLinesAsTheyArriveAndSendsTheRequestInProcess) {
  TransportRawServer raw({[](int socket, const RawRequest&) {
    TransportRawServer::start_stream(socket);
    // The first two pieces are one line cut in the middle, which must reach the reader joined and
    // without its CRLF. The blank line arrives as an empty string, and the last line has no
    // newline, so only the end of the body can complete it.
    for (std::string_view piece : {"data: {\"a\":", "1}\r\n\r\n", ": ping\n", "data: [DONE]"}) {
      TransportRawServer::send_all(socket, piece);
      std::this_thread::sleep_for(15ms);
    }
  }});
  std::vector<std::string> lines;
  auto result = post_json_sse_stream(request_to(raw, "?key=k1&alt=sse"), [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 200);
  EXPECT_FALSE(result->stopped);
  EXPECT_EQ(lines, (std::vector<std::string>{"data: {\"a\":1}", "", ": ping", "data: [DONE]"}));

  const RawRequest sent = raw.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/v1/models/m:streamGenerateContent?key=k1&alt=sse");
  EXPECT_EQ(sent.body, R"({"contents":[{"parts":[{"text":"héllo"}]}]})");
  // The request lists no content type of its own, so this header has to come from the transport.
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_EQ(sent.header("x-api-key"), "sk-secret");
  EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(sse_url_for_trace("https://g.example/v1/x?key=k1&alt=sse").find("k1"), std::string::npos);
}

TEST(PostJsonSseStream, StatusAndBodyOfRefusalsAndEarlyStops) {
  struct Case {
    std::string name;
    TransportRawServer::Script script;
    bool stop_at_first_line;
    long status;
    std::string error_body;
    std::vector<std::string> lines;
    bool stopped;
  };
  std::vector<Case> cases{
      {"400", [](int s, const RawRequest&) { TransportRawServer::respond(s, 400, "{\"error\":{\"message\":\"bad\"}}\n"); },
       false, 400, "{\"error\":{\"message\":\"bad\"}}\n", {}, false},
      {"503 stream", [](int s, const RawRequest&) {
         // The refusal text has no newline and is sent as a stream, yet it must land whole in
         // error_body and not reach the reader as a line.
         TransportRawServer::start_stream(s, 503, "text/plain");
         TransportRawServer::send_all(s, "overloaded");
       },
       false, 503, "overloaded", {}, false},
      {"reader stops", [](int s, const RawRequest&) {
         TransportRawServer::start_stream(s);
         // Both events go out in one write, so the second may already be received when the reader
         // returns false on "data: 1"; it must still not be delivered.
         TransportRawServer::send_all(s, "data: 1\n\ndata: 2\n\n");
       },
       true, 200, "", {"data: 1"}, true},
  };
  for (auto& c : cases) {
    TransportRawServer raw({c.script});
    std::vector<std::string> lines;
    auto result = post_json_sse_stream(request_to(raw), [&](std::string_view line) {
      lines.emplace_back(line);
      return !c.stop_at_first_line;
    });
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(result->status, c.status) << c.name;
    EXPECT_EQ(result->error_body, c.error_body) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_EQ(result->stopped, c.stopped) << c.name;
  }
}

TEST(PostJsonSseStream, CancelEndsAStalledStreamWithoutWaitingForThePeer) {
  auto released = std::make_shared<std::atomic<bool>>(false);
  TransportRawServer raw({[released](int socket, const RawRequest&) {
    TransportRawServer::start_stream(socket);
    TransportRawServer::send_all(socket, "data: first\n\n");
    hold_until(released);
  }});
  SsePostRequest request = request_to(raw);
  request.cancel = base::StopFlag();
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller;
  auto result = post_json_sse_stream(request, [&](std::string_view line) {
    if (line == "data: first") {
      // Starting the thread from the callback puts the cancel after the first line, and the 50 ms
      // pause lets the transfer go back to waiting on a silent peer.
      canceller = std::thread([&] {
        std::this_thread::sleep_for(50ms);
        cancelled_at = std::chrono::steady_clock::now();
        request.cancel->request_stop();
      });
    }
    return true;
  });
  const auto returned_at = std::chrono::steady_clock::now();
  // Joined before the first ASSERT, which may leave the test early: destroying a thread that is
  // still joinable ends the process. The join also makes cancelled_at ready to read here.
  canceller.join();
  released->store(true);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->cancelled);
  // The peer holds the stream until released, so any return proves the cancel was heard; the
  // stop is checked every 250 ms, and the bound leaves room for a loaded machine's scheduling.
  EXPECT_LT(returned_at - cancelled_at, 2s);
}

TEST(PostJsonSseStream, SilentPeerTimesOutWordedAsCurl) {
  struct Case {
    std::string name;
    bool send_head;
  };
  for (const auto& c : {Case{"before the head", false}, Case{"after the head", true}}) {
    auto released = std::make_shared<std::atomic<bool>>(false);
    const bool send_head = c.send_head;
    TransportRawServer raw({[released, send_head](int socket, const RawRequest&) {
      if (send_head) {
        TransportRawServer::start_stream(socket);
        TransportRawServer::send_all(socket, "data: x\n\n");
      }
      hold_until(released);
    }});
    SsePostRequest request = request_to(raw);
    // The limit is on silence. With the head and one event sent first, the call must still end and
    // give the same wording as a peer that sent nothing.
    request.idle_timeout = 300ms;
    const auto started = std::chrono::steady_clock::now();
    auto result = post_json_sse_stream(request, [](std::string_view) { return true; });
    const auto elapsed = std::chrono::steady_clock::now() - started;
    released->store(true);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), "curl: (28) Operation timed out after 300 milliseconds with no data received") << c.name;
    EXPECT_GE(elapsed, 300ms) << c.name;
    // The bound is far below the 5 s the peer holds on for, so the return must come from the
    // timeout and not from the peer closing.
    EXPECT_LT(elapsed, 1500ms) << c.name;
  }
}

TEST(PostJsonSseStream, ConnectionFailuresCarryCurlsCode) {
  int port = 0;
  {
    // The server lives only for this block: it yields a port number that was just in use and has
    // no listener once the block ends, so the connection is refused.
    TransportRawServer closed({[](int, const RawRequest&) {}});
    port = std::stoi(closed.base_url().substr(closed.base_url().rfind(':') + 1));
  }
  SsePostRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/x?key=secret-value";
  auto result = post_json_sse_stream(request, [](std::string_view) { return true; });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("curl: (7) ")) << result.error();
  // The key sits in the query, so an error that quoted the full URL would carry it into logs.
  EXPECT_EQ(result.error().find("secret-value"), std::string::npos) << result.error();

  TransportRawServer empty({[](int, const RawRequest&) {}});  // closes without a reply
  auto empty_reply = post_json_sse_stream(request_to(empty), [](std::string_view) { return true; });
  ASSERT_FALSE(empty_reply);
  EXPECT_TRUE(empty_reply.error().starts_with("curl: (52) ")) << empty_reply.error();
}

}  // namespace
}  // namespace vantor::llm_transport
