#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace SQLite {
class Database;
}  // namespace SQLite

namespace vantor {
class AppState;
}  // namespace vantor

// The audit trail of knowledge searches over an indexed source: one run row per search
// and one row per returned hit. Nothing reads it back.
namespace vantor::knowledge_index::retrieval_audit {

// Queues the run with all its hits for storing (all or nothing, in the order queued) and
// returns its id, "retrieval-<epoch ms>-<process-wide counter from 1>". The write happens
// on the audit's own thread, off the search's path; a failed write is logged. Fails only
// when the catalog folder cannot be determined.

Result<std::string> record_search_run(const AppState& state, const std::string& source_id,
                                      const std::optional<std::string>& source_name, const std::string& query,
                                      const std::string& search_mode, const Json& query_profile,
                                      const Json& query_plan, const std::vector<Json>& hits,
                                      const Json& evidence_pack);

// One hit of a run as stored, its texts written by the caller: the anchor ids and the
// ranking as compact JSON, the ranking with the hit's visual fields beside its scores.
struct SearchRunHit {
  std::optional<std::string> block_id;
  std::optional<std::string> document_id;
  std::string anchor_ids;
  std::optional<std::string> source_path;
  std::optional<std::int64_t> page;
  std::string snippet;
  std::string ranking;
};

// The same for a search that wrote its query profile, plan, hits and evidence pack as
// compact JSON text already, so that the answer's text and the stored one are written
// once: the texts are shared with the answer that carries them, not copied.
Result<std::string> record_written_search_run(const AppState& state, const std::string& source_id,
                                              const std::optional<std::string>& source_name, const std::string& query,
                                              const std::string& search_mode,
                                              std::shared_ptr<const std::string> query_profile,
                                              std::shared_ptr<const std::string> query_plan,
                                              std::vector<SearchRunHit> hits,
                                              std::shared_ptr<const std::string> evidence_pack);

// Returns once every run queued so far is stored (or its write failed). The process's
// normal end does the same.
void flush_pending_runs();

// Removes the source's runs and their hits (queued ones included), all or nothing.
Result<void> delete_runs_for_source(const AppState& state, const std::string& source_id);

// Drops the source's runs still queued, so that none is written after the source's stored
// runs are removed. False when a run of the source is being written at this moment: the
// caller then waits for it (`flush_pending_runs`) before removing the stored ones.
bool drop_queued_runs_for_source(const std::string& source_id);

// Removes the source's stored runs and their hits in the caller's transaction on `db`.
// Throws the database's exception.
void delete_runs_for_source_in(SQLite::Database& db, const std::string& source_id);

}  // namespace vantor::knowledge_index::retrieval_audit
