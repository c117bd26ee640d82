/*
 * Answers each theme call with a fixed result and ignores its arguments: the two readers fail with
 * "not available", the JSON builders return an empty object, the default theme has empty texts and
 * zero frames, and name cleaning yields nothing.
 */
#include "manuscript_package/theme/theme_spec.h"

namespace vantor::manuscript_package::theme {

Result<RichpostZoneFrame> read_richpost_zone_frame(const Json&) { return fail("not available"); }
Json richpost_zone_frame_value(const RichpostZoneFrame&) { return Json::object(); }
Result<RichpostThemeSpec> read_richpost_theme_spec(const Json&) { return fail("not available"); }
RichpostThemeSpec default_richpost_theme_spec() { return {}; }
Json richpost_theme_spec_storage_value(const RichpostThemeSpec&) { return Json::object(); }
Json richpost_theme_catalog_entry_value(const RichpostThemeSpec&) { return Json::object(); }
std::optional<std::string> sanitize_richpost_master_name(std::string_view) { return std::nullopt; }

}  // namespace vantor::manuscript_package::theme
