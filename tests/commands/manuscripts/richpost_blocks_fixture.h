#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manuscript_package/theme/theme_record.h"
#include "manuscripts/content_blocks.h"
#include "manuscripts/package_assets.h"

// Small hand-made blocks, images and themes for the page layout tests.
namespace vantor::manuscripts::richpost_blocks_fixture {

inline PackageContentBlock paragraph(std::string id, std::string text) {
  PackageContentBlock block;
  block.id = std::move(id);
  block.kind = "paragraph";
  block.text = std::move(text);
  return block;
}

inline PackageContentBlock heading(std::string id, std::string text, std::optional<std::uint8_t> level) {
  PackageContentBlock block;
  block.id = std::move(id);
  block.kind = "heading";
  block.text = std::move(text);
  block.level = level;
  return block;
}

inline PackageContentBlock page_break(std::string id) {
  PackageContentBlock block;
  block.id = std::move(id);
  block.kind = "page-break";
  return block;
}

inline PackageBoundAsset image(std::string id) {
  return PackageBoundAsset{std::move(id), "title", "file:///tmp/x.png", "card"};
}

// A theme laid out like the default one: plain cover frame, no backgrounds.
inline manuscript_package::theme::RichpostThemeSpec plain_theme() {
  manuscript_package::theme::RichpostThemeSpec theme_record;
  theme_record.id = "plain";
  theme_record.cover_frame = {0.12, 0.18, 0.76, 0.58};
  theme_record.body_frame = {0.08, 0.11, 0.84, 0.78};
  theme_record.ending_frame = {0.12, 0.26, 0.76, 0.48};
  return theme_record;
}

inline std::map<std::string, PackageContentBlock> by_id(const std::vector<PackageContentBlock>& blocks) {
  std::map<std::string, PackageContentBlock> map;
  for (const auto& block : blocks) map.emplace(block.id, block);
  return map;
}

inline std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

}  // namespace vantor::manuscripts::richpost_blocks_fixture
