/*
 * Checks that a stored media asset is found by the hash of its content, and that the catalogue
 * files hold exactly the text of one whole dump of the store. Each test builds its own world,
 * changes the store's lists through with_store_mut, calls the library function and reads back its
 * answer or the file on disk. The byte test is one chain: every step starts from the list and the
 * file the step before left, so the steps can't be reordered without changing what they cover.
 */
#include "library/media_catalog.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "knowledge/ingest_app_world.h"
#include "persistence/store_access.h"
#include "workspace/local_files.h"

namespace vantor::library {
namespace {

namespace fs = std::filesystem;
using knowledge::IngestAppWorld;

TEST(MediaCatalog, HashLookupPrefersLiveRecordsAndHashesOnlyUnhashedOnes) {
  IngestAppWorld world;
  const fs::path live = world.media() / "a.png";
  const fs::path stale = world.media() / "b.png";
  IngestAppWorld::write(live, knowledge::png_bytes("a"));
  IngestAppWorld::write(stale, knowledge::png_bytes("b"));
  const std::string live_hash = workspace::file_content_hash(live).value();
  const std::string stale_hash = workspace::file_content_hash(stale).value();
  ASSERT_TRUE(persistence::with_store_mut(*world.state, [&](store::AppStore& store) {
    store::MediaAssetRecord gone;  // carries the hash but its file is gone
    gone.id = "media-gone";
    gone.content_hash = live_hash;
    gone.absolute_path = (world.media() / "missing.png").string();
    gone.exists = true;
    // Copied from the dead record, so both carry the same hash and claim to exist. Only the path
    // differs: with no absolute path, the file has to be found as a.png under the media folder.
    store::MediaAssetRecord found = gone;
    found.id = "media-live";
    found.absolute_path.reset();
    found.relative_path = "a.png";
    store::MediaAssetRecord unhashed;  // written before hashes were kept
    unhashed.id = "media-old";
    unhashed.absolute_path = stale.string();
    unhashed.exists = true;
    store::MediaAssetRecord removed = unhashed;  // marked gone: never reused
    removed.id = "media-removed";
    removed.exists = false;
    store::MediaAssetRecord restamped = removed;  // its stored hash names other content
    restamped.id = "media-restamped";
    restamped.exists = true;
    restamped.content_hash = std::string(64, 'f');
    // The order sets the traps. For live_hash the dead record stands before the live one; for
    // stale_hash two records naming b.png stand before media-old, one marked gone and one with
    // another stored hash. Taking the first match by hash or by path would answer wrongly.
    store.media_assets = {removed, restamped, gone, found, unhashed};
  }));

  EXPECT_EQ(existing_media_asset_by_content_hash(*world.state, live_hash).value()->id, "media-live");
  EXPECT_EQ(existing_media_asset_by_content_hash(*world.state, stale_hash).value()->id, "media-old");
  // A blank hash and one that no record has are not errors: the call succeeds and the record
  // inside its result is empty.
  EXPECT_FALSE(existing_media_asset_by_content_hash(*world.state, "  ").value());
  EXPECT_FALSE(existing_media_asset_by_content_hash(*world.state, std::string(64, '0')).value());

  ASSERT_TRUE(persist_media_workspace_catalog(*world.state));
  const Json catalog = IngestAppWorld::read_json(world.media() / "catalog.json");
  EXPECT_EQ(catalog["version"], 1);
  // The catalogue lists the whole store in its order, records marked gone or with a missing file
  // included, so index 3 is media-live.
  ASSERT_EQ(catalog["assets"].size(), 5u);
  EXPECT_EQ(catalog["assets"][3]["id"], "media-live");
}

// The bytes the catalogue file must hold: the whole value pretty-printed in one go.
template <class Record>
std::string whole_dump(const std::vector<Record>& records) {
  // Built from nothing on each call, so the expected text can't share a mistake with text the
  // writer kept.
  Json list = Json::array();
  for (const Record& record : records) list.push_back(write_record_value(record));
  return dump_pretty(Json{{"assets", std::move(list)}, {"version", 1}});
}

std::string file_text(const fs::path& file) {
  // Binary mode keeps the bytes as they are. A file that can't be opened reads as an empty string,
  // which no dump equals.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

store::MediaAssetRecord media_asset(const std::string& id) {
  store::MediaAssetRecord record;
  record.id = id;
  record.source = "generated";
  record.relative_path = id + ".png";
  record.created_at = "2026-01-01T00:00:00Z";
  record.updated_at = record.created_at;
  record.exists = true;
  return record;
}

// Each write reuses what it kept of the last one; the file must still hold exactly what
// a whole dump of the store gives, through appends, edits (also of a record whose id is
// unchanged), removals, reorders, duplicates and an empty list.
TEST(MediaCatalog, WritesTheBytesOfAWholeDumpThroughEveryKindOfChange) {
  IngestAppWorld world;
  const fs::path file = world.media() / "catalog.json";
  auto write_and_compare = [&](const std::string& step) {
    // A failed ASSERT leaves only this lambda, so later steps still run; the step name tells which
    // one broke.
    ASSERT_TRUE(persist_media_workspace_catalog(*world.state)) << step;
    const auto records = persistence::with_store(*world.state, [](const store::AppStore& store) { return store.media_assets; });
    ASSERT_TRUE(records);
    EXPECT_EQ(file_text(file), whole_dump(*records)) << step;
  };
  auto change = [&](auto&& edit) {
    ASSERT_TRUE(persistence::with_store_mut(*world.state, [&](store::AppStore& store) { edit(store.media_assets); }));
  };

  // There is no earlier text to build on here, and an empty list must still produce a file.
  write_and_compare("empty");
  change([](auto& assets) { assets.push_back(media_asset("a")); });
  write_and_compare("one");
  change([](auto& assets) {
    for (const char* id : {"b", "c", "d"}) assets.push_back(media_asset(id));
    store::MediaAssetRecord odd = media_asset("e");
    // Line breaks, quotes, a control character and bytes that are not UTF-8 must come out in the
    // file just as in the whole dump, and must not make the write fail.
    odd.title = "line one\nline two\t\"quoted\" 狐狸 \x01";
    odd.prompt = std::string("broken \xff\xfe utf-8");
    odd.placeholder = true;
    assets.push_back(odd);
  });
  write_and_compare("appended");
  // The kept text ends where the list ends: appends, and changes at its end, splice there.
  change([](auto& assets) { assets.push_back(media_asset("f")); });
  write_and_compare("appended again");
  change([](auto& assets) { assets.back().title = "the last one renamed"; });
  write_and_compare("last edited");
  // From a, b, c, d, e, f to a, b, c, d, e, g, h: the list grows while its old last record
  // disappears.
  change([](auto& assets) {
    assets.pop_back();
    assets.push_back(media_asset("g"));
    assets.push_back(media_asset("h"));
  });
  write_and_compare("last replaced by two");
  change([](auto& assets) { assets.resize(assets.size() - 2); });
  write_and_compare("shortened");
  change([](auto& assets) {
    assets[1].title = "renamed";  // same id, changed record
    assets[2].exists = false;
  });
  write_and_compare("edited");
  change([](auto& assets) { assets.erase(assets.begin()); });
  write_and_compare("first removed");
  // The list is b, c, d, e here. The swap gives e, c, d, b, and the two copies make it e, c, d, b,
  // c, d: one repeat differs from its original in the title, the other is identical.
  change([](auto& assets) {
    std::swap(assets[0], assets[3]);
    assets.push_back(assets[1]);  // a duplicate id, as an old store may hold
    assets.back().title = "the copy";
    assets.push_back(assets[2]);
  });
  write_and_compare("reordered with duplicates");
  change([](auto& assets) { assets.clear(); });
  write_and_compare("emptied");
  // The same single record as in step "one", now reached from an emptied list.
  change([](auto& assets) { assets.push_back(media_asset("a")); });
  write_and_compare("refilled");

  // The cover catalogue is written the same way.
  ASSERT_TRUE(persistence::with_store_mut(*world.state, [](store::AppStore& store) {
    store::CoverAssetRecord cover;
    cover.id = "cover-1";
    cover.title = "封面";
    cover.updated_at = "2026-01-02T00:00:00Z";
    // Two records that differ only in their id, so mixing up their texts would show.
    store.cover_assets = {cover, cover};
    store.cover_assets[1].id = "cover-2";
  }));
  ASSERT_TRUE(persist_cover_workspace_catalog(*world.state));
  const auto covers = persistence::with_store(*world.state, [](const store::AppStore& store) { return store.cover_assets; });
  EXPECT_EQ(file_text(world.workspace / "cover" / "catalog.json"), whole_dump(*covers));
}

}  // namespace
}  // namespace vantor::library
