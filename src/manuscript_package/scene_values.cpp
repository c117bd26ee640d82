/*
 * Lays the stored render settings over the defaults, key by key from a fixed list, so other stored
 * keys are dropped.
 */
#include "manuscript_package/scene_values.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "manuscript_package/remotion_scene.h"

namespace vantor::manuscript_package {

Json normalized_remotion_render_config(const Json* render, std::string_view title, std::string_view render_mode) {
  Json config = default_remotion_render_config(title, render_mode);
  if (render == nullptr || !render->is_object()) return config;
  for (const char* key : {"codec", "imageFormat", "pixelFormat", "proResProfile", "sampleRate", "outputPath",
                          "renderedAt", "durationInFrames", "renderMode", "compositionId"}) {
    if (auto found = render->find(key); found != render->end()) config[key] = *found;
  }
  // Must come after the copy loop: the caller's mode then beats a stored "renderMode", which the
  // loop has just copied.
  config["renderMode"] = render_mode;
  return config;
}

}  // namespace vantor::manuscript_package
