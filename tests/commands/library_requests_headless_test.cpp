// The media library's channels and the picked knowledge sources read their requests
// once, through the real program: a value of the wrong kind is read as the payload
// accessors read it, as missing; the shapes the page and the workflow tool's media
// commands send still work.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/folder_snapshot.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::library_requests_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Json media_asset(const std::string& id) {
  return Json{{"id", id},          {"source", "generated"},        {"title", "旧标题"},
              {"mimeType", "image/png"}, {"relativePath", id + ".png"}, {"createdAt", "2026-01-01T00:00:00.000Z"},
              {"updatedAt", "2026-01-01T00:00:00.000Z"}, {"exists", true}};
}

TEST(MediaLibraryRequestsHeadless, MediaAndPickedSourceRequestsAreReadOnce) {
  testing::TempHome home;
  const fs::path workspace = home.root() / "ws";
  fs::create_directories(workspace / "manuscripts");
  std::ofstream(workspace / "manuscripts" / "draft.md") << "# 草稿";
  fs::create_directories(home.home() / ".vantor");
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"settings", {{"workspace_dir", workspace.string()}}},
                                    {"activeSpaceId", "default"},
                                    {"mediaAssets", Json::array({media_asset("media-1"), media_asset("media-2"),
                                                                 media_asset("media-3")})}}
                                   .dump();
  testing::HeadlessChild child(home);
  testing::await_signed_out_start(child);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 60s);
  };
  auto asset_of = [&](const std::string& asset_id) {
    const Json listed = invoke("media:list", Json::object());
    for (const Json& asset : listed["ok"]["assets"]) {
      if (asset["id"] == asset_id) return asset;
    }
    return Json();
  };

  // The page's list calls, and the workflow tool's, which its bridge tags with the session.
  const Json bridge{{"sessionId", "s1"}, {"ownerSessionId", "s1"}, {"toolCallId", "call-1"}};
  EXPECT_EQ(invoke("media:list", nullptr)["ok"]["assets"].size(), 3u);
  EXPECT_EQ(invoke("media:list", bridge)["ok"]["assets"].size(), 3u);
  const Json page = invoke("media:list", {{"limit", 2}, {"cursor", "1"}})["ok"];
  EXPECT_EQ(page["assets"].size(), 2u) << page;
  EXPECT_EQ(page["total"], 3);

  // "media update --asset-id ... --title ..." as the workflow tool sends it.
  Json update = bridge;
  update.update({{"asset-id", "media-1"}, {"title", " 新标题 "}, {"project-id", "p1"}});
  const Json updated = invoke("media:update", update);
  EXPECT_EQ(updated["ok"]["success"], true) << updated;
  EXPECT_EQ(asset_of("media-1")["title"], "新标题");
  EXPECT_EQ(asset_of("media-1")["projectId"], "p1");
  // The page's bind, and the workflow tool's "media bind --asset-id --manuscript-path".
  EXPECT_EQ(invoke("media:bind", {{"assetId", "media-2"}, {"manuscriptPath", "draft.md"}})["ok"]["success"], true);
  Json bind = bridge;
  bind.update({{"asset-id", "media-3"}, {"manuscript-path", "draft.md"}});
  EXPECT_EQ(invoke("media:bind", bind)["ok"]["success"], true);
  EXPECT_EQ(asset_of("media-3")["boundManuscriptPath"], "draft.md");

  struct Case {
    std::string channel;
    Json payload;
    std::string error;
  };
  const std::vector<Case> refused = {
      {"media:list", {{"cursor", Json::array()}}, "请求参数 `cursor` 应为文本"},
      // Keys read as the payload accessors read them: of another kind, they are missing.
      {"media:delete", {{"assetId", Json::array({"media-1"})}}, ""},
      {"knowledge:docs:add-files", {{"includeVisualIndex", "yes"}}, "native file dialogs need a desktop session"},
  };
  // The store and the media catalogue; the indexes, the job queue and the logs are the
  // program's own background work, written whatever the calls do.
  const testing::FolderSnapshotOptions files{.skip = testing::program_background_write};
  const testing::FolderSnapshot before = testing::folder_snapshot(home.root(), files);
  for (const auto& c : refused) {
    const Json answer = invoke(c.channel, c.payload);
    EXPECT_EQ(answer.value("error", ""), c.error) << c.channel << " " << c.payload << " answered " << answer;
  }
  EXPECT_EQ(testing::changed_paths(before, testing::folder_snapshot(home.root(), files)), std::vector<std::string>{});
  EXPECT_EQ(asset_of("media-1")["title"], "新标题");
  // A title of another kind is left out, which clears it, as an update without it does.
  EXPECT_EQ(invoke("media:update", {{"assetId", "media-1"}, {"title", 2024}})["ok"]["success"], true);
  EXPECT_TRUE(asset_of("media-1")["title"].is_null());
  EXPECT_TRUE(invoke("media:bind", {{"assetId", "media-2"}, {"manuscriptPath", 5}}).contains("ok"));

  // The page's delete still removes the record.
  EXPECT_EQ(invoke("media:delete", {{"assetId", "media-2"}})["ok"], (Json{{"success", true}}));
  EXPECT_TRUE(asset_of("media-2").is_null());
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::library_requests_headless
