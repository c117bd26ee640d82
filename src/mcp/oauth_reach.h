// src/mcp/oauth_reach.h
//
// Where a sign-in may send its requests. The addresses a sign-in fetches and posts to
// (the server's and its services' descriptions, issuers, endpoints, registration) are
// named by the MCP server and by the services it names, so each is checked before any
// connection is made: https only, except plain http to this machine for a server that is
// itself on this machine; and a server that is not on this machine or the user's own
// network may name no host that leads there (loopback, private or link-local networks,
// where cloud metadata answers, and the other special ranges of address_policy.h),
// whether it writes an address or a name: every address a name resolves to counts. The
// connection goes to an address that was checked (no second lookup, no proxy), and every
// redirect is checked the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vantor::mcp::oauth {

// What the configured server's own address allows its sign-in to reach.
struct SignInReach {
  // The server's host leads only to this machine or the user's own network: what it
  // names there is the user's own set-up.
  bool server_local = false;
  // The server's host leads only to this machine: plain http to this machine is fine.
  bool server_on_loopback = false;
};

// The reach of the server at `server_url`, from every address its host resolves to; a
// host that does not resolve reaches only public addresses.
SignInReach sign_in_reach(std::string_view server_url);

// Why `url` may not carry a sign-in's requests by its form alone ("{url} is not https;
// sign-in stopped"); nothing when it may. Names are not resolved here.
std::optional<std::string> sign_in_url_refusal(const SignInReach& reach, std::string_view url);

// The same, and every address the host of `url` resolves to checked as a request to it
// would be; for an address the sign-in hands on without fetching it (the sign-in page
// the browser opens) and for one it fetches later.
Result<void> check_sign_in_address(const SignInReach& reach, std::string_view url);

struct SignInReply {
  long status = 0;
  std::string headers;
  std::string body;
  std::string error;     // the request was refused or its transfer failed
  bool refused = false;  // refused before any connection: `error` says why
};

// One request of a sign-in, checked as above; a GET follows up to five redirects, each
// target checked before it is fetched.
SignInReply sign_in_exchange(const SignInReach& reach, std::string_view method, const std::string& url,
                             std::vector<std::string> headers, const std::string* body);

}  // namespace vantor::mcp::oauth
