// Where a sign-in may send its requests, decided from the configured server's own
// address: names resolve through the test resolver, so nothing here leaves the process.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "http_utils/address_policy.h"
#include "mcp/oauth_reach.h"

namespace vantor::mcp::oauth {
namespace {

class McpOAuthReach : public ::testing::Test {
 protected:
  void SetUp() override {
    http_utils::set_host_resolver_for_tests(
        [](const std::string& host, std::uint16_t) -> Result<std::vector<http_utils::IpAddress>> {
          const std::pair<const char*, const char*> names[] = {
              {"mcp.example", "11.22.33.44"},        {"auth.example", "11.22.33.45"},
              {"metadata.example", "169.254.169.254"}, {"intranet.example", "10.0.0.5"},
              {"loop.example", "127.0.0.1"},         {"mixed.example", "11.22.33.46"},
              {"corp.example", "192.168.1.7"},       {"localhost", "127.0.0.1"},
          };
          for (const auto& [name, address] : names) {
            if (host == name) {
              std::vector<http_utils::IpAddress> found{*http_utils::parse_ip_address(address)};
              if (host == "mixed.example") found.push_back(*http_utils::parse_ip_address("10.1.1.1"));
              return found;
            }
          }
          return fail("unknown host");
        });
  }
  void TearDown() override { http_utils::set_host_resolver_for_tests(nullptr); }
};

TEST_F(McpOAuthReach, TheServersOwnAddressDecidesWhatItsSignInMayReach) {
  const SignInReach remote = sign_in_reach("https://mcp.example/mcp");
  EXPECT_FALSE(remote.server_local);
  EXPECT_FALSE(remote.server_on_loopback);
  const SignInReach loopback = sign_in_reach("http://127.0.0.1:4000/mcp");
  EXPECT_TRUE(loopback.server_local);
  EXPECT_TRUE(loopback.server_on_loopback);
  const SignInReach intranet = sign_in_reach("https://corp.example/mcp");
  EXPECT_TRUE(intranet.server_local);
  EXPECT_FALSE(intranet.server_on_loopback);
  EXPECT_FALSE(sign_in_reach("https://nowhere.example/mcp").server_local);

  struct Case {
    const SignInReach* reach;
    const char* url;
    const char* refusal;  // a part of the refusal; empty: allowed
  };
  for (const auto& [reach, url, refusal] : {
           Case{&remote, "https://auth.example/token", ""},
           Case{&remote, "http://auth.example/token", "is not https"},
           Case{&remote, "http://127.0.0.1:9/token", "is not https"},
           Case{&remote, "https://169.254.169.254/latest", "leads to 169.254.169.254 (link-local, where cloud metadata"},
           Case{&remote, "https://metadata.example/x", "leads to 169.254.169.254"},
           Case{&remote, "https://intranet.example/", "leads to 10.0.0.5 (a private network)"},
           Case{&remote, "https://loop.example:8443/token", "leads to 127.0.0.1 (loopback, this machine)"},
           Case{&remote, "https://[::1]/token", "leads to ::1 (loopback"},
           Case{&remote, "https://[::ffff:10.0.0.5]/token", "a private network"},
           Case{&remote, "https://0x7f.1/token", "leads to 127.0.0.1"},
           Case{&remote, "https://mixed.example/", "leads to 10.1.1.1"},
           Case{&remote, "https://nowhere.example/", "cannot be found"},
           Case{&loopback, "http://127.0.0.1:9/token", ""},
           Case{&loopback, "http://localhost:9/token", ""},
           Case{&loopback, "http://auth.example/token", "is not https"},
           Case{&loopback, "http://localhost.evil.example/token", "is not https"},
           Case{&loopback, "https://intranet.example/", ""},
           Case{&intranet, "https://intranet.example/", ""},
           Case{&intranet, "http://127.0.0.1:9/token", "is not https"},
       }) {
    const Result<void> checked = check_sign_in_address(*reach, url);
    if (std::string_view(refusal).empty()) {
      EXPECT_TRUE(checked) << url << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << url;
      EXPECT_NE(checked.error().message().find(refusal), std::string::npos) << url << ": " << checked.error();
    }
  }
}

}  // namespace
}  // namespace vantor::mcp::oauth
