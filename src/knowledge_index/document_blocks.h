#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The block index: the parsed document blocks of every source with their full-text rows.
namespace vantor::knowledge_index::document_blocks {

// Removes the source's blocks and their full-text rows in one transaction.
Result<void> delete_blocks_for_source(const AppState& state, const std::string& source_id);

}  // namespace vantor::knowledge_index::document_blocks

namespace vantor::knowledge_index {

// One indexed document block, one row of `knowledge_document_blocks`, as its readers
// need it.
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
  std::optional<std::int64_t> page;
  std::string block_type;
  std::string section_path_json;  // a JSON array of texts
  std::string text;
  std::string updated_at;
};

}  // namespace vantor::knowledge_index
