#include "manuscripts/richpost_segment.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>
#include <utf8proc.h>

#include "base/text_helpers.h"

namespace vantor::manuscripts {

namespace {

// Card geometry: a 560 px wide 3:4 card, the heights of the default theme's frames.
constexpr double kCardWidth = 560.0;
const double kCoverCapacity = kCardWidth * 4.0 / 3.0 * 0.58;
const double kBodyCapacity = kCardWidth * 4.0 / 3.0 * 0.78;
const double kEndingCapacity = kCardWidth * 4.0 / 3.0 * 0.48;
constexpr double kCoverWidthFraction = 0.76;
constexpr double kBodyWidthFraction = 0.84;
constexpr double kEndingWidthFraction = 0.76;
constexpr double kBlockGap = 14.0;
constexpr double kBodyFontSize = 17.92;

// One character of a text: its code point (invalid bytes decode to U+FFFD and count
// as an ordinary character) and the bytes it takes.
struct RichpostChar {
  char32_t code_point;
  std::size_t length;
};

RichpostChar richpost_char_at(std::string_view text, std::size_t pos) {
  utf8proc_int32_t code_point = 0;
  const auto* start = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos);
  const utf8proc_ssize_t taken =
      utf8proc_iterate(start, static_cast<utf8proc_ssize_t>(text.size() - pos), &code_point);
  if (taken > 0 && code_point >= 0) return {static_cast<char32_t>(code_point), static_cast<std::size_t>(taken)};
  return {0xFFFD, 1};
}

double richpost_char_units(char32_t c) {
  if (c == 0x0A || c == 0x0D) return 0.0;
  if (is_unicode_white_space(c)) return 0.32;
  if ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E)) {
    return 0.38;
  }
  if (c >= '0' && c <= '9') return 0.62;
  if (c >= 'A' && c <= 'Z') return 0.74;
  if (c >= 'a' && c <= 'z') return 0.58;
  switch (c) {
    case 0xFF01: case 0xFF08: case 0xFF09: case 0xFF0C: case 0xFF1A: case 0xFF1B: case 0xFF1F:
    case 0x3001: case 0x3002: case 0x300A: case 0x300B:
    case 0x201C: case 0x201D:
      return 0.72;
    default:
      return 1.0;
  }
}

std::string_view trim_end_white_space(std::string_view text) {
  // Walk forward so that multi-byte white space at the end is recognised.
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const RichpostChar ch = richpost_char_at(text, pos);
    pos += ch.length;
    if (!is_unicode_white_space(ch.code_point)) end = pos;
  }
  return text.substr(0, end);
}

std::string_view trim_start_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const RichpostChar ch = richpost_char_at(text, pos);
    if (!is_unicode_white_space(ch.code_point)) break;
    pos += ch.length;
  }
  return text.substr(pos);
}

// The quotient as an unsigned count: negative or not a number gives 0, too large the
// maximum.
std::uint64_t saturating_count(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::uint64_t saturating_add(std::uint64_t left, std::uint64_t right) {
  const std::uint64_t sum = left + right;
  return sum < left ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// A preferred size held between a minimum and a maximum.
double clamped_heading_size(double preferred, double minimum, double maximum) {
  return std::fmin(maximum, std::fmax(minimum, preferred));
}

double richpost_heading_size(std::optional<std::uint8_t> level) {
  if (!level) return 25.2;
  switch (*level) {
    case 1: return 30.24;
    case 2: return 25.2;
    case 3: return clamped_heading_size(21.28, 21.0, 40.0);
    case 4: return clamped_heading_size(17.92, 18.0, 34.0);
    case 5: return clamped_heading_size(15.12, 17.0, 28.0);
    default: return clamped_heading_size(13.44, 16.0, 24.0);
  }
}

double richpost_heading_space_after(std::optional<std::uint8_t> level) {
  if (!level || *level == 2) return 0.42;
  if (*level == 1) return 0.52;
  return 0.24;
}

// Reads only up to the first visible character.
bool has_visible_text(std::string_view text) { return !trim_start_white_space(text).empty(); }

bool is_strong_break(char32_t c) {
  return c == 0x0A || c == 0x3B || c == 0x3002 || c == 0xFF01 || c == 0xFF1B || c == 0xFF1F;
}

bool is_weak_break(char32_t c) {
  return c == 0x09 || c == 0x20 || c == 0x2C || c == 0x3A || c == 0x3001 || c == 0xFF0C || c == 0xFF1A;
}

struct RichpostPageGeometry {
  double capacity;
  double width_fraction;
};

RichpostPageGeometry richpost_page_geometry(std::size_t page_index, std::size_t total_pages, bool cover_styled) {
  static const RichpostPageGeometry cover{kCoverCapacity, kCoverWidthFraction};
  static const RichpostPageGeometry body{kBodyCapacity, kBodyWidthFraction};
  static const RichpostPageGeometry ending{kEndingCapacity, kEndingWidthFraction};
  if (total_pages >= 2) {
    if (page_index == 0) return cover;
    if (page_index == total_pages - 1) return ending;
    return body;
  }
  return cover_styled ? cover : body;
}

// Where a paragraph that does not fit is cut: the head stays on this page, the tail goes
// on. Either may come back empty, meaning no usable cut.
// Both are views into the text being split.
struct RichpostTextSplit {
  std::string_view head;
  std::string_view tail;
};

RichpostTextSplit richpost_split_at(std::string_view rest, std::size_t index) {
  return {trim_end_white_space(rest.substr(0, index)), trim_start_white_space(rest.substr(index))};
}

RichpostTextSplit richpost_split_text(std::string_view rest, double budget) {
  // Find the cut and the latest breaks before it in one forward pass.
  std::size_t cut = rest.size();
  double units = 0.0;
  std::size_t strong = std::string_view::npos;
  std::size_t weak = std::string_view::npos;
  double units_at_strong = 0.0;
  double units_at_weak = 0.0;
  for (std::size_t pos = 0; pos < rest.size();) {
    const RichpostChar ch = richpost_char_at(rest, pos);
    pos += ch.length;
    units += richpost_char_units(ch.code_point);
    if (is_strong_break(ch.code_point)) {
      strong = pos;
      units_at_strong = units;
    } else if (is_weak_break(ch.code_point)) {
      weak = pos;
      units_at_weak = units;
    }
    if (units >= budget) {
      cut = pos;
      break;
    }
  }
  std::size_t index = cut;
  double prefix_units = units;
  if (strong != std::string_view::npos) {
    index = strong;
    prefix_units = units_at_strong;
  } else if (weak != std::string_view::npos) {
    index = weak;
    prefix_units = units_at_weak;
  }
  if (prefix_units < std::fmax(0.5 * budget, 1.0)) index = cut;
  RichpostTextSplit split = richpost_split_at(rest, index);
  if (split.head.empty() || split.tail.empty()) split = richpost_split_at(rest, cut);
  return split;
}

// The wrapped line count, read in one pass; once it is sure to exceed `cap` it stops and
// answers a count above `cap`, so a fit test on a long text costs about one page. A
// line is measured from its first to its last non-white-space character, exactly as the
// trimmed line would be; a carriage return measures nothing, like the dropped one.
std::uint64_t richpost_wrapped_line_count_up_to(std::string_view text, double units_per_line, std::uint64_t cap) {
  const double per_line = std::isnan(units_per_line) ? 1.0 : std::fmax(units_per_line, 1.0);
  const auto wrapped = [per_line](double units) { return saturating_count(std::ceil(units / per_line)); };
  std::uint64_t lines = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    double units = 0.0;
    double trimmed_units = 0.0;
    bool started = false;
    while (pos < text.size()) {
      const RichpostChar ch = richpost_char_at(text, pos);
      pos += ch.length;
      if (ch.code_point == U'\n') break;
      const bool white = is_unicode_white_space(ch.code_point);
      if (!started && white) continue;
      started = true;
      units += richpost_char_units(ch.code_point);
      if (white) continue;
      trimmed_units = units;
      const std::uint64_t so_far = wrapped(trimmed_units);
      if (so_far > cap - std::min(lines, cap)) return saturating_add(lines, so_far);
    }
    if (!started) continue;
    lines = saturating_add(lines, std::max<std::uint64_t>(1, wrapped(trimmed_units)));
    if (lines > cap) return lines;
  }
  return std::max<std::uint64_t>(1, lines);
}

// True when the text measures more than `limit` units; stops reading once it does.
bool richpost_width_exceeds(std::string_view text, double limit) {
  double units = 0.0;
  for (std::size_t pos = 0; pos < text.size();) {
    const RichpostChar ch = richpost_char_at(text, pos);
    pos += ch.length;
    units += richpost_char_units(ch.code_point);
    if (units > limit) return true;
  }
  return units > limit;
}

// The block height with its line count held to a little above `line_cap` (see
// `richpost_wrapped_line_count_up_to`): exact while the block is at most that tall.
double richpost_block_height_up_to(std::string_view kind, std::optional<std::uint8_t> level, std::string_view text,
                                   double font_scale, double line_height_scale, double width_fraction,
                                   std::uint64_t line_cap) {
  const double width = kCardWidth * std::fmin(1.0, std::fmax(0.1, width_fraction));
  if (kind == "page-break") return 0.0;
  if (kind == "heading") {
    const double font_size = richpost_heading_size(level) * font_scale;
    const double per_line = std::fmin(28.0, std::fmax(4.0, width / (std::fmax(font_size, 1.0) * 1.08)));
    const auto lines = static_cast<double>(richpost_wrapped_line_count_up_to(text, per_line, line_cap));
    const double line_height = font_size * 1.22;
    return lines * line_height + richpost_heading_space_after(level) * line_height;
  }
  const double font_size = font_scale * kBodyFontSize;
  const double per_line = std::fmin(44.0, std::fmax(6.0, width / (std::fmax(font_size, 1.0) * 1.02)));
  const auto lines = static_cast<double>(richpost_wrapped_line_count_up_to(text, per_line, line_cap));
  const double line_height = std::fmax(line_height_scale, 0.1) * (font_size * 1.92);
  return line_height * 0.12 + lines * line_height;
}

// A body-text line count past which a block cannot fit into `avail` px, whatever else the
// page holds; no limit when the numbers give none.
std::uint64_t richpost_fit_line_cap(double avail, double line_height) {
  const double lines = avail / line_height;
  if (!(line_height > 0.0) || !std::isfinite(lines) || lines < 0.0) return std::numeric_limits<std::uint64_t>::max();
  return saturating_add(saturating_count(std::floor(lines)), 2);
}

}  // namespace

bool richpost_theme_is_cover_styled(const manuscript_package::theme::RichpostThemeSpec& theme_record) {
  if (!is_blank(theme_record.cover_background_path)) return true;
  // Written as negated equalities so that a frame value that is not a number differs.
  const auto& frame = theme_record.cover_frame;
  return !(frame.x == 0.12) || !(frame.y == 0.18) || !(frame.w == 0.76) || !(frame.h == 0.58);
}

double richpost_text_width_units(std::string_view text) {
  double units = 0.0;
  for (std::size_t pos = 0; pos < text.size();) {
    const RichpostChar ch = richpost_char_at(text, pos);
    pos += ch.length;
    units += richpost_char_units(ch.code_point);
  }
  return units;
}

std::uint64_t richpost_estimated_wrapped_line_count(std::string_view text, double units_per_line) {
  return richpost_wrapped_line_count_up_to(text, units_per_line, std::numeric_limits<std::uint64_t>::max());
}

double richpost_block_height_px_from_parts(std::string_view kind, std::optional<std::uint8_t> level,
                                           std::string_view text, double font_scale, double line_height_scale,
                                           double width_fraction) {
  return richpost_block_height_up_to(kind, level, text, font_scale, line_height_scale, width_fraction,
                                     std::numeric_limits<std::uint64_t>::max());
}

Json richpost_zone_fragment_value(std::string_view source_block_id, std::string_view kind,
                                  std::optional<std::uint8_t> level, std::string_view text,
                                  bool continued_from_previous, bool continues_to_next) {
  Json fragment = Json::object();
  fragment["sourceBlockId"] = std::string(source_block_id);
  fragment["kind"] = std::string(kind);
  fragment["level"] = level ? Json(static_cast<std::uint64_t>(*level)) : Json(nullptr);
  fragment["text"] = std::string(text);
  fragment["continuedFromPrevious"] = continued_from_previous;
  fragment["continuesToNext"] = continues_to_next;
  return fragment;
}

std::size_t richpost_page_kind(std::size_t page_index, std::size_t total_pages, bool cover_styled) {
  if (total_pages >= 2) {
    if (page_index == 0) return 0;
    if (page_index == total_pages - 1) return 2;
    return 1;
  }
  return cover_styled ? 0 : 1;
}

bool richpost_paginate_from(const std::vector<PackageContentBlock>& blocks,
                            const manuscript_package::theme::RichpostThemeSpec& theme_record, std::size_t total_pages,
                            double font_scale, double line_height_scale, bool page_breaks_split,
                            RichpostPageStart from, RichpostPagination& out,
                            const std::function<bool(const RichpostPageStart&, std::size_t)>& stop_before) {
  const double font_size = kBodyFontSize * font_scale;
  const double line_height = std::fmax(line_height_scale, 0.1) * (1.92 * font_size);
  const double reserve = 0.85 * line_height + 7.0;
  const double split_divisor = std::fmax(font_size, 1.0) * 1.02;
  const bool cover_styled = richpost_theme_is_cover_styled(theme_record);

  RichpostAutoPageDraft page;
  RichpostPageStart page_start = from;
  const auto is_empty = [&page] {
    return page.title_block_ids.empty() && page.body_block_ids.empty() && page.fragments.empty();
  };
  // Ends the page; the next one opens at `next`. True when the caller's check says the
  // rest is known from here.
  const auto close_page = [&](const RichpostPageStart& next) {
    out.drafts.push_back(std::make_shared<const RichpostAutoPageDraft>(std::move(page)));
    out.starts.push_back(page_start);
    page = RichpostAutoPageDraft{};
    page_start = next;
    return stop_before && stop_before(next, out.drafts.size());
  };

  for (std::size_t index = from.block; index < blocks.size(); ++index) {
    const PackageContentBlock& block = blocks[index];
    const bool resumed = index == from.block && from.mid_block;
    if (page_breaks_split && block.kind == "page-break") {
      if (!is_empty() && close_page(RichpostPageStart{index + 1, 0, false, false, out.drafts.size() + 1})) return true;
      if (is_empty()) page_start = RichpostPageStart{index + 1, 0, false, false, out.drafts.size()};
      continue;
    }
    const std::size_t geometry_page = resumed ? from.geometry_page : out.drafts.size();
    const RichpostPageGeometry geometry = richpost_page_geometry(geometry_page, total_pages, cover_styled);
    const double avail = std::fmax(6.0 * line_height, geometry.capacity - reserve);
    const double width_fraction = geometry.width_fraction;
    const auto height_of = [&](std::string_view text) {
      return richpost_block_height_px_from_parts(block.kind, block.level, text, font_scale, line_height_scale,
                                                 width_fraction);
    };
    const auto fresh_here = [&] { return RichpostPageStart{index, 0, false, false, out.drafts.size() + 1}; };

    if (!resumed && block.kind == "heading") {
      const double height = height_of(block.text);
      if (!is_empty()) {
        const double used = page.title_height + page.body_height;
        const double gap = page.title_block_ids.empty() ? 0.0 : kBlockGap;
        // A heading never ends a page: it needs room for a little body text below it.
        if ((gap + used) + height > avail || height + 1.35 * line_height > avail - used) {
          if (close_page(fresh_here())) return true;
        }
      }
      if (page.fragments.empty()) {
        if (!page.title_block_ids.empty()) page.title_height += kBlockGap;
        page.title_block_ids.push_back(block.id);
        page.title_height += height;
      } else {
        page.fragments.push_back(
            richpost_zone_fragment_value(block.id, "heading", block.level, block.text, false, false));
        page.body_height += kBlockGap;
        page.body_height += height;
      }
      continue;
    }

    if (!resumed) {
      const double height = height_of(block.text);
      const double gap = is_empty() ? 0.0 : kBlockGap;
      if (avail >= ((page.title_height + page.body_height) + gap) + height) {
        page.fragments.push_back(
            richpost_zone_fragment_value(block.id, block.kind, block.level, block.text, false, false));
        page.body_height += gap;
        page.body_height += height;
        continue;
      }
    }

    // The rest is a view into the block's text: a long paragraph is walked page by page,
    // each step reading little more than what one page holds.
    std::string_view rest = std::string_view(block.text).substr(resumed ? from.offset : 0);
    bool continued = resumed && from.continued;
    const double units_per_line = std::fmin(44.0, std::fmax(6.0, (width_fraction * kCardWidth) / split_divisor));
    const std::uint64_t line_cap = richpost_fit_line_cap(avail, line_height);
    // A page opened inside this block keeps the block's geometry.
    const auto inside_here = [&] {
      return RichpostPageStart{index, static_cast<std::size_t>(rest.data() - block.text.data()), true, continued,
                               geometry_page};
    };
    while (true) {
      const double piece_gap = is_empty() ? 0.0 : kBlockGap;
      const double rest_height = richpost_block_height_up_to(block.kind, block.level, rest, font_scale,
                                                             line_height_scale, width_fraction, line_cap);
      const double used = page.title_height + page.body_height;
      if (avail >= (used + piece_gap) + rest_height) {
        page.fragments.push_back(
            richpost_zone_fragment_value(block.id, block.kind, block.level, rest, continued, false));
        page.body_height += piece_gap;
        page.body_height += rest_height;
        break;
      }
      const double room = std::fmax((avail - used) - piece_gap, 0.0);
      // An empty page always offers the minimum room; closing it again would loop.
      if (room < 3.0 * line_height && !is_empty()) {
        if (close_page(inside_here())) return true;
        continue;
      }
      const std::uint64_t lines = saturating_count(std::floor(room / line_height));
      const double budget = static_cast<double>(lines) * units_per_line;
      RichpostTextSplit split;
      if (lines == 0 || !(budget > 0.0)) {
        split.tail = trim_text(rest);
      } else if (!richpost_width_exceeds(rest, budget)) {
        split.head = trim_text(rest);
      } else {
        split = richpost_split_text(rest, budget);
      }
      if (has_visible_text(split.head) && has_visible_text(split.tail)) {
        const double head_height = height_of(split.head);
        page.fragments.push_back(
            richpost_zone_fragment_value(block.id, block.kind, block.level, split.head, continued, true));
        page.body_height += piece_gap;
        page.body_height += head_height;
        rest = split.tail;
        continued = true;
        if (close_page(inside_here())) return true;
        continue;
      }
      if (!is_empty()) {
        if (close_page(inside_here())) return true;
        continue;
      }
      page.body_block_ids.push_back(block.id);
      page.body_height += height_of(rest);
      break;
    }
  }
  if (!is_empty()) {
    out.drafts.push_back(std::make_shared<const RichpostAutoPageDraft>(std::move(page)));
    out.starts.push_back(page_start);
  }
  return false;
}

std::vector<RichpostAutoPageDraft> richpost_default_segment_pages(
    const std::vector<PackageContentBlock>& blocks, const manuscript_package::theme::RichpostThemeSpec& theme_record,
    std::size_t start_page_index, std::size_t total_pages, double font_scale, double line_height_scale) {
  // The run numbers its pages from the plan-wide index of its first page; only the
  // drafts this call fills are answered.
  RichpostPagination run;
  run.drafts.resize(start_page_index);
  run.starts.resize(start_page_index);
  richpost_paginate_from(blocks, theme_record, total_pages, font_scale, line_height_scale, false,
                         RichpostPageStart{0, 0, false, false, start_page_index}, run, nullptr);
  std::vector<RichpostAutoPageDraft> pages;
  for (std::size_t index = start_page_index; index < run.drafts.size(); ++index) pages.push_back(*run.drafts[index]);
  if (pages.empty()) pages.emplace_back();
  return pages;
}

std::optional<Json> normalize_richpost_zone_fragment(const Json& stored,
                                                     const std::map<std::string, PackageContentBlock>& blocks_by_id,
                                                     std::set<std::string>& used_block_ids) {
  if (!stored.is_object()) return std::nullopt;
  const auto id_it = stored.find("sourceBlockId");
  if (id_it == stored.end() || !id_it->is_string()) return std::nullopt;
  const std::string id(trim_text(id_it->get_ref<const std::string&>()));
  const auto block_it = blocks_by_id.find(id);
  if (block_it == blocks_by_id.end()) return std::nullopt;
  const PackageContentBlock& block = block_it->second;
  // The block counts as placed even when this piece turns out unusable, so it is not
  // repeated on an overflow page.
  used_block_ids.insert(id);

  const auto text_it = stored.find("text");
  if (text_it == stored.end() || !text_it->is_string()) return std::nullopt;
  const std::string_view text = trim_text(text_it->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;

  const auto kind_it = stored.find("kind");
  const std::string kind =
      kind_it != stored.end() && kind_it->is_string() ? kind_it->get<std::string>() : block.kind;

  std::optional<std::uint8_t> level = block.level;
  const auto level_it = stored.find("level");
  if (level_it != stored.end()) {
    if (level_it->is_number_unsigned()) {
      const auto value = level_it->get<std::uint64_t>();
      if (value <= 255) level = static_cast<std::uint8_t>(value);
    } else if (level_it->is_number_integer()) {
      const auto value = level_it->get<std::int64_t>();
      if (value >= 0 && value <= 255) level = static_cast<std::uint8_t>(value);
    }
  }

  const auto flag = [&stored](const char* key) {
    const auto it = stored.find(key);
    return it != stored.end() && it->is_boolean() && it->get<bool>();
  };
  return richpost_zone_fragment_value(id, kind, level, text, flag("continuedFromPrevious"), flag("continuesToNext"));
}

}  // namespace vantor::manuscripts
