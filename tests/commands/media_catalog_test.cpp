/*
 * Checks how a media record is found again by the hash of its content, and what the catalog file
 * in the media folder then holds. One store is filled with five records that compete for two real
 * files, the lookups run against it, and the catalog is written last from the same records. The
 * order of the records matters, because the misleading ones stand before those that should be
 * found.
 */
#include "commands/library/media_catalog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge/ingest_app_world.h"
#include "persistence/store_access.h"
#include "workspace/local_files.h"

namespace vantor::commands::library {
namespace {

namespace fs = std::filesystem;
using knowledge::IngestAppWorld;

TEST(MediaCatalog, HashLookupPrefersLiveRecordsAndHashesOnlyUnhashedOnes) {
  IngestAppWorld world;
  const fs::path live = world.media() / "a.png";
  const fs::path stale = world.media() / "b.png";
  IngestAppWorld::write(live, knowledge::png_bytes("a"));
  IngestAppWorld::write(stale, knowledge::png_bytes("b"));
  const std::string live_hash = file_content_hash(live).value();
  const std::string stale_hash = file_content_hash(stale).value();
  ASSERT_TRUE(persistence::with_store_mut(*world.state, [&](AppStore& store) {
    MediaAssetRecord gone;  // carries the hash but its file is gone
    gone.id = "media-gone";
    gone.content_hash = live_hash;
    gone.absolute_path = (world.media() / "missing.png").string();
    gone.exists = true;
    MediaAssetRecord found = gone;
    found.id = "media-live";
    // With the absolute path cleared, this record can be found only if its relative path is
    // resolved against the media folder.
    found.absolute_path.reset();
    found.relative_path = "a.png";
    MediaAssetRecord unhashed;  // written before hashes were kept
    unhashed.id = "media-old";
    unhashed.absolute_path = stale.string();
    unhashed.exists = true;
    MediaAssetRecord removed = unhashed;  // marked gone: never reused
    removed.id = "media-removed";
    removed.exists = false;
    MediaAssetRecord restamped = removed;  // its stored hash names other content
    restamped.id = "media-restamped";
    restamped.exists = true;
    restamped.content_hash = std::string(64, 'f');
    // Three records point at b.png, and the first two must be passed over: one is marked gone, the
    // other already stores a different hash. Only the last has no hash and gets the file's own.
    store.media_assets = {removed, restamped, gone, found, unhashed};
  }));

  EXPECT_EQ(existing_media_asset_by_content_hash(*world.state, live_hash).value()->id, "media-live");
  EXPECT_EQ(existing_media_asset_by_content_hash(*world.state, stale_hash).value()->id, "media-old");
  // A blank hash is a successful lookup without a record, not an error.
  EXPECT_FALSE(existing_media_asset_by_content_hash(*world.state, "  ").value());
  EXPECT_FALSE(existing_media_asset_by_content_hash(*world.state, std::string(64, '0')).value());

  ASSERT_TRUE(persist_media_workspace_catalog(*world.state));
  const Json catalog = IngestAppWorld::read_json(world.media() / "catalog.json");
  EXPECT_EQ(catalog["version"], 1);
  ASSERT_EQ(catalog["assets"].size(), 5u);
  // The catalog keeps the order of the store and leaves out neither missing nor removed records,
  // so "media-live" is at index 3.
  EXPECT_EQ(catalog["assets"][3]["id"], "media-live");
}

}  // namespace
}  // namespace vantor::commands::library
