#include "manuscript_package/scene_values.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "manuscript_package/remotion_scene.h"

namespace vantor::manuscript_package {

std::int64_t round_saturated_i64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or past it no longer fits.
  constexpr double kLimit = 9223372036854775808.0;
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::round(value));
}

Json normalized_remotion_render_config(const Json* render, std::string_view title, std::string_view render_mode) {
  Json config = default_remotion_render_config(title, render_mode);
  if (render == nullptr || !render->is_object()) return config;
  for (const char* key : {"codec", "imageFormat", "pixelFormat", "proResProfile", "sampleRate", "outputPath",
                          "renderedAt", "durationInFrames", "renderMode", "compositionId"}) {
    if (auto found = render->find(key); found != render->end()) config[key] = *found;
  }
  config["renderMode"] = render_mode;
  return config;
}

}  // namespace vantor::manuscript_package
