// src/media_generation/provider_images.cpp
#include "media_generation/provider_images.h"

namespace vantor::media_generation {

Result<Json> run_gemini_generate_content_request(std::string_view, const std::optional<std::string>&, std::string_view,
                                                 const Json&) {
  return fail("Gemini generateContent image requests are not available");
}

Result<Json> run_gemini_imagen_request(std::string_view, const std::optional<std::string>&, std::string_view,
                                       const Json&) {
  return fail("Gemini Imagen image requests are not available");
}

Result<Json> run_dashscope_image_request(std::string_view, const std::optional<std::string>&, std::string_view,
                                         const Json&) {
  return fail("DashScope image requests are not available");
}

}  // namespace vantor::media_generation
