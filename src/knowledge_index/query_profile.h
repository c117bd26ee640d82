#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

// The profile of one knowledge-search query: what it asks for and how its hits should be
// found and anchored, decided from built-in keyword lists tuned for legal and contract
// material in Chinese and English. Pure: no state, no failure.
namespace vantor::knowledge_index::query_profile {

// What the query asks for.
enum class QueryIntent {
  statute_lookup,
  case_search,
  contract_clause,
  evidence_fact,
  cross_file_synthesis,
  general_research
};

// The scripts the query is written in: CJK ideographs, ASCII letters, both or neither.
enum class QueryLanguage { zh, en, mixed, other };

// How exactly the hits must be anchored in their documents.
enum class CitationRequirement { exact_anchor, prefer_exact_anchor, flexible };

// The unit a hit should have.
enum class RetrievalGranularity { citation_span, section_block };

// Full-text search alone, or full-text search with vector similarity.
enum class RetrievalMode { lexical, hybrid };

// The stored text of a value ("statute_lookup", "mixed", "exact_anchor", ...).
std::string_view as_str(QueryIntent value);
std::string_view as_str(QueryLanguage value);
std::string_view as_str(CitationRequirement value);
std::string_view as_str(RetrievalGranularity value);
std::string_view as_str(RetrievalMode value);

struct QueryProfile {
  std::string normalized_query;  // the query without white space at either end
  QueryIntent intent = QueryIntent::general_research;
  QueryLanguage language = QueryLanguage::other;
  bool is_bilingual = false;  // language is mixed
  CitationRequirement citation_requirement = CitationRequirement::flexible;
  RetrievalGranularity granularity = RetrievalGranularity::section_block;
  std::vector<std::string> document_type_hints;  // preferred document types, best first
  bool prefer_current_authority = false;
  bool prefer_primary_sources = false;
  bool prefer_evidence_artifacts = false;
  RetrievalMode recommended_retrieval_mode = RetrievalMode::lexical;
  std::vector<std::string> rerankers;  // "legal-aware", "citation-aware", "confidence-aware"
};

// Classifies any query text, the empty text included. Keyword tests are substring tests
// on the trimmed query, case-sensitive unless a rule looks at its lower-case copy.
QueryProfile build_query_profile(std::string_view query);

// The `language` of the query's profile alone, for a caller that needs nothing else of it.
QueryLanguage query_language(std::string_view query);

// The profile as a JSON object: "citationRequirement", "documentTypeHints",
// "granularity", "intent", "isBilingual", "language", "legalBiases" (with
// "preferCurrentAuthority", "preferEvidenceArtifacts", "preferPrimarySources"),
// "normalizedQuery", "recommendedRetrievalMode", "rerankers", keys in ascending order.
Json query_profile_to_json(const QueryProfile& profile);

// Appends that object's compact JSON text, written straight from the profile: a search
// sends it in its answer and its evidence pack and stores it in its audit row, and
// writes it once for all three.
void append_query_profile_json(std::string& out, const QueryProfile& profile);

// Appends the text of the profile's "legalBiases" object alone.
void append_legal_biases_json(std::string& out, const QueryProfile& profile);

}  // namespace vantor::knowledge_index::query_profile
