#pragma once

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
