// src/http_utils/address_policy.h
//
// Which hosts and addresses the agent's web fetch may reach: public addresses only,
// never the local machine, private, shared, link-local, documentation, benchmarking,
// multicast or reserved networks, whether the address is written as IPv4 or carried
// inside an IPv6 address.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

struct sockaddr;

namespace vantor::http_utils {

// An IPv4 or IPv6 address in network byte order (an IPv4 address fills the first four
// bytes).
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};

  static IpAddress ipv4(std::uint32_t value);
  std::uint32_t ipv4_value() const;  // the IPv4 address as a number; 0 for IPv6
  // Dotted decimal, or the compressed lower-case IPv6 form without brackets.
  std::string text() const;
  bool operator==(const IpAddress&) const = default;
};

// A bare IPv4 (dotted decimal) or IPv6 address text (no brackets); none for anything else.
std::optional<IpAddress> parse_ip_address(std::string_view text);

// The address of a socket address of the IPv4 or IPv6 family, with its port.
std::optional<std::pair<IpAddress, std::uint16_t>> socket_address(const sockaddr* address);

// True for addresses the agent must not reach: for IPv4 0.0.0.0/8, 10.0.0.0/8,
// 100.64.0.0/10, 127.0.0.0/8, 169.254.0.0/16, 172.16.0.0/12, 192.0.0.0/24, 192.0.2.0/24,
// 192.168.0.0/16, 198.18.0.0/15, 198.51.100.0/24, 203.0.113.0/24, multicast 224.0.0.0/4
// and 240.0.0.0/4 (broadcast included); for IPv6 ::, ::1, fc00::/7, fe80::/10, fec0::/10,
// ff00::/8 and 2001:db8::/32, and every IPv6 address that carries an IPv4 address
// (mapped ::ffff:0:0/96, compatible ::/96, NAT64 64:ff9b::/96, 6to4 2002::/16) whose
// IPv4 address is blocked.
bool is_blocked_ip(const IpAddress& address);

// Which of those networks the address lies in, worded for the user ("loopback, this
// machine", "a private network", "link-local, where cloud metadata services answer",
// ...); nothing for an address that is not blocked.
std::optional<std::string_view> blocked_network(const IpAddress& address);

// True for "localhost", "localhost.localdomain" and names ending in ".localhost" or
// ".local", after leading and trailing dots are stripped and ASCII letters lower-cased.
bool is_local_host_name(std::string_view host);

// Whether the fetch may connect to the address on the port: a public address, or the
// one loopback port that a test has allowed.
bool connection_allowed(const IpAddress& address, std::uint16_t port);

// Every address a host name resolves to for a port, or the resolver's error text.
using HostResolver = std::function<Result<std::vector<IpAddress>>(const std::string& host, std::uint16_t port)>;

// Replaces the system resolver (getaddrinfo) for tests; an empty function restores it.
void set_host_resolver_for_tests(HostResolver resolver);

// Every address the host name resolves to for the port (through the test resolver when
// one is set), or the resolver's error text. Callers that check the addresses connect
// to these and resolve nothing again.
Result<std::vector<IpAddress>> resolve_host(const std::string& host, std::uint16_t port);

// Lets a test's loopback server on 127.0.0.1:<port> play a public host that a name
// resolves to (address literals stay refused); none withdraws the allowance.
void allow_loopback_port_for_tests(std::optional<std::uint16_t> port);

}  // namespace vantor::http_utils
