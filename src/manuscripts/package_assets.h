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
namespace vantor::manuscripts {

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

// Adds or refreshes one media asset in `assets.json` (the item is rebuilt whole from the
// asset, keeping its place), mirrors it into the editor project's "assets" when the
// package has an editor project, and, for video packages, makes the first video or
// image the scene's base media. Kind, label and role are stored trimmed when not blank.
// Fails with "Package assets items missing" when `assets.json` has no "items" list, or
// with a writer's error text (files written before the failure stay written). Reads
// and writes three package files: call it with the package's lock held
// (`lock_manuscript_package`).
Result<void> ensure_package_asset_entry(const std::filesystem::path& package_folder, const store::MediaAssetRecord& asset,
                                        std::optional<std::string_view> kind = std::nullopt,
                                        std::optional<std::string_view> label = std::nullopt,
                                        std::optional<std::string_view> role = std::nullopt);

// The cover (`cover.json` "assetId") and card images (`images.json` "items"), each
// looked up in the media library by exact id; ids without an asset or without a URL
// are left out, repeats are kept. Fails only when the store lock is damaged.
Result<PackageBoundAssets> collect_package_bound_assets(AppState& state, const std::filesystem::path& package_folder);

// The URL a prompt or page shows for the asset: its trimmed preview URL, else the file
// URL of its trimmed absolute path, else nothing.
std::optional<std::string> asset_prompt_url(const store::MediaAssetRecord& asset);

}  // namespace vantor::manuscripts
