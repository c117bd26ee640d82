/*
 * Tests the web search from query encoding and results page parsing up to whole searches through
 * the DuckDuckGo, Tavily and SearXNG providers. The provider tests point the endpoint settings at
 * a local stub server, whose handlers note the request they got; the test then checks both the
 * items returned and what was sent. Parsing is tested apart from the network, on a page fixture
 * and on small generated pages.
 */
#include "web_search/web_search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "web_search/url_encode.h"
#include "support/stub_server.h"

namespace vantor::web_search {
namespace {

// What one stub saw of the last request it answered.
struct SeenSearchRequest {
  // Guards the fields while record fills them in, since handlers run on the stub's threads and not
  // on the test's.
  std::mutex mutex;
  std::string path;
  // Holds the raw request target, path and query together and still percent-encoded, so tests can
  // compare the exact encoding.
  std::string query_text;
  std::string authorization;
  std::string user_agent;
  std::string body;
  // Grows with each recorded request, so 0 shows that none was recorded.
  int count = 0;

  // Overwrites what the previous request left. An absent header reads as an empty string, which is
  // how the tests see that no Authorization was sent.
  void record(const httplib::Request& request) {
    std::lock_guard lock(mutex);
    path = request.path;
    query_text = request.target;
    authorization = request.get_header_value("Authorization");
    user_agent = request.get_header_value("User-Agent");
    body = request.body;
    ++count;
  }
};

// Each answer closes its connection, so no pooled connection keeps the stub's
// shutdown waiting for its keep-alive time.
void start_closing_connections(testing::StubServer& stub) {
  // Set before the start so that it holds from the first connection on.
  stub.server().set_keep_alive_max_count(1);
  stub.start();
}

// Puts bold tags in the title and a line break in the snippet, so a parser has to strip tags and
// fold whitespace: for n = 1 the texts come out as "Result 1" and "Snippet 1 second line".
std::string duckduckgo_result(int n, std::string_view link) {
  return "<div class=\"result\"><h2><a rel=\"nofollow\" class=\"result__a\" href=\"" + std::string(link) +
         "\">Result <b>" + std::to_string(n) + "</b></a></h2>\n<a class=\"result__snippet\" href=\"" +
         std::string(link) + "\">Snippet " + std::to_string(n) + "\nsecond line</a></div>\n";
}

TEST(WebSearchUrlEncode, KeepsUnreservedAndEncodesEveryOtherByte) {
  // A space becomes %20 rather than +, and a literal + becomes %2B, so the two cannot be confused;
  // the marks ~ - . _ stay as they are.
  EXPECT_EQ(url_encode_component("a b&c=d+e/f~g-h.i_j"), "a%20b%26c%3Dd%2Be%2Ff~g-h.i_j");
  // Encoding works on UTF-8 bytes, not characters: this one character is the three bytes E5 A4 A9.
  EXPECT_EQ(url_encode_component("天"), "%E5%A4%A9");
  EXPECT_EQ(url_encode_component(""), "");
}

// A results page in the service's markup: a sponsored result that links into the
// service's own domain, then organic results, one of them without a snippet.
constexpr std::string_view kDuckDuckGoPageFixture = R"page(<!DOCTYPE html>
<html><head><title>rust async at DuckDuckGo</title></head>
<body><div id="links" class="results">
<div class="result results_links result--ad">
  <h2 class="result__title"><a rel="nofollow" class="result__a" href="https://duckduckgo.com/y.js?ad_domain=shop.example&amp;u3=x">Buy <b>Rust</b> Books</a></h2>
  <a class="result__snippet" href="https://duckduckgo.com/y.js?ad_domain=shop.example">Sponsored.</a>
</div>
<div class="result results_links results_links_deep web-result">
  <h2 class="result__title"><a rel="nofollow" class="result__a" href="https://rust-lang.github.io/async-book/">Asynchronous Programming in <b>Rust</b></a></h2>
  <a class="result__url" href="https://rust-lang.github.io/async-book/">rust-lang.github.io/async-book</a>
  <a class="result__snippet" href="https://rust-lang.github.io/async-book/">Getting started with <b>async</b>
in <b>Rust</b> &amp; friends.</a>
</div>
<div class="result results_links web-result">
  <h2 class="result__title"><a rel="nofollow" class="result__a" href="https://tokio.rs/tokio/tutorial">Tutorial | Tokio - An asynchronous <b>Rust</b> runtime</a></h2>
</div>
<div class="result results_links web-result">
  <h2 class="result__title"><a rel="nofollow" class="result__a" href="https://example.org/what&#x27;s-new">What&#x27;s new &quot;2024&quot;</a></h2>
  <a class="result__snippet" href="https://example.org/">Release notes.</a>
</div>
<div class="result results_links web-result"><h2 class="result__title"><a rel="nofollow" class="result__a" href="https://a.example/4">Four</a></h2><a class="result__snippet" href="#">s4</a></div>
<div class="result results_links web-result"><h2 class="result__title"><a rel="nofollow" class="result__a" href="https://a.example/5">Five</a></h2><a class="result__snippet" href="#">s5</a></div>
<div class="result results_links web-result"><h2 class="result__title"><a rel="nofollow" class="result__a" href="https://a.example/6">Six</a></h2><a class="result__snippet" href="#">s6</a></div>
<div class="result results_links web-result"><h2 class="result__title"><a rel="nofollow" class="result__a" href="https://a.example/7">Seven</a></h2><a class="result__snippet" href="#">s7</a></div>
<div class="result results_links web-result"><h2 class="result__title"><a rel="nofollow" class="result__a" href="https://a.example/8">Eight</a></h2><a class="result__snippet" href="#">s8</a></div>
</div></body></html>
)page";

TEST(WebSearchDuckDuckGoPage, ReadsAResultsPageFixture) {
  auto items = parse_duckduckgo_results(kDuckDuckGoPageFixture);
  // The page has one sponsored and eight organic results; the sponsored one is dropped and the
  // rest are cut to six.
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0], (Json{{"title", "Asynchronous Programming in Rust"},
                            {"url", "https://rust-lang.github.io/async-book/"},
                            {"snippet", "Getting started with async in Rust & friends."}}));
  // A result without a snippet takes the next one on the page.
  EXPECT_EQ(items[1]["title"], "Tutorial | Tokio - An asynchronous Rust runtime");
  EXPECT_EQ(items[1]["snippet"], "Release notes.");
  // Titles have &#x27; decoded but keep &quot; as written, and the URL below keeps even &#x27;.
  // Decoding more entities would change these expected values.
  EXPECT_EQ(items[2]["title"], "What's new &quot;2024&quot;");
  EXPECT_EQ(items[2]["url"], "https://example.org/what&#x27;s-new");
  EXPECT_EQ(items[5]["url"], "https://a.example/6");
}

TEST(WebSearchDuckDuckGoPage, GivesAtMostSixItemsAndDropsTheServicesOwnLinks) {
  // The service's own link comes first and must not use up one of the six places: the items run
  // from result 1 to result 6 of the ten.
  std::string page = duckduckgo_result(0, "https://duckduckgo.com/y.js?ad=1");
  for (int n = 1; n <= 10; ++n) page += duckduckgo_result(n, "https://example.com/" + std::to_string(n));
  auto items = parse_duckduckgo_results(page);
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0], (Json{{"title", "Result 1"}, {"url", "https://example.com/1"}, {"snippet", "Snippet 1 second line"}}));
  EXPECT_EQ(items[5]["url"], "https://example.com/6");
}

// The first link has spaces around its address, which are trimmed, and the last has no href, so it
// yields no item.
TEST(WebSearchDuckDuckGoPage, CleansTitlesAndBorrowsTheNextSnippetWhenOneIsMissing) {
  std::string page =
      "<a class=\"result__a\" href=\" https://a.example/ \"><b>A</b> &amp; B &quot;x&quot; &#x27;y&#x27;</a>"
      "<a class=\"result__a\" href=\"https://b.example/\">Second</a>"
      "<a class=\"result__snippet\" href=\"#\">shared <b>one</b></a>"
      "<a class=\"result__a\" nohref>broken</a>";
  auto items = parse_duckduckgo_results(page);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["url"], "https://a.example/");
  EXPECT_EQ(items[0]["title"], "A & B &quot;x&quot; 'y'");
  // Neither of the first two links has a snippet between it and the next link, so both take the
  // one that follows them.
  EXPECT_EQ(items[0]["snippet"], "shared one");
  EXPECT_EQ(items[1]["snippet"], "shared one");
  // A page without results gives an empty list.
  EXPECT_TRUE(parse_duckduckgo_results("<html>no results</html>").empty());
}

TEST(WebSearchProviders, DuckDuckGoIsTheDefaultAndSendsTheBrowserAgentAndEncodedQuery) {
  testing::StubServer stub;
  SeenSearchRequest seen;
  stub.server().Get("/html/", [&](const httplib::Request& request, httplib::Response& response) {
    seen.record(request);
    response.status = 503;  // the page is read whatever its status
    response.set_content(duckduckgo_result(1, "https://example.com/1"), "text/html");
  });
  start_closing_connections(stub);
  // An empty name and the unknown "bing" end up at DuckDuckGo just like its own name in mixed
  // case.
  for (std::string_view provider : {"", "DuckDuckGo", "bing"}) {
    // The configured endpoint ends in a slash, yet the request must arrive at /html/ without a
    // doubled one.
    Json settings{{"search_duckduckgo_endpoint", stub.base_url() + "/"}, {"search_provider", provider}};
    auto items = search_web_with_settings(settings, "a b&天");
    ASSERT_TRUE(items) << provider << ": " << items.error();
    ASSERT_EQ(items->size(), 1u) << provider;
    // The & of the query has to be sent as %26, or the server would take it as the start of
    // another parameter.
    EXPECT_EQ(seen.query_text, "/html/?q=a%20b%26%E5%A4%A9") << provider;
    EXPECT_EQ(seen.user_agent, kDuckDuckGoUserAgent) << provider;
  }
}

TEST(WebSearchProviders, TavilyPostsItsBodyAndGivesTheResultsArray) {
  testing::StubServer stub;
  SeenSearchRequest seen;
  stub.server().Post("/search", [&](const httplib::Request& request, httplib::Response& response) {
    seen.record(request);
    response.set_content(R"({"results":[{"title":"T","url":"u","content":"c"},{"x":1}],"answer":null})",
                         "application/json");
  });
  start_closing_connections(stub);
  // Provider name, endpoint and key are untidy on purpose: the name is matched without regard to
  // case or outer spaces, the trailing slashes go, and the key is sent as "k1".
  Json settings{{"search_provider", "  Tavily "}, {"search_endpoint", stub.base_url() + "//"}, {"search_api_key", " k1 "}};
  auto items = search_web_with_settings(settings, "天气 today");
  ASSERT_TRUE(items) << items.error();
  // Entries of the results array are handed on unchanged, even one like {"x": 1} that has neither
  // title nor url.
  EXPECT_EQ(*items, (std::vector<Json>{Json{{"title", "T"}, {"url", "u"}, {"content", "c"}}, Json{{"x", 1}}}));
  EXPECT_EQ(seen.path, "/search");
  // A body that is not valid JSON becomes null here, so the comparison fails with a readable
  // message.
  EXPECT_EQ(parse_json(seen.body).value_or(Json()),
            (Json{{"api_key", "k1"}, {"query", "天气 today"}, {"max_results", 6}, {"search_depth", "basic"},
                  {"include_answer", false}, {"include_images", false}}));
  // Tavily gets its key in the body, so no Authorization header goes out.
  EXPECT_EQ(seen.authorization, "");
}

TEST(WebSearchProviders, MissingConfigurationFailsBeforeAnyRequest) {
  testing::StubServer stub;
  SeenSearchRequest seen;
  stub.server().Post("/search", [&](const httplib::Request& request, httplib::Response&) { seen.record(request); });
  start_closing_connections(stub);
  // The endpoint works and only the key is blank, so a request sent in spite of that would reach
  // the stub and be counted.
  auto tavily = search_web_with_settings(
      Json{{"search_provider", "tavily"}, {"search_endpoint", stub.base_url()}, {"search_api_key", "  "}}, "q");
  ASSERT_FALSE(tavily);
  EXPECT_EQ(tavily.error().message(), "Tavily 搜索需要先配置 API Key");
  // Once spaces and slashes are trimmed from " /// " nothing is left, which counts as no endpoint.
  auto searxng = search_web_with_settings(Json{{"search_provider", "searxng"}, {"search_endpoint", " /// "}}, "q");
  ASSERT_FALSE(searxng);
  EXPECT_EQ(searxng.error().message(), "SearXNG 搜索需要先配置 endpoint");
  EXPECT_EQ(seen.count, 0);
}

TEST(WebSearchProviders, SearxngSendsTheBearerAndEncodedQueryAndToleratesMissingResults) {
  testing::StubServer stub;
  SeenSearchRequest seen;
  // Atomic because the test flips it while the handler reads it on a thread of the stub.
  std::atomic<bool> with_results = true;
  stub.server().Get("/search", [&](const httplib::Request& request, httplib::Response& response) {
    seen.record(request);
    response.status = with_results ? 200 : 429;
    response.set_content(with_results ? R"({"results":[{"url":"https://r.example"}]})" : R"({"error":"slow down"})",
                         "application/json");
  });
  start_closing_connections(stub);
  Json settings{{"search_provider", "searxng"}, {"search_endpoint", stub.base_url() + "/"}, {"search_api_key", " tok "}};
  auto items = search_web_with_settings(settings, "x & 天");
  ASSERT_TRUE(items) << items.error();
  EXPECT_EQ(*items, (std::vector<Json>{Json{{"url", "https://r.example"}}}));
  // Format and language are fixed parameters that follow the encoded query.
  EXPECT_EQ(seen.query_text, "/search?q=x%20%26%20%E5%A4%A9&format=json&language=zh-CN");
  EXPECT_EQ(seen.authorization, "Bearer tok");

  // The second round answers 429 with a JSON body that has no results. The search still succeeds,
  // with an empty list, so callers cannot tell this from a search that found nothing.
  with_results = false;
  settings.erase("search_api_key");
  items = search_web_with_settings(settings, "q");
  ASSERT_TRUE(items) << items.error();
  EXPECT_TRUE(items->empty());
  // With the key removed the header is left out altogether; record has replaced the "Bearer tok"
  // of the first round.
  EXPECT_EQ(seen.authorization, "");
}

TEST(WebSearchProviders, AServiceThatNeverAnswersIsGivenUpAfterTheTimeLimit) {
  // Declared before the stub so that it is destroyed after it: the handlers hold a reference to it
  // and may still be running while the stub shuts down.
  std::atomic<bool> release = false;
  testing::StubServer stub;
  auto stall = [&](const httplib::Request&, httplib::Response& response) {
    // Waits up to 100 times 50 ms, about 5 seconds, or until released. The cap matters when an
    // assertion ends the test early and release is never set.
    for (int waited = 0; waited < 100 && !release; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    response.set_content("{}", "application/json");
  };
  stub.server().Get("/html/", stall);
  stub.server().Get("/search", stall);
  start_closing_connections(stub);
  // The first settings name no provider and so take the DuckDuckGo path; the second take the
  // SearXNG one.
  for (const Json& settings : {Json{{"search_duckduckgo_endpoint", stub.base_url()}},
                               Json{{"search_provider", "searxng"}, {"search_endpoint", stub.base_url()}}}) {
    const std::int64_t started = monotonic_ms();
    auto items = search_web_with_settings(settings, "q", 1);
    const std::int64_t elapsed = monotonic_ms() - started;
    ASSERT_FALSE(items) << settings.dump();
    // 28 is curl's code for a timed-out operation, which sets this failure apart from a refused
    // connection.
    EXPECT_NE(items.error().message().find("curl: (28)"), std::string::npos) << items.error();
    // The bound lies below the stub's 5-second stall, so a return within it comes from the limit
    // of 1 passed above and not from a late answer.
    EXPECT_LT(elapsed, 4000) << settings.dump();
  }
  // Lets handlers that are still waiting finish now, so the stub's shutdown need not sit out their
  // full stall.
  release = true;
}

}  // namespace
}  // namespace vantor::web_search
