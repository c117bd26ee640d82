/*
 * Declares the calls that lead from a template name to a master and role, from block and asset ids
 * to zones, and from blocks, cover and images to a page plan. None returns a `Result`, so a caller
 * gets a value for every input and no error to handle.
 */
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "commands/manuscripts/content_blocks.h"
#include "commands/manuscripts/package_assets.h"
#include "manuscript_package/theme/theme_spec.h"

// Page templates, master roles, zones and the default page plan of a rich-post package.
namespace vantor::commands::manuscripts {

std::string normalize_richpost_template(std::string_view template_name);
std::string richpost_master_name_from_template(std::string_view template_name);
// Master name first, template name second; both are views, so swapped arguments still compile.
std::string richpost_master_role(std::string_view master_name, std::string_view template_name);
Json richpost_zone_assignment_with_fragments(const std::vector<std::string>& block_ids,
                                             const std::vector<std::string>& asset_ids,
                                             const std::vector<Json>& fragments);
Json build_default_richpost_zones(const std::map<std::string, PackageContentBlock>& blocks_by_id,
                                  std::string_view master_role, std::string_view template_name,
                                  const std::vector<std::string>& block_ids,
                                  const std::vector<std::string>& asset_ids);
std::vector<std::string> richpost_zone_asset_ids(const Json& zones);
// The cover comes before the two scales here, while `normalize_richpost_page_plan` takes its two
// doubles before the cover.
Json default_richpost_page_plan(std::string_view title, const std::vector<PackageContentBlock>& blocks,
                                const std::optional<PackageBoundAsset>& cover, double font_scale,
                                double line_height_scale, const std::vector<PackageBoundAsset>& images,
                                std::string_view source, const manuscript_package::theme::RichpostThemeSpec& spec);
// Takes the list by value: a caller that no longer needs its pages can move them in and save
// copying every JSON value.
std::vector<Json> assign_richpost_page_ids(std::vector<Json> pages);

}  // namespace vantor::commands::manuscripts
