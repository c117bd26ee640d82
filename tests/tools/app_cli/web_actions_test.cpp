/*
 * Runs the `web.fetch` action and the web verbs of the command line against a test site, on the
 * way that succeeds and on the way that is refused. Successful answers are read straight from the
 * executor's result, while refusals pass through `envelope_of`, so that the error code and message
 * are compared. The tests set up the site's names, redirects and changing lookups themselves, then
 * check what was answered and what the site was asked for.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/app_cli/app_cli_test_support.h"
#include "tools/web_access/web_test_site.h"

namespace vantor::tools::app_cli {
namespace {

using app_cli_test::AppCliFixture;
using app_cli_test::envelope_of;

// gtest builds a new fixture for each test, so the names and rebinds one test gives the site do
// not reach the next.
class AppCliWebActionsTest : public AppCliFixture {
 protected:
  Result<Json> fetch_action(Json payload) {
    return executor().execute(Json{{"action", "web.fetch"}, {"payload", std::move(payload)}});
  }
  web_access::web_test::WebTestSite site;
};

TEST_F(AppCliWebActionsTest, FetchAnswersThePageInTheSuccessEnvelope) {
  auto answer = fetch_action(Json{{"url", site.url("/page")}, {"includeLinks", true}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["action"], "web.fetch");
  EXPECT_EQ((*answer)["ok"], true);
  // This refers into `answer`, which has to stay alive and unchanged while `data` is read.
  const Json& data = (*answer)["data"];
  EXPECT_EQ(data["title"], "Site & Co");
  EXPECT_TRUE(data["text"].get<std::string>().starts_with("Site & Co\nWelcome")) << data["text"];
  ASSERT_EQ(data["links"].size(), 3u);
  for (const Json& link : data["links"]) EXPECT_FALSE(link["url"].get<std::string>().starts_with("mailto:")) << link;

  auto anchors = fetch_action(Json{{"url", site.url("/anchors")}, {"includeLinks", true}});
  ASSERT_TRUE(anchors) << anchors.error();
  EXPECT_EQ((*anchors)["data"]["links"].size(), 80u);

  // The path asks for 2097153, one more than 2 MiB. The answer is still a success, with
  // `truncated` set.
  auto big = fetch_action(Json{{"url", site.url("/spaced/" + std::to_string(2 * 1024 * 1024 + 1))}});
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ((*big)["data"]["truncated"], true);
  EXPECT_EQ((*big)["data"]["text"], "ok EN");
  EXPECT_TRUE(calls().empty());
}

TEST_F(AppCliWebActionsTest, RefusalsComeBackAsActionFailures) {
  const std::string port = std::to_string(site.stub.port());
  site.names["mapped.test"] = {*http_utils::parse_ip_address("::ffff:127.0.0.1")};
  // The upper-case host with a trailing dot gets its own message; the other two, refused for their
  // address, share the longer one.
  const std::pair<std::string, std::string> cases[] = {
      {"http://LOCALHOST./", "local network urls are not available to agents"},
      {"http://169.254.169.254/latest/meta-data/", "private or local network urls are not available to agents"},
      {"http://mapped.test:" + port + "/page", "private or local network urls are not available to agents"},
  };
  for (const auto& [url, message] : cases) {
    const Json envelope = envelope_of(fetch_action(Json{{"url", url}}));
    EXPECT_EQ(envelope["error"]["code"], "ACTION_FAILED") << url;
    EXPECT_EQ(envelope["error"]["message"], message) << url;
  }
  // The first url is accepted and the failure comes from the hop, so only the start of the message
  // is pinned.
  const Json redirected =
      envelope_of(fetch_action(Json{{"url", site.url("/redirect?to=http://127.0.0.1:" + port + "/secret")}}));
  EXPECT_TRUE(redirected["error"]["message"].get<std::string>().starts_with("failed to fetch url: ")) << redirected;

  // A name whose second answer is private reaches nothing on the redirect to it.
  site.rebinds["rebind.test"] = {http_utils::IpAddress::ipv4(0x7F000001), http_utils::IpAddress::ipv4(0x0A000001)};
  const Json rebound = envelope_of(fetch_action(
      Json{{"url", site.url("/redirect?to=http://rebind.test:" + port + "/secret", "rebind.test")}}));
  EXPECT_TRUE(rebound["error"]["message"].get<std::string>().starts_with("failed to fetch url: ")) << rebound;
  // Both redirects above point at /secret, so a zero here covers the two of them.
  EXPECT_EQ(site.hits_of("/secret"), 0);
}

TEST_F(AppCliWebActionsTest, WebVerbsOfTheCommandLine) {
  // No verb at all means a fetch. `handle_web` answers the page fields directly, without the
  // `data` level the executor adds.
  for (const Words& words : {Words{}, Words{"get"}, Words{"read"}, Words{"fetch"}}) {
    auto answer = handle_web(words, Json{{"url", site.url("/plain")}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["text"], "line one\n\nline two");
  }
  EXPECT_EQ(handle_web({"search"}, Json::object()).error().message(),
            R"(web search is not available; provide a URL and use Read(path="https://..."))");
  EXPECT_EQ(handle_web({"crawl"}, Json::object()).error().message(), "unsupported web action: crawl");

  auto line = executor().execute(Json{{"command", "web fetch"}, {"payload", {{"url", site.url("/plain")}}}});
  ASSERT_TRUE(line) << line.error();
}

}  // namespace
}  // namespace vantor::tools::app_cli
