#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/json.h"
#include "manuscripts/content_blocks.h"
#include "manuscripts/package_assets.h"

// One page of a rich-post package's page plan as a standalone HTML document.
namespace vantor::manuscripts {

// The page as a whole HTML document: the master of its theme (else the package's own
// master file, else the built-in scaffold) with every "{{zone:NAME}}" placeholder of
// the standard zones and of the page's own zones filled with the zone's images and
// blocks, the page's CSS custom properties (tokens, then the role's tokens, then the
// page's overrides) on the page host, and the typography script. Only reads the two
// master files; never fails: a missing, unreadable or blank source falls back to the
// next, mistyped page keys take their defaults, unknown block and asset ids are skipped.
// `master_texts`, when given, holds master texts the caller has just read, by master
// name, as `richpost_page_master_source` gives them; a master found there is not read
// again.
std::string render_richpost_page_html(const std::filesystem::path& package_folder, std::string_view theme_id,
                                      std::string_view title, double font_scale, double line_height_scale,
                                      const Json& page, std::size_t page_index,
                                      const std::map<std::string, PackageContentBlock>& blocks_by_id,
                                      const std::map<std::string, PackageBoundAsset>& assets_by_id,
                                      const Json& layout_tokens,
                                      const std::map<std::string, std::string>* master_texts = nullptr);

// The master text a page with that master name is rendered from (see above).
std::string richpost_page_master_source(const std::filesystem::path& package_folder, std::string_view theme_id,
                                        std::string_view master_name);

}  // namespace vantor::manuscripts
