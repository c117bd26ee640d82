#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands/manuscripts/manuscripts_world.h"
#include "persistence/store_reads.h"
#include "store/media_asset_records.h"

namespace vantor::manuscripts::test_world {

// A media asset of the library with the given type and paths.
inline store::MediaAssetRecord clips_media_asset(std::string id, std::optional<std::string> mime,
                                          std::optional<std::string> absolute = std::nullopt,
                                          std::optional<std::string> relative = std::nullopt) {
  store::MediaAssetRecord asset;
  asset.id = std::move(id);
  asset.source = "imported";
  asset.mime_type = std::move(mime);
  asset.absolute_path = std::move(absolute);
  asset.relative_path = std::move(relative);
  asset.created_at = "1";
  asset.updated_at = "2";
  asset.exists = true;
  return asset;
}

// A video package of the given name and media assets (id, MIME type) in the store, each
// at "/media/<id>".
struct ClipsVideoPackageWorld : ManuscriptsWorld {
  std::filesystem::path folder;

  ClipsVideoPackageWorld(const std::string& name,
                         const std::vector<std::pair<std::string, std::optional<std::string>>>& assets)
      : folder(root() / name) {
    auto created = call("manuscripts:create-file", {{"kind", "video"}, {"name", name}, {"title", "Video"}});
    EXPECT_TRUE(created) << created.error();
    for (const auto& [id, mime] : assets) {
      EXPECT_TRUE(persistence::append_media_asset(*world.state, clips_media_asset(id, mime, "/media/" + id)));
    }
  }
};

}  // namespace vantor::manuscripts::test_world
