/*
 * Declares the calls that estimate text sizes, cut blocks into page drafts and build or check
 * fragment values. Inputs come as views and const references; `used_block_ids` is the one argument
 * a call can write back to.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "commands/manuscripts/content_blocks.h"
#include "manuscript_package/theme/theme_spec.h"

// Estimated text heights of a rich-post package's blocks and the cut of its content
// into card pages.
namespace vantor::commands::manuscripts {

// One page of the cut. A default-constructed draft is a blank page, with empty lists and both
// heights at 0.
struct RichpostAutoPageDraft {
  // Blocks are named by id and not held, so a draft can be read only together with the blocks it
  // was cut from.
  std::vector<std::string> title_block_ids;
  std::vector<std::string> body_block_ids;
  std::vector<Json> fragments;
  double title_height = 0.0;
  double body_height = 0.0;
};

double richpost_text_width_units(std::string_view text);
std::uint64_t richpost_estimated_wrapped_line_count(std::string_view text, double units_per_line);
// `level` is optional because not every block has one; the three trailing doubles are easy to swap
// unnoticed.
double richpost_block_height_px_from_parts(std::string_view kind, std::optional<std::uint8_t> level,
                                           std::string_view text, double font_scale, double line_height_scale,
                                           double width_fraction);
Json richpost_zone_fragment_value(std::string_view source_block_id, std::string_view kind,
                                  std::optional<std::uint8_t> level, std::string_view text,
                                  bool continued_from_previous, bool continues_to_next);
std::vector<RichpostAutoPageDraft> richpost_default_segment_pages(
    const std::vector<PackageContentBlock>& blocks, const manuscript_package::theme::RichpostThemeSpec& spec,
    std::size_t start_page_index, std::size_t total_pages, double font_scale, double line_height_scale);
// `nullopt` turns a fragment down without an error text. The caller owns the set of used ids, so
// one set can serve several calls.
std::optional<Json> normalize_richpost_zone_fragment(const Json& stored,
                                                     const std::map<std::string, PackageContentBlock>& blocks_by_id,
                                                     std::set<std::string>& used_block_ids);

}  // namespace vantor::commands::manuscripts
