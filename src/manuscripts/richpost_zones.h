#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "manuscript_package/theme/theme_record.h"
#include "manuscripts/content_blocks.h"
#include "manuscripts/package_assets.h"
#include "manuscripts/richpost_segment.h"

// Page templates, master roles, zones and the default page plan of a rich-post package.
namespace vantor::manuscripts {

// One of "text-stack", "cover", "quote", "ending", "text-image", "image-focus": the
// trimmed name when it is exactly one of the others, else "text-stack".
std::string normalize_richpost_template(std::string_view template_name);
// "cover" or "ending" for those templates, "body" for every other.
std::string richpost_master_name_from_template(std::string_view template_name);
// "body", "cover" or "ending": the cleaned master name when it is one of them, else the
// template's master name.
std::string richpost_master_role(std::string_view master_name, std::string_view template_name);
// A zone record holding "blockIds", "assetIds" and "fragments", each only when not empty.
Json richpost_zone_assignment_with_fragments(const std::vector<std::string>& block_ids,
                                             const std::vector<std::string>& asset_ids,
                                             const std::vector<Json>& fragments);
// Zones for a page that names only its blocks and images: leading headings as the title
// (on a cover, the first block when none), the rest as the body; images go to the
// background on cover and ending pages, background then media on "image-focus", else
// media.
Json build_default_richpost_zones(const std::map<std::string, PackageContentBlock>& blocks_by_id,
                                  std::string_view master_role, std::string_view template_name,
                                  const std::vector<std::string>& block_ids,
                                  const std::vector<std::string>& asset_ids);
// The text asset ids of the zones, in the zone order background, media, footer,
// overlay, decoration, title, body; unchanged, repeats kept.
std::vector<std::string> richpost_zone_asset_ids(const Json& zones);
// The complete page plan computed from the blocks: a new page at every page break, the
// segmenter's pages with masters cover, body... ending, one image per page in order
// (cover image first) while they last, and one body page when nothing is placed.
Json default_richpost_page_plan(std::string_view title, const std::vector<PackageContentBlock>& blocks,
                                const std::optional<PackageBoundAsset>& cover, double font_scale,
                                double line_height_scale, const std::vector<PackageBoundAsset>& images,
                                std::string_view source, const manuscript_package::theme::RichpostThemeSpec& theme_record);
// One page of the default plan from its draft: master cover, body... ending by its
// index among `page_count` pages (a lone page is a cover on a cover-styled theme), the
// image `asset_id` when there is one.
Json richpost_default_plan_page(const RichpostAutoPageDraft& draft, std::size_t index, std::size_t page_count,
                                const std::optional<std::string>& asset_id, bool cover_styled);
// The one page of a default plan that places nothing, showing the first image if any.
Json richpost_empty_plan_page(const std::vector<std::string>& asset_ids);
// The image ids the default plan hands out one per page: the cover first, then the images.
std::vector<std::string> richpost_plan_asset_ids(const std::optional<PackageBoundAsset>& cover,
                                                 const std::vector<PackageBoundAsset>& images);

class RichpostPaginationMemo;
// The drafts of the default plan: an estimate with every page alike, then runs for the
// assumed total until the page count settles (at most four).
RichpostPagination richpost_default_pagination(const std::vector<PackageContentBlock>& blocks,
                                               const manuscript_package::theme::RichpostThemeSpec& theme_record,
                                               double font_scale, double line_height_scale);
// The same drafts, each run cut only where the blocks changed since the memo's previous
// sync (the caller has begun the memo's runs over `blocks`); the memo then keeps these
// runs as those of the blocks numbered `version`. The answer is the memo's, and stands
// until the memo begins again.
const RichpostPagination& richpost_default_pagination(const std::vector<PackageContentBlock>& blocks,
                                                      const manuscript_package::theme::RichpostThemeSpec& theme_record,
                                                      double font_scale, double line_height_scale,
                                                      RichpostPaginationMemo& memo, std::uint64_t version);

// The top level of a page plan: "version" 1, the title and source as given, the current
// time as "generatedAt", and the pages numbered by `assign_richpost_page_ids`.
Json richpost_page_plan_value(std::string_view title, std::string_view source, std::vector<Json> pages);

// Every object page gets the id "page-N" from its 1-based position.
std::vector<Json> assign_richpost_page_ids(std::vector<Json> pages);

}  // namespace vantor::manuscripts
