#pragma once

#include <cstdint>
#include <string_view>

#include "base/json.h"

// Small value rules of the scene document shared by its builders and the render.
namespace vantor::manuscript_package {

// The scene's `render` object: the defaults of the title and render mode, with each of
// "codec", "imageFormat", "pixelFormat", "proResProfile", "sampleRate", "outputPath",
// "renderedAt", "durationInFrames", "renderMode" and "compositionId" that an object
// `render` holds copied over them unchanged, then "renderMode" set to `render_mode`.
// Without an object (`render` null or another kind) the defaults alone, without a
// "renderMode" key. "defaultOutName" always comes from the title.
Json normalized_remotion_render_config(const Json* render, std::string_view title, std::string_view render_mode);

}  // namespace vantor::manuscript_package
