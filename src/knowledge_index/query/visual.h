#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace SQLite {
class Database;
}

namespace vantor {
class AppState;
}

namespace vantor::knowledge_index::query {

// The fields of a document block that say where a visual block was seen.
struct VisualBlockFields {
  std::string_view content_origin;
  std::string_view block_type;
  std::optional<std::int64_t> page;
  std::string_view source_id;
  std::string_view document_id;
  std::string_view relative_path;
  std::string_view absolute_path;
  const std::optional<std::string>& visual_unit_id;
  const std::optional<std::string>& source_document_id;
  std::string_view evidence_refs_json;
};

// Where a block read by the vision model (or an image block) was seen; none for any
// other block. Reads nothing.
std::optional<Json> visual_source_for_block(const VisualBlockFields& block);

// Whether a block names a visual unit (one that is not blank), whose evidence records
// are stored in the catalog.
bool names_visual_unit(const std::optional<std::string>& unit_id);

// The stored evidence records of the block's visual unit, narrowed to those the block
// cites (all of them when it cites none or its references do not read). A blank unit id
// gives an empty list without opening the catalog.
Result<std::vector<Json>> visual_evidence_for_block(const AppState& state, const std::optional<std::string>& unit_id,
                                                    std::string_view evidence_refs_json);
// The same on an open catalog connection, for callers that look up many blocks.
Result<std::vector<Json>> visual_evidence_for_block(SQLite::Database& db, const std::optional<std::string>& unit_id,
                                                    std::string_view evidence_refs_json);

// The texts of a JSON array of texts; empty for anything else.
std::vector<std::string> string_array_or_empty(std::string_view json_text);

}  // namespace vantor::knowledge_index::query
