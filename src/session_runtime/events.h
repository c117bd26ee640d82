#pragma once

// Session checkpoints stamped with the session's runtime lineage: every part that
// records a checkpoint in a chat session appends it through here, inside its store
// write.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "store/app_store.h"

namespace vantor::session_runtime {

// The runtime lineage kept in a chat session's metadata; each value counts only when it
// is a JSON string, taken exactly as stored.
struct SessionLineage {
  std::optional<std::string> runtime_id;
  std::optional<std::string> parent_runtime_id;
  std::optional<std::string> source_task_id;

  bool operator==(const SessionLineage&) const = default;
};

// The lineage of the first chat session with the id; all absent when there is none or
// it has no metadata object.
SessionLineage session_lineage_fields(const std::vector<store::ChatSessionRecord>& sessions,
                                      std::string_view session_id);

// Appends a checkpoint "checkpoint-<ms>" for the session (not checked to exist) with its
// lineage, the given type, summary and payload, and the current time.
void append_session_checkpoint(store::AppStore& store, std::string_view session_id,
                               std::string_view checkpoint_type, std::string_view summary,
                               Json payload);

}  // namespace vantor::session_runtime
