// A sign-in to an MCP server elsewhere on the network that names, for its sign-in,
// addresses on the user's own machine and network (link-local cloud metadata, a private
// network, this machine), directly, through names and through a redirect: each sign-in
// stops before any connection to them, saying which address it refused and why. The
// program runs inside a network namespace of its own with only loopback up (see
// fixtures/sign_in_netns.sh), so a failure of the check cannot send a packet off the
// machine; there the "private" addresses are on loopback too, and the server notes every
// connection made to any of them.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/mcp_test_support.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::mcp::sign_in_reach {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool runs(const std::vector<std::string>& argv) {
  platform::process::ProcessOptions options;
  options.argv = argv;
  auto outcome = platform::process::run_process(options);
  return outcome && outcome->status.success();
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(McpSignInReachHeadless, AServerElsewhereCannotSendTheSignInToThisMachineOrTheLocalNetwork) {
  if (!runs({"unshare", "--user", "--map-root-user", "--net", "--mount", "ip", "link", "set", "lo", "up"})) {
    GTEST_SKIP() << "this machine does not let a test make a network namespace of its own (unshare -rnm), "
                    "so the sign-in's address checks are not tried against real connections here";
  }
  testing::TempHome home;
  const fs::path state = home.tmp() / "netns";
  fs::create_directories(state);
  std::ofstream(state / "hosts") << "127.0.0.1 localhost loop.example\n::1 localhost\n"
                                    "11.22.33.44 mcp.example auth.example\n"
                                    "169.254.169.254 metadata.example\n10.0.0.5 intranet.example\n";
  ASSERT_TRUE(runs({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-days", "2", "-subj", "/CN=mcp.example", "-keyout", (state / "key.pem").string(), "-out",
                    (state / "cert.pem").string(), "-addext",
                    "subjectAltName=DNS:mcp.example,DNS:auth.example,DNS:metadata.example,DNS:intranet.example,"
                    "DNS:loop.example,IP:169.254.169.254,IP:10.0.0.5,IP:127.0.0.1"}))
      << "openssl could not make the test's certificate";
  ::setenv("VANTOR_NETNS_STATE", state.c_str(), 1);
  ::setenv("VANTOR_NETNS_PROGRAM", testing::vantor_binary_path(), 1);
  ::setenv("VANTOR_BROWSER", "false", 1);  // no page may open: every sign-in stops before

  {
    testing::HeadlessChild program(home, {}, (test_support::mcp_fixtures_dir() / "sign_in_netns.sh").string());
    int next_id = 0;
    auto user = [&](const std::string& channel, const Json& payload) {
      const Json answer = program.request(++next_id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 90s);
      EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer << program.stderr_tail();
      return answer.value("ok", Json());
    };
    struct Case {
      std::string scenario;
      std::string refusal;  // what the sign-in's error says
    };
    for (const auto& [scenario, refusal] : {
             Case{"link", "leads to 169.254.169.254 (link-local, where cloud metadata services answer)"},
             Case{"literal", "https://10.0.0.5:8443/prm leads to 10.0.0.5 (a private network)"},
             Case{"issuer", "https://intranet.example:8443 leads to 10.0.0.5 (a private network)"},
             Case{"redirect", "was redirected: https://loop.example:8443/prm leads to 127.0.0.1 (loopback, this machine)"},
             Case{"endpoint", "https://loop.example:8443/token leads to 127.0.0.1 (loopback, this machine)"},
         }) {
      SCOPED_TRACE(scenario);
      const Json added = user("mcp:add", Json{{"name", scenario},
                                              {"transport", "streamable-http"},
                                              {"url", "https://mcp.example:8443/" + scenario + "/mcp"}});
      const Json signed_in = user("mcp:sign-in", Json{{"serverId", added["server"].value("id", "")}});
      EXPECT_EQ(signed_in.value("success", true), false) << signed_in;
      EXPECT_NE(signed_in.value("error", "").find(refusal), std::string::npos) << signed_in;
    }

    // What a call's refusal asked for serves the next sign-in only: once that sign-in
    // stopped, the one after asks the server afresh instead of following it again.
    const Json stale = user("mcp:add", Json{{"name", "stale"},
                                            {"transport", "streamable-http"},
                                            {"url", "https://mcp.example:8443/stale/mcp"}});
    const std::string stale_id = stale["server"].value("id", "");
    std::ofstream(state / "stale") << "link";
    const Json refused_call = user("mcp:call", Json{{"serverId", stale_id},
                                                    {"method", "tools/call"},
                                                    {"params", {{"name", "notes"}, {"arguments", Json::object()}}}});
    EXPECT_EQ(refused_call.value("success", true), false) << refused_call;
    std::ofstream(state / "stale") << "own";
    for (const char* refusal : {"leads to 169.254.169.254", "https://loop.example:8443/token leads to 127.0.0.1"}) {
      const Json signed_in = user("mcp:sign-in", Json{{"serverId", stale_id}});
      EXPECT_NE(signed_in.value("error", "").find(refusal), std::string::npos) << signed_in;
    }
    EXPECT_EQ(program.finish(30s), 0);
  }
  ::unsetenv("VANTOR_NETNS_STATE");
  ::unsetenv("VANTOR_NETNS_PROGRAM");
  ::unsetenv("VANTOR_BROWSER");

  // The server elsewhere was reached; nothing on this machine or the private network was.
  std::istringstream connections(read_text(state / "connections.log"));
  int to_the_server = 0;
  for (std::string address; std::getline(connections, address);) {
    EXPECT_EQ(address, "11.22.33.44") << "a connection reached " << address;
    to_the_server += address == "11.22.33.44";
  }
  EXPECT_GT(to_the_server, 0) << read_text(state / "server.log");
}

}  // namespace
}  // namespace vantor::mcp::sign_in_reach
