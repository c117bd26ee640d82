#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "commands/manuscripts/content_blocks.h"
#include "commands/manuscripts/package_assets.h"

// The page plan of a rich-post package: which content goes on which card page.
namespace vantor::commands::manuscripts {

// Automatic page-plan generation is switched off: always fails with
// "图文分页方案功能已下线".
Result<Json> generate_richpost_page_plan();

// Stores a page plan with its source label and renders the pages; answers the package
// state. The caller holds the package lock (`lock_manuscript_package`). The page
// renderer and the themes it needs are not part of the program yet, so for now this
// fails with "rich-post page plan persistence is not available" and writes nothing.
Result<Json> persist_richpost_page_plan(const std::filesystem::path& package_folder, std::string_view title,
                                        const std::vector<PackageContentBlock>& blocks,
                                        const std::optional<PackageBoundAsset>& cover,
                                        const std::vector<PackageBoundAsset>& images, const Json& plan,
                                        std::string_view source);

}  // namespace vantor::commands::manuscripts
