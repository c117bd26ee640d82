#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The audit trail of knowledge searches over an indexed source: one run row per search
// and one row per returned hit. Nothing reads it back.
namespace vantor::knowledge_index::retrieval_audit {

// Stores the run with all its hits (or nothing) and returns its id,
// "retrieval-<epoch ms>-<process-wide counter from 1>".
Result<std::string> record_search_run(const AppState& state, const std::string& source_id,
                                      const std::optional<std::string>& source_name, const std::string& query,
                                      const std::string& search_mode, const Json& query_profile,
                                      const Json& query_plan, const std::vector<Json>& hits,
                                      const Json& evidence_pack);

// Removes the source's runs and their hits, all or nothing.
Result<void> delete_runs_for_source(const AppState& state, const std::string& source_id);

}  // namespace vantor::knowledge_index::retrieval_audit
