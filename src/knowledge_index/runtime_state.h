#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantor::knowledge_index {

// The in-memory state of the knowledge index builds, one per application, held in
// `AppState::knowledge_index_state`. It starts empty (nothing indexed yet) and is never
// stored. The index jobs write it as builds are queued, start, advance and end; the
// status readers copy it.
struct KnowledgeIndexRuntimeState {
  std::optional<double> rebuild_progress;         // 0..1 of the current or last build
  std::optional<std::string> last_indexed_at;     // epoch milliseconds as text
  std::optional<std::string> last_error;          // of the last failed build
  std::optional<std::string> migration_status;    // "rebuilding", "migration_pending", ...
  std::optional<std::string> pending_rebuild_reason;
  std::uint64_t pending_count = 0;  // builds requested while another one runs
  std::uint64_t failed_count = 0;   // failed builds since the last successful one
  bool is_building = false;
};

// The text every reader of the state fails with once its lock is damaged.
inline constexpr const char* kKnowledgeIndexStatePoisoned = "knowledge index state lock 已损坏";

}  // namespace vantor::knowledge_index
