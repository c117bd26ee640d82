#pragma once

#include "base/json.h"

// The two typography scales a rich-post package keeps in its manifest under
// "richpostTypography": they scale the estimated text heights the pages are cut with
// and start the runtime typography of every rendered page.
namespace vantor::manuscripts {

struct RichpostTypographySettings {
  double font_scale = 1.0;
  double line_height_scale = 1.0;
};

inline constexpr double kRichpostFontScaleMax = 1.6;
inline constexpr double kRichpostLineHeightScaleMax = 1.4;

// A scale within 0.8 and `upper_bound`, rounded to two decimals (halves away from zero).
double bounded_richpost_scale(double value, double upper_bound);

// The scales of the manifest, each 1 unless its key holds a JSON number, then bounded
// (font 0.8-1.6, line height 0.8-1.4) and rounded to two decimals.
RichpostTypographySettings richpost_typography_settings_from_manifest(const Json& manifest);

// Stores both scales unchanged as floating-point numbers, or removes the key when both
// lie within 0.001 of 1. A manifest that is not an object is left alone; the caller
// writes the file.
void write_richpost_typography_settings_to_manifest(Json& manifest, double font_scale, double line_height_scale);

}  // namespace vantor::manuscripts
