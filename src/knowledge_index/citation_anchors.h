#pragma once

#include <string>

#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The quotable spans of document blocks that citations point at.
namespace vantor::knowledge_index::citation_anchors {

// Removes the source's anchors; deleting none is success.
Result<void> delete_anchors_for_source(const AppState& state, const std::string& source_id);

}  // namespace vantor::knowledge_index::citation_anchors
