#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The block index: the parsed document blocks of every source with their full-text rows.
namespace vantor::knowledge_index::document_blocks {

// The search form of a text, shared by block building, block search and the memory index:
// ASCII letters lower-cased, ASCII digits and the ideographs U+4E00..U+9FFF kept, every
// other character a word break, words joined by single spaces.
std::string normalize_text(std::string_view text);

// Removes the source's blocks and their full-text rows in one transaction.
Result<void> delete_blocks_for_source(const AppState& state, const std::string& source_id);

}  // namespace vantor::knowledge_index::document_blocks

namespace vantor::knowledge_index {

// One indexed document block: one row of `knowledge_document_blocks`, its fields in the
// table's column order (the order rows are written and read back in).
struct DocumentBlockRecord {
  std::string block_id;
  std::string document_id;
  std::string source_id;
  std::string source_name;
  std::string root_path;
  std::string absolute_path;
  std::string relative_path;
  std::optional<std::string> file_extension;
  std::optional<std::string> title;
  std::optional<std::string> language;
  std::string content_origin = "native";
  std::optional<double> ocr_confidence;
  std::optional<std::string> visual_unit_id;
  std::optional<std::string> source_document_id;
  std::string evidence_refs_json = "[]";  // a JSON array, kept as text
  std::optional<std::string> jurisdiction;
  std::optional<std::string> authority;
  std::optional<std::int64_t> authority_level;
  std::optional<std::string> effective_date;
  std::optional<std::string> expiry_date;
  std::optional<std::string> document_type;
  bool is_superseded = false;
  std::optional<std::int64_t> page;
  std::string block_type;
  std::string section_path_json = "[]";  // a JSON array of texts, kept as text
  std::int64_t block_index = 0;
  std::int64_t line_start = 0;
  std::int64_t line_end = 0;
  std::string text;
  std::string normalized_text;
  std::string semantic_vector_json = "[]";  // a JSON array of numbers, kept as text
  std::string updated_at;  // the source item's update time handed to the block builder
};

}  // namespace vantor::knowledge_index
