#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The content blocks of a package's Markdown text, with ids that stay stable between
// builds.
namespace vantor::commands::manuscripts {

struct PackageContentBlock {
  std::string id;
  std::string slot;
  std::string kind;  // "heading", "paragraph" or "page-break"; stored under "type"
  std::string text;
  std::uint64_t order = 0;
  std::uint64_t char_count = 0;
  std::optional<std::uint8_t> level;
};

// `previous_blocks_path` is the package's `content-map.json`; it is only read.
std::vector<PackageContentBlock> build_package_content_blocks(const std::filesystem::path& previous_blocks_path,
                                                              std::string_view markdown);

}  // namespace vantor::commands::manuscripts
