/*
 * Decides once per run whether query times are kept: unset, empty or starting with '0' means no.
 */
#include "knowledge_index/engine_time.h"

#include <cstdlib>

namespace vantor::knowledge_index::engine_time {

bool enabled() {
  static const bool kept = [] {
    const char* value = std::getenv("VANTOR_KNOWLEDGE_QUERY_TIMES");
    return value != nullptr && *value != '\0' && *value != '0';
  }();
  return kept;
}

}  // namespace vantor::knowledge_index::engine_time
