// The plugin channels that install, switch, remove and show a plugin read their requests
// once, through the real program: a request that does not read is refused before a
// package is unpacked or the plugin index changes, with the channel's own text for a
// string key of another kind and the reader's after the channel's label for a typed
// request; the shapes the page sends still answer.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plugin/plugin_test_support.h"
#include "platform/desktop_test_support.h"
#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/https_stub.h"
#include "support/temp_home.h"

namespace vantor::commands::plugin_requests_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(PluginRequestsHeadless, RefusedRequestsChangeNoPluginAndThePageShapesAnswer) {
  testing::TempHome home;
  const fs::path archive = home.root() / "work" / "weather.zip";
  fs::create_directories(archive.parent_path());
  plugin::plugin_testing::write_plugin_archive(archive, plugin::plugin_testing::weather_plugin_members());
  // The marketplace's hosts, played on 127.0.0.1; it serves nothing and counts what it is asked.
  testing::HttpsStub market_host(home.root() / "market-certificate");
  market_host.start();
  testing::ScopedEnvironment environment;
  environment.set("VANTOR_PLUGIN_MARKET_BASE", market_host.base_url() + "/");
  environment.set("VANTOR_PLUGIN_MARKET_CA_FILE", market_host.ca_file().string());
  testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  };
  const Json listed = invoke("plugins:list", Json::object());
  ASSERT_TRUE(listed.contains("ok")) << listed;
  const fs::path root = listed["ok"]["root"].get<std::string>();

  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  const std::vector<Case> refused = {
      // String keys are read as the payload accessors read them: of another kind, they
      // are missing, and the channel says what it requires.
      {"plugins:install", {{"path", 5}}, "plugins:install requires `path`"},
      {"plugins:set-enabled", {{"pluginId", "weather@local"}, {"enabled", "true"}}, "plugins:set-enabled requires `enabled`"},
      {"plugins:uninstall", {{"pluginId", Json::array({"weather@local"})}}, "plugins:uninstall requires `pluginId`"},
      // The typed requests are refused with the reader's message after the channel's label.
      {"plugins:read-data", {{"pluginId", "weather@local"}, {"source", "media.count"}, {"limit", "5"}},
       "plugins:read-data payload invalid: 请求参数 `limit` 应为非负整数"},
      {"plugins:read-data", {{"source", "media.count"}}, "plugins:read-data payload invalid: 请求参数缺少 `pluginId`"},
      {"plugins:read-data", Json::array({"weather@local", 7}), "plugins:read-data payload invalid: 请求参数 `source` 应为文本"},
      {"plugins:read-data", nullptr, "plugins:read-data payload invalid: 请求参数应为 JSON 对象"},
      {"plugins:marketplace", {{"url", true}}, "plugins:marketplace payload invalid: 请求参数 `url` 应为文本"},
      {"plugins:marketplace", nullptr, "plugins:marketplace payload invalid: 请求参数应为 JSON 对象"},
      {"plugins:install-marketplace", {{"id", "kit"}}, "plugins:install-marketplace payload invalid: 请求参数缺少 `repo`"},
      {"plugins:install-marketplace", {{"id", "kit"}, {"repo", "acme/kit"}, {"version", 2}},
       "plugins:install-marketplace payload invalid: 请求参数 `version` 应为文本"},
  };
  const testing::FolderSnapshotOptions options{.folders = true};
  const auto before = testing::folder_snapshot(root, options);
  for (const auto& c : refused) {
    EXPECT_EQ(invoke(c.channel, c.payload)["error"], c.error) << c.channel << " " << c.payload;
  }
  EXPECT_EQ(testing::changed_paths(before, testing::folder_snapshot(root, options)), std::vector<std::string>{});
  EXPECT_EQ(invoke("plugins:list", Json::object())["ok"]["plugins"], Json::array());
  EXPECT_EQ(market_host.requests(), 0);

  // The page's shapes: the marketplace listing (its index is asked for), an install, a
  // data source read in the array form, switching off and removing.
  invoke("plugins:marketplace", Json::object());
  EXPECT_GE(market_host.requests(), 1);
  EXPECT_EQ(invoke("plugins:read-data", Json::array({"ghost@local", "media.count"}))["error"],
            "plugin `ghost@local` is not installed");
  const Json installed = invoke("plugins:install", {{"path", archive.string()}});
  ASSERT_TRUE(installed.contains("ok")) << installed;
  EXPECT_EQ(installed["ok"]["plugin"]["id"], "weather@local");
  const Json off = invoke("plugins:set-enabled", {{"pluginId", "weather@local"}, {"enabled", false}});
  ASSERT_TRUE(off.contains("ok")) << off;
  const Json removed = invoke("plugins:uninstall", {{"pluginId", "weather@local"}});
  ASSERT_TRUE(removed.contains("ok")) << removed;
  EXPECT_EQ(invoke("plugins:list", Json::object())["ok"]["plugins"], Json::array());
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::plugin_requests_headless
