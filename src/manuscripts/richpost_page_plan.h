#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "manuscripts/content_blocks.h"
#include "manuscripts/package_assets.h"

// The page plan of a rich-post package: which content goes on which card page.
namespace vantor::manuscripts {

// Automatic page-plan generation is switched off: always fails with
// "图文分页方案功能已下线".
Result<Json> generate_richpost_page_plan();

// Stores a page plan and everything derived from it, and answers the package state.
// The plan is normalised against the given blocks and images (`source` becomes its
// "source") and written to `richpost-page-plan.json`; the layout scaffold (tokens and
// masters) is brought in line with the package's theme; every page with a text id is
// rendered to `pages/<id>.html`, and any other file directly in `pages` is deleted;
// `layout.html` shows all pages one below the other; the manifest's "updatedAt" is
// stamped when the manifest reads as a JSON object (a damaged manifest is left as it
// is). The first failure ends the call with its text; files written before it stay.
// The caller holds the package lock (`lock_manuscript_package`).
Result<Json> persist_richpost_page_plan(const std::filesystem::path& package_folder, std::string_view title,
                                        const std::vector<PackageContentBlock>& blocks,
                                        const std::optional<PackageBoundAsset>& cover,
                                        const std::vector<PackageBoundAsset>& images, const Json& plan,
                                        std::string_view source);

// The preview document `layout.html`: one lazily loaded frame per page of the plan
// whose "id" is text, in plan order, each addressed "./pages/<id>.html?v=<now ms>";
// its colours and fonts come from the layout tokens' "cssVars" (empty when absent),
// and its script passes the typography scales (the page's query parameters
// "fontScale"/"lineHeightScale", else the given ones) on to every frame.
std::string render_richpost_layout_preview_html(std::string_view title, const Json& layout_tokens,
                                                double font_scale, double line_height_scale, const Json& plan);
// The same preview for the pages of a plan given by their ids, in plan order.
std::string render_richpost_layout_preview_html(std::string_view title, const Json& layout_tokens,
                                                double font_scale, double line_height_scale,
                                                const std::vector<std::string>& page_ids);

}  // namespace vantor::manuscripts
