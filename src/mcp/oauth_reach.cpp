#include "mcp/oauth_reach.h"

#include <sys/socket.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/result.h"
#include "base/text_helpers.h"
#include "http_utils/address_policy.h"
#include "http_utils/curl_exchange.h"
#include "http_utils/web_url.h"
#include "mcp/oauth_metadata.h"

namespace vantor::mcp::oauth {

namespace {

using http_utils::IpAddress;

constexpr int kMaxRedirects = 5;

bool is_loopback(const IpAddress& address) {
  return address.v6 ? address == *http_utils::parse_ip_address("::1") : (address.ipv4_value() >> 24) == 127;
}

// The host as an address literal (brackets taken off), or nothing for a name.
std::optional<IpAddress> literal_host(const http_utils::WebUrl& url) {
  const std::string text = url.host.value_or("");
  std::string_view host(text);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return http_utils::parse_ip_address(host);
}

std::string bare_host(const http_utils::WebUrl& url) {
  std::string host = url.host.value_or("");
  while (host.ends_with('.')) host.pop_back();
  return host;
}

// Every address the host of `url` leads to.
Result<std::vector<IpAddress>> host_addresses(const http_utils::WebUrl& url) {
  if (auto literal = literal_host(url)) return std::vector<IpAddress>{*literal};
  return http_utils::resolve_host(bare_host(url), url.port_or_default());
}

struct Checked {
  http_utils::WebUrl url;
  std::vector<IpAddress> addresses;
};

// The address checks of one hop; the refusal names the address and why.
Result<Checked> checked_hop(const SignInReach& reach, std::string_view url) {
  if (auto refusal = sign_in_url_refusal(reach, url)) return fail(std::move(*refusal));
  auto parsed = http_utils::parse_web_url(trim_text(url));
  if (!parsed || !parsed->host || parsed->host->empty()) {
    return fail(fmt::format("{} is not a web address; sign-in stopped", text_snippet(url, 120)));
  }
  auto addresses = host_addresses(*parsed);
  if (!addresses) {
    return fail(fmt::format("the host of {} cannot be found ({}); sign-in stopped", text_snippet(url, 120),
                            addresses.error()));
  }
  for (const IpAddress& address : *addresses) {
    if (parsed->scheme == "http" && !is_loopback(address)) {
      return fail(fmt::format("{} leads to {}, which is not this machine, without https; sign-in stopped",
                              text_snippet(url, 120), address.text()));
    }
    if (reach.server_local) continue;
    if (auto network = http_utils::blocked_network(address)) {
      return fail(fmt::format(
          "{} leads to {} ({}), where a server that is not on this machine or your network may not send the "
          "sign-in; sign-in stopped before connecting",
          text_snippet(url, 120), address.text(), *network));
    }
  }
  return Checked{std::move(*parsed), std::move(*addresses)};
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Result<void> check_sign_in_address(const SignInReach& reach, std::string_view url) {
  auto checked = checked_hop(reach, url);
  if (!checked) return fail(std::move(checked.error()));
  return {};
}

SignInReach sign_in_reach(std::string_view server_url) {
  SignInReach reach;
  auto parsed = http_utils::parse_web_url(trim_text(server_url));
  if (!parsed || !parsed->host || parsed->host->empty()) return reach;
  auto addresses = host_addresses(*parsed);
  if (!addresses || addresses->empty()) return reach;
  reach.server_on_loopback = std::ranges::all_of(*addresses, is_loopback);
  reach.server_local = std::ranges::all_of(*addresses, http_utils::is_blocked_ip);
  return reach;
}

std::optional<std::string> sign_in_url_refusal(const SignInReach& reach, std::string_view url) {
  auto parsed = http_utils::parse_web_url(trim_text(url));
  const bool https = parsed && parsed->scheme == "https";
  bool loopback_http = false;
  if (parsed && parsed->scheme == "http" && reach.server_on_loopback) {
    const auto literal = literal_host(*parsed);
    loopback_http = literal ? is_loopback(*literal) : ascii_lower(bare_host(*parsed)) == "localhost";
  }
  if (https || loopback_http) return std::nullopt;
  return fmt::format("the sign-in address {} is not https; sign-in stopped", text_snippet(url, 120));
}

SignInReply sign_in_exchange(const SignInReach& reach, std::string_view method, const std::string& url,
                             std::vector<std::string> headers, const std::string* body) {
  SignInReply reply;
  std::string current = url;
  for (int hop = 0;; ++hop) {
    auto checked = checked_hop(reach, current);
    if (!checked) {
      reply = SignInReply{};
      reply.refused = true;
      reply.error = hop == 0 ? checked.error().message()
                             : fmt::format("{} was redirected: {}", text_snippet(url, 120), checked.error());
      return reply;
    }
    http_utils::curl::ExchangeRequest request;
    request.method = method;
    request.url = current;
    request.headers = headers;
    request.body = body;
    request.web_protocols_only = true;
    request.no_proxy = true;
    request.max_time_secs = 30;
    request.connect_timeout_secs = 10;
    // The connection goes to a checked address: the name is not looked up again.
    if (!literal_host(checked->url)) {
      const IpAddress& first = checked->addresses.front();
      const std::string target = first.v6 ? "[" + first.text() + "]" : first.text();
      const std::uint16_t port = checked->url.port_or_default();
      request.connect_to.push_back(fmt::format("{}:{}:{}:{}", bare_host(checked->url), port, target, port));
    }
    const std::vector<IpAddress> allowed = checked->addresses;
    request.allow_connect = [&allowed](const sockaddr* peer) {
      auto address = http_utils::socket_address(peer);
      return address && std::ranges::find(allowed, address->first) != allowed.end();
    };
    http_utils::curl::ExchangeResult result = http_utils::curl::perform_exchange(request);
    reply.status = result.status;
    reply.headers = std::move(result.headers);
    reply.body = std::move(result.body);
    reply.error = result.ok() ? std::string() : result.error;
    if (method != "GET" || !result.ok() || !is_followed_redirect(result.status)) return reply;
    const std::string location = header_value(reply.headers, "Location").value_or("");
    if (location.empty()) return reply;
    if (hop + 1 > kMaxRedirects) {
      reply.error = fmt::format("{} was redirected more than {} times", text_snippet(url, 120), kMaxRedirects);
      return reply;
    }
    auto target = http_utils::parse_web_url(location, &checked->url);
    if (!target) {
      reply.error = fmt::format("{} was redirected to an address that cannot be read", text_snippet(url, 120));
      return reply;
    }
    current = target->href();
  }
}

}  // namespace vantor::mcp::oauth
