/*
 * Gives fixed answers to the calls that measure text, build fragments and cut blocks into pages;
 * no block, theme or scale is read.
 */
#include "commands/manuscripts/richpost_segment.h"

namespace vantor::commands::manuscripts {

double richpost_text_width_units(std::string_view) { return 0.0; }
// One line even for empty text; `units_per_line` is never divided by, so 0 gives 1 too.
std::uint64_t richpost_estimated_wrapped_line_count(std::string_view, double) { return 1; }
double richpost_block_height_px_from_parts(std::string_view, std::optional<std::uint8_t>, std::string_view, double,
                                           double, double) {
  return 0.0;
}
Json richpost_zone_fragment_value(std::string_view, std::string_view, std::optional<std::uint8_t>, std::string_view,
                                  bool, bool) {
  return Json::object();
}
std::vector<RichpostAutoPageDraft> richpost_default_segment_pages(const std::vector<PackageContentBlock>&,
                                                                  const manuscript_package::theme::RichpostThemeSpec&,
                                                                  std::size_t, std::size_t, double, double) {
  // One blank draft rather than an empty list, so a caller can take the first page without a
  // check.
  return {RichpostAutoPageDraft{}};
}
std::optional<Json> normalize_richpost_zone_fragment(const Json&, const std::map<std::string, PackageContentBlock>&,
                                                     std::set<std::string>&) {
  // Each stored fragment is turned down, and `used_block_ids` stays as it came.
  return std::nullopt;
}

}  // namespace vantor::commands::manuscripts
