// The hit payloads of an indexed knowledge search and the evidence pack that grounds an
// answer on them: per hit its block fields, scores, citation anchors and visual records;
// per call one pack restating the query, its profile and plan, with one evidence item per
// hit and the contract by which the model cites anchors.
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>
#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/object_text.h"
#include "knowledge_index/block_search.h"
#include "knowledge_index/citation_anchors.h"
#include "knowledge_index/query_profile.h"
#include "knowledge_index/retrieval_audit.h"
#include "knowledge_index/schema.h"
#include "knowledge_index/query/block_values.h"
#include "knowledge_index/query/source_search.h"
#include "knowledge_index/query/visual.h"

namespace vantor::knowledge_index::query {
namespace {

using knowledge_index::citation_anchors::CitationAnchor;
using knowledge_index::document_blocks::DocumentBlockHit;

// The anchors quoted per hit: enough to cite, few enough to keep the answer short.
constexpr std::size_t kAnchorsPerHit = 3;

// A block's fields as JSON texts, each escaped once: a hit repeats them in its object, its
// evidence item and each of its anchors.
struct BlockFieldTexts {
  std::string absolute_path;
  std::string block_id;
  std::string block_type;
  std::string document_id;
  std::string file_extension;
  std::string language;
  std::string page;
  std::string relative_path;
  std::string root_path;
  std::string section_path;
  std::string source_id;
  std::string source_name;
  std::string title;
};

void write_field_text(std::string& out, std::string_view value) {
  out.clear();
  append_json_string(out, value);
}

void write_optional_field_text(std::string& out, const std::optional<std::string>& value) {
  if (!value) {
    out = "null";
    return;
  }
  write_field_text(out, *value);
}

// Of a hit, or of a stored anchor, which carries the same block fields.
template <class Block>
void write_block_field_texts(BlockFieldTexts& out, const Block& block) {
  write_field_text(out.absolute_path, block.absolute_path);
  write_field_text(out.block_id, block.block_id);
  write_field_text(out.block_type, block.block_type);
  write_field_text(out.document_id, block.document_id);
  write_optional_field_text(out.file_extension, block.file_extension);
  write_optional_field_text(out.language, block.language);
  out.page = block.page ? std::to_string(*block.page) : "null";
  write_field_text(out.relative_path, block.relative_path);
  write_field_text(out.root_path, block.root_path);
  out.section_path.clear();
  append_json_strings(out.section_path, block.section_path);
  write_field_text(out.source_id, block.source_id);
  write_field_text(out.source_name, block.source_name);
  write_optional_field_text(out.title, block.title);
}

// The texts of one hit written once and shared by its hit object, its evidence item and
// its audit row. One set serves every hit of a search in turn, so its buffers are made
// once per search rather than once per hit.
struct HitTexts {
  BlockFieldTexts block;
  // A stored anchor's own block fields, written anew for each.
  BlockFieldTexts anchor_block;
  std::string anchor_ids;
  std::string anchors;
  bool has_quote_preview = false;
  std::string quote_preview;
  // The ranking's score members, without the braces: the hit's ranking holds them alone,
  // its audit row's with the visual fields after them.
  std::string scores;
  std::string visual_evidence;
  std::string legal_metadata;
  std::string ocr_confidence;
  std::string visual_source;
  std::string visual_summary;
};

// The hit's texts but its anchors' and its block fields': scores, legal metadata, OCR
// confidence and visual fields.
void write_hit_texts(HitTexts& texts, const DocumentBlockHit& hit, const std::vector<Json>& visual_evidence) {
  // In key order, as the ranking object lists them.
  const std::pair<std::string_view, double> scores[] = {
      {"bm25Score", hit.bm25_score},     {"fusionScore", hit.fusion_score},
      {"languageMatchScore", hit.language_match_score},
      {"legalScore", hit.legal_score},   {"lexicalScore", hit.lexical_score},
      {"rerankScore", hit.rerank_score}, {"semanticScore", hit.semantic_score},
      {"totalScore", hit.total_score}};
  texts.scores.clear();
  for (const auto& [name, score] : scores) {
    if (!texts.scores.empty()) texts.scores += ',';
    texts.scores += '"';
    texts.scores += name;
    texts.scores += "\":";
    append_json_number(texts.scores, score);
  }
  texts.visual_evidence = "[";
  for (std::size_t i = 0; i < visual_evidence.size(); ++i) {
    if (i > 0) texts.visual_evidence += ',';
    append_json_text(texts.visual_evidence, visual_evidence[i]);
  }
  texts.visual_evidence += ']';
  texts.legal_metadata.clear();
  append_legal_metadata(texts.legal_metadata, hit);
  if (const auto confidence = shown_ocr_confidence(hit)) {
    texts.ocr_confidence.clear();
    append_json_number(texts.ocr_confidence, *confidence);
  } else {
    texts.ocr_confidence = "null";
  }
  if (auto source = visual_source_for_block({hit.content_origin, hit.block_type, hit.page, hit.source_id,
                                             hit.document_id, hit.relative_path, hit.absolute_path,
                                             hit.visual_unit_id, hit.source_document_id, hit.evidence_refs_json})) {
    texts.visual_source.clear();
    append_json_text(texts.visual_source, *source);
  } else {
    texts.visual_source = "null";
  }
  if (hit.content_origin == "visual_llm") {
    texts.visual_summary.clear();
    ObjectText(texts.visual_summary).text("snippet", hit.snippet).optional_text("title", hit.title);
  } else {
    texts.visual_summary = "null";
  }
}

// The audit row's ranking: the scores with the hit's visual fields beside them.
void write_audit_ranking(std::string& out, const HitTexts& texts) {
  out.reserve(texts.scores.size() + texts.visual_evidence.size() + texts.visual_source.size() +
              texts.visual_summary.size() + 64);
  out += '{';
  out += texts.scores;
  out += ",\"visualEvidence\":";
  out += texts.visual_evidence;
  out += ",\"visualSource\":";
  out += texts.visual_source;
  out += ",\"visualSummary\":";
  out += texts.visual_summary;
  out += '}';
}

void append_hit(std::string& out, const DocumentBlockHit& hit, const HitTexts& texts) {
  const BlockFieldTexts& block = texts.block;
  ObjectText object(out);
  object.written("absolutePath", block.absolute_path)
      .written("anchorIds", texts.anchor_ids)
      .written("blockId", block.block_id)
      .integer("blockIndex", hit.block_index)
      .written("blockType", block.block_type)
      .text("contentOrigin", hit.content_origin)
      .written("documentId", block.document_id)
      .written("fileExtension", block.file_extension)
      .written("language", block.language)
      .written("legalMetadata", texts.legal_metadata)
      .integer("lineEnd", hit.line_end)
      .integer("lineStart", hit.line_start)
      .written("ocrConfidence", texts.ocr_confidence)
      .written("page", block.page)
      .written("path", block.relative_path);
  std::string& ranking = object.key("ranking");
  ranking += '{';
  ranking += texts.scores;
  ranking += '}';
  object.texts("retrievalLanes", hit.retrieval_lanes)
      .written("rootPath", block.root_path)
      .written("sectionPath", block.section_path)
      .text("snippet", hit.snippet)
      .written("sourceId", block.source_id)
      .written("sourceName", block.source_name)
      .written("title", block.title)
      .written("visualEvidence", texts.visual_evidence)
      .written("visualSource", texts.visual_source)
      .written("visualSummary", texts.visual_summary);
}

// One anchor object: the fields of its block, and those of its span. A stored anchor is
// both; an anchor cut from a hit's text is the hit's block fields and the span.
template <class Span>
void append_anchor(std::string& out, const BlockFieldTexts& block, const Span& span) {
  ObjectText object(out);
  object.written("absolutePath", block.absolute_path)
      .text("anchorId", span.anchor_id)
      .written("blockId", block.block_id)
      .written("blockType", block.block_type)
      .integer("charEnd", span.char_end)
      .integer("charStart", span.char_start)
      .written("documentId", block.document_id)
      .written("fileExtension", block.file_extension)
      .written("language", block.language)
      .integer("lineEnd", span.line_end)
      .integer("lineStart", span.line_start)
      .written("page", block.page)
      .written("path", block.relative_path)
      .text("quoteText", span.quote_text)
      .written("rootPath", block.root_path)
      .written("sectionPath", block.section_path)
      .written("sourceId", block.source_id)
      .written("sourceName", block.source_name)
      .written("title", block.title);
}

// The anchor ids and anchor objects of one hit, in the anchors' order, and the quote of
// the first; `block_of` gives an anchor's block fields as texts.
template <class Anchor, class BlockOf>
void append_anchor_texts(HitTexts& texts, const std::vector<Anchor>& anchors, BlockOf block_of) {
  texts.anchor_ids = "[";
  texts.anchors = "[";
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    if (i > 0) {
      texts.anchor_ids += ',';
      texts.anchors += ',';
    }
    append_json_string(texts.anchor_ids, anchors[i].anchor_id);
    append_anchor(texts.anchors, block_of(anchors[i]), anchors[i]);
  }
  texts.anchor_ids += ']';
  texts.anchors += ']';
  texts.has_quote_preview = !anchors.empty();
  if (texts.has_quote_preview) texts.quote_preview.assign(anchors.front().quote_text);
}

void append_evidence_item(std::string& out, const DocumentBlockHit& hit, const HitTexts& texts) {
  const BlockFieldTexts& block = texts.block;
  ObjectText object(out);
  object.written("anchorIds", texts.anchor_ids)
      .written("anchors", texts.anchors)
      .written("blockId", block.block_id)
      .written("blockType", block.block_type)
      .text("contentOrigin", hit.content_origin)
      .written("documentId", block.document_id)
      .written("legalMetadata", texts.legal_metadata)
      .written("ocrConfidence", texts.ocr_confidence)
      .written("page", block.page)
      .written("path", block.relative_path);
  if (texts.has_quote_preview) {
    object.text("quotePreview", texts.quote_preview);
  } else {
    object.written("quotePreview", "null");
  }
  object.texts("retrievalLanes", hit.retrieval_lanes)
      .written("sectionPath", block.section_path)
      .written("visualEvidence", texts.visual_evidence)
      .written("visualSource", texts.visual_source);
}

// The plan of the evidence pack: how the blocks were retrieved and ranked. Unlike the
// search result's own plan it names the intent, fusion and legal biases, not the mode.
void append_evidence_query_plan(std::string& out, const knowledge_index::query_profile::QueryProfile& profile,
                                bool hybrid) {
  using knowledge_index::query_profile::as_str;
  ObjectText plan(out);
  plan.text("citationRequirement", as_str(profile.citation_requirement))
      .texts("documentTypeHints", profile.document_type_hints)
      .text("fusion", hybrid ? "weighted-rrf" : "none")
      .text("granularity", as_str(profile.granularity))
      .text("intent", as_str(profile.intent))
      .boolean("languageAwareRanking", true);
  knowledge_index::query_profile::append_legal_biases_json(plan.key("legalBiases"), profile);
  plan.text("lexicalEngine", kLexicalEngine)
      .text("lexicalFallback", kLexicalFallback)
      .text("queryLanguage", as_str(profile.language))
      .texts("rerankers", profile.rerankers)
      .text("retrievalMode", hybrid ? "hybrid" : "lexical");
}

// How the model grounds a claim on the pack.
constexpr std::string_view kGroundingContract =
    R"({"anchorIdsField":"supportingAnchorIds","claimField":"claim","rule":"Every grounded claim must cite at least one anchorId."})";

// Room for a list of `count` items like the first, written already at the end of `out`
// after `before` bytes: the list is tens of kilobytes, which growing as it is written
// would copy several times over.
void reserve_like_first(std::string& out, std::size_t before, std::size_t count, std::size_t tail) {
  const std::size_t first = out.size() - before;
  out.reserve(before + first * count + first * count / 4 + tail);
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

Result<WrittenHits> write_hits_and_evidence_pack(AppState& state, std::vector<DocumentBlockHit> hits,
                                                 const std::string& query, bool hybrid,
                                                 const knowledge_index::query_profile::QueryProfile& profile,
                                                 bool stored_anchors) {
  WrittenHits out;
  knowledge_index::query_profile::append_query_profile_json(out.query_profile, profile);
  // The pack's members in key order: its evidence items first, written straight into it.
  constexpr std::string_view kPackHead = R"({"evidences":[)";
  out.hits = "[";
  out.evidence_pack = kPackHead;
  out.audit_hits.reserve(hits.size());
  CatalogReads catalog;
  // Opened at the first hit that needs the catalog read: for its stored anchors, for a
  // block read without its text, or for its visual evidence.
  auto opened_catalog = [&]() -> Result<void> {
    if (catalog.anchors) return {};
    return catalog.open(state, query);
  };
  HitTexts texts;
  knowledge_index::citation_anchors::HitAnchorCutter cutter(query, kAnchorsPerHit);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    DocumentBlockHit& hit = hits[i];
    write_block_field_texts(texts.block, hit);
    if (!stored_anchors && hit.text) {
      const auto& spans = cutter.cut(hit);
      append_anchor_texts(texts, spans, [&](const auto&) -> const BlockFieldTexts& { return texts.block; });
    } else if (auto opened = opened_catalog(); !opened) {
      return fail(opened.error());
    } else {
      auto anchors = catalog.anchors->find(hit);
      if (!anchors) return fail(anchors.error());
      append_anchor_texts(texts, *anchors, [&](const CitationAnchor& anchor) -> const BlockFieldTexts& {
        write_block_field_texts(texts.anchor_block, anchor);
        return texts.anchor_block;
      });
    }
    Result<std::vector<Json>> visual_evidence = std::vector<Json>();
    if (names_visual_unit(hit.visual_unit_id)) {
      if (auto opened = opened_catalog(); !opened) return fail(opened.error());
      visual_evidence = visual_evidence_for_block(*catalog.db, hit.visual_unit_id, hit.evidence_refs_json);
    }
    if (!visual_evidence) return fail(visual_evidence.error());
    write_hit_texts(texts, hit, *visual_evidence);

    if (i > 0) out.hits += ',';
    append_hit(out.hits, hit, texts);
    if (i > 0) out.evidence_pack += ',';
    append_evidence_item(out.evidence_pack, hit, texts);
    if (i == 0 && hits.size() > 1) {
      reserve_like_first(out.hits, 1, hits.size(), 1);
      reserve_like_first(out.evidence_pack, kPackHead.size(), hits.size(),
                         kGroundingContract.size() + 2 * query.size() + 2 * out.query_profile.size() + 512);
    }

    // The hit is written: what its audit row keeps of it moves there.
    knowledge_index::retrieval_audit::SearchRunHit& row = out.audit_hits.emplace_back();
    row.block_id = std::move(hit.block_id);
    row.document_id = std::move(hit.document_id);
    row.source_path = std::move(hit.relative_path);
    row.page = hit.page;
    row.snippet = std::move(hit.snippet);
    write_audit_ranking(row.ranking, texts);
    row.anchor_ids = texts.anchor_ids;
  }
  out.hits += ']';
  out.evidence_pack += "],\"groundingContract\":";
  out.evidence_pack += kGroundingContract;
  append_json_string(out.evidence_pack += ",\"query\":", query);
  append_evidence_query_plan(out.evidence_pack += ",\"queryPlan\":", profile, hybrid);
  out.evidence_pack += ",\"queryProfile\":";
  out.evidence_pack += out.query_profile;
  out.evidence_pack += '}';
  return out;
}

Result<std::pair<std::vector<Json>, Json>> build_hit_payloads_and_evidence_pack(
    AppState& state, const std::vector<DocumentBlockHit>& hits, const std::string& query, bool hybrid,
    const knowledge_index::query_profile::QueryProfile& profile) {
  auto written = write_hits_and_evidence_pack(state, hits, query, hybrid, profile);
  if (!written) return fail(written.error());
  return std::make_pair(Json::parse(written->hits).get<std::vector<Json>>(), Json::parse(written->evidence_pack));
}

}  // namespace vantor::knowledge_index::query
