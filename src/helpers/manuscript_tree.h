#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/manuscript_records.h"

namespace vantor::helpers {

// The manuscript tree the front end shows, rebuilt on every call: plain folders with
// their children, each package folder as one leaf described by its manifest and entry
// document, each ".md" file as a leaf described by its front matter. Names beginning
// with "." and symbolic links are left out; package contents are never listed; the
// descent stops 12 levels below the root. List the manuscripts folder with
// `list_tree_internal(root, root, 0)`.
Result<std::vector<store::FileNode>> list_tree_internal(const std::filesystem::path& root,
                                                 const std::filesystem::path& folder, std::size_t depth);

// The leaf of one Markdown file, from its first 8192 bytes.
store::FileNode file_node_from_markdown(const std::filesystem::path& file, std::string_view name,
                                 std::string_view node_path);

}  // namespace vantor::helpers
