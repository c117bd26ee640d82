#include "mcp/transport.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "mcp/mcp_test_support.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::mcp {
namespace {

using test_support::read_text_file;
using test_support::stub_server_record;

std::vector<Json> logged_messages(const std::filesystem::path& log) {
  std::vector<Json> messages;
  std::string text = read_text_file(log);
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    messages.push_back(Json::parse(text.substr(start, end - start)));
    start = end + 1;
  }
  return messages;
}

TEST(McpStdioTransport, SpeaksOneJsonLinePerMessage) {
  testing::TempHome home;
  const auto log = home.tmp() / "stub.log";
  auto transport = ManagedMcpTransport::connect(stub_server_record("s", "normal", {{"MCP_STUB_LOG", log.string()}}));
  ASSERT_TRUE(transport) << transport.error();
  auto capabilities = transport->load_capabilities();
  ASSERT_TRUE(capabilities) << capabilities.error();
  EXPECT_EQ(capabilities->connection_strategy, "persistent");
  EXPECT_EQ(mcp_reply_array_count(capabilities->tools_response, "tools"), 3u);
  EXPECT_EQ(mcp_reply_array_count(capabilities->resources_response, "resources"), 1u);
  ASSERT_TRUE(capabilities->resource_templates_response);  // an error reply is still stored
  EXPECT_TRUE(capabilities->resource_templates_response->contains("error"));
  EXPECT_EQ(capabilities->detail_text("fallback"),
            "initialized stub-server (2024-11-05) \u00b7 tools 3 \u00b7 resources 1 \u00b7 templates 0 \u00b7 persistent");

  auto echoed = transport->call("tools/call", Json{{"name", "echo"}, {"arguments", {{"text", "hi \"\u00e9\"\n"}}}});
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ((*echoed)["result"]["content"][0]["text"], "hi \"\u00e9\"\n");
  // The call's line is written as its request value would be: keys in order, compact.
  const std::string text = read_text_file(log);
  EXPECT_NE(text.find("\n{\"id\":7,\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"arguments\":{\"text\":"
                      "\"hi \\\"\u00e9\\\"\\n\"},\"name\":\"echo\"}}\n"),
            std::string::npos)
      << text;

  // The newest revision is asked for first; the server refuses it and the handshake follows.
  const auto sent = logged_messages(log);
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(read_text_file(log).substr(0, read_text_file(log).find('\n')),
            R"({"id":2,"jsonrpc":"2.0","method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/clientCapabilities":{"elicitation":{"form":{}}},"io.modelcontextprotocol/clientInfo":{"name":"Vantor","version":"0.1.0"},"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})");
  EXPECT_EQ(dump_compact(sent[1]),
            R"({"id":3,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{"elicitation":{"form":{}}},"clientInfo":{"name":"Vantor","version":"0.1.0"},"protocolVersion":"2025-11-25"}})");
  EXPECT_EQ(sent[2], Json({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}, {"params", Json::object()}}));
  EXPECT_EQ(sent[3]["id"], 4);
  EXPECT_EQ(sent[3]["method"], "tools/list");
  EXPECT_FALSE(sent[3]["params"].contains("_meta"));
}

// A server of an older revision that keeps quiet about the discovery instead of refusing
// it is waited for a short while only, then spoken to with the handshake.
TEST(McpStdioTransport, AnOlderServerSilentAboutTheDiscoveryGetsTheHandshakeAfterAShortWait) {
  testing::TempHome home;
  const auto log = home.tmp() / "stub.log";
  auto transport =
      ManagedMcpTransport::connect(stub_server_record("q", "handshake-first", {{"MCP_STUB_LOG", log.string()}}));
  ASSERT_TRUE(transport) << transport.error();
  auto capabilities = transport->load_capabilities();
  ASSERT_TRUE(capabilities) << capabilities.error();
  EXPECT_EQ(transport->protocol_revision(), "2024-11-05");
  EXPECT_EQ(mcp_reply_array_count(capabilities->tools_response, "tools"), 3u);
  const auto sent = logged_messages(log);
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0]["method"], "server/discover");
  EXPECT_EQ(sent[1]["method"], "initialize");
  auto echoed = transport->call("tools/call", Json{{"name", "echo"}, {"arguments", {{"text", "late"}}}});
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ((*echoed)["result"]["content"][0]["text"], "late");
}

TEST(McpStdioTransport, MatchesRepliesByIdAndAnswersServerRequests) {
  testing::TempHome home;
  const auto log = home.tmp() / "stub.log";
  auto transport = ManagedMcpTransport::connect(stub_server_record("n", "notify", {{"MCP_STUB_LOG", log.string()}}));
  ASSERT_TRUE(transport) << transport.error();
  ASSERT_TRUE(transport->load_capabilities());
  for (const char* text : {"one", "two"}) {
    auto echoed = transport->call("tools/call", Json{{"arguments", {{"text", text}}}, {"name", "echo"}});
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ((*echoed)["result"]["content"][0]["text"], text);
  }
  bool ping_answered = false, sample_refused = false;
  for (const Json& message : logged_messages(log)) {
    if (message.value("id", Json()) == "srv-ping") ping_answered = message["result"] == Json::object();
    if (message.value("id", Json()) == "srv-sample") sample_refused = message["error"]["code"] == -32601;
  }
  EXPECT_TRUE(ping_answered);
  EXPECT_TRUE(sample_refused);
}

TEST(McpStdioTransport, AcceptsContentLengthFramedReplies) {
  auto transport = ManagedMcpTransport::connect(stub_server_record("f", "framed"));
  ASSERT_TRUE(transport) << transport.error();
  auto capabilities = transport->load_capabilities();
  ASSERT_TRUE(capabilities) << capabilities.error();
  EXPECT_EQ(mcp_reply_array_count(capabilities->tools_response, "tools"), 3u);
}

runtime_records::McpServerRecord shell_server(const std::string& script) {
  runtime_records::McpServerRecord record;
  record.id = "sh";
  record.name = "sh";
  record.enabled = true;
  record.transport = "stdio";
  record.command = "sh";
  record.args = std::vector<std::string>{"-c", script};
  return record;
}

TEST(McpStdioTransport, FailuresAreReportedPlainly) {
  auto no_command = shell_server("");
  no_command.command = "   ";
  EXPECT_EQ(ManagedMcpTransport::connect(no_command).error().message(), "缺少 stdio command");
  auto upper = shell_server("");
  upper.transport = "SSE";
  EXPECT_EQ(ManagedMcpTransport::connect(upper).error().message(), "不支持的 transport: SSE");
  auto missing = shell_server("");
  missing.command = "no-such-mcp-program-here";
  auto missing_error = ManagedMcpTransport::connect(missing);
  ASSERT_FALSE(missing_error);
  EXPECT_NE(missing_error.error().message().find("; effectiveEnvironment={"), std::string::npos) << missing_error.error();

  auto closes = ManagedMcpTransport::connect(shell_server("read line; exit 0"));
  ASSERT_TRUE(closes) << closes.error();
  EXPECT_EQ(closes->load_capabilities().error().message(), "MCP stdio server returned no framed response");

  // A declared length above the limit is refused before anything is allocated (here the
  // limit of the discovery's answer, which this one is).
  auto huge = ManagedMcpTransport::connect(
      shell_server(R"(read line; printf 'Content-Length: 999999999999\r\n\r\n'; sleep 5)"));
  ASSERT_TRUE(huge) << huge.error();
  auto refused = huge->load_capabilities();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("exceeds the limit of 1048576 bytes"), std::string::npos) << refused.error();

  // A PATH in the record's env is the one the command is looked up on.
  testing::TempHome home;
  const auto bin = home.root() / "bin";
  std::filesystem::create_directories(bin);
  {
    std::ofstream script(bin / "fake-mcp");
    // A server of an older revision: it refuses the discovery, then answers the handshake.
    script << "#!/bin/sh\nread line\nprintf '%s\\n' '{\"jsonrpc\":\"2.0\",\"id\":2,\"error\":{\"code\":-32601,\"message\":\"no\"}}'\n"
              "read line\nprintf '%s\\n' '{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{\"serverInfo\":{\"name\":\"fake\"}}}'\nread initialized\nexit 0\n";
  }
  std::filesystem::permissions(bin / "fake-mcp", std::filesystem::perms::owner_all);
  auto on_path = shell_server("");
  on_path.command = "fake-mcp";
  on_path.args.reset();
  on_path.env = std::map<std::string, std::string>{{"PATH", bin.string() + ":/usr/bin:/bin"}};
  auto fake = ManagedMcpTransport::connect(on_path);
  ASSERT_TRUE(fake) << fake.error();
  auto initialized = fake->load_capabilities();
  ASSERT_TRUE(initialized) << initialized.error();
  EXPECT_EQ((*initialized->initialize_response)["result"]["serverInfo"]["name"], "fake");
  EXPECT_FALSE(initialized->tools_response.has_value());
}

TEST(McpStreamableHttpTransport, KeepsTheSessionIdAndReadsEventStreams) {
  testing::StubServer stub;
  std::mutex seen_mutex;
  std::vector<std::string> accepts, sessions, tokens;
  stub.server().Post("/mcp", [&](const httplib::Request& request, httplib::Response& response) {
    const Json message = Json::parse(request.body);
    {
      std::lock_guard lock(seen_mutex);
      accepts.push_back(request.get_header_value("Accept"));
      sessions.push_back(request.get_header_value("Mcp-Session-Id"));
      tokens.push_back(request.get_header_value("Authorization"));
    }
    const std::string method = message["method"];
    if (method == "initialize") {
      response.set_header("Mcp-Session-Id", "session-42");
      response.set_content(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05"}})", "application/json");
    } else if (request.get_header_value("Mcp-Session-Id") != "session-42") {
      response.status = 400;
      response.set_content(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"no session"}})",
                           "application/json");
    } else if (method == "tools/list") {
      // A reply under another id, and under the request's id as text, answer another
      // request: only the reply carrying the id itself is taken.
      const std::string id = dump_compact(message["id"]);
      response.set_content(
          "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":{}}\n\n"
          "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":\"" + id + "\",\"result\":{\"tools\":[]}}\n\n"
          "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":" + id + ",\n"
          "data: \"result\":{\"tools\":[{\"name\":\"a\"}]}}\n\n",
          "text/event-stream");
    } else {
      response.status = 202;
      response.set_content("", "application/json");
    }
  });
  // One request per connection: a pooled idle connection would hold the stub's stop up.
  stub.server().set_keep_alive_max_count(1);
  stub.start();
  ::setenv("MCP_TEST_BEARER", "  secret-token ", 1);

  runtime_records::McpServerRecord record;
  record.id = "h";
  record.name = "http";
  record.enabled = true;
  record.transport = "streamable-http";
  record.url = stub.base_url() + "/mcp";
  record.oauth = Json{{"vantor", {{"bearerTokenEnvVar", " MCP_TEST_BEARER "}}}};
  auto transport = ManagedMcpTransport::connect(record);
  ASSERT_TRUE(transport) << transport.error();
  auto capabilities = transport->load_capabilities();
  ASSERT_TRUE(capabilities) << capabilities.error();
  EXPECT_EQ(capabilities->connection_strategy, "stateless");
  EXPECT_EQ(mcp_reply_array_count(capabilities->tools_response, "tools"), 1u);
  auto accepted = transport->call("notifications/whatever", Json::object());
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(*accepted, Json::object());
  ::unsetenv("MCP_TEST_BEARER");

  std::lock_guard lock(seen_mutex);
  // The discovery the server refuses, then the handshake, then the session's requests.
  ASSERT_GE(sessions.size(), 3u);
  EXPECT_EQ(sessions[0], "");
  EXPECT_EQ(sessions[1], "");
  EXPECT_EQ(sessions[2], "session-42");  // "notifications/initialized"
  for (const auto& accept : accepts) EXPECT_EQ(accept, "application/json, text/event-stream");
  for (const auto& token : tokens) EXPECT_EQ(token, "Bearer secret-token");

  record.url = "  ";
  auto no_url = ManagedMcpTransport::connect(record);
  ASSERT_TRUE(no_url);
  EXPECT_EQ(no_url->call("initialize", Json::object()).error().message(), "缺少 MCP URL");
}

TEST(McpSseMessages, EventsAreJoinedAndNonJsonSkipped) {
  const auto messages =
      parse_mcp_sse_messages(": comment\r\ndata: {\"a\":\r\ndata: 1}\r\n\r\ndata: not json\n\ndata:{\"b\":2}\n\n");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], Json({{"a", 1}}));
  EXPECT_EQ(messages[1], Json({{"b", 2}}));
  // A lone CR ends a line as CR LF and LF do.
  EXPECT_EQ(parse_mcp_sse_messages("data: {\"a\":\rdata: 1}\r\rdata: {\"b\":2}\r\r"),
            (std::vector<Json>{Json({{"a", 1}}), Json({{"b", 2}})}));
}

// Where a closed stream stood: the last id named (an event with no data still moves it)
// and the last well-formed reconnection delay.
TEST(McpSseMessages, TheLastEventIdAndRetryAreKeptForResuming) {
  const McpSseStream primed = parse_mcp_sse_stream("id: event-1\nretry: 500\ndata: \n\n");
  EXPECT_TRUE(primed.messages.empty());
  EXPECT_EQ(primed.last_event_id, "event-1");
  EXPECT_EQ(primed.retry_ms, 500);
  const McpSseStream later =
      parse_mcp_sse_stream("id: a\nretry: 200\ndata: {\"x\":1}\n\nid: b\nretry: soon\nretry: -5\n\n");
  EXPECT_EQ(later.messages, std::vector<Json>{Json({{"x", 1}})});
  EXPECT_EQ(later.last_event_id, "b");
  EXPECT_EQ(later.retry_ms, 200);
  EXPECT_FALSE(parse_mcp_sse_stream("data: {}\n\n").last_event_id);
}

// A stream cut inside an event (its blank line never came) is resumed from the last
// complete event: the cut one's id does not count and its part is dropped, even where
// that part happens to be whole JSON.
TEST(McpSseMessages, AnEventTheStreamNeverFinishedIsDroppedWithItsId) {
  struct Case {
    std::string_view text;
    std::optional<std::string> last_event_id;
    std::size_t messages;
  };
  for (const auto& [text, last_event_id, messages] : {
           Case{"id: 1\ndata: {\"a\":1}\n\nid: 2\ndata: {\"jsonrpc\":\"2.0\",\"id\":", "1", 1},
           Case{"id: 1\ndata: {\"a\":1}\n\nid: 2\ndata: {\"b\":2}\n", "1", 1},
           Case{"id: 1\ndata: {\"a\":1}\n\nid: 2", "1", 1},
           Case{"id: 1\ndata: {\"a\":1}\r\n\r\nid: 2\r\ndata: {\"b\":2}\r\n\r\n", "2", 2},
           Case{"id: 7\ndata: {\"b\"", std::nullopt, 0},
       }) {
    const McpSseStream stream = parse_mcp_sse_stream(text);
    EXPECT_EQ(stream.last_event_id, last_event_id) << text;
    EXPECT_EQ(stream.messages.size(), messages) << text;
  }
}

}  // namespace
}  // namespace vantor::mcp

namespace vantor::mcp {
namespace {

// Messages carry the server's bearer token, so they are posted only to the origin the
// event stream came from.
TEST(McpSseEndpoint, ResolvedAgainstTheStreamAndKeptOnItsOrigin) {
  struct Case {
    const char* named;
    std::optional<std::string> expected;
  };
  const std::string stream = "http://127.0.0.1:3001/mcp/sse";
  for (const auto& [named, expected] : {
           Case{"/message?sessionId=abc", "http://127.0.0.1:3001/message?sessionId=abc"},
           Case{"messages?s=1", "http://127.0.0.1:3001/mcp/messages?s=1"},
           Case{"http://127.0.0.1:3001/rpc", "http://127.0.0.1:3001/rpc"},
           Case{"http://127.0.0.1:3002/rpc", std::nullopt},
           Case{"https://127.0.0.1:3001/rpc", std::nullopt},
           Case{"//evil.example/steal", std::nullopt},
           Case{"http://evil.example:3001/rpc", std::nullopt},
           Case{"  ", std::nullopt},
       }) {
    EXPECT_EQ(SseMcpTransport::resolve_endpoint(stream, named), expected) << named;
  }
  EXPECT_EQ(SseMcpTransport::resolve_endpoint("https://mcp.example/sse", "https://mcp.example:443/m"),
            "https://mcp.example:443/m");
}

}  // namespace
}  // namespace vantor::mcp

namespace vantor::mcp {
namespace {

TEST(McpStatelessRevision, WhatADiscoverySettles) {
  const struct {
    const char* answer;
    std::optional<std::string> settled;  // nullopt: the handshake follows
    const char* error;                   // when set, the answer is refused with this in it
  } cases[] = {
      {R"({"result":{"supportedVersions":["2025-11-25","2026-07-28"]}})", "2026-07-28", nullptr},
      {R"({"result":{"supportedVersions":["2025-06-18"]}})", std::nullopt, nullptr},
      {R"({"result":{}})", std::nullopt, nullptr},
      {R"({"error":{"code":-32601,"message":"Method not found"}})", std::nullopt, nullptr},
      {R"({"error":{"code":-32022,"data":{"supported":["2026-07-28"]}}})", "2026-07-28", nullptr},
      {R"({"error":{"code":-32022,"data":{"supported":["2024-11-05"]}}})", std::nullopt, nullptr},
      {R"({"result":{"supportedVersions":["2099-01-01","2100-02-02"]}})", std::nullopt, "2099-01-01, 2100-02-02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto settled = mcp_discovered_revision(Json::parse(c.answer));
    if (c.error) {
      ASSERT_FALSE(settled);
      EXPECT_NE(settled.error().message().find(c.error), std::string::npos) << settled.error();
      EXPECT_NE(settled.error().message().find("does not speak"), std::string::npos) << settled.error();
    } else {
      ASSERT_TRUE(settled) << settled.error();
      EXPECT_EQ(*settled, c.settled);
    }
  }
  // The request's own `_meta` keys stay beside the revision's.
  const Json sent = with_request_meta(Json{{"_meta", {{"progressToken", 7}}}, {"name", "echo"}});
  EXPECT_EQ(sent["_meta"]["progressToken"], 7);
  EXPECT_EQ(sent["_meta"]["io.modelcontextprotocol/protocolVersion"], "2026-07-28");
  EXPECT_EQ(sent["name"], "echo");
}

TEST(McpStatelessRevision, HeaderValuesAndTheToolAnnotationsThatAskForThem) {
  EXPECT_EQ(mcp_header_value("us-west1"), "us-west1");
  EXPECT_EQ(mcp_header_value("us west 1"), "us west 1");
  EXPECT_EQ(mcp_header_value(""), "");
  // Anything a header cannot carry as it is goes in base64: blanks at an end, control
  // characters (which could end the header), text beyond ASCII.
  EXPECT_EQ(mcp_header_value(" padded "), "=?base64?IHBhZGRlZCA=?=");
  EXPECT_EQ(mcp_header_value("line1\r\nX-Injected: 1"), "=?base64?bGluZTENClgtSW5qZWN0ZWQ6IDE=?=");
  EXPECT_EQ(mcp_header_value("Hello, \u4e16\u754c"), "=?base64?SGVsbG8sIOS4lueVjA==?=");

  const auto tool = [](Json properties) { return Json{{"inputSchema", {{"properties", std::move(properties)}}}}; };
  auto fine = mcp_tool_param_headers(tool({{"region", {{"type", "string"}, {"x-mcp-header", "Region"}}},
                                           {"count", {{"type", "integer"}, {"x-mcp-header", "Count"}}},
                                           {"query", {{"type", "string"}}}}));
  ASSERT_TRUE(fine) << fine.error();
  EXPECT_EQ(*fine, (std::vector<std::pair<std::string, std::string>>{{"count", "Count"}, {"region", "Region"}}));
  const struct {
    Json properties;
    const char* why;
  } refused[] = {
      {{{"a", {{"type", "string"}, {"x-mcp-header", ""}}}}, "invalid header"},
      {{{"a", {{"type", "string"}, {"x-mcp-header", "My Region"}}}}, "invalid header"},
      {{{"a", {{"type", "string"}, {"x-mcp-header", "Region:1"}}}}, "invalid header"},
      {{{"a", {{"type", "string"}, {"x-mcp-header", "R\u00e9gion"}}}}, "invalid header"},
      {{{"a", {{"type", "number"}, {"x-mcp-header", "Score"}}}}, "not a string, integer or boolean"},
      {{{"a", {{"type", "object"}, {"x-mcp-header", "Data"}}}}, "not a string, integer or boolean"},
      {{{"a", {{"type", "string"}, {"x-mcp-header", "MyField"}}}, {"b", {{"type", "string"}, {"x-mcp-header", "myfield"}}}},
       "name the same header"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.properties.dump());
    auto headers = mcp_tool_param_headers(tool(c.properties));
    ASSERT_FALSE(headers);
    EXPECT_NE(headers.error().message().find(c.why), std::string::npos) << headers.error();
  }
}

}  // namespace
}  // namespace vantor::mcp
