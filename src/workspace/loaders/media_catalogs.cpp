#include "workspace/loaders/media_catalogs.h"

#include <nlohmann/json.hpp>

#include "workspace/loaders/folder_records.h"

namespace vantor {

std::vector<MediaAssetRecord> load_media_assets_from_fs(const std::filesystem::path& media_folder) {
  return workspace_loaders::records_from_list<MediaAssetRecord>(media_folder / "catalog.json", "assets");
}

std::vector<CoverAssetRecord> load_cover_assets_from_fs(const std::filesystem::path& cover_folder) {
  return workspace_loaders::records_from_list<CoverAssetRecord>(cover_folder / "catalog.json", "assets");
}

}  // namespace vantor
