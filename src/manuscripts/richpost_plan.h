#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "manuscript_package/theme/theme_record.h"
#include "manuscripts/content_blocks.h"
#include "manuscripts/package_assets.h"

// Any stored or corrected page plan of a rich-post package brought into a valid form.
namespace vantor::manuscripts {

// Any page plan brought in line with the current blocks and images: ids of no block or
// image dropped, each block kept at the first place that lists it, default zones for a
// page without usable zones, empty pages dropped, unplaced blocks on overflow pages at
// the end, pages renumbered. A plan with no page left becomes the default plan. Never
// fails: input of the wrong shape counts as absent.
Json normalize_richpost_page_plan(const Json& plan, std::string_view title,
                                  const std::vector<PackageContentBlock>& blocks, double font_scale,
                                  double line_height_scale, const std::optional<PackageBoundAsset>& cover,
                                  const std::vector<PackageBoundAsset>& images, std::string_view source,
                                  const manuscript_package::theme::RichpostThemeSpec& theme_record);
// One page of a default plan normalised exactly as within the whole plan: a default
// plan places each block on consecutive pages, so what the pages before it placed is
// what the page just before placed (`placed_before`: its block ids). `page_blocks` are
// the blocks the page names, `asset_ids` the package's images. Nothing when the page
// ends up showing nothing.
std::optional<Json> normalize_richpost_default_plan_page(const Json& page,
                                                        const std::vector<const PackageContentBlock*>& page_blocks,
                                                        const std::vector<std::string>& asset_ids,
                                                        const std::set<std::string>& placed_before);
// The cover first when there is one, then the images in order.
std::vector<PackageBoundAsset> richpost_asset_records(const std::optional<PackageBoundAsset>& cover,
                                                      const std::vector<PackageBoundAsset>& images);

}  // namespace vantor::manuscripts
