#include "manuscripts/richpost_typography.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace vantor::manuscripts {

namespace {

constexpr double kRichpostScaleMin = 0.8;

double scale_member_or_one(const Json* typography, std::string_view key) {
  const Json* value = json_member(typography, key);
  return value != nullptr && value->is_number() ? value->get<double>() : 1.0;
}

}  // namespace

double bounded_richpost_scale(double value, double upper_bound) {
  const double bounded = std::min(upper_bound, std::max(kRichpostScaleMin, value));
  // std::round rounds halves away from zero.
  return std::round(bounded * 100.0) / 100.0;
}

RichpostTypographySettings richpost_typography_settings_from_manifest(const Json& manifest) {
  const Json* typography = json_member(&manifest, "richpostTypography");
  return {bounded_richpost_scale(scale_member_or_one(typography, "fontScale"), kRichpostFontScaleMax),
          bounded_richpost_scale(scale_member_or_one(typography, "lineHeightScale"), kRichpostLineHeightScaleMax)};
}

void write_richpost_typography_settings_to_manifest(Json& manifest, double font_scale, double line_height_scale) {
  if (!manifest.is_object()) return;
  if (std::abs(font_scale - 1.0) < 0.001 && std::abs(line_height_scale - 1.0) < 0.001) {
    manifest.erase("richpostTypography");
    return;
  }
  manifest["richpostTypography"] = Json{{"fontScale", font_scale}, {"lineHeightScale", line_height_scale}};
}

}  // namespace vantor::manuscripts
