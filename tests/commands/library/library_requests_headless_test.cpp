// The cover, cover template, animation element and media library channels read their
// requests once, through the real program: the shapes real callers send are still
// served, a value of the wrong kind is refused naming it where the channel reads a typed
// record and is missing where it reads keys one by one, and a refused call leaves the
// workspace as it was.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The search index and the Kestrix profile documents are written in the background
// from start-up on, whatever the channels do.
const testing::FolderSnapshotOptions kChannelFiles{
    .skip = [](std::string_view path) { return path.starts_with(".vantor") || path.starts_with("kestrix/profile"); }};

TEST(LibraryRequestsHeadless, CallersShapesAreServedAndUnknownOrWrongTypedFieldsRefusedWithoutAWrite) {
  testing::TempHome home;
  const fs::path workspace = home.home() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  fs::create_directories(workspace);
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}
                                   .dump();
  testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };

  // The shapes the page, the app CLI and the stored catalogues send.
  const Json saved = invoke("cover:templates:save", {{"template", {{"name", " 春日 "}, {"count", 2}}}});
  ASSERT_TRUE(saved.contains("ok")) << saved;
  EXPECT_EQ(saved["ok"]["template"]["name"], "春日");
  EXPECT_EQ(saved["ok"]["template"]["count"], 2);
  const std::string template_id = saved["ok"]["template"]["id"];
  const Json imported = invoke("cover:templates:import-legacy", {{"templates", {{{"id", "old"}, {"name", "Old"}}}}});
  ASSERT_TRUE(imported.contains("ok")) << imported;
  EXPECT_EQ(imported["ok"]["imported"], 1);
  const Json cover = invoke("cover:generate", {{"templateName", "T"},
                                               {"count", 1},
                                               {"titles", {{{"text", "三天学会"}, {"type", "main"}}}},
                                               {"allowPlaceholderFallback", true}});
  ASSERT_TRUE(cover.contains("ok")) << cover;
  ASSERT_EQ(cover["ok"]["assets"].size(), 1u);
  EXPECT_EQ(cover["ok"]["assets"][0]["title"], "T");
  const Json element = invoke("animation-elements:save",
                              {{"name", "外框"}, {"layer", {{"entities", {{{"type", "shape"}}}}}}});
  ASSERT_TRUE(element.contains("ok")) << element;
  EXPECT_EQ(element["ok"]["item"]["storageKey"], "外框");
  // A key that names nothing is still the channel's own refusal, not the request's.
  EXPECT_EQ(invoke("animation-elements:delete", " nobody ")["ok"],
            Json::parse(R"({"error": "元素不存在", "success": false})"));
  EXPECT_EQ(invoke("cover:templates:delete", {{"templateId", "nope"}})["ok"],
            Json::parse(R"({"error": "模板不存在", "success": false})"));

  const auto before = testing::folder_snapshot(workspace, kChannelFiles);
  ASSERT_FALSE(before.empty());
  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  const std::vector<Case> refused = {
      // A name of another kind is no name, and a template needs one.
      {"cover:templates:save", {{"id", template_id}, {"name", 5}}, "模板名称不能为空"},
      // A key read as the payload accessors read it is missing when of another kind.
      {"cover:generate", {{"allowPlaceholderFallback", "yes"}}, "封面生成未执行：请先在设置中配置生图 Endpoint、API Key 和模型。"},
      {"animation-elements:save", {{"name", "外框"}, {"layer", "shape"}}, "请求参数 `layer` 应为对象"},
      {"animation-elements:delete", {{"storageKey", 1}}, "请求参数 `storageKey` 应为文本"},
  };
  for (const Case& c : refused) {
    const Json answer = invoke(c.channel, c.payload);
    EXPECT_EQ(answer.value("error", Json()), c.error) << c.channel << " " << c.payload << " answered " << answer;
  }
  EXPECT_EQ(testing::changed_paths(before, testing::folder_snapshot(workspace, kChannelFiles)), std::vector<std::string>{});
  // A count written as text is no count: the template keeps the one it has.
  const Json recounted = invoke("cover:templates:save", {{"id", template_id}, {"name", "春日"}, {"count", "3"}});
  ASSERT_TRUE(recounted.contains("ok")) << recounted;
  EXPECT_EQ(recounted["ok"]["template"]["count"], 2) << recounted;
  EXPECT_EQ(invoke("cover:templates:delete", {{"templateId", 1}})["ok"], Json::parse(R"({"error": "缺少模板 id", "success": false})"));
  EXPECT_EQ(invoke("cover:templates:import-legacy", {{"templates", "x"}})["ok"]["imported"], 0);
  EXPECT_EQ(invoke("cover:save-template-image", {{"imageSource", 7}})["ok"], Json::parse(R"({"error": "缺少模板图", "success": false})"));
  EXPECT_EQ(invoke("media:open", {{"assetId", 5}})["ok"], Json::parse(R"({"error": "媒体资产不存在", "success": false})"));
  // A count that is no whole number makes one cover.
  EXPECT_EQ(invoke("cover:generate", {{"count", "2"}, {"allowPlaceholderFallback", true}})["ok"]["assets"].size(), 1u);

  // The element and the template are still there to be removed as the page removes them.
  EXPECT_EQ(invoke("animation-elements:delete", " 外框 ")["ok"], (Json{{"success", true}}));
  EXPECT_EQ(invoke("cover:templates:delete", {{"templateId", template_id}})["ok"]["success"], true);
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::library
