// src/document_parse/visual_parse.h
#pragma once

#include <filesystem>
#include <string_view>

#include "document_parse/model.h"
#include "document_parse/visual_llm.h"

namespace vantor::document_parse {

// The PDF route: when the text layer holds any text, one native section per page with
// text (page N under ["page", N]), so a hit cites its page; else the visual analysis of
// the rendered pages.
ParseOutcome parse_pdf_visual_or_native(std::string_view source_id, std::string_view relative_path,
                                        const std::filesystem::path& path,
                                        const VisualIndexConfig& config);

// The visual branch: the pages rendered by `pdftoppm` (at most `pdf_max_pages`), each
// analysed as a unit, `concurrency` pages at a time; the sections of every page and a
// manifest {"pages": [...]} in page order. A failed rendering gives nothing; the page
// images are removed on every way out.
ParseOutcome parse_scanned_pdf_visual_manifest(std::string_view source_id, std::string_view relative_path,
                                               const std::filesystem::path& path,
                                               const VisualIndexConfig& config);

// The image route: one visual analysis of the image on the calling thread; the
// image's manifest itself is the visual manifest.
ParseOutcome parse_image_visual_manifest(std::string_view source_id,
                                         std::string_view relative_path,
                                         const std::filesystem::path& path,
                                         const VisualIndexConfig& config);

}  // namespace vantor::document_parse
