/*
 * Checks the marketplace channels and the lookup functions beneath them against a loopback HTTPS
 * server that plays the hosting service. MarketplaceWorld packs a weather plugin, registers the
 * registry, manifest, release and download routes, and sends channel calls with a client bound to
 * that server. The tests go from listing the registry, through installing and refusing packages,
 * to direct calls for asset ranking and manifest parsing. Paths without a route answer 404, and
 * many cases rely on that to push the lookup to its next place.
 */
#include "plugin/marketplace.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plugin/stub_plugin_client.h"
#include "commands/plugin/plugin_channel.h"
#include "plugin/plugin_store.h"
#include "plugin/plugin_test_support.h"
#include "workspace/local_files.h"

namespace vantor::commands::plugin_channel {
namespace {

namespace fs = std::filesystem;
using plugin::plugin_testing::PluginWorld;

void marketplace_answer_json(httplib::Response& response, const Json& value) {
  response.set_content(value.dump(), "application/json");
}

// The hosting service played on one loopback HTTPS server: "/raw/", "/web/" and "/api/"
// stand for its raw-content, web and API hosts.
struct MarketplaceWorld : PluginWorld {
  testing::HttpsStub stub{home.root() / "tls"};
  plugin::PluginHttpClient client;
  fs::path package = work("weather.zip");
  std::string package_bytes;

  // The archive is built and read back before the server starts, so the download route has its
  // bytes from the first request. The file itself stays on disk, where a test later hashes it.
  MarketplaceWorld() {
    fs::create_directories(package.parent_path());
    plugin::plugin_testing::write_plugin_archive(package, plugin::plugin_testing::weather_plugin_members());
    package_bytes = plugin::plugin_testing::read_file(package);

    auto& server = stub.server();
    // Each entry exercises one path: "weather" gives its repo as a full Git URL and has a release,
    // "plain" has a manifest but no release, "broken" has a repo that cannot be parsed, and
    // "ghost" has a valid repo with no manifest anywhere, plus an unknown field.
    server.Get("/raw/orvelt-app/orvelt/main/community-plugins.json", [](const auto&, httplib::Response& response) {
      marketplace_answer_json(response, Json::array({
                                {{"id", "weather"}, {"name", "Weather"}, {"author", "acme"},
                                 {"description", "Forecasts"}, {"repo", "https://github.com/acme/weather.git"}},
                                {{"id", "plain"}, {"name", "Plain"}, {"author", "acme"}, {"description", "d"},
                                 {"repo", "acme/plain"}},
                                {{"id", "broken"}, {"name", "Broken"}, {"author", "x"}, {"description", "d"},
                                 {"repo", "not a repo"}},
                                {{"id", "ghost"}, {"name", "Ghost"}, {"author", "x"}, {"description", "d"},
                                 {"repo", "acme/ghost"}, {"extra", 1}},
                            }));
    });
    // The spaces around the display name are deliberate: the listing must show "Weather" without
    // them.
    server.Get("/raw/acme/weather/main/.vantor-plugin/plugin.json", [](const auto&, httplib::Response& response) {
      marketplace_answer_json(response, {{"name", "weather"},
                             {"version", "1.0.0"},
                             {"interface", {{"displayName", "  Weather  "}}},
                             {"permissions", {{"capabilities", {"mcp.server", "ai.skill"}}}}});
    });
    server.Get("/raw/acme/plain/master/plugin.json", [](const auto&, httplib::Response& response) {
      marketplace_answer_json(response, {{"name", "plain"}, {"version", "2.0"}});
    });
    // The release tagged "1.0.0" is missing, "v1.0.0" offers a ".ZIP" before an
    // ".orveltplugin" and a file that is no package.
    server.Get("/api/repos/acme/weather/releases/tags/v1.0.0", [this](const auto&, httplib::Response& response) {
      marketplace_answer_json(response,
                  {{"tag_name", "v1.0.0"},
                   {"assets",
                    {{{"name", "weather.ZIP"}, {"browser_download_url", stub.base_url() + "/web/other.zip"}},
                     {{"name", "notes.txt"}, {"browser_download_url", stub.base_url() + "/web/notes.txt"}},
                     {{"name", "weather.orveltplugin"},
                      {"browser_download_url", stub.base_url() + "/web/acme/weather/releases/download/v1.0.0/w.orveltplugin"},
                      {"size", 1}}}}});
    });
    server.Get("/web/acme/weather/releases/download/v1.0.0/w.orveltplugin",
               [this](const auto&, httplib::Response& response) {
                 response.set_content(package_bytes, "application/octet-stream");
               });
    stub.start();
    client = plugin::https_testing::stub_plugin_client(stub);
  }

  // An unclaimed channel is recorded as a test failure with its name and also returned as an
  // error, so the caller does not go on to unwrap an outcome that holds no result.
  Result<Json> call(const std::string& channel, Json payload, ChannelCaller caller = ChannelCaller::front_end) {
    ChannelOutcome outcome = handle_plugin_channel(events, state, ChannelCall(channel, std::move(payload), caller), client);
    EXPECT_FALSE(outcome.is_not_mine()) << channel;
    if (outcome.is_not_mine()) return fail("not mine");
    return std::move(outcome).into_result();
  }

  // Looks only for "marketplace-" entries, so other content in ".tmp" does not count. A missing
  // ".tmp" folder gives an empty range and answers false.
  bool leaves_download_folder() const {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(plugins_root() / ".tmp", error)) {
      if (entry.path().filename().string().starts_with("marketplace-")) return true;
    }
    return false;
  }
};

// A bad entry must not spoil the listing: all four come back in registry order, and trouble with
// one is reported in its own error field while the call as a whole succeeds.
TEST(PluginMarketplace, ListsEveryEntryWithItsManifestPackageAndErrors) {
  MarketplaceWorld world;
  auto listed = world.call("plugins:marketplace", Json::object());
  ASSERT_TRUE(listed) << listed.error();
  const std::string base = world.stub.base_url();
  EXPECT_EQ((*listed)["registryUrl"], base + "/raw/orvelt-app/orvelt/main/community-plugins.json");
  EXPECT_EQ((*listed)["success"], true);
  const Json& plugins = (*listed)["plugins"];
  ASSERT_EQ(plugins.size(), 4u);

  // Comparing the whole object also catches added or missing fields. The repo keeps the form it
  // had in the registry, although the requests use "acme/weather". The manifest's version "1.0.0"
  // serves as the release tag: that tag answers 404, then "v1.0.0" supplies the package.
  EXPECT_EQ(plugins[0], (Json{{"author", "acme"},
                              {"capabilities", {"mcp.server", "ai.skill"}},
                              {"description", "Forecasts"},
                              {"displayName", "Weather"},
                              {"error", nullptr},
                              {"id", "weather"},
                              {"installed", false},
                              {"installedPluginId", "weather@community"},
                              {"manifestUrl", base + "/raw/acme/weather/main/.vantor-plugin/plugin.json"},
                              {"name", "Weather"},
                              {"packageAssetName", "weather.orveltplugin"},
                              {"packageUrl", base + "/web/acme/weather/releases/download/v1.0.0/w.orveltplugin"},
                              {"repo", "https://github.com/acme/weather.git"},
                              {"version", "1.0.0"}}));

  // Found only at the last of the eight places; every release request answers 404, so
  // the branch's source archive is offered.
  EXPECT_EQ(plugins[1]["manifestUrl"], base + "/raw/acme/plain/master/plugin.json");
  EXPECT_EQ(plugins[1]["packageUrl"], base + "/web/acme/plain/archive/refs/heads/master.zip");
  EXPECT_EQ(plugins[1]["packageAssetName"], "master source archive");
  // This manifest has no display name, so its own name "plain" is shown and not the registry's
  // "Plain".
  EXPECT_EQ(plugins[1]["displayName"], "plain");
  EXPECT_EQ(plugins[1]["error"], nullptr);

  // Without a usable owner and name there is no plugin id to offer, so the field is null, while
  // capabilities stays an empty array.
  EXPECT_EQ(plugins[2]["error"], "plugin repo must use `owner/name`");
  EXPECT_EQ(plugins[2]["installedPluginId"], nullptr);
  EXPECT_EQ(plugins[2]["capabilities"], Json::array());

  // When no place has a manifest, the error names the last one tried, the root plugin.json on
  // master.
  EXPECT_EQ(plugins[3]["error"], "request `" + base + "/raw/acme/ghost/master/plugin.json` failed with HTTP 404 Not Found");
  EXPECT_EQ(plugins[3]["manifestUrl"], nullptr);
  EXPECT_EQ(plugins[3]["packageUrl"], nullptr);
}

TEST(PluginMarketplace, InstallsUnderCommunityDisabledWithThePackageDigest) {
  MarketplaceWorld world;
  // The registry is not needed here: the repo in the payload is enough to find the manifest and
  // the release asset.
  auto installed = world.call("plugins:install-marketplace", Json{{"id", "weather"}, {"repo", "acme/weather"}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ((*installed)["success"], true);
  const Json& plugin = (*installed)["plugin"];
  EXPECT_EQ(plugin["id"], "weather@community");
  EXPECT_EQ(plugin["marketplace"], "community");
  // Installed, not yet trusted: the user switches it on.
  EXPECT_EQ(plugin["enabled"], false);
  // The digest covers the archive as downloaded, not the unpacked files. The server sends exactly
  // the bytes of world.package, so hashing that local file gives the expected value. The reply and
  // the stored index must agree on it.
  EXPECT_EQ(plugin["packageSha256"], *workspace::file_content_hash(world.package));
  EXPECT_EQ(plugin::load_orvelt_plugin_index(world.state)->plugins.at("weather@community").package_sha256,
            *workspace::file_content_hash(world.package));
  ASSERT_EQ(world.events.payloads_of("plugins:changed").size(), 1u);
  EXPECT_EQ(world.events.payloads_of("plugins:changed")[0]["pluginId"], "weather@community");
  EXPECT_FALSE(world.leaves_download_folder());

  // The listing reads the installed state afresh, so the flag that is false on a new world is now
  // true for the first entry.
  auto listed = world.call("plugins:marketplace", Json::object());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)["plugins"][0]["installed"], true);
}

TEST(PluginMarketplace, RefusalsAndFailedDownloads) {
  MarketplaceWorld world;
  const std::string base = world.stub.base_url();
  // sends_nothing marks the rows that must be refused from the payload alone, before any request
  // leaves the client.
  struct Case {
    std::string channel;
    Json payload;
    std::string error;
    bool sends_nothing;
  };
  // The registry rows show that the right host over plain HTTP and HTTPS on another host are both
  // refused. For packages, "/raw/p.zip" is on the stub but under the wrong one of its three hosts.
  // "/web/missing.zip" passes the address check and fails only when the server answers 404.
  const std::vector<Case> cases = {
      {"plugins:marketplace", {{"url", "http://raw.githubusercontent.com/o/r/main/x.json"}},
       "plugin marketplace registry must be a GitHub HTTPS URL", true},
      {"plugins:marketplace", {{"url", "https://example.com/x.json"}},
       "plugin marketplace registry must be a GitHub HTTPS URL", true},
      {"plugins:marketplace", nullptr, "plugins:marketplace payload invalid: 请求参数应为 JSON 对象", true},
      {"plugins:install-marketplace", {{"id", "x"}, {"repo", "acme/weather"}, {"packageUrl", "https://example.com/p.zip"}},
       "plugin package downloads must come from GitHub release assets", true},
      {"plugins:install-marketplace", {{"id", "x"}, {"repo", "acme/weather"}, {"packageUrl", base + "/raw/p.zip"}},
       "plugin package downloads must come from GitHub release assets", true},
      {"plugins:install-marketplace", {{"id", "x"}}, "plugins:install-marketplace payload invalid: 请求参数缺少 `repo`", true},
      {"plugins:install-marketplace", {{"repo", "acme/weather"}, {"packageUrl", base + "/web/missing.zip"}},
       "failed to download plugin package: HTTP 404 Not Found", false},
  };
  for (const Case& c : cases) {
    // Taken anew for each row, so a row that does send requests does not disturb the comparison in
    // the next.
    const int before = world.stub.requests();
    auto answer = world.call(c.channel, c.payload);
    ASSERT_FALSE(answer) << c.channel << " " << c.payload;
    EXPECT_TRUE(answer.error().message().starts_with(c.error)) << answer.error();
    if (c.sends_nothing) {
      EXPECT_EQ(world.stub.requests(), before) << c.payload;
    }
  }
  // The failed download is covered too: its folder has to be gone even though the transfer had
  // already begun.
  EXPECT_FALSE(world.leaves_download_folder());

  // A package past the body bound is cut off, not written whole.
  world.client.max_body_bytes = 64;
  auto big = world.call("plugins:install-marketplace",
                        Json{{"repo", "acme/weather"},
                             {"packageUrl", base + "/web/acme/weather/releases/download/v1.0.0/w.orveltplugin"}});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "failed to read plugin package: response is larger than 64 bytes");
  EXPECT_FALSE(world.leaves_download_folder());
  EXPECT_TRUE(plugin::load_orvelt_plugin_index(world.state)->plugins.empty());
  EXPECT_TRUE(world.events.payloads_of("plugins:changed").empty());

  // Only the user installs.
  auto agent = world.call("plugins:install-marketplace", Json{{"repo", "acme/weather"}}, ChannelCaller::agent);
  ASSERT_FALSE(agent);
  EXPECT_EQ(agent.error().message(), kNeedsTheUser);
}

TEST(PluginMarketplace, ReleaseAssetRanking) {
  MarketplaceWorld world;
  auto& server = world.stub.server();
  const std::string base = world.stub.base_url();
  // "o/a": tag "2" missing, "v2" has no package, latest has two ".zip" and a ".vtrplugin".
  server.Get("/api/repos/o/a/releases/tags/v2", [](const auto&, httplib::Response& response) {
    marketplace_answer_json(response, {{"assets", {{{"name", "a.tar.gz"}, {"browser_download_url", "u0"}}}}});
  });
  // The ".vtrplugin" must beat both ".zip" files although it is listed last, and its upper-case
  // ending shows that the case of the name does not matter.
  server.Get("/api/repos/o/a/releases/latest", [](const auto&, httplib::Response& response) {
    marketplace_answer_json(response, {{"assets",
                            {{{"name", "first.zip"}, {"browser_download_url", "u1"}},
                             {{"name", "second.zip"}, {"browser_download_url", "u2"}},
                             {{"name", "p.VTRPLUGIN"}, {"browser_download_url", "u3"}}}}});
  });
  // "o/b": latest is not a release document: the failure is the answer.
  server.Get("/api/repos/o/b/releases/latest", [](const auto&, httplib::Response& response) {
    response.set_content("{\"assets\": 5}", "application/json");
  });

  // The tag is trimmed to "2" first. Then "2" answers 404, "v2" has only a ".tar.gz", which is no
  // package, and latest supplies "u3". A release without a usable asset therefore moves the search
  // on, just as a missing one does.
  auto a = plugin::find_marketplace_release_asset(world.client, "o/a", std::string(" 2 "));
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(*a);
  EXPECT_EQ((*a)->browser_download_url, "u3");

  auto b = plugin::find_marketplace_release_asset(world.client, "o/b", std::nullopt);
  // Only a 404 or a lack of packages moves the search on. A reply that arrives but has the wrong
  // shape is an error, so a broken release is not mistaken for no release.
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().message().starts_with("failed to parse `" + base + "/api/repos/o/b/releases/latest`: ")) << b.error();

  // "v1" and latest both answer 404, which ends in an empty optional and no error.
  auto none = plugin::find_marketplace_release_asset(world.client, "o/none", std::string("v1"));
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
}

TEST(PluginMarketplace, ManifestNameFallbackAndBrokenManifests) {
  MarketplaceWorld world;
  auto& server = world.stub.server();
  const std::string base = world.stub.base_url();
  // A name of only spaces counts as missing, so the fallback passed by the caller takes its place.
  server.Get("/raw/o/unnamed/main/.codex-plugin/plugin.json", [](const auto&, httplib::Response& response) {
    marketplace_answer_json(response, {{"name", "  "}, {"version", "1"}});
  });
  // The JSON is cut off in the middle. The expected error names this file on main, so a manifest
  // that exists but cannot be parsed ends the search, and the places on master are not used to
  // cover it up.
  server.Get("/raw/o/garbled/main/plugin.json", [](const auto&, httplib::Response& response) {
    response.set_content("{\"name\": ", "application/json");
  });
  // The version becomes a folder name in the plugin cache, where ".." would mean the parent folder
  // instead of a new one.
  server.Get("/raw/o/dotted/master/.vantor-plugin/plugin.json", [](const auto&, httplib::Response& response) {
    marketplace_answer_json(response, {{"name", "dotted"}, {"version", ".."}});
  });

  auto unnamed = plugin::load_marketplace_manifest(world.client, "o/unnamed", "fallback");
  ASSERT_TRUE(unnamed) << unnamed.error();
  EXPECT_EQ(unnamed->manifest.name, "fallback");
  // The branch is returned along with the manifest, since a plugin without a release is offered as
  // the source archive of that branch.
  EXPECT_EQ(unnamed->branch, "main");
  EXPECT_EQ(unnamed->url, base + "/raw/o/unnamed/main/.codex-plugin/plugin.json");

  auto garbled = plugin::load_marketplace_manifest(world.client, "o/garbled", "x");
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().message().starts_with("failed to parse plugin manifest from `" + base + "/raw/o/garbled/main/plugin.json`: "))
      << garbled.error();
  EXPECT_EQ(plugin::load_marketplace_manifest(world.client, "o/dotted", "x").error().message(),
            "version must not be `.` or `..`");
  // "o" has no slash and so no repository name; it is refused with the same message the listing
  // shows for its broken entry.
  EXPECT_EQ(plugin::load_marketplace_manifest(world.client, "o", "x").error().message(), "plugin repo must use `owner/name`");
}

}  // namespace
}  // namespace vantor::commands::plugin_channel
