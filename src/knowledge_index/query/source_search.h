#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/json_text_answer.h"
#include "base/result.h"
#include "knowledge_index/block_search.h"
#include "knowledge_index/query_profile.h"
#include "knowledge_index/retrieval_audit.h"
#include "knowledge_index/query/scope.h"

namespace vantor {
class AppState;
}

namespace vantor::knowledge_index::query {

// The name of the full-text engine holding the block index and the ranking it uses, in
// lower case; both query plans (the search result's and the evidence pack's) carry it.
inline constexpr std::string_view kLexicalEngine = "xapian+sqlite-fts5-bm25";
// The search that stands in when the full-text engines find nothing.
inline constexpr std::string_view kLexicalFallback = "sqlite-like";

// Whether a search runs hybrid: as the query's profile recommends, unless the request's
// "retrievalMode" says "hybrid" or "lexical" (in any letter case).
bool searches_hybrid(const knowledge_index::query_profile::QueryProfile& profile,
                     const KnowledgeSearchRequest& request);

// The text search of a scope with an index source: over the indexed blocks when the
// source has any (recorded in the retrieval audit), else a line scan of its text files.
Result<JsonAnswer> execute_source_search(AppState& state, const KnowledgeScope& scope,
                                         const KnowledgeSearchRequest& request, const std::string& query);

// How a search ran, for the model: mode, engine and the profile's granularity, citation
// requirement, document type hints and rerankers, with "indexStaleness" when it is given,
// as compact JSON text: an indexed search sends it in its answer and stores it in its
// audit row.
void append_query_plan(std::string& out, const knowledge_index::query_profile::QueryProfile& profile, bool hybrid,
                       std::string_view search_mode, std::optional<std::string_view> index_staleness);
// The same as a value, without "indexStaleness".
Json build_query_plan_value(const knowledge_index::query_profile::QueryProfile& profile, bool hybrid,
                            std::string_view search_mode);

// The hit objects of ranked block hits and the evidence pack that grounds an answer on
// them, written as the compact JSON text of the list and of the pack (a search's answer
// is mostly these, tens of kilobytes, and both go out as text: in the answer, and the
// pack in the search's audit row), with the hits' audit rows and the text of the query
// profile the pack holds. Without `stored_anchors` (the catalog held none when the hits
// were read), a hit that carries its text has its anchors cut from it, and the catalog is
// read only for what the hits' texts do not give. The hits are taken over: their ids, paths
// and snippets move into the audit rows.
struct WrittenHits {
  std::string hits;
  std::string evidence_pack;
  std::string query_profile;
  std::vector<knowledge_index::retrieval_audit::SearchRunHit> audit_hits;
};
Result<WrittenHits> write_hits_and_evidence_pack(
    AppState& state, std::vector<knowledge_index::document_blocks::DocumentBlockHit> hits,
    const std::string& query, bool hybrid, const knowledge_index::query_profile::QueryProfile& profile,
    bool stored_anchors = true);

// The same read back as values.
Result<std::pair<std::vector<Json>, Json>> build_hit_payloads_and_evidence_pack(
    AppState& state, const std::vector<knowledge_index::document_blocks::DocumentBlockHit>& hits,
    const std::string& query, bool hybrid, const knowledge_index::query_profile::QueryProfile& profile);

}  // namespace vantor::knowledge_index::query
