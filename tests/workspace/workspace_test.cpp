#include "workspace/workspace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_home.h"
#include "workspace/app_shared.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

// The application state as the workspace model sees it: a store snapshot behind a lock
// that can be damaged, and the folder cache.
class TestHost : public WorkspaceHost {
 public:
  Json settings = Json::object();
  std::string active_space_id = "default";
  fs::path store_file = "/tmp/vantor-test/vantor-state.json";
  bool store_lock_damaged = false;
  mutable int snapshot_reads = 0;

  fs::path store_file_path() const override { return store_file; }
  Result<void> read_workspace_snapshot(Json& out_settings, std::string& out_space) const override {
    ++snapshot_reads;
    if (store_lock_damaged) return fail("状态锁已损坏");
    out_settings = settings;
    out_space = active_space_id;
    return {};
  }
  Guarded<fs::path>& workspace_root_cache_lock() const override { return cache_; }

  void damage_cache_lock() {
    try {
      cache_.with([](fs::path&) { throw std::runtime_error("holder died"); }, "");
    } catch (const std::runtime_error&) {
    }
  }

 private:
  mutable Guarded<fs::path> cache_;
};

void expect_standard_subfolders(const fs::path& workspace) {
  for (const char* folder : {"manuscripts", "knowledge", "media", "cover", "kestrix",
                             "kestrix/profile", "memory", "assets", "chatrooms", "remotion-elements"}) {
    EXPECT_TRUE(fs::is_directory(workspace / folder)) << workspace / folder;
  }
}

TEST(WorkspaceFromSnapshot, SettingDefaultAndOtherSpaces) {
  testing::TempHome home;
  const fs::path base = home.root() / "data" / "ws";
  const Json settings = {{"workspace_dir", "  " + base.string() + " \t"}};
  EXPECT_EQ(workspace::workspace_root_from_snapshot(settings, "default"), base);
  expect_standard_subfolders(base);
  EXPECT_EQ(workspace::workspace_root_from_snapshot(settings, "abc"), base / "spaces" / "abc");
  expect_standard_subfolders(base / "spaces" / "abc");
  // Only the exact id "default" is the default space.
  EXPECT_EQ(workspace::workspace_root_from_snapshot(settings, "Default"), base / "spaces" / "Default");
  EXPECT_FALSE(fs::exists(base / "advisors"));
}

TEST(WorkspaceFromSnapshot, UnsetSettingsFallBackToPreferredFolder) {
  testing::TempHome home;
  for (const Json& settings : {Json{{"workspace_dir", 42}}, Json{{"workspace_dir", ""}},
                               Json{{"workspace_dir", "   "}}, Json::object(), Json(nullptr)}) {
    EXPECT_EQ(workspace::compatible_workspace_base_dir(settings), home.home() / ".vantor") << settings;
  }
  EXPECT_EQ(workspace::workspace_root_from_snapshot(Json::object(), "default"), home.home() / ".vantor");
  EXPECT_EQ(workspace::workspace_root_from_snapshot(Json::object(), "s1"),
            home.home() / ".vantor" / "spaces" / "s1");
  EXPECT_FALSE(workspace::is_legacy_workspace_base(home.home() / ".vantor"));
}

TEST(WorkspaceFromSnapshot, LegacyBaseKeepsDefaultSpaceUnderSpaces) {
  testing::TempHome home;
  const fs::path legacy = home.home() / ".quellmarch";
  fs::create_directories(legacy / "spaces" / "default");
  EXPECT_EQ(workspace::compatible_workspace_base_dir(Json::object()), legacy);
  EXPECT_TRUE(workspace::is_legacy_workspace_base(legacy));
  EXPECT_EQ(workspace::workspace_root_from_snapshot(Json::object(), "default"), legacy / "spaces" / "default");
  EXPECT_EQ(workspace::workspace_root_from_snapshot(Json::object(), "s2"), legacy / "spaces" / "s2");
  // A setting naming exactly that folder counts as the legacy base too.
  const Json settings = {{"workspace_dir", legacy.string()}};
  EXPECT_EQ(workspace::workspace_root_from_snapshot(settings, "default"), legacy / "spaces" / "default");
}

TEST(WorkspaceFromSnapshot, SpaceIdsCannotLeaveTheSpacesFolder) {
  testing::TempHome home;
  const Json settings = {{"workspace_dir", (home.root() / "ws").string()}};
  for (std::string_view id : {"..", "../escape", "a/b", "/abs", ".", ""}) {
    auto root = workspace::workspace_root_from_snapshot(settings, id);
    ASSERT_FALSE(root.has_value()) << id;
    EXPECT_EQ(root.error().message(), fmt::format("Invalid space id: {}", id));
  }
  EXPECT_FALSE(fs::exists(home.root() / "escape"));
  EXPECT_FALSE(fs::exists(home.root() / "ws" / "spaces" / "a"));
}

TEST(WorkspaceRoot, FillsTheCacheOnceAndFollowsUpdates) {
  testing::TempHome home;
  TestHost host;
  host.settings = {{"workspace_dir", (home.root() / "one").string()}};
  EXPECT_EQ(workspace::workspace_root(host), home.root() / "one");
  EXPECT_EQ(workspace::workspace_root(host), home.root() / "one");
  EXPECT_EQ(host.snapshot_reads, 1);

  const Json other = {{"workspace_dir", (home.root() / "two").string()}};
  EXPECT_EQ(workspace::update_workspace_root_cache(host, other, "s1"), home.root() / "two" / "spaces" / "s1");
  EXPECT_EQ(workspace::media_root(host), home.root() / "two" / "spaces" / "s1" / "media");
  EXPECT_EQ(host.snapshot_reads, 1);

  // A failed update leaves the cache as it was.
  EXPECT_FALSE(workspace::update_workspace_root_cache(host, other, "../x").has_value());
  EXPECT_EQ(workspace::workspace_root(host), home.root() / "two" / "spaces" / "s1");
}

TEST(WorkspaceRoot, NamedFoldersAreCreatedOnDemand) {
  testing::TempHome home;
  TestHost host;
  const fs::path ws = home.root() / "ws";
  host.settings = {{"workspace_dir", ws.string()}};
  EXPECT_EQ(workspace::manuscripts_root(host), ws / "manuscripts");
  EXPECT_EQ(workspace::knowledge_root(host), ws / "knowledge");
  EXPECT_EQ(workspace::cover_root(host), ws / "cover");
  EXPECT_EQ(workspace::kestrix_root(host), ws / "kestrix");
  EXPECT_EQ(workspace::remotion_elements_root(host), ws / "remotion-elements");
  EXPECT_FALSE(fs::exists(ws / "advisors"));
  EXPECT_EQ(workspace::advisor_avatar_dir(host), ws / "advisors" / "avatars");
  EXPECT_TRUE(fs::is_directory(ws / "advisors" / "avatars"));
  EXPECT_EQ(workspace::wechat_drafts_dir(host), ws / "wechat-official" / "drafts");
  EXPECT_TRUE(fs::is_directory(ws / "wechat-official" / "drafts"));
  EXPECT_EQ(workspace::manuscript_layouts_path(host), ws / "manuscript-layouts.json");
}

TEST(WorkspaceRoot, FailuresCarryTheirTexts) {
  testing::TempHome home;
  TestHost host;
  const fs::path ws = home.root() / "ws";
  host.settings = {{"workspace_dir", ws.string()}};

  host.store_lock_damaged = true;
  EXPECT_EQ(workspace::workspace_root(host), fail("状态锁已损坏"));
  host.store_lock_damaged = false;

  // A plain file where a standard folder belongs fails every operation until removed.
  fs::create_directories(ws);
  std::ofstream(ws / "media") << "not a folder";
  auto blocked = workspace::workspace_root(host);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_NE(blocked.error().message().find("(os error"), std::string::npos) << blocked.error();
  EXPECT_FALSE(workspace::cover_root(host).has_value());
  EXPECT_TRUE(fs::is_directory(ws / "knowledge"));  // folders before it stay created
  fs::remove(ws / "media");
  EXPECT_EQ(workspace::cover_root(host), ws / "cover");

  host.damage_cache_lock();
  for (const auto& operation : {&workspace::workspace_root, &workspace::media_root, &workspace::advisors_root}) {
    EXPECT_EQ(operation(host), fail("workspace root cache lock 已损坏"));
  }
  EXPECT_EQ(workspace::update_workspace_root_cache(host, host.settings, "default"),
            fail("workspace root cache lock 已损坏"));
}

// The folder is handed out on nearly every file operation, so what one call found is
// kept; whatever happens to the folders between calls, each call answers as a fresh
// check of all of them would.
TEST(WorkspaceRoot, EveryCallSeesWhatBecameOfTheFoldersSinceTheLast) {
  testing::TempHome home;
  TestHost host;
  const fs::path ws = home.root() / "ws";
  host.settings = {{"workspace_dir", ws.string()}};
  ASSERT_EQ(workspace::workspace_root(host), ws);
  const auto handed_out_whole = [&](const Result<fs::path>& root) {
    EXPECT_EQ(root, ws);
    expect_standard_subfolders(ws);
  };

  fs::remove_all(ws / "media");
  handed_out_whole(workspace::workspace_root(host));
  fs::remove_all(ws / "kestrix" / "profile");
  EXPECT_EQ(workspace::kestrix_root(host), ws / "kestrix");
  expect_standard_subfolders(ws);
  fs::remove_all(ws / "cover");
  std::ofstream(ws / "cover") << "not a folder";
  EXPECT_FALSE(workspace::workspace_root(host).has_value());
  EXPECT_FALSE(workspace::workspace_root(host).has_value());
  fs::remove(ws / "cover");
  handed_out_whole(workspace::workspace_root(host));
  // The whole workspace moved away: a new one is made at its path.
  fs::rename(ws, home.root() / "moved");
  handed_out_whole(workspace::workspace_root(host));
  ::chmod(ws.c_str(), 0);
  if (::access((ws / "media").c_str(), F_OK) != 0) {  // not when the tests run as root
    EXPECT_FALSE(workspace::workspace_root(host).has_value());
  }
  ::chmod(ws.c_str(), 0755);
  handed_out_whole(workspace::workspace_root(host));

  // Folders left alone for a while are trusted on fewer looks; changes still show.
  for (const fs::path& gone : {ws / "media", ws / "kestrix" / "profile"}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    handed_out_whole(workspace::workspace_root(host));
    fs::remove_all(gone);
    handed_out_whole(workspace::workspace_root(host));
  }
}

TEST(StoreRoot, ParentOfTheStoreFile) {
  testing::TempHome home;
  TestHost host;
  host.store_file = home.config() / "vantor" / "vantor-state.json";
  EXPECT_EQ(workspace::store_root(host), home.config() / "vantor");
  host.store_file = "vantor-state.json";
  EXPECT_EQ(workspace::store_root(host), fail("Vantor store root is unavailable"));
}

}  // namespace
}  // namespace vantor
