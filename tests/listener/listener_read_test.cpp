/*
 * Feeds raw bytes to the listener's request reader and compares what comes out: a request, a
 * refusal with its status and error, or nothing. Most reads go through a real socket pair, so
 * time-outs, early closes and size limits act as they would on a connection. Two smaller tests
 * cover parsing a request already held in memory and choosing the hook kind from path and
 * settings.
 */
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
    // The first descriptor is handed to ListenerSocket; this struct closes only the writing end.
    reader = std::make_unique<ListenerSocket>(fds[0], ListenerPeer{"127.0.0.1", 4000, true});
    writer = fds[1];
  }
  ~ReaderPair() { close_writer(); }
  // MSG_NOSIGNAL makes a send to a closed reader return an error; without it SIGPIPE would end the
  // test process. The result is dropped because some tests close the reader on purpose.
  void write(const std::string& bytes) { (void)::send(writer, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void close_writer() {
    if (writer >= 0) ::close(writer);
    // Resetting to -1 lets the destructor run after an explicit close without closing a descriptor
    // number that may have been reused.
    writer = -1;
  }
  std::unique_ptr<ListenerSocket> reader;
  int writer = -1;
};

// The first limit bounds one silent wait, the second the whole request. Short values keep the
// silence rows quick, at about 400 ms each.
ListenerReadLimits quick_limits() {
  ListenerReadLimits limits;
  limits.read_timeout = std::chrono::milliseconds(400);
  limits.request_deadline = std::chrono::milliseconds(2000);
  return limits;
}

// What a read gave, for comparing: the body of a request, or the status and error of a
// refusal, or "left" when the client sent nothing.
std::string outcome_text(const ListenerReadOutcome& outcome) {
  if (outcome.request) return "request: " + outcome.request->body;
  if (outcome.refusal) return std::to_string(outcome.refusal->status) + ": " + outcome.refusal->error;
  return "left";
}

TEST(ListenerRequestReader, AnswersOrRefusesEachKindOfRequest) {
  struct Case {
    const char* name;
    std::string sent;
    bool close_after;
    std::string expected;
  };
  const std::string head = "POST /x HTTP/1.1\r\nHost: a\r\n";
  // With close_after false the writer stays open, so missing bytes end in a time-out; with true
  // the reader meets the end of the stream and reports an incomplete request. UTF-8 error
  // positions count from the first byte of the request, not of the body: the head with
  // "Content-Length: 2" takes 48 bytes, so a bad first body byte is at index 48, and after "ab" it
  // is at 50.
  const Case cases[] = {
      {"complete body", head + "Content-Length: 5\r\n\r\nhello", false, "request: hello"},
      {"bytes past the length are not the body", head + "Content-Length: 3\r\n\r\nabcEXTRA", true, "request: abc"},
      {"no length, no body", "GET /api/ipc/health HTTP/1.1\r\nHost: a\r\n\r\n", false, "request: "},
      {"chunked with an extension and a trailer",
       head + "Transfer-Encoding: chunked\r\n\r\n3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\nX-Trailer: t\r\n\r\n", false,
       "request: abcde"},
      {"declared length refused before the body", head + "Content-Length: 16777217\r\n\r\n", false,
       "400: HTTP body 超过限制: 16777217 > 16777216"},
      {"silence after the head", head + "Content-Length: 10\r\n\r\nabc", false,
       "400: HTTP request body 读取超时: expected 10 bytes, got 3"},
      {"silence inside a chunked body", head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", false,
       "400: HTTP request body 读取超时: got 3 bytes"},
      {"silence inside the head", "POST /x HTTP/1.1\r\nHost: a", false, "400: HTTP request 读取超时"},
      {"peer closes before the body", head + "Content-Length: 10\r\n\r\nabc", true,
       "400: HTTP request body 不完整: expected 10 bytes, got 3"},
      {"peer closes inside the head", "POST /x HTTP/1.1\r\nHo", true, "400: HTTP request 不完整: the head did not end"},
      {"closed without data", "", true, "left"},
      {"line feeds only", "POST /x HTTP/1.1\nHost: a\nContent-Length: 3\n\nabc", false,
       "400: HTTP request 无法解析: bad version"},
      {"invalid UTF-8 in the body", head + "Content-Length: 2\r\n\r\n\xff\xfe", false,
       "400: invalid utf-8 sequence from index 48"},
      {"overlong UTF-8 in the body", head + "Content-Length: 4\r\n\r\nab\xc0\xaf", false,
       "400: invalid utf-8 sequence from index 50"},
      {"invalid UTF-8 in the head", "POST /x HTTP/1.1\r\nHost: a\r\nX-Name: \xc0\xaf\r\n\r\n", false,
       "400: invalid utf-8 sequence from index 35"},
      {"Chinese text passes", head + "Content-Length: 6\r\n\r\n中文", false, "request: 中文"},
      {"a target that is no path", "GET http://127.0.0.1/api/ipc/health HTTP/1.1\r\nHost: a\r\n\r\n", false,
       "400: HTTP request 无法解析: the request target must be a path"},
      {"a Host with a user", "GET / HTTP/1.1\r\nHost: me@127.0.0.1\r\n\r\n", false,
       "400: HTTP request 无法解析: invalid Host header: me@127.0.0.1"},
      {"an HTTP/1.0 request needs no Host", "GET /x HTTP/1.0\r\n\r\n", false, "request: "},
      {"no chunked coding in HTTP/1.0", "POST /x HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false,
       "400: HTTP request 无法解析: Transfer-Encoding in an HTTP/1.0 request"},
  };
  for (const auto& row : cases) {
    ReaderPair pair;
    // Sent before the read starts, which works because these rows are small enough for the socket
    // buffer. Bytes already sent stay readable after the writer closes.
    pair.write(row.sent);
    if (row.close_after) pair.close_writer();
    EXPECT_EQ(outcome_text(read_listener_request(*pair.reader, quick_limits())), row.expected) << row.name;
  }
}

TEST(ListenerRequestReader, ExactBodyLimitIsStillAccepted) {
  ReaderPair pair;
  // Exactly 16777216 bytes; the table above refuses 16777217, so the limit is inclusive.
  const std::string body(kListenerBodyLimit, 'a');
  const std::string request = "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 16777216\r\n\r\n" + body;
  // A body this large does not fit in the socket buffer, so send would block for good unless
  // another thread reads meanwhile.
  std::thread writer([&] { pair.write(request); });
  auto read = read_listener_request(*pair.reader, quick_limits());
  pair.reader.reset();  // a writer still sending gets an error instead of blocking
  writer.join();
  ASSERT_TRUE(read.request) << outcome_text(read);
  EXPECT_EQ(read.request->body.size(), body.size());
}

// One client must not hold the single listener thread or grow its memory without end.
TEST(ListenerRequestReader, OversizedHeadAndTricklingClientsAreCutOff) {
  {
    ReaderPair pair;
    // The filler alone is 71680 bytes, past the 65536 limit, and the head never ends, so only the
    // size check can give this refusal.
    std::string head = "GET / HTTP/1.1\r\nX-Filler: " + std::string(70 * 1024, 'x');
    std::thread writer([&] { pair.write(head); });
    auto read = read_listener_request(*pair.reader, quick_limits());
    pair.reader.reset();
    writer.join();
    EXPECT_EQ(outcome_text(read), "400: HTTP request head 超过限制: more than 65536 bytes");
  }
  // Both framings promise 100 bytes. At one byte every 50 ms they would take about 5 seconds,
  // longer than the 2 second deadline, so the body cannot complete first.
  for (const std::string framing : {"Content-Length: 100\r\n", "Transfer-Encoding: chunked\r\n"}) {
    ReaderPair pair;
    pair.write("POST /x HTTP/1.1\r\nHost: a\r\n" + framing + "\r\n");
    // Chunk sizes are hexadecimal: 64 means 100 bytes.
    if (framing.starts_with("Transfer")) pair.write("64\r\n");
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
    // Set before join, since the trickling thread loops until it sees the flag.
    done = true;
    trickle.join();
    EXPECT_TRUE(outcome_text(read).starts_with("400: HTTP request body 读取超时: ")) << outcome_text(read);
    // Leaves slack above the 2 second deadline but stays below the 5 seconds the full body would
    // need.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  }
}

TEST(ListenerRequestPreparation, KeepsTheBodyAsSentAndNormalisesTheRoutePath) {
  // The route path drops the query, the fragment and the trailing slash, while path_token keeps
  // the target as sent. The line break inside the body counts towards its 10 bytes (4 + 2 + 4) and
  // must not be taken for framing.
  auto read = parse_listener_request(
      "POST /api/ipc/health/?x=1#y HTTP/1.1\r\nHost: localhost\r\nContent-Type:  text/plain \r\n"
      "Content-Length: 10\r\n\r\nbody\r\nline",
      ListenerPeer{"127.0.0.1", 5000, true});
  ASSERT_TRUE(read.request) << outcome_text(read);
  const ListenerRequest& request = *read.request;
  EXPECT_EQ(request.request_line, "POST /api/ipc/health/?x=1#y HTTP/1.1");
  EXPECT_EQ(request.path_token, "/api/ipc/health/?x=1#y");
  EXPECT_EQ(request.route_path, "/api/ipc/health");
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.headers.at("content-type"), "text/plain");
  EXPECT_EQ(request.headers.at("host"), "localhost");
  EXPECT_EQ(request.body, "body\r\nline");
  EXPECT_EQ(request.peer.text(), "127.0.0.1:5000");

  EXPECT_EQ(outcome_text(parse_listener_request("", ListenerPeer{})), "left");
}

TEST(ListenerHookRoute, KindFollowsPathAndEnabledFlags) {
  store::AssistantStateRecord defaults;
  store::AssistantStateRecord custom;
  // Written without a leading slash and with a trailing one, yet it has to match "/feishu/in", so
  // configured paths are normalised before comparing.
  custom.feishu = Json{{"enabled", true}, {"endpointPath", "feishu/in/"}};
  custom.relay = Json{{"enabled", false}};
  custom.weixin = Json{{"enabled", true}};
  struct Case {
    const store::AssistantStateRecord* record;
    const char* path;
    const char* kind;
  };
  // A disabled channel does not claim its path: with the relay off, its usual path falls back to
  // "generic". Weixin sets no endpointPath here and is found at its default path.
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
