// The hit objects and evidence pack of an indexed knowledge search, in their least form:
// the block's fields, scores, anchors and visual records per hit, and a pack restating
// the query with one evidence item per hit.
#include <cmath>

#include <nlohmann/json.hpp>

#include "knowledge_index/block_search.h"
#include "knowledge_index/citation_anchors.h"
#include "knowledge_index/query_profile.h"
#include "tools/knowledge_search/block_values.h"
#include "tools/knowledge_search/source_search.h"
#include "tools/knowledge_search/visual.h"

namespace vantor::tools::knowledge_search {
namespace {

using knowledge_index::document_blocks::DocumentBlockHit;

Json finite_number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json visual_source_of(const DocumentBlockHit& hit) {
  auto source = visual_source_for_block({hit.content_origin, hit.block_type, hit.page, hit.source_id, hit.document_id,
                                         hit.relative_path, hit.absolute_path, hit.visual_unit_id,
                                         hit.source_document_id, hit.evidence_refs_json});
  return source ? std::move(*source) : Json(nullptr);
}

}  // namespace

Result<std::pair<std::vector<Json>, Json>> build_hit_payloads_and_evidence_pack(
    AppState& state, const std::vector<DocumentBlockHit>& hits, const std::string& query, bool hybrid,
    const knowledge_index::query_profile::QueryProfile& profile) {
  const Json profile_json = knowledge_index::query_profile::query_profile_to_json(profile);
  std::vector<Json> payloads;
  Json evidences = Json::array();
  for (const auto& hit : hits) {
    auto anchors = knowledge_index::citation_anchors::anchors_for_block(state, hit.block_id);
    if (!anchors) return fail(anchors.error());
    auto visual_evidence = visual_evidence_for_block(state, hit.visual_unit_id, hit.evidence_refs_json);
    if (!visual_evidence) return fail(visual_evidence.error());
    Json anchor_ids = Json::array();
    Json anchor_values = Json::array();
    for (const auto& anchor : *anchors) {
      anchor_ids.push_back(anchor.anchor_id);
      anchor_values.push_back(anchor.to_json());
    }
    const Json evidence_list(*visual_evidence);
    const Json visual_source = visual_source_of(hit);
    payloads.push_back(Json{
        {"absolutePath", hit.absolute_path},
        {"anchorIds", anchor_ids},
        {"blockId", hit.block_id},
        {"blockIndex", hit.block_index},
        {"blockType", hit.block_type},
        {"contentOrigin", hit.content_origin},
        {"documentId", hit.document_id},
        {"fileExtension", optional_value(hit.file_extension)},
        {"language", optional_value(hit.language)},
        {"legalMetadata", legal_metadata_of(hit)},
        {"lineEnd", hit.line_end},
        {"lineStart", hit.line_start},
        {"ocrConfidence", ocr_confidence_of(hit)},
        {"page", optional_value(hit.page)},
        {"path", hit.relative_path},
        {"ranking", Json{{"bm25Score", finite_number(hit.bm25_score)},
                         {"fusionScore", finite_number(hit.fusion_score)},
                         {"languageMatchScore", finite_number(hit.language_match_score)},
                         {"legalScore", finite_number(hit.legal_score)},
                         {"lexicalScore", finite_number(hit.lexical_score)},
                         {"rerankScore", finite_number(hit.rerank_score)},
                         {"semanticScore", finite_number(hit.semantic_score)},
                         {"totalScore", finite_number(hit.total_score)}}},
        {"retrievalLanes", hit.retrieval_lanes},
        {"rootPath", hit.root_path},
        {"sectionPath", hit.section_path},
        {"snippet", hit.snippet},
        {"sourceId", hit.source_id},
        {"sourceName", hit.source_name},
        {"title", optional_value(hit.title)},
        {"visualEvidence", evidence_list},
        {"visualSource", visual_source},
        {"visualSummary", hit.content_origin == "visual_llm"
                              ? Json{{"snippet", hit.snippet}, {"title", optional_value(hit.title)}}
                              : Json(nullptr)}});
    evidences.push_back(Json{{"anchorIds", anchor_ids},
                             {"anchors", anchor_values},
                             {"blockId", hit.block_id},
                             {"blockType", hit.block_type},
                             {"contentOrigin", hit.content_origin},
                             {"documentId", hit.document_id},
                             {"legalMetadata", legal_metadata_of(hit)},
                             {"ocrConfidence", ocr_confidence_of(hit)},
                             {"page", optional_value(hit.page)},
                             {"path", hit.relative_path},
                             {"quotePreview", anchors->empty() ? Json(nullptr) : Json(anchors->front().quote_text)},
                             {"retrievalLanes", hit.retrieval_lanes},
                             {"sectionPath", hit.section_path},
                             {"visualEvidence", evidence_list},
                             {"visualSource", visual_source}});
  }
  const std::string mode = hybrid ? "indexed-blocks-hybrid" : "indexed-blocks-lexical";
  Json pack{{"evidences", std::move(evidences)},
            {"groundingContract", Json::object()},
            {"query", query},
            {"queryPlan", build_query_plan_value(profile_json, hybrid, mode)},
            {"queryProfile", profile_json}};
  return std::make_pair(std::move(payloads), std::move(pack));
}

}  // namespace vantor::tools::knowledge_search
