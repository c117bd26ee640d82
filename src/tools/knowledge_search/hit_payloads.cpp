// The hit payloads of an indexed knowledge search and the evidence pack that grounds an
// answer on them: per hit its block fields, scores, citation anchors and visual records;
// per call one pack restating the query, its profile and plan, with one evidence item per
// hit and the contract by which the model cites anchors.
#include <cmath>
#include <exception>
#include <memory>
#include <optional>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>
#include <nlohmann/json.hpp>

#include "knowledge_index/block_search.h"
#include "knowledge_index/citation_anchors.h"
#include "knowledge_index/query_profile.h"
#include "knowledge_index/schema.h"
#include "tools/knowledge_search/block_values.h"
#include "tools/knowledge_search/source_search.h"
#include "tools/knowledge_search/visual.h"

namespace vantor::tools::knowledge_search {
namespace {

using knowledge_index::citation_anchors::CitationAnchor;
using knowledge_index::document_blocks::DocumentBlockHit;

// The anchors quoted per hit: enough to cite, few enough to keep the answer short.
constexpr std::size_t kAnchorsPerHit = 3;

Json finite_number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json profile_value(const Json& profile, const char* key) {
  auto it = profile.find(key);
  return it == profile.end() ? Json(nullptr) : *it;
}

Json visual_source_of(const DocumentBlockHit& hit) {
  auto source = visual_source_for_block({hit.content_origin, hit.block_type, hit.page, hit.source_id, hit.document_id,
                                         hit.relative_path, hit.absolute_path, hit.visual_unit_id,
                                         hit.source_document_id, hit.evidence_refs_json});
  return source ? std::move(*source) : Json(nullptr);
}

Json ranking_of(const DocumentBlockHit& hit) {
  return ObjectBuilder()
      .add("bm25Score", finite_number(hit.bm25_score))
      .add("fusionScore", finite_number(hit.fusion_score))
      .add("languageMatchScore", finite_number(hit.language_match_score))
      .add("legalScore", finite_number(hit.legal_score))
      .add("lexicalScore", finite_number(hit.lexical_score))
      .add("rerankScore", finite_number(hit.rerank_score))
      .add("semanticScore", finite_number(hit.semantic_score))
      .add("totalScore", finite_number(hit.total_score))
      .take();
}

Json hit_payload(const DocumentBlockHit& hit, const Json& anchor_ids, const Json& visual_evidence,
                 const Json& legal_metadata) {
  return ObjectBuilder()
      .add("absolutePath", hit.absolute_path)
      .add("anchorIds", anchor_ids)
      .add("blockId", hit.block_id)
      .add("blockIndex", hit.block_index)
      .add("blockType", hit.block_type)
      .add("contentOrigin", hit.content_origin)
      .add("documentId", hit.document_id)
      .add("fileExtension", optional_value(hit.file_extension))
      .add("language", optional_value(hit.language))
      .add("legalMetadata", legal_metadata)
      .add("lineEnd", hit.line_end)
      .add("lineStart", hit.line_start)
      .add("ocrConfidence", ocr_confidence_of(hit))
      .add("page", optional_value(hit.page))
      .add("path", hit.relative_path)
      .add("ranking", ranking_of(hit))
      .add("retrievalLanes", hit.retrieval_lanes)
      .add("rootPath", hit.root_path)
      .add("sectionPath", hit.section_path)
      .add("snippet", hit.snippet)
      .add("sourceId", hit.source_id)
      .add("sourceName", hit.source_name)
      .add("title", optional_value(hit.title))
      .add("visualEvidence", visual_evidence)
      .add("visualSource", visual_source_of(hit))
      .add("visualSummary", hit.content_origin == "visual_llm"
                                ? ObjectBuilder().add("snippet", hit.snippet).add("title", optional_value(hit.title)).take()
                                : Json(nullptr))
      .take();
}

Json evidence_item(const DocumentBlockHit& hit, const std::vector<CitationAnchor>& anchors, Json anchor_ids,
                   Json visual_evidence, Json legal_metadata) {
  Json anchor_values = Json::array();
  for (const auto& anchor : anchors) anchor_values.push_back(anchor.to_json());
  return ObjectBuilder()
      .add("anchorIds", std::move(anchor_ids))
      .add("anchors", std::move(anchor_values))
      .add("blockId", hit.block_id)
      .add("blockType", hit.block_type)
      .add("contentOrigin", hit.content_origin)
      .add("documentId", hit.document_id)
      .add("legalMetadata", std::move(legal_metadata))
      .add("ocrConfidence", ocr_confidence_of(hit))
      .add("page", optional_value(hit.page))
      .add("path", hit.relative_path)
      .add("quotePreview", anchors.empty() ? Json(nullptr) : Json(anchors.front().quote_text))
      .add("retrievalLanes", hit.retrieval_lanes)
      .add("sectionPath", hit.section_path)
      .add("visualEvidence", std::move(visual_evidence))
      .add("visualSource", visual_source_of(hit))
      .take();
}

// The plan of the evidence pack: how the blocks were retrieved and ranked. Unlike the
// search result's own plan it names the intent, fusion and legal biases, not the mode.
Json evidence_query_plan(const Json& profile_json, const std::vector<std::string>& rerankers, bool hybrid) {
  return Json{{"citationRequirement", profile_value(profile_json, "citationRequirement")},
              {"documentTypeHints", profile_value(profile_json, "documentTypeHints")},
              {"fusion", hybrid ? "weighted-rrf" : "none"},
              {"granularity", profile_value(profile_json, "granularity")},
              {"intent", profile_value(profile_json, "intent")},
              {"languageAwareRanking", true},
              {"legalBiases", profile_value(profile_json, "legalBiases")},
              {"lexicalEngine", kLexicalEngine},
              {"lexicalFallback", kLexicalFallback},
              {"queryLanguage", profile_value(profile_json, "language")},
              {"rerankers", rerankers},
              {"retrievalMode", hybrid ? "hybrid" : "lexical"}};
}

Json grounding_contract() {
  return Json{{"anchorIdsField", "supportingAnchorIds"},
              {"claimField", "claim"},
              {"rule", "Every grounded claim must cite at least one anchorId."}};
}

// The catalog as one search's lookups read it: one connection (opening and readying the
// catalog per hit would cost more than the lookups), one read snapshot, so every hit sees
// the same catalog and the locks are taken once, and the anchor statements prepared once.
// Members end in reverse order: statements, then the snapshot, then the connection.
struct CatalogReads {
  knowledge_index::CatalogConnection db;
  std::optional<SQLite::Transaction> snapshot;
  std::optional<knowledge_index::citation_anchors::BlockAnchorQuery> anchors;

  Result<void> open(AppState& state, const std::string& query) {
    auto opened = knowledge_index::reused_catalog_connection(state);
    if (!opened) return fail(opened.error());
    db = std::move(*opened);
    try {
      snapshot.emplace(*db);
    } catch (const std::exception& failure) {
      return fail(knowledge_index::database_error_text(failure));
    }
    auto prepared = knowledge_index::citation_anchors::BlockAnchorQuery::prepare(*db, query, kAnchorsPerHit);
    if (!prepared) return fail(prepared.error());
    anchors.emplace(std::move(*prepared));
    return {};
  }
};

}  // namespace

Result<std::pair<std::vector<Json>, Json>> build_hit_payloads_and_evidence_pack(
    AppState& state, const std::vector<DocumentBlockHit>& hits, const std::string& query, bool hybrid,
    const knowledge_index::query_profile::QueryProfile& profile) {
  const Json profile_json = knowledge_index::query_profile::query_profile_to_json(profile);
  std::vector<Json> payloads;
  payloads.reserve(hits.size());
  Json evidences = Json::array();
  CatalogReads catalog;
  for (const auto& hit : hits) {
    if (!catalog.anchors) {
      if (auto opened = catalog.open(state, query); !opened) return fail(opened.error());
    }
    auto anchors = catalog.anchors->find(hit.block_id);
    if (!anchors) return fail(anchors.error());
    auto visual_evidence = visual_evidence_for_block(*catalog.db, hit.visual_unit_id, hit.evidence_refs_json);
    if (!visual_evidence) return fail(visual_evidence.error());
    Json anchor_ids = Json::array();
    for (const auto& anchor : *anchors) anchor_ids.push_back(anchor.anchor_id);
    Json evidence_list = Json::array();
    for (auto& record : *visual_evidence) evidence_list.push_back(std::move(record));
    Json legal_metadata = legal_metadata_of(hit);
    payloads.push_back(hit_payload(hit, anchor_ids, evidence_list, legal_metadata));
    evidences.push_back(evidence_item(hit, *anchors, std::move(anchor_ids), std::move(evidence_list),
                                      std::move(legal_metadata)));
  }
  Json pack{{"evidences", std::move(evidences)},
            {"groundingContract", grounding_contract()},
            {"query", query},
            {"queryPlan", evidence_query_plan(profile_json, profile.rerankers, hybrid)},
            {"queryProfile", profile_json}};
  return std::make_pair(std::move(payloads), std::move(pack));
}

}  // namespace vantor::tools::knowledge_search
