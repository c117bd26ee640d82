/*
 * Fills the in-memory store from a workspace's catalog files and checks hydration on demand,
 * replacement of whole lists, and the merging of knowledge reads that are applied out of order.
 * The tests point workspace_dir at a temporary home, put catalogs on disk or fill snapshots by
 * hand, and read the store afterwards. In the knowledge test the order of the load calls matters
 * as much as that of the apply calls, because a load marks when its read began.
 */
#include "workspace/loaders/store_hydration.h"

#include <gtest/gtest.h>

#include <thread>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "persistence/persistence_test_support.h"
#include "record_io/codec.h"
#include "support/temp_home.h"

namespace vantor::persistence {
namespace {

namespace fs = std::filesystem;
using test::write_file;

store::AppStore store_in(const fs::path& workspace) {
  store::AppStore store;
  store.settings = Json{{"workspace_dir", workspace.string()}};
  store.active_space_id = "default";
  return store;
}

store::CoverAssetRecord cover(std::string id) {
  store::CoverAssetRecord asset;
  asset.id = std::move(id);
  return asset;
}

// Polls up to 500 times with 10 ms sleeps, so it gives up after roughly five seconds and returns
// without failing the test.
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
  EXPECT_EQ(*with_store(state, [](const store::AppStore& store) { return store.cover_assets.size(); }), 2u);

  ASSERT_TRUE(workspace::loaders::ensure_store_hydrated_for_cover(state));
  EXPECT_EQ(state.store_revision->load(), 1u);  // not empty: nothing read, no save

  // An empty result still replaces and saves; the next call reads again.
  ASSERT_TRUE(workspace::loaders::ensure_store_hydrated_for_media(state));
  EXPECT_EQ(state.store_revision->load(), 2u);
  // The save finishes behind the call, so it gets time to end before the state is broken below and
  // the temporary home goes away.
  wait_for_saves(state);

  // An exception thrown inside the callback reaches the caller and leaves the state refusing later
  // access, which the next call reports as an error. Nothing that needs a working state can follow
  // in this test.
  EXPECT_THROW(with_store_mut(state, [](store::AppStore&) -> int { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_EQ(workspace::loaders::ensure_store_hydrated_for_media(state).error().message(), "状态锁已损坏");
}

TEST(StoreHydration, ChoosesTheSubjectsFolderAndReplacesWholeLists) {
  testing::TempHome home;
  const fs::path workspace = home.root() / "ws";
  // The three checks step through the cases: no catalog gives assets, a catalog in subjects alone
  // gives subjects, and with one in both assets wins.
  EXPECT_EQ(workspace::loaders::subjects_folder(workspace), workspace / "assets");
  write_file(workspace / "subjects" / "catalog.json", "{}");
  EXPECT_EQ(workspace::loaders::subjects_folder(workspace), workspace / "subjects");
  write_file(workspace / "assets" / "catalog.json", "{}");
  EXPECT_EQ(workspace::loaders::subjects_folder(workspace), workspace / "assets");

  store::AppStore store = store_in(workspace);
  // The stale record tells replacing from merging: a merge would leave two covers, a replacement
  // leaves c9 alone. Unlike the ensure calls, this one does not stop at a list that is already
  // filled.
  store.cover_assets = {cover("stale")};
  write_file(workspace / "cover" / "catalog.json", Json{{"assets", Json::array({record_io::to_value(cover("c9"))})}}.dump());
  ASSERT_TRUE(workspace::loaders::hydrate_store_from_workspace_files(store));
  ASSERT_EQ(store.cover_assets.size(), 1u);
  EXPECT_EQ(store.cover_assets[0].id, "c9");
  EXPECT_TRUE(store.work_items.empty());
}

store::KnowledgeNoteRecord note(std::string id, std::string created_at) {
  store::KnowledgeNoteRecord record;
  record.id = std::move(id);
  record.created_at = std::move(created_at);
  return record;
}

store::DocumentKnowledgeSourceRecord source(std::string id) {
  store::DocumentKnowledgeSourceRecord record;
  record.id = std::move(id);
  return record;
}

// The knowledge refreshes run side by side and read without the lock: reads applied out of
// the order they began in leave what the later-begun ones saw, and a note written on its
// own stays as written through whole reads that began before it.
TEST(StoreHydration, KnowledgeReadsAppliedOutOfTurnKeepTheLaterWrites) {
  using namespace workspace::loaders;
  testing::TempHome home;
  const fs::path workspace = home.root() / "ws";
  AppState state(home.root() / "cfg" / "vantor-state.json", store_in(workspace));
  // Takes either snapshot kind. The branch is chosen at compile time, since each apply function
  // accepts just its own type. The lock is held for the apply step alone; the load has already
  // happened outside it.
  auto apply = [&](auto snapshot) {
    ASSERT_TRUE(with_store_mut(state, [&](store::AppStore& store) {
      if constexpr (std::is_same_v<decltype(snapshot), KnowledgeNoteSnapshot>) {
        apply_knowledge_note_snapshot(state.store, store, std::move(snapshot));
      } else {
        apply_knowledge_hydration_snapshot(state.store, store, std::move(snapshot));
      }
    }));
  };
  // Flattens both lists into one vector with "|" between them, so a single comparison covers
  // notes, sources and their order.
  auto held = [&] {
    return *with_store(state, [](const store::AppStore& store) {
      std::vector<std::string> ids;
      for (const auto& held : store.knowledge_notes) ids.push_back(held.id);
      ids.push_back("|");
      for (const auto& held : store.document_sources) ids.push_back(held.id);
      return ids;
    });
  };

  // The load call fixes this read's place in the order, and its contents are then set by hand.
  // Moving it below the next load would change what the test checks.
  KnowledgeHydrationSnapshot oldest = load_knowledge_hydration_snapshot(workspace);
  oldest.knowledge_notes = {note("n1", "100")};
  oldest.document_sources = {source("s1")};
  KnowledgeHydrationSnapshot older = load_knowledge_hydration_snapshot(workspace);
  older.knowledge_notes = {note("n2", "200"), note("n1", "100")};
  older.document_sources = {source("s1"), source("s2")};
  // Note n3 is written after both whole reads began, and its own refresh is applied first.
  KnowledgeNoteSnapshot written = load_knowledge_note_snapshot(workspace, workspace / "knowledge" / "redbook" / "n3");
  written.note = note("n3", "300");
  written.note_id = "n3";
  written.document_sources = {source("s1"), source("s2"), source("s3")};
  apply(std::move(written));
  apply(std::move(older));
  apply(std::move(oldest));
  // The note refresh puts in n3 and s1 to s3. The older read then adds n2 and n1 without dropping
  // n3 or s3, and the oldest read, which lacks n2 and s2, takes neither away.
  EXPECT_EQ(held(), (std::vector<std::string>{"n3", "n2", "n1", "|", "s1", "s2", "s3"}));

  // A note taken out stays out through a read that began while it was still there.
  KnowledgeHydrationSnapshot before_removal = load_knowledge_hydration_snapshot(workspace);
  before_removal.knowledge_notes = {note("n3", "300"), note("n2", "200"), note("n1", "100")};
  before_removal.document_sources = {source("s1"), source("s2"), source("s3")};
  // The removal has to sit between the load and the apply. Were the load to come after it, the
  // snapshot would count as newer and bring n2 back.
  ASSERT_TRUE(with_store_mut(state, [&](store::AppStore& store) { return remove_knowledge_note(state.store, store, "n2"); }));
  apply(std::move(before_removal));
  EXPECT_EQ(held(), (std::vector<std::string>{"n3", "n1", "|", "s1", "s2", "s3"}));

  // A read that began after every write replaces the lists as read.
  KnowledgeHydrationSnapshot latest = load_knowledge_hydration_snapshot(workspace);
  // The sources are left as loaded from a workspace without knowledge files, so s1 to s3 disappear
  // as well and the expected list ends at the separator.
  latest.knowledge_notes = {note("n1", "100")};
  apply(std::move(latest));
  EXPECT_EQ(held(), (std::vector<std::string>{"n1", "|"}));
}

}  // namespace
}  // namespace vantor::persistence
