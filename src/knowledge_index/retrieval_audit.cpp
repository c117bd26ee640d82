#include "knowledge_index/retrieval_audit.h"

#include <atomic>
#include <cstdint>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "knowledge_index/schema.h"

namespace vantor::knowledge_index::retrieval_audit {

namespace {

std::atomic<std::uint64_t> RETRIEVAL_RUN_COUNTER{1};

constexpr const char* kRunInsertSql =
    "INSERT INTO knowledge_retrieval_runs (run_id, source_id, source_name, query, search_mode,"
    " query_profile_json, query_plan_json, evidence_pack_json, total_hits, created_at)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr const char* kHitInsertSql =
    "INSERT INTO knowledge_retrieval_hits (run_id, rank, block_id, document_id, anchor_ids_json, source_path,"
    " page, snippet, ranking_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

const Json* member(const Json& hit, const char* name) {
  if (!hit.is_object()) return nullptr;
  auto found = hit.find(name);
  return found == hit.end() ? nullptr : &*found;
}

void bind_text_member(SQLite::Statement& statement, int index, const Json& hit, const char* name) {
  const Json* value = member(hit, name);
  if (value && value->is_string()) {
    statement.bind(index, value->get<std::string>());
  } else {
    statement.bind(index);
  }
}

// The hit's ranking with its visual members folded in; a ranking that is not an object
// is kept as it is.
Json hit_ranking(const Json& hit) {
  const Json* given = member(hit, "ranking");
  Json ranking = given ? *given : Json::object();
  if (!ranking.is_object()) return ranking;
  for (const char* name : {"visualSource", "visualEvidence", "visualSummary"}) {
    if (const Json* value = member(hit, name)) ranking[name] = *value;
  }
  return ranking;
}

}  // namespace

Result<std::string> record_search_run(const AppState& state, const std::string& source_id,
                                      const std::optional<std::string>& source_name, const std::string& query,
                                      const std::string& search_mode, const Json& query_profile,
                                      const Json& query_plan, const std::vector<Json>& hits,
                                      const Json& evidence_pack) {
  const std::uint64_t sequence = RETRIEVAL_RUN_COUNTER.fetch_add(1);
  const std::string run_id = "retrieval-" + now_iso() + "-" + std::to_string(sequence);
  const std::string created_at = now_iso();
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  auto stored = in_deferred_transaction(**db, [&]() -> Result<void> {
    SQLite::Statement run(**db, kRunInsertSql);
    run.bind(1, run_id);
    run.bind(2, source_id);
    if (source_name) {
      run.bind(3, *source_name);
    } else {
      run.bind(3);
    }
    run.bind(4, query);
    run.bind(5, search_mode);
    run.bind(6, dump_compact(query_profile));
    run.bind(7, dump_compact(query_plan));
    run.bind(8, dump_compact(evidence_pack));
    run.bind(9, static_cast<std::int64_t>(hits.size()));
    run.bind(10, created_at);
    run.exec();

    SQLite::Statement insert(**db, kHitInsertSql);
    std::int64_t rank = 0;
    for (const Json& hit : hits) {
      insert.reset();
      insert.bind(1, run_id);
      insert.bind(2, ++rank);
      bind_text_member(insert, 3, hit, "blockId");
      bind_text_member(insert, 4, hit, "documentId");
      const Json* anchors = member(hit, "anchorIds");
      insert.bind(5, anchors ? dump_compact(*anchors) : std::string("[]"));
      bind_text_member(insert, 6, hit, "path");
      const Json* page = member(hit, "page");
      if (page && page->is_number_integer() &&
          (page->is_number_unsigned() ? page->get<std::uint64_t>() <= INT64_MAX : true)) {
        insert.bind(7, page->is_number_unsigned() ? static_cast<std::int64_t>(page->get<std::uint64_t>())
                                                  : page->get<std::int64_t>());
      } else {
        insert.bind(7);
      }
      const Json* snippet = member(hit, "snippet");
      insert.bind(8, snippet && snippet->is_string() ? snippet->get<std::string>() : std::string());
      insert.bind(9, dump_compact(hit_ranking(hit)));
      insert.bind(10, created_at);
      insert.exec();
    }
    return {};
  });
  if (!stored) return fail(stored.error());
  return run_id;
}

Result<void> delete_runs_for_source(const AppState& state, const std::string& source_id) {
  auto db = ready_catalog_connection(state);
  if (!db) return fail(db.error());
  return in_deferred_transaction(**db, [&]() -> Result<void> {
    SQLite::Statement hits(**db,
                           "DELETE FROM knowledge_retrieval_hits WHERE run_id IN "
                           "(SELECT run_id FROM knowledge_retrieval_runs WHERE source_id = ?1)");
    hits.bind(1, source_id);
    hits.exec();
    SQLite::Statement runs(**db, "DELETE FROM knowledge_retrieval_runs WHERE source_id = ?1");
    runs.bind(1, source_id);
    runs.exec();
    return {};
  });
}

}  // namespace vantor::knowledge_index::retrieval_audit
