#pragma once

// The media and cover asset catalogs of the workspace ("catalog.json" with an "assets"
// list in the "media" and "cover" folders), read under camelCase or snake_case keys
// with the records' own readers; entries they refuse are skipped, file order is kept,
// nothing fails. The fuller loaders also resolve file paths and preview URLs.

#include <filesystem>
#include <vector>

#include "store/app_store.h"

namespace vantor {

std::vector<MediaAssetRecord> load_media_assets_from_fs(const std::filesystem::path& media_folder);
std::vector<CoverAssetRecord> load_cover_assets_from_fs(const std::filesystem::path& cover_folder);

}  // namespace vantor
