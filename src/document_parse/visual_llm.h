// src/document_parse/visual_llm.h
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantor::document_parse {

// The settings of the vision model that analyses scanned pages and images. The index
// build fills it from the settings; the parsers only read it.
struct VisualIndexConfig {
  std::string prompt_version = "visual-manifest-v2-zh";
  std::optional<std::string> endpoint;
  std::optional<std::string> api_key;
  std::optional<std::string> model;
  std::uint64_t timeout_seconds = 90;
  std::uint64_t pdf_max_pages = 12;
  std::uint64_t concurrency = 1;
  std::uint32_t max_image_edge = 1536;
  std::uint32_t pdf_render_dpi = 144;
  bool enabled = false;
  bool skip_small_images = true;
};

}  // namespace vantor::document_parse
