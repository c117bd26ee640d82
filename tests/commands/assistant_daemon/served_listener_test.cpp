/*
 * Runs the daemon inside the test process on a free loopback port and checks which HTTP requests
 * its routes serve and which they refuse. Tests change settings through daemon_call, which enters
 * the channel handler directly, and then watch the effect over HTTP through ServedDaemon. One test
 * opens no socket and routes a parsed request whose peer is on another machine. Fake models build
 * their reply from the message, so a reply shows that a turn ran, while turn counters and the
 * cloud stub's recorded requests show what did not run.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include "agent/agent_test_support.h"
#include "commands/assistant_daemon/channel.h"
#include "commands/assistant_daemon/hooks.h"
#include "listener/listener.h"
#include "commands/assistant_daemon/routes.h"
#include "commands/assistant_daemon/daemon_fixture.h"
#include "support/cloud_service_stub.h"

namespace vantor::commands::assistant_daemon {
namespace {

using agent_testing::ManagedApp;
using testing::FakeChatProvider;
using testing::ProviderCall;
using namespace testing::daemon_fixture;

// Calls the channel handler without going through HTTP, by default as the front end; tests pass
// another caller to see a call refused. A channel the handler does not own becomes a failed
// result, so a mistyped channel name fails the test that uses it.
Result<Json> daemon_call(ManagedApp& m, const std::string& channel, Json payload = Json::object(),
                         ChannelCaller caller = ChannelCaller::front_end) {
  auto outcome = handle_assistant_daemon_channel(*m.app, *m.state, ChannelCall(channel, std::move(payload), caller));
  if (outcome.is_not_mine()) return fail("not mine");
  return std::move(outcome).into_result();
}

// A managed application whose daemon listens on a free loopback port, with a model
// route and a fake model that echoes the message.
struct ServedDaemon {
  // The start comes first because it makes the tokens read afterwards. A constructor cannot use
  // gtest's ASSERT macros, which return from the function, so failures are recorded with EXPECT
  // and each `if` keeps a failed result from being dereferenced.
  ServedDaemon() : m(agent_testing::with_model(store::AppStore{})), port(free_loopback_port()) {
    auto started = daemon_call(m, "assistant:daemon-start", Json{{"port", port}});
    EXPECT_TRUE(started) << started.error();
    auto secret = daemon_call(m, "assistant:daemon-ipc-secret");
    EXPECT_TRUE(secret) << secret.error();
    if (secret) secret_header = ipc_secret_header(secret->value("secret", ""));
    auto tokens = daemon_call(m, "assistant:daemon-hook-tokens");
    EXPECT_TRUE(tokens) << tokens.error();
    if (tokens) relay_header = "Authorization: Bearer " + tokens->value("relay", "") + "\r\n";
  }
  // Runs before the members are destroyed, so the application and the fake model are still there
  // while the daemon stops. The result is dropped because a test may already have stopped the
  // daemon itself.
  ~ServedDaemon() { (void)daemon_call(m, "assistant:daemon-stop"); }

  RawAnswer send(const std::string& request, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return send_raw(port, request, timeout);
  }

  // Must stay declared before `model`, whose initializer reads `m.state`; members are built in
  // this order and destroyed in reverse.
  ManagedApp m;
  int port;
  std::string secret_header;  // what a browser IPC call carries
  std::string relay_header;   // what a relay caller sends: the relay's token
  // A test that counts turns builds a second provider on the same state. Its counter then rises,
  // so the provider made last is the one that answers.
  FakeChatProvider model{*m.state, [](const ProviderCall& call) -> Result<std::string> {
    return "pong: " + call.message;
  }};
};

// `extra_headers` is placed in the request as it stands, so it has to be empty or made of whole
// lines that each end in CRLF.
std::string relay_post(int port, const std::string& extra_headers, const std::string& body) {
  return http_request("POST", "/hooks/channel/relay", port, extra_headers, body);
}

// Follows the relay token through its life: made at the start, replaced by the user's choice,
// kept, removed, made again and renewed. At each stage a request over HTTP shows which token opens
// the hook, and `turns` shows that refused requests do not reach the model.
TEST(AssistantDaemonServed, RelayHookRunsATurnOnlyForItsToken) {
  ServedDaemon daemon;
  int turns = 0;
  FakeChatProvider counted{*daemon.m.state, [&](const ProviderCall& call) -> Result<std::string> {
    ++turns;
    return "pong: " + call.message;
  }};
  // The token made at the start opens the hook; nothing else does.
  auto refused = daemon.send(relay_post(daemon.port, "", R"({"text":"hi"})"));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.json()["result"]["error"], kRelayTokenMismatch) << refused.body;
  EXPECT_EQ(turns, 0);
  auto open = daemon.send(relay_post(daemon.port, daemon.relay_header, R"({"text":"hi"})"));
  Json answer = open.json();
  EXPECT_EQ(answer["routeKind"], "relay");
  EXPECT_EQ(answer["result"]["success"], true) << answer.dump();
  EXPECT_EQ(answer["result"]["sessionId"], "assistant-session:relay");
  EXPECT_EQ(answer["result"]["reply"], "pong: hi");
  // Even a served hook answer carries no cross-origin permission, so a browser would not let a
  // page on another origin read it.
  EXPECT_EQ(open.headers.count("access-control-allow-origin"), 0u);
  EXPECT_EQ(turns, 1);

  // A token the user chose replaces it.
  auto configured = daemon_call(daemon.m, "assistant:daemon-set-config",
                                Json{{"relay", {{"authToken", "s3cret-token"}, {"enabled", true}}}});
  ASSERT_TRUE(configured) << configured.error();
  struct Case {
    std::string headers;
    const char* result_key;
    const char* expected;
  };
  // The third row differs from the right token in the case of one letter, so the comparison is
  // exact. The fourth sends the token made at the start, which stopped working once the user chose
  // another. The fifth shows that a right bearer token is enough even beside a wrong
  // `X-Auth-Token`.
  const Case cases[] = {
      {"", "error", kRelayTokenMismatch},
      {"Authorization: Bearer wrong\r\n", "error", kRelayTokenMismatch},
      {"Authorization: Bearer s3cret-tokeN\r\n", "error", kRelayTokenMismatch},
      {daemon.relay_header, "error", kRelayTokenMismatch},
      {"Authorization: Bearer s3cret-token\r\nX-Auth-Token: wrong\r\n", "reply", "pong: hi"},
      {"X-Auth-Token: s3cret-token\r\n", "reply", "pong: hi"},
  };
  for (const auto& row : cases) {
    auto reply = daemon.send(relay_post(daemon.port, row.headers, R"({"text":"hi"})"));
    // `result_key` is wrapped in a string_view because comparing two `const char*` values would
    // compare addresses and not text.
    EXPECT_EQ(reply.status, std::string_view(row.result_key) == "error" ? 401 : 200) << row.headers;
    EXPECT_EQ(reply.json()["result"][row.result_key], row.expected) << row.headers;
  }

  // The token is in the credential store only: not in the record, the status or its event.
  auto status = daemon_call(daemon.m, "assistant:daemon-status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->dump().find("s3cret-token"), std::string::npos);
  EXPECT_FALSE(stored_daemon_record(*daemon.m.state).relay.contains("authToken"));
  for (const auto& event : daemon.m.events->events()) {
    EXPECT_EQ(event.payload.dump().find("s3cret-token"), std::string::npos) << event.name;
  }

  // A later settings change without the key keeps it; a blank one removes it, and the
  // hook then answers nobody until the listener screen makes a new one.
  ASSERT_TRUE(daemon_call(daemon.m, "assistant:daemon-set-config", Json{{"relay", {{"enabled", true}}}}));
  // The error tells the two states apart: a mismatch means a token is still stored and the request
  // failed to present it, while the missing error after the blank value below means there is none
  // to compare with.
  EXPECT_EQ(daemon.send(relay_post(daemon.port, "", R"({"text":"hi"})")).json()["result"]["error"],
            kRelayTokenMismatch);
  ASSERT_TRUE(daemon_call(daemon.m, "assistant:daemon-set-config", Json{{"relay", {{"authToken", " "}}}}));
  EXPECT_EQ(daemon.send(relay_post(daemon.port, "", R"({"text":"hi"})")).json()["result"]["error"], kRelayTokenMissing);
  auto made = daemon_call(daemon.m, "assistant:daemon-hook-tokens");
  ASSERT_TRUE(made) << made.error();
  const std::string fresh = made->value("relay", "");
  EXPECT_EQ(fresh.size(), 64u);
  // The renewal has to take effect on the running listener: the token made a moment ago is refused
  // by the next request and the renewed one is accepted, with no restart in between.
  auto renewed = daemon_call(daemon.m, "assistant:daemon-hook-token-renew", Json{{"hook", "relay"}});
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_NE(renewed->value("relay", ""), fresh);
  EXPECT_EQ(daemon.send(relay_post(daemon.port, "X-Auth-Token: " + fresh + "\r\n", R"({"text":"hi"})"))
                .json()["result"]["error"],
            kRelayTokenMismatch);
  EXPECT_EQ(daemon.send(relay_post(daemon.port, "X-Auth-Token: " + renewed->value("relay", "") + "\r\n",
                                   R"({"text":"hi"})"))
                .json()["result"]["reply"],
            "pong: hi");
  // One turn came from the token made at the start, two from the accepted rows of the table and
  // one from the renewed token: 1 + 2 + 1 = 4. A refused request that still reached the model
  // would raise the count.
  EXPECT_EQ(turns, 4);
  // Neither the agent nor the listener is given the tokens.
  for (ChannelCaller caller : {ChannelCaller::agent, ChannelCaller::local_listener}) {
    EXPECT_FALSE(daemon_call(daemon.m, "assistant:daemon-hook-tokens", Json::object(), caller));
    EXPECT_FALSE(daemon_call(daemon.m, "assistant:daemon-hook-token-renew", Json{{"hook", "relay"}}, caller));
  }
}

// Covers which body field becomes the message, what is answered when there is no message, and what
// happens on paths with no active hook.
TEST(AssistantDaemonServed, HookMessageTextAndSessionByKind) {
  ServedDaemon daemon;
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    Json result;
  };
  // A request without usable text still counts as a success. It gets a message in place of a reply
  // and has no session id, as no turn is run.
  const Json no_text{{"message", kNoActionableText}, {"routeKind", "relay"}, {"success", true}};
  // In the first row `text` is present but blank, and the hook does not fall back to `message`.
  // The GET row has no body and ends the same way. In the last row `prompt` serves as the message
  // and is trimmed, so `  p  ` reaches the model as `p`.
  const Case cases[] = {
      {"POST", "/hooks/channel/relay", R"({"text":"   ","message":"later"})", no_text},
      {"GET", "/hooks/channel/relay", "", no_text},
      {"POST", "/hooks/channel/relay", R"({"prompt":"  p  "})",
       Json{{"delivery", nullptr}, {"reply", "pong: p"}, {"routeKind", "relay"},
            {"sessionId", "assistant-session:relay"}, {"success", true}}},
  };
  for (const auto& row : cases) {
    auto answer = daemon.send(http_request(row.method, row.path, daemon.port, daemon.relay_header, row.body));
    EXPECT_EQ(answer.status, 200) << row.body;
    Json json = answer.json();
    EXPECT_EQ(json["result"], row.result) << row.body;
    EXPECT_EQ(json["path"], row.path) << row.body;
    // The answer repeats the request line as it was received, for example `GET
    // /hooks/channel/relay HTTP/1.1`.
    EXPECT_EQ(json["endpoint"], std::string(row.method) + " " + row.path + " HTTP/1.1") << row.body;
  }
  // A path that is no hook, or the path of one switched off (Feishu by default, the
  // relay once the user turns it off), runs nothing.
  ASSERT_TRUE(daemon_call(daemon.m, "assistant:daemon-set-config", Json{{"weixin", {{"enabled", false}}}}));
  for (const char* path : {"/hooks/feishu/events", "/hooks/weixin/relay", "/", "/anything/else"}) {
    // The valid relay header goes along on purpose, so that the 404 comes from the path and not
    // from a missing token.
    auto answer = daemon.send(http_request("POST", path, daemon.port, daemon.relay_header, R"({"text":"hi"})"));
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_EQ(answer.json(), Json({{"error", listener::kNoSuchHook}, {"path", path}, {"success", false}})) << path;
  }
  ASSERT_TRUE(daemon_call(daemon.m, "assistant:daemon-set-config", Json{{"relay", {{"enabled", false}}}}));
  // This is the request that is served while the relay is on, token included. Switched off, it
  // gets the same 404 as an unknown path and not a 401.
  EXPECT_EQ(daemon.send(relay_post(daemon.port, daemon.relay_header, R"({"text":"hi"})")).status, 404);
}

// Every row sends the right secret, so a refusal here is owed to the Origin, Referer or Host
// alone.
TEST(AssistantDaemonServed, WebPagesAndForeignHostsAreTurnedAway) {
  ServedDaemon daemon;
  const std::string invoke = R"({"channel":"assistant:daemon-status"})";
  struct Case {
    const char* name;
    std::string host;
    std::string headers;
    int status;
    // Left empty, the error text is not checked; a row with an empty `echoed_origin`, by contrast,
    // requires that the allow-origin header is absent.
    std::optional<std::string> error;
    std::optional<std::string> echoed_origin;
  };
  const std::string local = "127.0.0.1:" + std::to_string(daemon.port);
  // A page served from localhost is refused like one from the web, since being on this device does
  // not make a page a permitted origin. The browser extension is served and gets its own origin
  // echoed back, not a wildcard. Requests with no Origin are judged by Host, where `localhost` and
  // `[::1]` pass and another name does not.
  const Case cases[] = {
      {"web origin", local, "Origin: https://evil\r\n", 403, listener::kBrowserIpcRefused, std::nullopt},
      {"null origin", local, "Origin: null\r\n", 403, listener::kBrowserIpcRefused, std::nullopt},
      {"web referer", local, "Referer: http://evil/page\r\n", 403, listener::kBrowserIpcRefused, std::nullopt},
      {"localhost page", local, "Origin: http://localhost:5173\r\n", 403, listener::kBrowserIpcRefused, std::nullopt},
      {"file page", local, "Origin: file://\r\n", 403, listener::kBrowserIpcRefused, std::nullopt},
      {"browser extension", local, "Origin: chrome-extension://id\r\n", 200, std::nullopt, "chrome-extension://id"},
      {"program on this device", "localhost:" + std::to_string(daemon.port), "", 200, std::nullopt, std::nullopt},
      {"IPv6 loopback name", "[::1]:" + std::to_string(daemon.port), "", 200, std::nullopt, std::nullopt},
      {"rebound host name", "evil.example", "", 403, std::nullopt, std::nullopt},
  };
  for (const auto& row : cases) {
    // Written out by hand because the Host line changes from row to row.
    std::string request = "POST /api/ipc/invoke HTTP/1.1\r\nHost: " + row.host + "\r\n" + row.headers + daemon.secret_header +
                          "Content-Length: " + std::to_string(invoke.size()) + "\r\n\r\n" + invoke;
    auto answer = daemon.send(request);
    EXPECT_EQ(answer.status, row.status) << row.name;
    if (row.error) {
      EXPECT_EQ(answer.json()["error"], *row.error) << row.name;
    }
    if (row.status == 200) {
      // The field comes from the daemon's status, so it shows that the channel ran behind the 200.
      EXPECT_EQ(answer.json()["listening"], true) << row.name;
    }
    if (row.echoed_origin) {
      EXPECT_EQ(answer.headers["access-control-allow-origin"], *row.echoed_origin) << row.name;
    } else {
      EXPECT_EQ(answer.headers.count("access-control-allow-origin"), 0u) << row.name;
    }
    EXPECT_EQ(answer.headers.count("access-control-allow-private-network"), 0u) << row.name;
  }
}

// Compares the knowledge health answer before and after each group of refused writes, so the proof
// does not rest on the refusal's status code.
TEST(AssistantDaemonServed, APagePostingKnowledgeStoresNothing) {
  ServedDaemon daemon;
  auto health = [&] {
    return daemon.send(http_request("GET", "/api/knowledge/health", daemon.port)).json();
  };
  Json before = health();
  // Without this check two equal non-answers, such as two nulls, would pass the later comparisons.
  ASSERT_TRUE(before.is_object()) << before.dump();
  const std::string entry = R"({"title":"planted","content":"from a page","kind":"note"})";
  // `text/plain` is a content type a browser lets a page post across origins without a preflight,
  // so the listener has to turn the write away when the request itself arrives.
  auto refused = daemon.send(http_request("POST", "/api/knowledge/entries", daemon.port,
                                          "Origin: https://evil\r\nContent-Type: text/plain\r\n", entry));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.json()["success"], false);
  EXPECT_EQ(health(), before);

  // OPTIONS is answered without the secret, because a browser's preflight does not carry
  // credentials.
  auto options = daemon.send(http_request("OPTIONS", "/api/knowledge/entries", daemon.port));
  EXPECT_EQ(options.status, 204);
  EXPECT_TRUE(options.body.empty());
  // A write without the listener's secret is refused before its body is read.
  for (const char* headers : {"", "Authorization: Bearer not-the-secret\r\n"}) {
    auto unproven = daemon.send(http_request("POST", "/api/knowledge/entries", daemon.port, headers, entry));
    EXPECT_EQ(unproven.status, 403) << headers;
    EXPECT_EQ(unproven.json()["error"], kListenerApiNeedsSecret) << headers;
  }
  EXPECT_EQ(health(), before);
  // The path exists for GET but not for POST. With the secret presented, the request gets past the
  // 403 and reaches the routing, which names the path it could not match.
  auto unknown = daemon.send(http_request("POST", "/api/knowledge/health", daemon.port, daemon.secret_header, "{}"));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.json(), Json({{"basePath", "/api/knowledge"},
                                  {"error", "Knowledge API route not found"},
                                  {"path", "/api/knowledge/health"},
                                  {"success", false}}));
  // The doubled slash still leads to the entries route: the error is about parsing the entry, not
  // about an unknown route. The body is cut off in mid-object to cause it.
  auto unreadable =
      daemon.send(http_request("POST", "/api/knowledge//entries", daemon.port, daemon.secret_header, "{\"title\":"));
  EXPECT_EQ(unreadable.status, 400);
  // Only the prefix is compared, as the text after it describes the parse failure in detail.
  EXPECT_TRUE(unreadable.json()["error"].get<std::string>().starts_with("knowledge entry request 无法解析: "))
      << unreadable.body;
}

// Each row carries the secret, so the answers show how method, path and channel name are told
// apart once a caller has been let in.
TEST(AssistantDaemonServed, BrowserIpcRoutesAnswerByMethodAndPath) {
  ServedDaemon daemon;
  struct Case {
    const char* method;
    const char* target;
    std::string body;
    int status;
    Json expected;
  };
  // The first row shows that the query and the fragment are dropped before the path is matched.
  // `invoke` exists for POST alone, so a GET gets 404. A channel of nothing but spaces is treated
  // as absent, while an unknown one is named in the error.
  const Case cases[] = {
      {"GET", "/api/ipc/health?x=1#y", "", 200, Json{{"success", true}}},
      {"GET", "/api/ipc/invoke", "", 404,
       Json{{"error", "Browser IPC route not found"}, {"path", "/api/ipc/invoke"}, {"success", false}}},
      {"POST", "/api/ipc/invoke", R"({"channel":"   "})", 400,
       Json{{"error", "browser IPC request 缺少 channel"}, {"success", false}}},
      {"POST", "/api/ipc/invoke", R"({"channel":"no:such-channel"})", 400,
       Json{{"error", "Vantor host does not recognize channel `no:such-channel`."}, {"success", false}}},
      {"OPTIONS", "/api/ipc/anything", "", 204, nullptr},
  };
  for (const auto& row : cases) {
    auto answer = daemon.send(http_request(row.method, row.target, daemon.port, daemon.secret_header, row.body));
    EXPECT_EQ(answer.status, row.status) << row.target;
    // A null `expected` means the body is not compared; the OPTIONS row uses it because a 204 has
    // no JSON to parse.
    if (!row.expected.is_null()) {
      EXPECT_EQ(answer.json(), row.expected) << row.target;
    }
  }
  // A settings change that would choose the sidecar program is the user's, not a page's.
  auto sidecar = daemon.send(http_request("POST", "/api/ipc/invoke", daemon.port, daemon.secret_header,
                                          R"({"channel":"assistant:daemon-set-config",)"
                                          R"("payload":{"weixin":{"sidecarCommand":"/bin/sh"}}})"));
  // The secret is right and the channel exists, yet the call is refused because of what its
  // payload would change. Other settings can share the channel without being open to the same
  // callers.
  EXPECT_EQ(sidecar.status, 400);
  EXPECT_EQ(sidecar.json()["error"], kNeedsTheUser);
}

// Checks what surrounds the account import: methods, the secret and the preflight answer. The
// import's own results are not examined.
TEST(AssistantDaemonServed, AccountImportApiIsFramedByTheListener) {
  ServedDaemon daemon;
  auto health = daemon.send(http_request("GET", "/api/accounts/", daemon.port));
  EXPECT_EQ(health.status, 200);
  EXPECT_TRUE(health.json().is_object()) << health.body;
  // The PUT has no secret and still gets 404, not 403, so a method this path does not take is
  // reported as such and not as a missing secret.
  auto put = daemon.send(http_request("PUT", "/api/accounts/health", daemon.port, "", "{}"));
  EXPECT_EQ(put.status, 404);
  auto unproven = daemon.send(http_request("POST", "/api/accounts/import-sessions", daemon.port, "", "{}"));
  EXPECT_EQ(unproven.status, 403);
  EXPECT_EQ(unproven.json()["error"], kListenerApiNeedsSecret);
  auto proven =
      daemon.send(http_request("POST", "/api/accounts/import-sessions", daemon.port, daemon.secret_header, "{}"));
  // `{}` names no sessions, so the import itself may well fail. Any status but 403 is enough to
  // show that the secret was accepted.
  EXPECT_NE(proven.status, 403) << proven.body;
  auto options = daemon.send(http_request("OPTIONS", "/api/accounts/import-sessions", daemon.port,
                                          "Origin: chrome-extension://abc\r\n"));
  EXPECT_EQ(options.status, 204);
  EXPECT_TRUE(options.body.empty());
  // The length is stated even though there is no body, so the client knows the answer is complete.
  EXPECT_EQ(options.headers["content-length"], "0");
  EXPECT_EQ(options.headers["access-control-allow-origin"], "chrome-extension://abc");
}

// The stop is requested over a connection that the listener itself is serving. If stopping waited
// for that connection to finish, the two would wait on each other.
TEST(AssistantDaemonServed, AStopAskedThroughTheListenerReturnsAndFreesThePort) {
  ServedDaemon daemon;
  // Five seconds in place of the usual twenty, so a stop that hangs on its own request fails
  // quickly.
  auto answer = daemon.send(
      http_request("POST", "/api/ipc/invoke", daemon.port, daemon.secret_header, R"({"channel":"assistant:daemon-stop"})"),
      std::chrono::seconds(5));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json()["listening"], false);
  EXPECT_EQ(answer.json()["lastError"], kDaemonStopped);
  // Polled and not checked once, because the answer can reach the client before the port has
  // closed.
  EXPECT_TRUE(ManagedApp::eventually([&] { return !port_accepts(daemon.port); }));
  EXPECT_TRUE(daemon.m.events->wait_for("assistant:daemon-log").has_value());
}

// Requests from other machines (a user-set host) reach only hooks that carry a token.
TEST(AssistantDaemonServed, PeersOnOtherDevicesOnlyReachHooksWithATokenConfigured) {
  // The daemon is not started here, so no relay token has been made, and the first relay request
  // meets a hook with none configured.
  ManagedApp m(agent_testing::with_model(store::AppStore{}));
  FakeChatProvider model{*m.state, [](const ProviderCall& call) -> Result<std::string> { return "ok " + call.message; }};
  class Captured final : public listener::ListenerConnection {
   public:
    // Stands in for the socket: whatever the router writes is gathered in `written` and parsed as
    // an answer. Appending matters because an answer may arrive in several writes.
    Result<void> write_all(std::string_view bytes) override {
      written.append(bytes);
      return {};
    }
    std::string written;
  };
  auto serve = [&](const std::string& text) {
    // A new connection for each request, so the bytes of one answer do not run into the next.
    Captured connection;
    auto read = listener::parse_listener_request(text, listener::ListenerPeer{"192.0.2.7", 5000, false});
    EXPECT_TRUE(read.request) << text;
    if (read.request) {
      listener::route_listener_request(connection, m.app, *m.state, assistant_daemon::listener_routes(), *read.request);
    }
    return parse_raw_answer(connection.written);
  };
  // The port number only fills the request text; nothing listens on it in this test.
  auto ipc = serve(http_request("POST", "/api/ipc/invoke", 31937, "", R"({"channel":"assistant:daemon-status"})"));
  EXPECT_EQ(ipc.status, 403);
  EXPECT_EQ(ipc.json()["error"], listener::kBrowserIpcRefused);
  EXPECT_EQ(serve(http_request("GET", "/api/knowledge/health", 31937)).status, 403);
  // With no token configured a remote caller gets 403, since there is nothing it could present.
  // Once one is set below, a wrong token gets 401 and the right one runs a turn. An unknown hook
  // is 404 either way.
  EXPECT_EQ(serve(relay_post(31937, "", R"({"text":"hi"})")).status, 403);
  EXPECT_EQ(serve(http_request("POST", "/hooks/other", 31937, "", R"({"text":"hi"})")).status, 404);

  ASSERT_TRUE(daemon_call(m, "assistant:daemon-set-config", Json{{"relay", {{"authToken", "tok"}}}}));
  auto wrong = serve(relay_post(31937, "Authorization: Bearer nope\r\n", R"({"text":"hi"})"));
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.json()["result"]["error"], kRelayTokenMismatch);
  auto right = serve(relay_post(31937, "Authorization: Bearer tok\r\n", R"({"text":"hi"})"));
  EXPECT_EQ(right.json()["result"]["reply"], "ok hi");
}

// Takes the Feishu hook through its checks in order: no verification token configured, the right
// token, an encrypted body, a real message with its reply sent through the stub, and then wrong
// tokens. The turn counter and the stub's recorded requests show that nothing but the real message
// went further.
TEST(AssistantDaemonServed, FeishuVerificationEncryptionAndReply) {
  testing::CloudServiceStub feishu;
  // The access token returned here, `t-123`, has to come back as the bearer credential on the
  // message call, which ties the two steps together.
  feishu.on("/open-apis/auth/v3/tenant_access_token/internal",
            testing::CloudReply{200, R"({"code":0,"tenant_access_token":"t-123"})"});
  feishu.on("/open-apis/im/v1/messages", testing::CloudReply{200, R"({"code":0,"data":{"message_id":"om_1"}})"});
  ::setenv("VANTOR_FEISHU_OPEN_API_URL", feishu.base_url().c_str(), 1);

  // The address variable is set before the daemon exists, so its calls go to the stub. The stub is
  // declared earlier and therefore outlives the daemon. The variable belongs to the whole process,
  // hence the unset at the end.
  ServedDaemon daemon;
  ASSERT_TRUE(daemon_call(daemon.m, "assistant:daemon-set-config",
                          Json{{"feishu", {{"enabled", true}, {"appId", "cli_a"}, {"appSecret", "app-secret"}}}}));
  int turns = 0;
  FakeChatProvider counted{*daemon.m.state, [&](const ProviderCall& call) -> Result<std::string> {
    ++turns;
    return "reply to " + call.message;
  }};
  int status = 0;
  // Returns the body and leaves the status code in `status`, so a check of `status` refers to the
  // latest post and has to come before the next one.
  auto post = [&](const std::string& body) {
    RawAnswer answer = daemon.send(http_request("POST", "/hooks/feishu/events", daemon.port, "", body));
    status = answer.status;
    return answer.json();
  };

  // Without the app's verification token the hook answers nobody.
  EXPECT_EQ(post(R"({"type":"url_verification","challenge":"c-42"})")["result"]["error"], kFeishuTokenMissing);
  EXPECT_EQ(status, 403);
  EXPECT_EQ(post(R"({"event":{"text":"hi"}})")["result"]["error"], kFeishuTokenMissing);
  // This change leaves out `appSecret`, and the stored one is kept: the token request checked
  // further down still sends `app-secret`.
  ASSERT_TRUE(daemon_call(daemon.m, "assistant:daemon-set-config",
                          Json{{"feishu", {{"enabled", true}, {"appId", "cli_a"}, {"verificationToken", "v-1"}}}}));
  // The challenge is the whole answer, without the `result` wrapper that the hook's other answers
  // have.
  EXPECT_EQ(post(R"({"type":"url_verification","challenge":"c-42","token":"v-1"})"), Json({{"challenge", "c-42"}}));
  EXPECT_EQ(status, 200);
  // The presence of the `encrypt` key is enough for a refusal, even when its value is null and the
  // token is right.
  EXPECT_EQ(post(R"({"encrypt":null,"token":"v-1"})")["result"]["error"], kFeishuEncryptRefused);
  EXPECT_EQ(turns, 0);
  // Neither the refusals nor the verification have called the cloud service so far, so the single
  // calls counted below belong to the message alone.
  EXPECT_TRUE(feishu.requests().empty());

  // `content` is a string that itself holds JSON, so it is parsed a second time to reach the text.
  // That text is trimmed: `  hello  ` reaches the model as `hello`.
  Json event = post(R"({"token":"v-1","event":{"message":{"chat_id":"oc_9","content":"{\"text\":\"  hello  \"}"},)"
                    R"("sender":{"sender_id":{"open_id":"ou_1"}}}})");
  EXPECT_EQ(turns, 1);
  EXPECT_EQ(event["result"]["reply"], "reply to hello");
  // The event names both a chat and a sender. The reply goes to the chat, `oc_9`, and not to the
  // sender's `ou_1`.
  EXPECT_EQ(event["result"]["delivery"],
            Json({{"messageId", "om_1"}, {"receiveId", "oc_9"}, {"receiveIdType", "chat_id"}}));
  auto token_calls = feishu.requests_to("/open-apis/auth/v3/tenant_access_token/internal");
  ASSERT_EQ(token_calls.size(), 1u);
  EXPECT_EQ(Json::parse(token_calls[0].body), Json({{"app_id", "cli_a"}, {"app_secret", "app-secret"}}));
  auto sends = feishu.requests_to("/open-apis/im/v1/messages");
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].query, "receive_id_type=chat_id");
  EXPECT_EQ(sends[0].authorization, "Bearer t-123");
  // On the way out `content` is again JSON packed into a string, the same form in which the
  // message came in.
  EXPECT_EQ(Json::parse(sends[0].body),
            Json({{"content", R"({"text":"reply to hello"})"}, {"msg_type", "text"}, {"receive_id", "oc_9"}}));

  // A wrong token and an absent one give the same error, which differs from the earlier one for a
  // hook with no token configured. The unchanged turn count shows that neither reached the model.
  EXPECT_EQ(post(R"({"type":"url_verification","challenge":"c","token":"bad"})")["result"]["error"],
            kFeishuTokenMismatch);
  EXPECT_EQ(status, 403);
  EXPECT_EQ(post(R"({"type":"url_verification","challenge":"c"})")["result"]["error"], kFeishuTokenMismatch);
  EXPECT_EQ(turns, 1);
  ::unsetenv("VANTOR_FEISHU_OPEN_API_URL");
}

}  // namespace
}  // namespace vantor::commands::assistant_daemon
