#include <gtest/gtest.h>

#include "http_utils/address_policy.h"

namespace vantor::http_utils {
namespace {

TEST(WebAddressPolicy, BlocksNonPublicNetworksInEveryWriting) {
  struct Case {
    std::string_view address;
    bool blocked;
  };
  for (const Case& c : {
           Case{"0.0.0.0", true}, Case{"10.1.2.3", true}, Case{"100.64.0.1", true}, Case{"100.127.255.255", true},
           Case{"127.0.0.1", true}, Case{"169.254.169.254", true}, Case{"172.16.0.1", true},
           Case{"172.31.255.255", true}, Case{"192.0.2.1", true}, Case{"192.168.0.10", true},
           Case{"198.18.0.1", true}, Case{"198.19.255.255", true}, Case{"198.51.100.7", true},
           Case{"203.0.113.9", true}, Case{"224.0.0.1", true}, Case{"240.0.0.1", true},
           Case{"255.255.255.255", true}, Case{"::", true}, Case{"::1", true}, Case{"fc00::1", true},
           Case{"fdff::1", true}, Case{"fe80::1", true}, Case{"fec0::1", true}, Case{"ff02::1", true},
           Case{"2001:db8::1", true}, Case{"::ffff:127.0.0.1", true}, Case{"::ffff:10.0.0.1", true},
           Case{"::127.0.0.1", true}, Case{"64:ff9b::169.254.169.254", true}, Case{"2002:c0a8:0001::1", true},
           // Public ones, next to the blocked ranges.
           Case{"172.32.0.1", false}, Case{"100.128.0.1", false}, Case{"198.20.0.1", false}, Case{"8.8.8.8", false},
           Case{"223.255.255.255", false}, Case{"2606:4700::1111", false}, Case{"::ffff:8.8.8.8", false},
           Case{"64:ff9b::808:808", false}, Case{"2002:0808:0808::1", false}, Case{"2001:db9::1", false},
       }) {
    auto address = parse_ip_address(c.address);
    ASSERT_TRUE(address) << c.address;
    EXPECT_EQ(is_blocked_ip(*address), c.blocked) << c.address;
  }
}

TEST(WebAddressPolicy, LocalNamesAndTheTestAllowance) {
  for (std::string_view name : {"localhost", "LOCALHOST.", ".localhost.localdomain", "a.b.localhost", "printer.local"}) {
    EXPECT_TRUE(is_local_host_name(name)) << name;
  }
  for (std::string_view name : {"localhost.example", "local", "mylocal"}) EXPECT_FALSE(is_local_host_name(name)) << name;

  const IpAddress loopback = IpAddress::ipv4(0x7F000001);
  EXPECT_FALSE(connection_allowed(loopback, 8080));
  allow_loopback_port_for_tests(8080);
  EXPECT_TRUE(connection_allowed(loopback, 8080));
  EXPECT_FALSE(connection_allowed(loopback, 8081));
  EXPECT_FALSE(connection_allowed(*parse_ip_address("::ffff:127.0.0.1"), 8080));
  allow_loopback_port_for_tests(std::nullopt);
  EXPECT_FALSE(connection_allowed(loopback, 8080));
}

}  // namespace
}  // namespace vantor::http_utils
