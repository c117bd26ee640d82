/*
 * Judges addresses by their bytes and looks up the addresses of host names. Text and socket
 * addresses are both turned into IpAddress, which is tested against the IPv4 table or the IPv6
 * prefixes; IPv6 forms that embed an IPv4 address lead back to the same table. connection_allowed
 * puts one loopback exception for tests on top of that verdict. resolve_host returns what it finds
 * without filtering, so its callers have to check each address. The allowed port and the
 * replacement resolver are process-wide state.
 */
#include "http_utils/address_policy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>
#include <fmt/format.h>

#include "base/text_helpers.h"

namespace vantor::http_utils {

namespace {

// 0 when no test allowance is set; otherwise the allowed loopback port.
std::atomic<std::uint32_t> g_allowed_loopback_port{0};

// The base is a number in host byte order, and the prefix is the count of leading bits that must
// match.
struct Ipv4Block {
  std::uint32_t base;
  int prefix;
  std::string_view network;
};

constexpr std::string_view kPrivateNetwork = "a private network";
constexpr std::string_view kDocumentation = "reserved for documentation";

// The blocks do not overlap, so their order has no effect on which wording is returned.
constexpr Ipv4Block kBlockedIpv4[] = {
    {0x00000000, 8, "the unspecified \"this network\" range"},
    {0x0A000000, 8, kPrivateNetwork},
    {0x64400000, 10, "the shared address space of carrier-grade NAT"},
    {0x7F000000, 8, "loopback, this machine"},
    {0xA9FE0000, 16, "link-local, where cloud metadata services answer"},
    {0xAC100000, 12, kPrivateNetwork},
    {0xC0000000, 24, "reserved for protocol assignments"},
    {0xC0000200, 24, kDocumentation},
    {0xC0A80000, 16, kPrivateNetwork},
    {0xC6120000, 15, "reserved for benchmarking"},
    {0xC6336400, 24, kDocumentation},
    {0xCB007100, 24, kDocumentation},
    {0xE0000000, 4, "multicast"},
    {0xF0000000, 4, "reserved (broadcast included)"},
};

bool in_ipv4_block(std::uint32_t address, const Ipv4Block& block) {
  // The prefix must lie between 1 and 32, since a shift by 32 bits is undefined. With prefix 12
  // the mask is 0xFFF00000: 0xAC140101 masks to 0xAC100000 and is inside that block, 0xAC200001
  // masks to 0xAC200000 and is outside.
  const std::uint32_t mask = ~std::uint32_t{0} << (32 - block.prefix);
  return (address & mask) == (block.base & mask);
}

std::optional<std::string_view> blocked_ipv4_network(std::uint32_t address) {
  for (const Ipv4Block& block : kBlockedIpv4) {
    if (in_ipv4_block(address, block)) return block.network;
  }
  return std::nullopt;
}

std::uint32_t ipv4_at(const std::array<std::uint8_t, 16>& bytes, std::size_t at) {
  // The casts come before the shifts because a byte promotes to signed int, where shifting 0x80 or
  // more by 24 would run into the sign bit. The offset may be 12 at most.
  return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

bool starts_with_bytes(const std::array<std::uint8_t, 16>& bytes, std::initializer_list<std::uint8_t> prefix) {
  return std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

std::optional<std::string_view> blocked_ipv6_network(const std::array<std::uint8_t, 16>& bytes) {
  const bool compatible = starts_with_bytes(bytes, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // These two must precede the general case: ::1 also has twelve leading zero bytes and would
  // otherwise be described as part of the "this network" range.
  if (compatible && ipv4_at(bytes, 12) == 1) return "loopback, this machine";  // ::1
  if (compatible && ipv4_at(bytes, 12) == 0) return "the unspecified address";  // ::
  // Addresses that carry an IPv4 address reach that address (through the host's own
  // stack, a NAT64 gateway or a 6to4 relay), so the IPv4 address decides.
  if (compatible || starts_with_bytes(bytes, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}) ||  // mapped
      starts_with_bytes(bytes, {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0})) {            // NAT64
    // The embedded address gives the final answer and the tests below are skipped. A mapped
    // address ending in 0A 00 00 01 is a private network; one with a public IPv4 address is not
    // blocked.
    return blocked_ipv4_network(ipv4_at(bytes, 12));
  }
  // Here the IPv4 address follows the two prefix bytes, so it is read from bytes 2 to 5.
  if (starts_with_bytes(bytes, {0x20, 0x02})) return blocked_ipv4_network(ipv4_at(bytes, 2));  // 6to4
  // Masking off the lowest bit covers both 0xFC and 0xFD, the two first bytes of a /7.
  if ((bytes[0] & 0xFE) == 0xFC) return "a private network (unique local)";
  // A /10 fixes the first byte and two bits of the second: 0x80 to 0xBF is link-local, 0xC0 to
  // 0xFF falls to the next test.
  if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) return "link-local";
  if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0xC0) return "a site-local network";
  if (bytes[0] == 0xFF) return "multicast";
  if (starts_with_bytes(bytes, {0x20, 0x01, 0x0D, 0xB8})) return kDocumentation;
  return std::nullopt;
}

std::mutex g_resolver_mutex;
HostResolver g_test_resolver;

Result<std::vector<IpAddress>> resolve_with_system(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  // For EAI_SYSTEM the cause is in errno, which has to be read before another call changes it. No
  // list needs freeing on this path.
  if (code != 0) return fail(code == EAI_SYSTEM ? std::string(std::strerror(errno)) : ::gai_strerror(code));
  std::vector<IpAddress> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    auto address = socket_address(entry->ai_addr);
    // Entries of other families and repeated addresses are dropped; the resolver's order is kept.
    if (address && std::find(addresses.begin(), addresses.end(), address->first) == addresses.end()) {
      addresses.push_back(address->first);
    }
  }
  ::freeaddrinfo(found);
  if (addresses.empty()) return fail("no address for the host");
  return addresses;
}

std::string ipv6_text(const std::array<std::uint8_t, 16>& bytes) {
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = static_cast<unsigned>(bytes[2 * i]) << 8 | bytes[2 * i + 1];
  // The first longest run of two or more zero groups is written as "::".
  std::size_t best_start = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && groups[end] == 0) ++end;
    // Starting from a length of 1, the strict comparison leaves a single zero group written out
    // and keeps the earlier of two equal runs.
    if (end - i > best_length) {
      best_start = i;
      best_length = end - i;
    }
    i = end;
  }
  std::string text;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // The group before the run has already written one colon, so a second completes the pair:
      // "2001:db8:" plus ":" plus "1". At the very start there is none, so both are written.
      text += i == 0 ? "::" : ":";
      // One less than the run, because the loop's own increment takes the last step.
      i += best_length - 1;
      continue;
    }
    text += fmt::format("{:x}", groups[i]);
    if (i != 7) text += ':';
  }
  return text;
}

}  // namespace

IpAddress IpAddress::ipv4(std::uint32_t value) {
  // The other twelve bytes stay zero, which the defaulted comparison relies on when it compares
  // whole arrays.
  IpAddress address;
  address.bytes[0] = static_cast<std::uint8_t>(value >> 24);
  address.bytes[1] = static_cast<std::uint8_t>(value >> 16);
  address.bytes[2] = static_cast<std::uint8_t>(value >> 8);
  address.bytes[3] = static_cast<std::uint8_t>(value);
  return address;
}

std::uint32_t IpAddress::ipv4_value() const { return v6 ? 0 : ipv4_at(bytes, 0); }

std::string IpAddress::text() const {
  if (v6) return ipv6_text(bytes);
  return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  if (auto v4 = boost::urls::parse_ipv4_address(text)) {
    return IpAddress::ipv4(v4->to_uint());
  }
  if (auto v6 = boost::urls::parse_ipv6_address(text)) {
    IpAddress address;
    address.v6 = true;
    const auto raw = v6->to_bytes();
    std::copy(raw.begin(), raw.end(), address.bytes.begin());
    return address;
  }
  return std::nullopt;
}

std::optional<std::pair<IpAddress, std::uint16_t>> socket_address(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET) {
    sockaddr_in v4{};
    // Copying into a local of the right type avoids alignment and aliasing trouble. The caller's
    // buffer must be at least as long as the structure its family calls for.
    std::memcpy(&v4, address, sizeof v4);
    return std::pair{IpAddress::ipv4(ntohl(v4.sin_addr.s_addr)), ntohs(v4.sin_port)};
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, address, sizeof v6);
    IpAddress result;
    result.v6 = true;
    // The bytes are already in network order, so only the port needs converting.
    std::memcpy(result.bytes.data(), &v6.sin6_addr, 16);
    return std::pair{result, ntohs(v6.sin6_port)};
  }
  return std::nullopt;
}

std::optional<std::string_view> blocked_network(const IpAddress& address) {
  return address.v6 ? blocked_ipv6_network(address.bytes) : blocked_ipv4_network(address.ipv4_value());
}

bool is_blocked_ip(const IpAddress& address) { return blocked_network(address).has_value(); }

void set_host_resolver_for_tests(HostResolver resolver) {
  const std::lock_guard lock(g_resolver_mutex);
  g_test_resolver = std::move(resolver);
}

Result<std::vector<IpAddress>> resolve_host(const std::string& host, std::uint16_t port) {
  HostResolver resolver;
  {
    const std::lock_guard lock(g_resolver_mutex);
    // The resolver is copied under the lock and called after its release, so a slow lookup blocks
    // nobody and a resolver may itself call set_host_resolver_for_tests.
    resolver = g_test_resolver;
  }
  return resolver ? resolver(host, port) : resolve_with_system(host, port);
}

bool is_local_host_name(std::string_view host) {
  while (host.starts_with('.')) host.remove_prefix(1);
  while (host.ends_with('.')) host.remove_suffix(1);
  const std::string lowered = ascii_lower(host);
  // The suffixes include the dot, so "notlocalhost" does not match. Only the name is examined;
  // nothing is resolved.
  return lowered == "localhost" || lowered == "localhost.localdomain" || lowered.ends_with(".localhost") ||
         lowered.ends_with(".local");
}

bool connection_allowed(const IpAddress& address, std::uint16_t port) {
  if (!is_blocked_ip(address)) return true;
  const std::uint32_t allowed = g_allowed_loopback_port.load();
  // The exception is exact: the one port and IPv4 127.0.0.1. ::1 and the mapped form remain
  // refused because the comparison includes v6. The test for 0 keeps port 0 from matching an unset
  // allowance.
  return allowed != 0 && port == allowed && address == IpAddress::ipv4(0x7F000001);
}

void allow_loopback_port_for_tests(std::optional<std::uint16_t> port) {
  g_allowed_loopback_port.store(port ? *port : 0);
}

}  // namespace vantor::http_utils
