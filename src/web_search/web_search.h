#pragma once

// One web search through the provider the user chose in the settings: DuckDuckGo's
// HTML results page (the default, needs no key), the Tavily search API (needs an API
// key) or a SearXNG instance (needs an endpoint). Blocks the calling thread for the
// request; keeps no state and takes no lock.
//
// Settings read (each trimmed, blank as missing): "search_provider" ("duckduckgo",
// "tavily" or "searxng", any case; anything else is DuckDuckGo), "search_endpoint" (the
// Tavily or SearXNG base address), "search_api_key" (the Tavily key or the SearXNG
// bearer token) and "search_duckduckgo_endpoint" (the DuckDuckGo HTML service).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor::web_search {

// Addresses used when the settings name none.
inline constexpr std::string_view kDefaultTavilyEndpoint = "https://api.tavily.com";
inline constexpr std::string_view kDefaultDuckDuckGoEndpoint = "https://html.duckduckgo.com";
// DuckDuckGo's own domain: results that link into it (ads, internal pages) are dropped.
inline constexpr std::string_view kDuckDuckGoDomain = "duckduckgo.com";
// The browser user agent the DuckDuckGo page is asked for with.
inline constexpr std::string_view kDuckDuckGoUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/122.0.0.0 Safari/537.36";
// The most results a search gives (DuckDuckGo) or asks for (Tavily).
inline constexpr std::size_t kMaxWebSearchResults = 6;
// How long one search request may take before it is given up, so a service that
// accepts the connection and never answers cannot hold the caller forever.
inline constexpr std::uint64_t kWebSearchMaxTimeSecs = 20;

inline constexpr std::string_view kTavilyNeedsApiKey = "Tavily 搜索需要先配置 API Key";
inline constexpr std::string_view kSearxngNeedsEndpoint = "SearXNG 搜索需要先配置 endpoint";

// The result items: for DuckDuckGo at most 6 objects {"title", "url", "snippet"}; for
// Tavily and SearXNG the elements of the answer's "results" array as received (none
// when it has no such array). Errors: the two configuration texts above, or the
// transport's error text (also for a Tavily or SearXNG answer that is not JSON).
Result<std::vector<Json>> search_web_with_settings(const Json& settings, std::string_view query,
                                                   std::uint64_t max_time_secs = kWebSearchMaxTimeSecs);

// The result items of a DuckDuckGo HTML results page, at most 6; the items found
// before the page's form broke, or none.
std::vector<Json> parse_duckduckgo_results(std::string_view page);

}  // namespace vantor::web_search
