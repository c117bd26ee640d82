#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "manuscript_package/theme/theme_record.h"
#include "manuscripts/content_blocks.h"

// Estimated text heights of a rich-post package's blocks and the cut of its content
// into card pages.
namespace vantor::manuscripts {

struct RichpostAutoPageDraft {
  std::vector<std::string> title_block_ids;
  std::vector<std::string> body_block_ids;
  std::vector<Json> fragments;
  double title_height = 0.0;
  double body_height = 0.0;
};

// Width of a text in width units (one unit is roughly one CJK character), from a fixed
// per-character table; line breaks take no room.
double richpost_text_width_units(std::string_view text);

// Lines the text takes when wrapped at `units_per_line` (raised to at least 1): each
// non-blank line of the text wraps on its own, blank lines take none; at least 1.

std::uint64_t richpost_estimated_wrapped_line_count(std::string_view text, double units_per_line);

// Estimated height in px of one block on a card whose text spans `width_fraction` of the
// 560 px card width. Page breaks take no room; headings ignore the line-height scale.
double richpost_block_height_px_from_parts(std::string_view kind, std::optional<std::uint8_t> level,
                                           std::string_view text, double font_scale, double line_height_scale,
                                           double width_fraction);
// The fragment record of one piece of a block's text placed in a zone ("level" null
// when the block has none).
Json richpost_zone_fragment_value(std::string_view source_block_id, std::string_view kind,
                                  std::optional<std::uint8_t> level, std::string_view text,
                                  bool continued_from_previous, bool continues_to_next);
// True when a lone page of this theme is laid out as a cover: the theme has a cover
// background image or a cover frame other than the default one.
bool richpost_theme_is_cover_styled(const manuscript_package::theme::RichpostThemeSpec& theme_record);

// The blocks cut into page drafts, never an empty list. `start_page_index` is the plan-wide
// index of the first page this run fills and `total_pages` the page count assumed for the
// whole plan (cover first, ending last when 2 or more; 0 or 1 lets the theme decide).
// Headings open pages as titles, paragraphs that do not fit are split at sentence or
// phrase breaks into fragments carrying continuation flags.
std::vector<RichpostAutoPageDraft> richpost_default_segment_pages(
    const std::vector<PackageContentBlock>& blocks, const manuscript_package::theme::RichpostThemeSpec& theme_record,
    std::size_t start_page_index, std::size_t total_pages, double font_scale, double line_height_scale);
// Where a page of a pagination run opens: at the start of block `block`, or, when
// `mid_block`, inside it at byte `offset` of its text with the continuation flag
// `continued`, the block keeping the geometry of the page `geometry_page` it began on.
// Everything a page holds follows from this and the blocks from `block` on, so a run
// can be taken up again at any page.
struct RichpostPageStart {
  std::size_t block = 0;
  std::size_t offset = 0;
  bool mid_block = false;
  bool continued = false;
  std::size_t geometry_page = 0;
};

// Page drafts with where each opened. A draft is never changed once made, so runs share
// them, and one draft object stands for one content.
struct RichpostPagination {
  std::vector<std::shared_ptr<const RichpostAutoPageDraft>> drafts;
  std::vector<RichpostPageStart> starts;
};

// The page kind of a plan-wide page index: 0 cover, 1 body, 2 ending (see
// `richpost_default_segment_pages`).
std::size_t richpost_page_kind(std::size_t page_index, std::size_t total_pages, bool cover_styled);

// Cuts the blocks into pages from `from`, appending to `out` (whose draft count is the
// plan-wide index of the page that opens at `from`), exactly as
// `richpost_default_segment_pages` does. With `page_breaks_split`, a page-break block
// ends the page it is on, as separate sections do. `stop_before`, when given, is asked
// at every page that opens (its start and plan-wide index); true ends the run there,
// that page not begun, and the call answers true.
bool richpost_paginate_from(const std::vector<PackageContentBlock>& blocks,
                            const manuscript_package::theme::RichpostThemeSpec& theme_record, std::size_t total_pages,
                            double font_scale, double line_height_scale, bool page_breaks_split,
                            RichpostPageStart from, RichpostPagination& out,
                            const std::function<bool(const RichpostPageStart&, std::size_t)>& stop_before);

// A stored fragment record made clean against the current blocks: nothing when its block
// is unknown or its text blank. A known block is added to `used_block_ids` even when the
// fragment is then dropped.
std::optional<Json> normalize_richpost_zone_fragment(const Json& stored,
                                                     const std::map<std::string, PackageContentBlock>& blocks_by_id,
                                                     std::set<std::string>& used_block_ids);

}  // namespace vantor::manuscripts
