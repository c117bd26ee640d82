// src/tools/web_access/web_fetch.h
//
// The agent's web page reader: one GET of a public http or https address, answered with
// the page's readable text, its title and, on request, its links. Addresses on the local
// machine or in private, link-local or documentation networks are refused before the
// request, on every redirect and again when a connection is opened; the addresses a name
// was checked at are the only ones connected to.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "http_utils/address_policy.h"
#include "http_utils/web_url.h"

namespace vantor::tools::web_access {

inline constexpr std::string_view kWebUserAgent = "Vantor-Agent/1.0";
inline constexpr long kWebTimeoutSecs = 20;
inline constexpr std::size_t kWebMaxBodyBytes = 2 * 1024 * 1024;
// The requested address and up to four redirect targets.
inline constexpr std::size_t kWebMaxAddressesVisited = 5;
inline constexpr std::size_t kWebDefaultMaxChars = 12000;
inline constexpr std::size_t kWebMinMaxChars = 1000;
inline constexpr std::size_t kWebMaxMaxChars = 40000;

inline constexpr std::string_view kLocalNetworkRefused = "local network urls are not available to agents";
inline constexpr std::string_view kPrivateNetworkRefused = "private or local network urls are not available to agents";

// The resolver every address check shares (and its test stand-in).
using http_utils::HostResolver;
using http_utils::resolve_host;
using http_utils::set_host_resolver_for_tests;

// One fetch: the address, the most text characters the answer holds and whether the
// page's links are listed.
struct WebFetchRequest {
  std::string url;
  std::size_t max_chars = kWebDefaultMaxChars;
  bool include_links = false;
};

// The request from the model's payload: "url" (else "path"; trimmed, a blank one counts
// as none), "maxChars" (else "max_chars"; an integer clamped into 1000..40000, a negative
// one gives the default) and "includeLinks" (else "include_links"). A key it does not
// know, or a value of the wrong kind, is refused naming it.
Result<WebFetchRequest> read_web_fetch_request(const Json& payload);

// Runs `fetch_blocking` on a worker thread of its own and waits for it. A worker that
// ends by an exception gives "web.fetch worker panicked".
Result<Json> fetch(const WebFetchRequest& request);

// The whole fetch. The answer holds contentType, finalUrl, links, maxChars, status,
// text, title, truncated and url; any HTTP status is an answer.
Result<Json> fetch_blocking(const WebFetchRequest& request);

// Nothing when the address is http or https, has a host, names no local host and is not
// a blocked address literal; otherwise the refusal text. Names are not resolved here.
std::optional<std::string> validate_public_http_url(const http_utils::WebUrl& url);

// The text parsed as an absolute address (the base links are resolved against).
std::optional<http_utils::WebUrl> response_url_base(std::string_view text);

}  // namespace vantor::tools::web_access
