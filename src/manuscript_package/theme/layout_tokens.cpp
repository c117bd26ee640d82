#include "manuscript_package/theme/layout_tokens.h"

namespace vantor::manuscript_package::theme {

Json default_richpost_layout_tokens(const std::filesystem::path&, const RichpostThemeSpec&) { return Json::object(); }
Json canonical_richpost_role_css_vars(const std::filesystem::path&, const RichpostThemeSpec&, std::string_view) {
  return Json::object();
}
Json normalize_richpost_layout_tokens_value(const Json&, const RichpostThemeSpec&, const std::filesystem::path&) {
  return Json::object();
}
void merge_richpost_css_var_object(Json&, const Json*) {}
std::optional<std::string> sanitize_richpost_css_var_name(std::string_view) { return std::nullopt; }
std::optional<std::string> richpost_css_var_string(const Json&) { return std::nullopt; }

}  // namespace vantor::manuscript_package::theme
