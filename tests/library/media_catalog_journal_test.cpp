// Assets added at the end reach the media catalogue's journal; the loaders fold it into
// the file's list, a whole write takes it in and drops it, and a journal that does not
// extend the file as it stands counts for nothing.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "knowledge/ingest_app_world.h"
#include "library/media_catalog.h"
#include "persistence/store_access.h"
#include "workspace/loaders/media_catalogs.h"

namespace vantor::library {
namespace {

namespace fs = std::filesystem;
using knowledge::IngestAppWorld;

store::MediaAssetRecord journal_asset(const std::string& id) {
  store::MediaAssetRecord asset;
  asset.id = id;
  asset.source = "generated";
  asset.title = "picture " + id;
  asset.relative_path = "generated/" + id + ".png";
  asset.created_at = "1700000000000";
  asset.updated_at = "1700000000000";
  asset.exists = true;
  return asset;
}

void add_assets(AppState& state, const std::vector<std::string>& ids) {
  ASSERT_TRUE(persistence::with_store_mut(state, [&](store::AppStore& store) {
    for (const auto& id : ids) store.media_assets.push_back(journal_asset(id));
  }));
}

std::vector<std::string> loaded_ids(const fs::path& media) {
  std::vector<std::string> ids;
  for (const auto& asset : workspace::loaders::load_media_assets_from_fs(media)) ids.push_back(asset.id);
  return ids;
}

std::vector<std::string> file_ids(const fs::path& media) {
  std::vector<std::string> ids;
  const Json catalog = IngestAppWorld::read_json(media / "catalog.json");
  for (const Json& asset : catalog["assets"]) ids.push_back(asset["id"]);
  return ids;
}

std::string text_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(MediaCatalogJournal, AppendsGoToTheJournalWhichTheLoadersFoldAndAWholeWriteTakesIn) {
  IngestAppWorld world;
  const fs::path media = world.media();
  const fs::path journal = media / std::string(workspace::loaders::kCatalogJournalFileName);
  add_assets(*world.state, {"a", "b"});
  ASSERT_TRUE(persist_media_workspace_catalog_appends(*world.state));  // the first write is whole
  EXPECT_EQ(file_ids(media), (std::vector<std::string>{"a", "b"}));
  const std::string whole = text_of(media / "catalog.json");

  add_assets(*world.state, {"c"});
  ASSERT_TRUE(persist_media_workspace_catalog_appends(*world.state));
  add_assets(*world.state, {"d", "e"});
  ASSERT_TRUE(persist_media_workspace_catalog_appends(*world.state));
  EXPECT_EQ(text_of(media / "catalog.json"), whole) << "an append rewrote the file";
  EXPECT_EQ(loaded_ids(media), (std::vector<std::string>{"a", "b", "c", "d", "e"}));

  // A kill in the middle of a line leaves it cut short: it counts for nothing.
  { std::ofstream(journal, std::ios::app) << R"({"id":"torn","exists":tr)"; }
  EXPECT_EQ(loaded_ids(media), (std::vector<std::string>{"a", "b", "c", "d", "e"}));

  // Any other change replaces the file whole, with everything, and drops the journal.
  ASSERT_TRUE(persistence::with_store_mut(*world.state, [](store::AppStore& store) {
    store.media_assets.erase(store.media_assets.begin());
  }));
  ASSERT_TRUE(persist_media_workspace_catalog_appends(*world.state));
  EXPECT_EQ(file_ids(media), (std::vector<std::string>{"b", "c", "d", "e"}));
  EXPECT_FALSE(fs::exists(journal));

  // The plain writer always leaves the whole list in the file.
  add_assets(*world.state, {"f"});
  ASSERT_TRUE(persist_media_workspace_catalog_appends(*world.state));
  EXPECT_TRUE(fs::exists(journal));
  ASSERT_TRUE(persist_media_workspace_catalog(*world.state));
  EXPECT_EQ(file_ids(media), (std::vector<std::string>{"b", "c", "d", "e", "f"}));
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(loaded_ids(media), file_ids(media));
}

TEST(MediaCatalogJournal, AJournalThatDoesNotExtendTheFileAsItStandsIsIgnoredAndNotAppendedTo) {
  IngestAppWorld world;
  const fs::path media = world.media();
  const fs::path journal = media / std::string(workspace::loaders::kCatalogJournalFileName);
  add_assets(*world.state, {"a"});
  ASSERT_TRUE(persist_media_workspace_catalog_appends(*world.state));
  add_assets(*world.state, {"b"});
  ASSERT_TRUE(persist_media_workspace_catalog_appends(*world.state));
  ASSERT_EQ(loaded_ids(media), (std::vector<std::string>{"a", "b"}));

  // Another program replaces the file (say with the list it keeps): the journal written
  // against the old text no longer applies.
  {
    std::ofstream out(media / "catalog.json", std::ios::trunc);
    out << dump_pretty(Json{{"assets", Json::array({write_record_value(journal_asset("x"))})}, {"version", 1}});
  }
  EXPECT_EQ(loaded_ids(media), (std::vector<std::string>{"x"}));

  // The next append sees the file changed and replaces it whole from the store.
  add_assets(*world.state, {"c"});
  ASSERT_TRUE(persist_media_workspace_catalog_appends(*world.state));
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(file_ids(media), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(MediaCatalogJournal, RecordsTheCatalogueHoldsAndTheStoreLostAreKeptByTheFirstWrite) {
  IngestAppWorld world;
  const fs::path media = world.media();
  // What a killed run left: the catalogue names "saved", "lost-1" and "lost-2", its
  // store file only "saved".
  fs::create_directories(media);
  {
    std::ofstream out(media / "catalog.json", std::ios::trunc);
    out << dump_pretty(Json{{"assets", Json::array({write_record_value(journal_asset("saved")),
                                                    write_record_value(journal_asset("lost-1")),
                                                    write_record_value(journal_asset("lost-2"))})},
                            {"version", 1}});
  }
  ASSERT_EQ(loaded_ids(media), (std::vector<std::string>{"saved", "lost-1", "lost-2"}));
  add_assets(*world.state, {"saved", "new"});
  ASSERT_TRUE(persist_media_workspace_catalog_appends(*world.state));
  EXPECT_EQ(file_ids(media), (std::vector<std::string>{"saved", "lost-1", "lost-2", "new"}));
  auto in_store = persistence::with_store(*world.state, [](const store::AppStore& store) { return store.media_assets.size(); });
  EXPECT_EQ(in_store.value(), 4u);
}

}  // namespace
}  // namespace vantor::library
