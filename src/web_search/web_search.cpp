#include "web_search/web_search.h"

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "http_utils/curl_exchange.h"
#include "http_utils/curl_json.h"
#include "http_utils/curl_requests.h"
#include "http_utils/text.h"
#include "web_search/url_encode.h"

namespace vantor::web_search {

namespace {

enum class SearchProvider { duckduckgo, tavily, searxng };

SearchProvider provider_from_settings(const Json& settings) {
  std::string name = ascii_lower(payload_string(settings, "search_provider").value_or(""));
  if (name == "tavily") return SearchProvider::tavily;
  if (name == "searxng") return SearchProvider::searxng;
  return SearchProvider::duckduckgo;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Bold marks go and the two entities the page uses in titles are decoded; no others.
std::string clean_result_text(std::string_view raw) {
  std::string text(raw);
  replace_all(text, "<b>", "");
  replace_all(text, "</b>", "");
  replace_all(text, "&amp;", "&");
  replace_all(text, "&#x27;", "'");
  return std::string(trim_text(text));
}

std::vector<Json> results_array(const Json& body) {
  auto found = body.is_object() ? body.find("results") : body.end();
  if (!body.is_object() || found == body.end() || !found->is_array()) return {};
  return std::vector<Json>(found->begin(), found->end());
}

Result<std::vector<Json>> search_tavily(const Json& settings, std::string_view query, std::uint64_t max_time_secs) {
  auto api_key = payload_string(settings, "search_api_key");
  if (!api_key) return fail(std::string(kTavilyNeedsApiKey));
  std::string base = http_utils::normalize_base_url(payload_string(settings, "search_endpoint").value_or(""));
  if (base.empty()) base = kDefaultTavilyEndpoint;
  Json body{{"api_key", *api_key},
            {"query", std::string(query)},
            {"max_results", kMaxWebSearchResults},
            {"search_depth", "basic"},
            {"include_answer", false},
            {"include_images", false}};
  auto answer = http_utils::run_curl_json_response_attempt("POST", base + "/search", std::nullopt, {}, body,
                                                           max_time_secs, false, true);
  if (!answer) return fail(answer.error());
  return results_array(answer->body);
}

Result<std::vector<Json>> search_searxng(const Json& settings, std::string_view query, std::uint64_t max_time_secs) {
  std::string base = http_utils::normalize_base_url(payload_string(settings, "search_endpoint").value_or(""));
  if (base.empty()) return fail(std::string(kSearxngNeedsEndpoint));
  std::string url = base + "/search?q=" + url_encode_component(query) + "&format=json&language=zh-CN";
  auto answer = http_utils::run_curl_json_response_attempt("GET", url, payload_string(settings, "search_api_key"), {},
                                                           std::nullopt, max_time_secs, false, true);
  if (!answer) return fail(answer.error());
  return results_array(answer->body);
}

Result<std::vector<Json>> search_duckduckgo(const Json& settings, std::string_view query,
                                            std::uint64_t max_time_secs) {
  std::string base =
      http_utils::normalize_base_url(payload_string(settings, "search_duckduckgo_endpoint").value_or(""));
  if (base.empty()) base = kDefaultDuckDuckGoEndpoint;
  std::string url = base + "/html/?q=" + url_encode_component(query);
  http_utils::curl::ExchangeRequest request;
  request.method = "GET";
  request.url = url;
  request.follow_redirects = true;
  request.max_time_secs = max_time_secs;
  request.headers.push_back("User-Agent: " + std::string(kDuckDuckGoUserAgent));
  auto exchange = http_utils::curl::perform_exchange(request);
  if (!exchange.ok()) return fail(exchange.error);
  // Whatever the HTTP status, the page that came back is read.
  return parse_duckduckgo_results(http_utils::text::utf8_lossy(exchange.body));
}

}  // namespace

std::vector<Json> parse_duckduckgo_results(std::string_view page) {
  constexpr std::string_view kResultLink = "result__a";
  constexpr std::string_view kHrefStart = "href=\"";
  constexpr std::string_view kLinkEnd = "</a>";
  std::vector<Json> items;
  std::size_t position = 0;
  while (items.size() < kMaxWebSearchResults) {
    std::size_t anchor = page.find(kResultLink, position);
    if (anchor == std::string_view::npos) break;
    std::size_t href = page.find(kHrefStart, anchor);
    if (href == std::string_view::npos) {
      position = anchor + kResultLink.size();
      continue;
    }
    std::size_t link_start = href + kHrefStart.size();
    std::size_t link_end = page.find('"', link_start);
    if (link_end == std::string_view::npos) break;
    std::string link(trim_text(page.substr(link_start, link_end - link_start)));
    std::size_t tag_end = page.find('>', link_end);
    if (tag_end == std::string_view::npos) break;
    std::size_t title_start = tag_end + 1;
    std::size_t title_end = page.find(kLinkEnd, title_start);
    if (title_end == std::string_view::npos) break;
    std::string title = clean_result_text(page.substr(title_start, title_end - title_start));

    // The snippet is the next one on the page, even when it belongs to a later result.
    std::string snippet;
    if (std::size_t mark = page.find("result__snippet", title_start); mark != std::string_view::npos) {
      std::size_t open = page.find('>', mark);
      std::size_t close = open == std::string_view::npos ? open : page.find(kLinkEnd, open + 1);
      if (close != std::string_view::npos) {
        snippet = clean_result_text(page.substr(open + 1, close - open - 1));
        replace_all(snippet, "\n", " ");
        snippet = std::string(trim_text(snippet));
      }
    }
    if (!link.empty() && !title.empty() && link.find(kDuckDuckGoDomain) == std::string::npos) {
      items.push_back(Json{{"title", std::move(title)}, {"url", std::move(link)}, {"snippet", std::move(snippet)}});
    }
    position = title_end;
  }
  return items;
}

Result<std::vector<Json>> search_web_with_settings(const Json& settings, std::string_view query,
                                                   std::uint64_t max_time_secs) {
  switch (provider_from_settings(settings)) {
    case SearchProvider::tavily:
      return search_tavily(settings, query, max_time_secs);
    case SearchProvider::searxng:
      return search_searxng(settings, query, max_time_secs);
    case SearchProvider::duckduckgo:
      break;
  }
  return search_duckduckgo(settings, query, max_time_secs);
}

}  // namespace vantor::web_search
