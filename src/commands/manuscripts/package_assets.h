#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/media_asset_records.h"

namespace vantor {
class AppState;
}  // namespace vantor

// A package's own asset list (`assets.json`) and the cover and card images a rich-post
// package names.
namespace vantor::commands::manuscripts {

struct PackageBoundAsset {
  std::string asset_id;
  std::string title;
  std::string url;
  std::string role;
};

struct PackageBoundAssets {
  std::optional<PackageBoundAsset> cover;
  std::vector<PackageBoundAsset> images;
};

// Adds or refreshes one media asset in `assets.json` and mirrors it into the editor
// project and, for video packages, the scene.
Result<void> ensure_package_asset_entry(const std::filesystem::path& package_folder, const MediaAssetRecord& asset,
                                        std::optional<std::string_view> kind = std::nullopt,
                                        std::optional<std::string_view> label = std::nullopt,
                                        std::optional<std::string_view> role = std::nullopt);
Result<PackageBoundAssets> collect_package_bound_assets(AppState& state, const std::filesystem::path& package_folder);

}  // namespace vantor::commands::manuscripts
