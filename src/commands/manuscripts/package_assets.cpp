#include "commands/manuscripts/package_assets.h"

namespace vantor::commands::manuscripts {

Result<void> ensure_package_asset_entry(const std::filesystem::path&, const MediaAssetRecord&,
                                        std::optional<std::string_view>, std::optional<std::string_view>,
                                        std::optional<std::string_view>) {
  return fail("package asset list is not available");
}
Result<PackageBoundAssets> collect_package_bound_assets(AppState&, const std::filesystem::path&) {
  return fail("package bound assets are not available");
}

}  // namespace vantor::commands::manuscripts
