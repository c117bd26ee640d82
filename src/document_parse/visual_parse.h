// src/document_parse/visual_parse.h
#pragma once

#include <filesystem>
#include <string_view>

#include "document_parse/model.h"
#include "document_parse/visual_llm.h"

namespace vantor::document_parse {

// The PDF route: the text layer when there is one, else the pages' visual analysis.
// Until PDF reading is built this answers "PDF parsing is not available".
ParseOutcome parse_pdf_visual_or_native(std::string_view source_id, std::string_view relative_path,
                                        const std::filesystem::path& path,
                                        const VisualIndexConfig& config);

// The image route: one visual analysis of the image. Until image analysis is built this
// answers "image analysis is not available".
ParseOutcome parse_image_visual_manifest(std::string_view source_id,
                                         std::string_view relative_path,
                                         const std::filesystem::path& path,
                                         const VisualIndexConfig& config);

}  // namespace vantor::document_parse
