// src/document_parse/visual_parse.cpp
#include "document_parse/visual_parse.h"

namespace vantor::document_parse {

ParseOutcome parse_pdf_visual_or_native(std::string_view, std::string_view,
                                        const std::filesystem::path&, const VisualIndexConfig&) {
  return fail("PDF parsing is not available");
}

ParseOutcome parse_image_visual_manifest(std::string_view, std::string_view,
                                         const std::filesystem::path&, const VisualIndexConfig&) {
  return fail("image analysis is not available");
}

}  // namespace vantor::document_parse
