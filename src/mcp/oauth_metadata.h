// src/mcp/oauth_metadata.h
//
// The parts of an HTTP MCP server's sign-in that are plain text work: reading a
// "WWW-Authenticate" challenge, the well-known addresses where a server and its
// authorization service describe themselves, which of those descriptions may be
// trusted, and which scopes a sign-in asks for. No network here.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vantor::mcp::oauth {

// What a 401 or 403 answer's Bearer or DPoP challenge said.
struct BearerChallenge {
  std::optional<std::string> resource_metadata;  // where the server describes itself
  std::optional<std::string> scope;              // the scopes it wants, space-separated
  std::optional<std::string> error;              // "invalid_token", "insufficient_scope", ...
  // What its DPoP challenge alone said ("use_dpop_nonce": send the proof again with the
  // nonce the answer carries).
  std::optional<std::string> proof_error;
};

// The Bearer or DPoP challenge among the "WWW-Authenticate" lines of raw response
// headers (their parameters as quoted or plain values); nothing when the answer carries
// neither.
std::optional<BearerChallenge> parse_bearer_challenge(std::string_view response_headers);

// The value of the first header `name` (any case) among raw response headers, trimmed.
std::optional<std::string> header_value(std::string_view response_headers, std::string_view name);

// "scheme://host[:port]" and the path of an http or https address (no query or
// fragment); nothing for anything else.
struct UrlParts {
  std::string origin;
  std::string path;  // "" or starting with "/"; a lone "/" reads as ""
  std::string host;  // lower-case, without brackets
};
std::optional<UrlParts> split_http_url(std::string_view url);

// Where the server's protected-resource description may be, most specific first: the
// address under its own path, then the origin's.
std::vector<std::string> protected_resource_metadata_urls(std::string_view server_url);

// Where an authorization service whose issuer is `issuer` describes itself, in the order
// they are tried: for an issuer with a path, the path-inserted OAuth and OpenID
// addresses and the OpenID address after the path; for one without, the two at the root.
std::vector<std::string> authorization_server_metadata_urls(std::string_view issuer);

// Whether a protected-resource description naming `resource` speaks for the server at
// `server_url`: the same origin, and a path that is the server's or a parent of it.
bool resource_covers_server(std::string_view resource, std::string_view server_url);

std::set<std::string> split_scopes(std::string_view scopes);
std::string join_scopes(const std::set<std::string>& scopes);

// The scopes a sign-in asks for: those the challenge named, else every scope the
// server's description lists, joined with those an earlier sign-in asked for (so a
// second sign-in for more access keeps what the first one granted), plus
// "offline_access" when the authorization service offers it (so a refresh token comes
// back). Empty when nothing names any: the request then carries no scope at all.
std::set<std::string> scopes_to_request(const std::optional<std::string>& challenge_scope,
                                        const Json* resource_scopes_supported, const Json* server_scopes_supported,
                                        const std::set<std::string>& asked_before);

// "application/x-www-form-urlencoded" text of name and value pairs, in order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// One query value of a URL's query text ("a=1&b=2"), decoded; nothing when absent.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

}  // namespace vantor::mcp::oauth
