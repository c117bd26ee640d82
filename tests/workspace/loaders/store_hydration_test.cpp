#include "workspace/loaders/store_hydration.h"

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "persistence/persistence_test_support.h"
#include "record_io/codec.h"
#include "support/temp_home.h"

namespace vantor::persistence {
namespace {

namespace fs = std::filesystem;
using test::write_file;

AppStore store_in(const fs::path& workspace) {
  AppStore store;
  store.settings = Json{{"workspace_dir", workspace.string()}};
  store.active_space_id = "default";
  return store;
}

CoverAssetRecord cover(std::string id) {
  CoverAssetRecord asset;
  asset.id = std::move(id);
  return asset;
}

void wait_for_saves(AppState& state) {
  for (int i = 0; i < 500 && state.store_save_pending->load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(StoreHydration, FillsAnEmptyCollectionOnceAndLeavesAFilledOneAlone) {
  testing::TempHome home;
  const fs::path workspace = home.root() / "ws";
  Json catalog = {{"assets", Json::array({record_io::to_value(cover("c1")), record_io::to_value(cover("c2"))})}};
  write_file(workspace / "cover" / "catalog.json", catalog.dump());

  AppState state(home.root() / "cfg" / "vantor-state.json", store_in(workspace));
  ASSERT_TRUE(workspace::loaders::ensure_store_hydrated_for_cover(state));
  EXPECT_EQ(state.store_revision->load(), 1u);
  EXPECT_EQ(*with_store(state, [](const AppStore& store) { return store.cover_assets.size(); }), 2u);

  ASSERT_TRUE(workspace::loaders::ensure_store_hydrated_for_cover(state));
  EXPECT_EQ(state.store_revision->load(), 1u);  // not empty: nothing read, no save

  // An empty result still replaces and saves; the next call reads again.
  ASSERT_TRUE(workspace::loaders::ensure_store_hydrated_for_media(state));
  EXPECT_EQ(state.store_revision->load(), 2u);
  wait_for_saves(state);

  EXPECT_THROW(with_store_mut(state, [](AppStore&) -> int { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_EQ(workspace::loaders::ensure_store_hydrated_for_media(state).error(), "状态锁已损坏");
}

TEST(StoreHydration, ChoosesTheSubjectsFolderAndReplacesWholeLists) {
  testing::TempHome home;
  const fs::path workspace = home.root() / "ws";
  EXPECT_EQ(workspace::loaders::subjects_folder(workspace), workspace / "assets");
  write_file(workspace / "subjects" / "catalog.json", "{}");
  EXPECT_EQ(workspace::loaders::subjects_folder(workspace), workspace / "subjects");
  write_file(workspace / "assets" / "catalog.json", "{}");
  EXPECT_EQ(workspace::loaders::subjects_folder(workspace), workspace / "assets");

  AppStore store = store_in(workspace);
  store.cover_assets = {cover("stale")};
  write_file(workspace / "cover" / "catalog.json", Json{{"assets", Json::array({record_io::to_value(cover("c9"))})}}.dump());
  ASSERT_TRUE(workspace::loaders::hydrate_store_from_workspace_files(store));
  ASSERT_EQ(store.cover_assets.size(), 1u);
  EXPECT_EQ(store.cover_assets[0].id, "c9");
  EXPECT_TRUE(store.work_items.empty());
}

}  // namespace
}  // namespace vantor::persistence
