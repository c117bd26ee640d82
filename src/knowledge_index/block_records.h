// src/knowledge_index/block_records.h
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "document_parse/model.h"
#include "knowledge_index/document_blocks.h"

namespace vantor::knowledge_index::document_blocks {

// The block rows of one parsed document, in the order of its blocks. A block is numbered
// by its position in the document, so its id is the document id, "#" and that number;
// blocks whose search text is empty yield no row but keep their number. Each row carries
// the document's identity and legal facts, the block's own fields, its search text, the
// stored vector of the title, block type and text, and, for text the vision model read,
// the visual unit, source document and evidence ids from the visual manifest.
// `source_name`, `root_folder` and `updated_at` are the caller's and stored as given.
// Pure: reads nothing but its arguments. Fails only when a section path cannot be
// written as JSON, with the writer's error text.
Result<std::vector<DocumentBlockRecord>> block_records_from_document(
    const document_parse::CanonicalDocument& document, std::string_view source_name,
    const std::filesystem::path& root_folder, std::string_view updated_at);

}  // namespace vantor::knowledge_index::document_blocks
