#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "listener/listener.h"

namespace vantor::listener {
namespace {

// A connected pair: the listener reads one end, the test writes the other.
struct ReaderPair {
  ReaderPair() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    reader = std::make_unique<ListenerSocket>(fds[0], ListenerPeer{"127.0.0.1", 4000, true});
    writer = fds[1];
  }
  ~ReaderPair() { close_writer(); }
  void write(const std::string& bytes) { (void)::send(writer, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void close_writer() {
    if (writer >= 0) ::close(writer);
    writer = -1;
  }
  std::unique_ptr<ListenerSocket> reader;
  int writer = -1;
};

ListenerReadLimits quick_limits() {
  ListenerReadLimits limits;
  limits.read_timeout = std::chrono::milliseconds(400);
  limits.request_deadline = std::chrono::milliseconds(2000);
  return limits;
}

TEST(ListenerRequestReader, AnswersOrRefusesEachKindOfRequest) {
  struct Case {
    const char* name;
    std::string sent;
    bool close_after;
    Result<std::string> expected;
  };
  const std::string with_body = "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
  const std::string bare_lf = "POST /x HTTP/1.1\nContent-Length: +3\n\nabcEXTRA";
  const Case cases[] = {
      {"complete body", with_body, false, with_body},
      {"line feeds only, longer body kept", bare_lf, true, bare_lf},
      {"no content-length", "GET /api/ipc/health HTTP/1.1\r\n\r\n", false, "GET /api/ipc/health HTTP/1.1\r\n\r\n"},
      {"declared length refused before the body", "POST /x HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n", false,
       fail("HTTP body 超过限制: 16777217 > 16777216")},
      {"silence after the head", "POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", false,
       fail("HTTP request body 读取超时: expected 10 bytes, got 3")},
      {"silence inside the head", "POST /x HTTP/1.1\r\nHost: a", false, fail("HTTP request 读取超时")},
      {"peer closes before the body", "POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", true,
       fail("HTTP request body 不完整: expected 10 bytes, got 3")},
      {"closed without data", "", true, std::string()},
      {"invalid UTF-8", "POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\n\xff\xfe", false,
       fail("invalid utf-8 sequence from index 39")},
      {"overlong UTF-8", "POST /x HTTP/1.1\r\nContent-Length: 4\r\n\r\nab\xc0\xaf", false,
       fail("invalid utf-8 sequence from index 41")},
      {"Chinese text passes", "POST /x HTTP/1.1\r\nContent-Length: 6\r\n\r\n中文", false,
       std::string("POST /x HTTP/1.1\r\nContent-Length: 6\r\n\r\n中文")},
  };
  for (const auto& row : cases) {
    ReaderPair pair;
    pair.write(row.sent);
    if (row.close_after) pair.close_writer();
    EXPECT_EQ(read_listener_request(*pair.reader, quick_limits()), row.expected) << row.name;
  }
}

TEST(ListenerRequestReader, ExactBodyLimitIsStillAccepted) {
  ReaderPair pair;
  const std::string body(kListenerBodyLimit, 'a');
  const std::string request = "POST /x HTTP/1.1\r\nContent-Length: 16777216\r\n\r\n" + body;
  std::thread writer([&] { pair.write(request); });
  auto read = read_listener_request(*pair.reader, quick_limits());
  pair.reader.reset();  // a writer still sending gets an error instead of blocking
  writer.join();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), body.size() + 46);
}

// One client must not hold the single listener thread or grow its memory without end.
TEST(ListenerRequestReader, OversizedHeadAndTricklingClientsAreCutOff) {
  {
    ReaderPair pair;
    std::string head = "GET / HTTP/1.1\r\nX-Filler: " + std::string(70 * 1024, 'x');
    std::thread writer([&] { pair.write(head); });
    auto read = read_listener_request(*pair.reader, quick_limits());
    pair.reader.reset();
    writer.join();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "HTTP request head 超过限制: more than 65536 bytes");
  }
  {
    ReaderPair pair;
    pair.write("POST /x HTTP/1.1\r\nContent-Length: 100\r\n\r\n");
    std::atomic<bool> done{false};
    // Each pause stays well under the read time-out; only the whole-request deadline ends it.
    std::thread trickle([&] {
      while (!done) {
        pair.write("a");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    auto started = std::chrono::steady_clock::now();
    auto read = read_listener_request(*pair.reader, quick_limits());
    done = true;
    trickle.join();
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("HTTP request body 读取超时: expected 100 bytes, got ")) << read.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  }
}

TEST(ListenerRequestPreparation, SplitsTheRequestAndNormalisesTheRoutePath) {
  auto request = prepare_listener_request(
      "POST /api/ipc/health/?x=1#y HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/plain\r\n\r\nbody\r\nline",
      ListenerPeer{"127.0.0.1", 5000, true});
  EXPECT_EQ(request.request_line, "POST /api/ipc/health/?x=1#y HTTP/1.1");
  EXPECT_EQ(request.path_token, "/api/ipc/health/?x=1#y");
  EXPECT_EQ(request.route_path, "/api/ipc/health");
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.headers.at("content-type"), "text/plain");
  EXPECT_EQ(request.body, "body\nline");

  auto empty = prepare_listener_request("", ListenerPeer{});
  EXPECT_EQ(empty.request_line, "");
  EXPECT_EQ(empty.route_path, "/");
  EXPECT_EQ(empty.body, "");
}

TEST(ListenerHookRoute, KindFollowsPathAndEnabledFlags) {
  AssistantStateRecord defaults;
  AssistantStateRecord custom;
  custom.feishu = Json{{"enabled", true}, {"endpointPath", "feishu/in/"}};
  custom.relay = Json{{"enabled", false}};
  custom.weixin = Json{{"enabled", true}};
  struct Case {
    const AssistantStateRecord* record;
    const char* path;
    const char* kind;
  };
  const Case cases[] = {
      {&defaults, "/hooks/feishu/events", "generic"},  // Feishu is off by default
      {&defaults, "/hooks/channel/relay", "relay"},
      {&defaults, "/hooks/weixin/relay", "generic"},
      {&defaults, "/anything", "generic"},
      {&custom, "/feishu/in", "feishu"},
      {&custom, "/hooks/channel/relay", "generic"},
      {&custom, "/hooks/weixin/relay", "weixin"},
  };
  for (const auto& row : cases) EXPECT_EQ(hook_route_kind(*row.record, row.path), row.kind) << row.path;
}

}  // namespace
}  // namespace vantor::listener
