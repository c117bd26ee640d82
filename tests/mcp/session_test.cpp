/*
 * Connects an `McpSession` to an in-process HTTP stub and checks which requests reach the stub and
 * which the session answers itself. The stub's counters, compared with the session's snapshots,
 * tell a stored list from a fresh one. A second test pins the exact text written for a resource
 * with missing fields and for an empty capability snapshot.
 */
#include "mcp/session.h"

#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "support/stub_server.h"

namespace vantor::mcp {
namespace {

// An HTTP session answers the four cached lists from what it stored; a list that failed
// at connection time is asked for until it succeeds once.
TEST(McpSessionCache, HttpSessionsAnswerListsFromTheCache) {
  testing::StubServer stub;
  std::atomic<int> tool_lists{0}, resource_lists{0};
  stub.server().Post("/mcp", [&](const httplib::Request& request, httplib::Response& response) {
    const Json message = Json::parse(request.body);
    const std::string method = message["method"];
    Json result = Json::object();
    if (method == "tools/list") {
      // The name carries the request count: connecting yields "t1", so a second request reaching
      // the stub would show up as "t2".
      result = {{"tools", Json::array({{{"name", "t" + std::to_string(++tool_lists)}}})}};
    } else if (method == "resources/list") {
      // Only the first request fails, which is the one made while connecting; it leaves the count
      // at 0 without failing `connect`.
      if (++resource_lists == 1) {
        response.status = 500;
        response.set_content("internal failure", "text/plain");
        return;
      }
      result = {{"resources", Json::array({{{"uri", "a"}}, {{"uri", "b"}}})}};
    } else if (method == "resources/templates/list") {
      // Here the refusal is a JSON-RPC error inside an HTTP 200, unlike the plain 500 above;
      // connecting survives both.
      response.set_content(R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"none"}})", "application/json");
      return;
    }
    response.set_content(dump_compact(Json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", result}}), "application/json");
  });
  stub.server().set_keep_alive_max_count(1);
  stub.start();

  runtime_records::McpServerRecord record;
  record.id = "web";
  record.name = "Web";
  record.enabled = true;
  record.transport = "streamable-http";
  record.url = stub.base_url() + "/mcp";
  auto session = McpSession::connect("web::k", record);
  ASSERT_TRUE(session) << session.error();
  auto view = session->snapshot();
  EXPECT_EQ(view.resource_count, 0u);
  EXPECT_EQ(view.resource_template_count, 0u);
  EXPECT_EQ(view.tool_count, 1u);

  auto tools = session->invoke("tools/list", Json::object());
  ASSERT_TRUE(tools);
  EXPECT_EQ((*tools)["result"]["tools"][0]["name"], "t1");
  EXPECT_EQ(tool_lists.load(), 1);
  // The first pass reaches the stub and stores two resources, the second is answered from the
  // store, so the stub counts 2 requests in total, not 3.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(session->invoke("resources/list", Json::object()));
  EXPECT_EQ(resource_lists.load(), 2);
  EXPECT_EQ(session->snapshot().resource_count, 2u);

  auto called = session->invoke("tools/call", Json{{"name", "t1"}});
  ASSERT_TRUE(called);
  view = session->snapshot();
  // Cached answers count as calls too: one tools/list, two resources/list and one tools/call make
  // 4, while the lists fetched during connecting are left out.
  EXPECT_EQ(view.call_count, 4u);
  EXPECT_GE(view.last_used_at, view.initialized_at);
  const Json written = to_json(view);
  EXPECT_EQ(written["connectionStrategy"], "stateless");
  EXPECT_EQ(written["key"], "web::k");
}

TEST(McpSessionViews, ResourceRecordsWriteNullsForMissingFields) {
  McpResourceInfo resource{"s", "S", "file:///a", "a", std::nullopt, std::nullopt, "text/plain"};
  EXPECT_EQ(dump_compact(to_json(resource)),
            R"({"description":null,"mimeType":"text/plain","name":"a","serverId":"s","serverName":"S","title":null,"uri":"file:///a"})");
  McpCapabilitySnapshot empty;
  // With nothing filled in, the caller's fallback stands in for the server name and "unknown" for
  // the version.
  EXPECT_EQ(empty.detail_text("Fallback"),
            "initialized Fallback (unknown) \u00b7 tools 0 \u00b7 resources 0 \u00b7 templates 0 \u00b7 ");
}

}  // namespace
}  // namespace vantor::mcp
