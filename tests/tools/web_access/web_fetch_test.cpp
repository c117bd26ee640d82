#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "support/stub_server.h"
#include "tools/web_access/web_client.h"
#include "tools/web_access/web_fetch.h"
#include "tools/web_access/web_test_site.h"

namespace vantor::tools::web_access {
namespace {

using web_test::WebTestSite;

class WebFetchTest : public ::testing::Test {
 protected:
  Result<Json> get(Json payload) {
    auto request = read_web_fetch_request(payload);
    if (!request) return fail(std::move(request.error()));
    return fetch(*request);
  }
  WebTestSite site;
};

TEST_F(WebFetchTest, AnswersTextTitleAndPublicLinks) {
  auto answer = get(Json{{"url", "  " + site.url("/page") + "  "}, {"includeLinks", true}});
  ASSERT_TRUE(answer) << answer.error();
  const std::string base = site.url("");
  const Json expected = {
      {"contentType", "text/html; charset=utf-8"},
      {"finalUrl", base + "/page"},
      {"links",
       {{{"text", "Docs here"}, {"url", base + "/docs?x=1"}},
        {{"text", "Other"}, {"url", base + "/other.html"}},
        {{"text", "Public"}, {"url", "https://public.example/b"}}}},
      {"maxChars", 12000},
      {"status", 200},
      {"text", "Site & Co\nWelcome\n\nFirst line\nDocs here Other Mail Script Admin Router Public"},
      {"title", "Site & Co"},
      {"truncated", false},
      {"url", base + "/page"}};
  EXPECT_EQ(*answer, expected) << answer->dump(2);
}

TEST_F(WebFetchTest, PlainTextIsTidiedAndMissingPagesAreAnswers) {
  auto plain = get(Json{{"url", site.url("/plain")}});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ((*plain)["text"], "line one\n\nline two");
  EXPECT_EQ((*plain)["title"], nullptr);

  auto missing = get(Json{{"url", site.url("/missing")}});
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ((*missing)["status"], 404);
  EXPECT_EQ((*missing)["title"], "Not here");
  EXPECT_EQ((*missing)["text"], "Not here gone");

  // A type that is not visible ASCII is dropped and the body decides what the page is.
  auto odd = get(Json{{"url", site.url("/odd-type")}});
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_EQ((*odd)["contentType"], "");
  EXPECT_EQ((*odd)["text"], "a\n\nb");
}

TEST_F(WebFetchTest, OptionsAreReadWithTheirAliases) {
  struct Case {
    Json options;
    std::size_t max_chars;
    bool links;
  };
  const Case cases[] = {
      {Json::object(), 12000, false},
      {{{"maxChars", 50}}, 1000, false},
      {{{"maxChars", 100000}}, 40000, false},
      {{{"maxChars", -5}}, 12000, false},
      {{{"maxChars", nullptr}, {"max_chars", 5000}}, 5000, false},
      {{{"maxChars", 2000}, {"max_chars", 5000}}, 2000, false},
      {{{"max_chars", 5000}}, 5000, false},
      {{{"include_links", true}}, 12000, true},
      {{{"includeLinks", nullptr}, {"include_links", true}}, 12000, true},
      {{{"includeLinks", false}, {"include_links", true}}, 12000, false},
  };
  for (const Case& c : cases) {
    Json payload = c.options;
    payload["url"] = site.url("/page");
    auto answer = get(payload);
    ASSERT_TRUE(answer) << c.options << ": " << answer.error();
    EXPECT_EQ((*answer)["maxChars"], c.max_chars) << c.options;
    EXPECT_EQ((*answer)["links"].empty(), !c.links) << c.options;
  }

  // "path" is read when "url" is missing or blank; "url" wins otherwise.
  auto by_path = get(Json{{"url", " "}, {"path", site.url("/plain")}});
  ASSERT_TRUE(by_path) << by_path.error();
  EXPECT_EQ((*by_path)["url"], site.url("/plain"));
  auto both = get(Json{{"url", site.url("/page")}, {"path", site.url("/plain")}});
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ((*both)["url"], site.url("/page"));
  EXPECT_EQ(get(Json{{"path", ""}}).error().message(), "web.fetch requires payload.url");

  // A value of the wrong kind, or a key the fetch does not take, is refused naming it.
  const std::pair<Json, const char*> refused[] = {
      {Json{{"url", site.url("/page")}, {"maxChars", "5000"}}, "请求参数 `maxChars` 应为整数"},
      {Json{{"url", site.url("/page")}, {"maxChars", 2500.5}}, "请求参数 `maxChars` 应为整数"},
      {Json{{"url", site.url("/page")}, {"includeLinks", "true"}}, "请求参数 `includeLinks` 应为布尔值"},
      {Json{{"url", 5}}, "请求参数 `url` 应为文本"},
      {Json::array(), "请求参数应为 JSON 对象"},
  };
  for (const auto& [payload, text] : refused) EXPECT_EQ(get(payload).error().message(), text) << payload;
}

TEST_F(WebFetchTest, BodiesAreReadUpToTwoMebibytes) {
  const std::size_t limit = 2 * 1024 * 1024;
  struct Case {
    std::size_t size;
    const char* text;
    bool truncated;
  };
  for (const Case& c : {Case{limit, "ok END", false}, Case{limit + 1, "ok EN", true}}) {
    auto answer = get(Json{{"url", site.url("/spaced/" + std::to_string(c.size))}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["text"], c.text) << c.size;
    EXPECT_EQ((*answer)["truncated"], c.truncated) << c.size;
  }

  // A page whose text is exactly maxChars long is whole; one more character is cut.
  auto fits = get(Json{{"url", site.url("/letters/1000")}, {"maxChars", 1000}});
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ((*fits)["truncated"], false);
  EXPECT_EQ((*fits)["text"], std::string(1000, 'a'));
  auto cut = get(Json{{"url", site.url("/letters/1001")}, {"maxChars", 1000}});
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ((*cut)["truncated"], true);
  EXPECT_EQ((*cut)["text"], std::string(1000, 'a') + std::string(kTruncatedMarker));
}

TEST_F(WebFetchTest, RefusedAddressesAreNeverConnected) {
  const std::string port = std::to_string(site.stub.port());
  const std::string local(kLocalNetworkRefused);
  const std::string private_(kPrivateNetworkRefused);
  site.names["mixed.test"] = {http_utils::IpAddress::ipv4(0x5DB8D822), http_utils::IpAddress::ipv4(0x0A000005)};
  site.names["mapped.test"] = {*http_utils::parse_ip_address("::ffff:127.0.0.1")};
  site.names["nat64.test"] = {*http_utils::parse_ip_address("64:ff9b::a9fe:a9fe")};
  const std::pair<std::string, std::string> cases[] = {
      {"http://localhost/", local},
      {"http://LOCALHOST./x", local},
      {"http://printer.local:" + port + "/", local},
      {"http://a.b.localhost/", local},
      {"http://10.1.2.3/", private_},
      {"http://127.0.0.1:" + port + "/page", private_},
      {"http://192.168.0.10/", private_},
      {"http://172.31.255.255/", private_},
      {"http://169.254.169.254/latest/meta-data", private_},
      {"http://0.0.0.0:" + port + "/", private_},
      {"http://203.0.113.9/", private_},
      {"http://100.64.0.1/", private_},
      {"http://0x7f.1:" + port + "/page", private_},
      {"http://2130706433:" + port + "/page", private_},
      {"http://[::1]:" + port + "/page", private_},
      {"http://[::ffff:127.0.0.1]:" + port + "/page", private_},
      {"http://[fec0::1]/", private_},
      {"http://mixed.test:" + port + "/page", private_},
      {"http://mapped.test:" + port + "/page", private_},
      {"http://nat64.test/", private_},
      {"http://nowhere.test/", "failed to resolve url host: Name or service not known"},
      {"ftp://example.com/file", "unsupported url scheme: ftp"},
      {"file:///etc/passwd", "unsupported url scheme: file"},
      {"/relative/page", "invalid url: relative URL without a base"},
      {"http://site.test:99999/", "invalid url: invalid port number"},
      {"http:///", "invalid url: empty host"},
      {"http://./", "url host is required"},
  };
  for (const auto& [address, error] : cases) {
    auto answer = get(Json{{"url", address}});
    ASSERT_FALSE(answer) << address;
    EXPECT_EQ(answer.error().message(), error) << address;
  }
  EXPECT_EQ(site.total_hits(), 0);
}

TEST_F(WebFetchTest, RedirectTargetsAreCheckedAndLimited) {
  const std::string port = std::to_string(site.stub.port());
  site.names["loop.test"] = {*http_utils::parse_ip_address("::ffff:127.0.0.1")};
  for (const std::string& target : {"http://127.0.0.1:" + port + "/secret", "http://loop.test:" + port + "/secret",
                                    std::string("http://LOCALHOST./secret"), std::string("ftp://site.test/secret")}) {
    auto answer = get(Json{{"url", site.url("/redirect?to=" + target)}});
    ASSERT_FALSE(answer) << target;
    EXPECT_TRUE(answer.error().message().starts_with("failed to fetch url: ")) << answer.error();
  }
  EXPECT_EQ(site.hits_of("/secret"), 0);

  // A checked target is followed; a fifth redirect answer is itself the result.
  auto followed = get(Json{{"url", site.url("/redirect?to=/page")}});
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ((*followed)["finalUrl"], site.url("/page"));
  EXPECT_EQ((*followed)["url"], site.url("/redirect?to=/page"));
  auto chain = get(Json{{"url", site.url("/hop/0")}});
  ASSERT_TRUE(chain) << chain.error();
  EXPECT_EQ((*chain)["status"], 302);
  EXPECT_EQ((*chain)["finalUrl"], site.url("/hop/4"));
  EXPECT_EQ(site.hits_of("/hop/4"), 1);
  EXPECT_EQ(site.hits_of("/hop/5"), 0);
}

TEST_F(WebFetchTest, ARebindingNameIsResolvedOncePerHopAndConnectedAtTheCheckedAddress) {
  const std::string port = std::to_string(site.stub.port());
  // The first answer is the (allowed) stub, every later one a private address. The
  // client never resolves the name itself: the test's names exist only in this resolver.
  site.rebinds["rebind.test"] = {http_utils::IpAddress::ipv4(0x7F000001), http_utils::IpAddress::ipv4(0x0A000001), http_utils::IpAddress::ipv4(0x0A000001)};
  auto first = get(Json{{"url", site.url("/page", "rebind.test")}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["title"], "Site & Co");

  site.rebinds["rebind.test"] = {http_utils::IpAddress::ipv4(0x7F000001), http_utils::IpAddress::ipv4(0x0A000001)};
  site.resolved.clear();
  auto redirected = get(Json{{"url", site.url("/redirect?to=http://rebind.test:" + port + "/secret", "rebind.test")}});
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().message(), "failed to fetch url: redirect to http://rebind.test:" + port +
                                    "/secret refused: private or local network urls are not available to agents");
  EXPECT_EQ(site.resolved, (std::vector<std::string>{"rebind.test", "rebind.test"}));
  EXPECT_EQ(site.hits_of("/secret"), 0);
}

TEST_F(WebFetchTest, ProxiesFromTheEnvironmentAreNotUsed) {
  // A proxy would resolve and connect on its own, past the checks.
  testing::StubServer proxy;
  int proxy_hits = 0;
  proxy.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++proxy_hits;
    res.set_content("from the proxy", "text/plain");
  });
  proxy.start();
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy"}) ::setenv(name, proxy.base_url().c_str(), 1);
  auto answer = get(Json{{"url", site.url("/plain")}});
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy"}) ::unsetenv(name);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["text"], "line one\n\nline two");
  EXPECT_EQ(proxy_hits, 0);
}

TEST_F(WebFetchTest, SocketsToUncheckedAddressesAreRefused) {
  // A second loopback server plays a private host. Even when a request's pinned address
  // points at it, the socket is never opened.
  testing::StubServer internal;
  int internal_hits = 0;
  internal.server().Get("/.*", [&](const httplib::Request&, httplib::Response& res) {
    ++internal_hits;
    res.set_content("internal", "text/plain");
  });
  internal.start();
  auto url = http_utils::parse_web_url("http://site.test:" + std::to_string(internal.port()) + "/");
  ASSERT_TRUE(url);
  WebRequest request{&*url, {http_utils::IpAddress::ipv4(0x7F000001)}, std::chrono::steady_clock::now() + std::chrono::seconds(5),
                     kWebMaxBodyBytes};
  auto client = WebClient::build();
  ASSERT_TRUE(client) << client.error();
  auto answer = client->get(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(internal_hits, 0);
}

}  // namespace
}  // namespace vantor::tools::web_access
