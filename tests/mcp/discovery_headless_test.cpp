// How a server's revision is found when it does not simply answer "server/discover": a
// stdio server of an older revision that never answers it meets the handshake within
// about a second; one of the stateless revision that starts slowly is still found by its
// late answer; and an answer far larger than any discovery is not read whole.
#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "mcp/mcp_test_support.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::mcp::discovery {
namespace {

using namespace std::chrono_literals;

class Program {
 public:
  explicit Program(const testing::TempHome& home) : child_(home) {}
  Json ok(const std::string& channel, const Json& payload) {
    Json answer = child_.request(++next_id_, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 90s);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer.value("ok", Json());
  }
  std::string add(const Json& server) { return ok("mcp:add", server)["server"].value("id", ""); }
  testing::HeadlessChild& child() { return child_; }

 private:
  testing::HeadlessChild child_;
  int next_id_ = 0;
};

// The highest resident memory the program has used so far, in kB.
long peak_resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(McpDiscoveryHeadless, AQuietOlderStdioServerMeetsTheHandshakeWithinASecondAndALateStatelessOneIsFound) {
  testing::TempHome home;
  Program program(home);
  // A long start-up limit: the discovery's wait no longer follows it (it took a third of
  // it, up to 10 s, before the handshake).
  const std::string quiet = program.add(
      Json{{"name", "quiet"},
           {"command", "node"},
           {"args", {(test_support::mcp_fixtures_dir() / "stub_mcp_server.js").string(), "handshake-first"}},
           {"startupTimeoutMs", 30000}});
  const std::int64_t started = monotonic_ms();
  const Json tested = program.ok("mcp:test", Json{{"serverId", quiet}});
  const std::int64_t took = monotonic_ms() - started;
  EXPECT_NE(tested.value("detail", "").find("(2024-11-05)"), std::string::npos) << tested;
  EXPECT_LT(took, 6000) << "connecting waited out the discovery for " << took << " ms";

  // A stateless server that reads its input only after a slow start answers the
  // discovery after the handshake was sent beside it: the discovery still settles it.
  const std::string slow = program.add(
      Json{{"name", "slow"},
           {"command", "sh"},
           {"args", {"-c", "sleep 2; exec node \"$0\" stdio", (test_support::mcp_fixtures_dir() / "stateless_sdk_server.mjs").string()}},
           {"startupTimeoutMs", 30000}});
  const Json found = program.ok("mcp:test", Json{{"serverId", slow}});
  EXPECT_NE(found.value("detail", "").find("(2026-07-28)"), std::string::npos) << found;
  EXPECT_EQ(program.child().finish(30s), 0);
}

TEST(McpDiscoveryHeadless, AHugeDiscoveryAnswerIsNotReadWhole) {
  // 30 MB of small objects, each of which costs the parsed value far more than its text.
  std::string huge = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"padding\":[";
  while (huge.size() < (30u << 20)) huge += "{\"a\":1},";
  huge += "{}]}}";
  testing::StubServer stub;
  stub.server().Post("/mcp", [&](const httplib::Request& request, httplib::Response& response) {
    const Json message = Json::parse(request.body);
    const std::string method = message.value("method", "");
    if (method == "server/discover") return response.set_content(huge, "application/json");
    if (!message.contains("id")) {
      response.status = 202;
      return;
    }
    Json result = method == "initialize"
                      ? Json{{"protocolVersion", "2025-06-18"}, {"capabilities", {{"tools", Json::object()}}},
                             {"serverInfo", {{"name", "padded"}, {"version", "1"}}}}
                      : Json{{"tools", Json::array()}};
    response.set_content(dump_compact(Json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}}),
                         "application/json");
  });
  stub.start();
  testing::TempHome home;
  Program program(home);
  const std::string id =
      program.add(Json{{"name", "padded"}, {"transport", "streamable-http"}, {"url", stub.base_url() + "/mcp"}});
  const Json tested = program.ok("mcp:test", Json{{"serverId", id}});
  EXPECT_NE(tested.value("detail", "").find("(2025-06-18)"), std::string::npos) << tested;
  // Reading and parsing the whole answer took the program past 600 MB.
  EXPECT_LT(peak_resident_kb(program.child().pid()), 200 * 1024);
  EXPECT_EQ(program.child().finish(30s), 0);
}

}  // namespace
}  // namespace vantor::mcp::discovery
