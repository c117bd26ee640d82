#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "state/app_handle.h"
#include "support/temp_home.h"
#include "workspace/app_shared.h"
#include "workspace/json_util.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(WriteJsonPretty, CreatesFoldersAndReplacesContentInPlace) {
  testing::TempHome home;
  const fs::path path = home.root() / "a" / "b" / "value.json";
  ASSERT_TRUE(workspace::write_json_pretty(path, Json{{"z", "中文"}, {"a", Json::array()}}).has_value());
  EXPECT_EQ(read_file(path), "{\n  \"a\": [],\n  \"z\": \"中文\"\n}");
  ASSERT_TRUE(workspace::write_json_pretty(path, Json::object()).has_value());
  EXPECT_EQ(read_file(path), "{}");

  OrderedJson catalog;
  catalog["schemaVersion"] = 1;
  catalog["accounts"] = OrderedJson::array();
  ASSERT_TRUE(workspace::write_json_pretty(path, catalog).has_value());
  EXPECT_EQ(read_file(path), "{\n  \"schemaVersion\": 1,\n  \"accounts\": []\n}");

  write_file(home.root() / "blocker", "file");
  auto blocked = workspace::write_json_pretty(home.root() / "blocker" / "x.json", Json(1));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_NE(blocked.error().message().find("(os error"), std::string::npos) << blocked.error();
}

TEST(ReadJsonValue, AbsentForMissingEmptyOrTrailingDocuments) {
  testing::TempHome home;
  write_file(home.root() / "ok.json", " [1, {\"a\": null}] \n");
  write_file(home.root() / "empty.json", "");
  write_file(home.root() / "two.json", "{} {}");
  write_file(home.root() / "latin1.json", "\"caf\xE9\"");
  EXPECT_EQ(workspace::read_json_value(home.root() / "ok.json"), Json::parse("[1, {\"a\": null}]"));
  for (const char* name : {"empty.json", "two.json", "latin1.json", "missing.json"}) {
    EXPECT_EQ(workspace::read_json_value(home.root() / name), std::nullopt) << name;
  }
}

TEST(TextFilesAndStrings, EmptyTextForBadFilesTrimmedMembers) {
  testing::TempHome home;
  write_file(home.root() / "bad.txt", "ok\xFF");
  write_file(home.root() / "good.txt", "第一行\n");
  EXPECT_EQ(workspace::read_text_file_or_empty(home.root() / "bad.txt"), "");
  EXPECT_EQ(workspace::read_text_file_or_empty(home.root() / "missing.txt"), "");
  EXPECT_EQ(workspace::read_text_file_or_empty(home.root() / "good.txt"), "第一行\n");
  const Json value = {{"a", "  x  "}, {"n", 3}, {"b", "   "}};
  EXPECT_EQ(workspace::json_string(value, "a"), "x");
  EXPECT_EQ(workspace::json_string(value, "n"), std::nullopt);
  EXPECT_EQ(workspace::json_string(value, "b"), std::nullopt);
}

TEST(CollectJsonFiles, ExtensionInAnyCaseWithinDepth) {
  testing::TempHome home;
  const fs::path root = home.root() / "state";
  write_file(root / "STATE.JSON", "{}");
  write_file(root / "state.json.bak", "{}");
  write_file(root / "state", "{}");
  write_file(root / "1" / "2" / "3" / "three.json", "{}");
  write_file(root / "1" / "2" / "3" / "4" / "four.json", "{}");
  std::vector<fs::path> files;
  workspace::collect_json_files(root, 4, files);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<fs::path>{root / "1" / "2" / "3" / "three.json", root / "STATE.JSON"}));
}

TEST(ReadWeixinSidecarState, FirstQualifyingFileInPathOrder) {
  testing::TempHome home;
  const fs::path root = home.root() / "sidecar";
  EXPECT_EQ(workspace::read_weixin_sidecar_state(root), std::nullopt);
  write_file(root / "a" / "state.json", R"({"connected": false})");
  write_file(root / "a-b" / "state.json", R"({"accountId": "first-by-text-order"})");
  write_file(root / "b" / "state.json", R"({"botToken": " tok "})");
  write_file(root / "c" / "state.json", R"({"connected": "true"})");
  // "a/state.json" does not qualify; "a-b" sorts after "a/…" but before "b".
  auto state = workspace::read_weixin_sidecar_state(root);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ((*state)["accountId"], "first-by-text-order");
  EXPECT_EQ((*state)["sourcePath"], (root / "a-b" / "state.json").string());

  fs::remove_all(root / "a-b");
  state = workspace::read_weixin_sidecar_state(root);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(*state, (Json{{"accountId", nullptr},
                          {"connected", true},
                          {"sourcePath", (root / "b" / "state.json").string()},
                          {"token", "tok"},
                          {"userId", nullptr}}));

  fs::remove_all(root / "b");
  EXPECT_EQ(workspace::read_weixin_sidecar_state(root), std::nullopt);
}

class RecordingHandle : public state::AppHandle {
 public:
  mutable std::vector<std::pair<std::string, Json>> events;
  void emit(std::string_view name, const Json& payload) const override {
    events.emplace_back(std::string(name), payload);
  }
};

TEST(SpaceEvents, ChangedAndRenamedPayloads) {
  RecordingHandle app;
  workspace::emit_space_changed(app, "s1");
  workspace::emit_space_renamed(app, "s1", "新名字");
  ASSERT_EQ(app.events.size(), 2u);
  EXPECT_EQ(app.events[0].first, "space:changed");
  EXPECT_EQ(app.events[0].second, (Json{{"activeSpaceId", "s1"}, {"spaceId", "s1"}}));
  EXPECT_EQ(app.events[1].second, (Json{{"activeSpaceId", "s1"},
                                        {"changeType", "rename"},
                                        {"spaceId", "s1"},
                                        {"spaceName", "新名字"}}));
  EXPECT_EQ(dump_compact(workspace::default_indexing_stats()),
            R"({"activeItems":[],"isIndexing":false,"processedCount":0,"queuedItems":[],)"
            R"("totalQueueLength":0,"totalStats":{"documents":0,"vectors":0}})");
}

}  // namespace
}  // namespace vantor
