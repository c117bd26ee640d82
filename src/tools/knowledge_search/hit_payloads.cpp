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
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>
#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "knowledge_index/block_search.h"
#include "knowledge_index/citation_anchors.h"
#include "knowledge_index/query_profile.h"
#include "knowledge_index/retrieval_audit.h"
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

// Writes one object's text member by member, as `append_json_text` writes the object:
// the keys are given in the order an object sorts them.
class ObjectText {
 public:
  explicit ObjectText(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectText() { out_ += '}'; }
  ObjectText(const ObjectText&) = delete;
  ObjectText& operator=(const ObjectText&) = delete;

  // The names are this file's own, none with a byte that JSON escapes: they are copied
  // as they are.
  std::string& key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += name;
    out_ += "\":";
    return out_;
  }
  ObjectText& text(std::string_view name, std::string_view value) {
    append_json_string(key(name), value);
    return *this;
  }
  ObjectText& optional_text(std::string_view name, const std::optional<std::string>& value) {
    if (value) return text(name, *value);
    key(name) += "null";
    return *this;
  }
  ObjectText& integer(std::string_view name, std::int64_t value) {
    key(name) += std::to_string(value);
    return *this;
  }
  ObjectText& optional_integer(std::string_view name, const std::optional<std::int64_t>& value) {
    if (value) return integer(name, *value);
    key(name) += "null";
    return *this;
  }
  ObjectText& texts(std::string_view name, const std::vector<std::string>& values) {
    std::string& out = key(name);
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ',';
      append_json_string(out, values[i]);
    }
    out += ']';
    return *this;
  }
  ObjectText& value(std::string_view name, const Json& value) {
    append_json_text(key(name), value);
    return *this;
  }
  // A member whose value's text is written already.
  ObjectText& written(std::string_view name, std::string_view text) {
    key(name) += text;
    return *this;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// The texts of one hit written once and shared by its hit object, its evidence item and
// its audit row.
struct HitTexts {
  std::string anchor_ids;
  std::string anchors;
  std::optional<std::string> quote_preview;
  std::string visual_evidence;
  std::string legal_metadata;
  Json visual_source;
  Json visual_summary;
};

// The scores, and for the audit's copy the hit's visual fields beside them.
void append_ranking(std::string& out, const DocumentBlockHit& hit, const HitTexts* visual) {
  ObjectText ranking(out);
  append_json_number(ranking.key("bm25Score"), hit.bm25_score);
  append_json_number(ranking.key("fusionScore"), hit.fusion_score);
  append_json_number(ranking.key("languageMatchScore"), hit.language_match_score);
  append_json_number(ranking.key("legalScore"), hit.legal_score);
  append_json_number(ranking.key("lexicalScore"), hit.lexical_score);
  append_json_number(ranking.key("rerankScore"), hit.rerank_score);
  append_json_number(ranking.key("semanticScore"), hit.semantic_score);
  append_json_number(ranking.key("totalScore"), hit.total_score);
  if (visual) {
    ranking.written("visualEvidence", visual->visual_evidence)
        .value("visualSource", visual->visual_source)
        .value("visualSummary", visual->visual_summary);
  }
}

void append_hit(std::string& out, const DocumentBlockHit& hit, const HitTexts& texts) {
  ObjectText object(out);
  object.text("absolutePath", hit.absolute_path)
      .written("anchorIds", texts.anchor_ids)
      .text("blockId", hit.block_id)
      .integer("blockIndex", hit.block_index)
      .text("blockType", hit.block_type)
      .text("contentOrigin", hit.content_origin)
      .text("documentId", hit.document_id)
      .optional_text("fileExtension", hit.file_extension)
      .optional_text("language", hit.language)
      .written("legalMetadata", texts.legal_metadata)
      .integer("lineEnd", hit.line_end)
      .integer("lineStart", hit.line_start)
      .value("ocrConfidence", ocr_confidence_of(hit))
      .optional_integer("page", hit.page)
      .text("path", hit.relative_path);
  append_ranking(object.key("ranking"), hit, nullptr);
  object.texts("retrievalLanes", hit.retrieval_lanes)
      .text("rootPath", hit.root_path)
      .texts("sectionPath", hit.section_path)
      .text("snippet", hit.snippet)
      .text("sourceId", hit.source_id)
      .text("sourceName", hit.source_name)
      .optional_text("title", hit.title)
      .written("visualEvidence", texts.visual_evidence)
      .value("visualSource", texts.visual_source)
      .value("visualSummary", texts.visual_summary);
}

// One anchor object: the fields of its block, and those of its span. A stored anchor is
// both; an anchor cut from a hit's text is the hit's block fields and the span.
template <class Block, class Span>
void append_anchor(std::string& out, const Block& block, const Span& span) {
  ObjectText object(out);
  object.text("absolutePath", block.absolute_path)
      .text("anchorId", span.anchor_id)
      .text("blockId", block.block_id)
      .text("blockType", block.block_type)
      .integer("charEnd", span.char_end)
      .integer("charStart", span.char_start)
      .text("documentId", block.document_id)
      .optional_text("fileExtension", block.file_extension)
      .optional_text("language", block.language)
      .integer("lineEnd", span.line_end)
      .integer("lineStart", span.line_start)
      .optional_integer("page", block.page)
      .text("path", block.relative_path)
      .text("quoteText", span.quote_text)
      .text("rootPath", block.root_path)
      .texts("sectionPath", block.section_path)
      .text("sourceId", block.source_id)
      .text("sourceName", block.source_name)
      .optional_text("title", block.title);
}

// The anchor ids and anchor objects of one hit, in the anchors' order, and the quote of
// the first; `block_of` gives an anchor's block fields.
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
  if (!anchors.empty()) texts.quote_preview = std::string(anchors.front().quote_text);
}

void append_evidence_item(std::string& out, const DocumentBlockHit& hit, const HitTexts& texts) {
  ObjectText object(out);
  object.written("anchorIds", texts.anchor_ids)
      .written("anchors", texts.anchors)
      .text("blockId", hit.block_id)
      .text("blockType", hit.block_type)
      .text("contentOrigin", hit.content_origin)
      .text("documentId", hit.document_id)
      .written("legalMetadata", texts.legal_metadata)
      .value("ocrConfidence", ocr_confidence_of(hit))
      .optional_integer("page", hit.page)
      .text("path", hit.relative_path);
  if (texts.quote_preview) {
    object.text("quotePreview", *texts.quote_preview);
  } else {
    object.written("quotePreview", "null");
  }
  object.texts("retrievalLanes", hit.retrieval_lanes)
      .texts("sectionPath", hit.section_path)
      .written("visualEvidence", texts.visual_evidence)
      .value("visualSource", texts.visual_source);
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

Result<WrittenHits> write_hits_and_evidence_pack(AppState& state, const std::vector<DocumentBlockHit>& hits,
                                                 const std::string& query, bool hybrid,
                                                 const knowledge_index::query_profile::QueryProfile& profile,
                                                 bool stored_anchors) {
  const Json profile_json = knowledge_index::query_profile::query_profile_to_json(profile);
  WrittenHits out;
  std::string hit_list = "[";
  std::string evidences = "[";
  out.audit_hits.reserve(hits.size());
  CatalogReads catalog;
  // Opened at the first hit that needs the catalog read: for its stored anchors, for a
  // block read without its text, or for its visual evidence.
  auto opened_catalog = [&]() -> Result<void> {
    if (catalog.anchors) return {};
    return catalog.open(state, query);
  };
  for (const auto& hit : hits) {
    HitTexts texts;
    if (!stored_anchors && hit.text) {
      const auto spans = knowledge_index::citation_anchors::anchor_spans_cut_from_hit(hit, query, kAnchorsPerHit);
      append_anchor_texts(texts, spans, [&](const auto&) -> const DocumentBlockHit& { return hit; });
    } else if (auto opened = opened_catalog(); !opened) {
      return fail(opened.error());
    } else {
      auto anchors = catalog.anchors->find(hit);
      if (!anchors) return fail(anchors.error());
      append_anchor_texts(texts, *anchors, [](const CitationAnchor& anchor) -> const CitationAnchor& { return anchor; });
    }
    Result<std::vector<Json>> visual_evidence = std::vector<Json>();
    if (names_visual_unit(hit.visual_unit_id)) {
      if (auto opened = opened_catalog(); !opened) return fail(opened.error());
      visual_evidence = visual_evidence_for_block(*catalog.db, hit.visual_unit_id, hit.evidence_refs_json);
    }
    if (!visual_evidence) return fail(visual_evidence.error());
    texts.visual_evidence = "[";
    for (std::size_t i = 0; i < visual_evidence->size(); ++i) {
      if (i > 0) texts.visual_evidence += ',';
      append_json_text(texts.visual_evidence, (*visual_evidence)[i]);
    }
    texts.visual_evidence += ']';
    append_json_text(texts.legal_metadata, legal_metadata_of(hit));
    texts.visual_source = visual_source_of(hit);
    if (hit.content_origin == "visual_llm") {
      texts.visual_summary = ObjectBuilder().add("snippet", hit.snippet).add("title", optional_value(hit.title)).take();
    }

    if (hit_list.size() > 1) hit_list += ',';
    append_hit(hit_list, hit, texts);
    if (evidences.size() > 1) evidences += ',';
    append_evidence_item(evidences, hit, texts);

    knowledge_index::retrieval_audit::SearchRunHit row;
    row.block_id = hit.block_id;
    row.document_id = hit.document_id;
    row.source_path = hit.relative_path;
    row.page = hit.page;
    row.snippet = hit.snippet;
    append_ranking(row.ranking, hit, &texts);
    row.anchor_ids = std::move(texts.anchor_ids);
    out.audit_hits.push_back(std::move(row));
  }
  hit_list += ']';
  evidences += ']';
  out.hits = std::move(hit_list);
  {
    ObjectText pack(out.evidence_pack);
    pack.written("evidences", evidences)
        .value("groundingContract", grounding_contract())
        .text("query", query)
        .value("queryPlan", evidence_query_plan(profile_json, profile.rerankers, hybrid))
        .value("queryProfile", profile_json);
  }
  return out;
}

Result<std::pair<std::vector<Json>, Json>> build_hit_payloads_and_evidence_pack(
    AppState& state, const std::vector<DocumentBlockHit>& hits, const std::string& query, bool hybrid,
    const knowledge_index::query_profile::QueryProfile& profile) {
  auto written = write_hits_and_evidence_pack(state, hits, query, hybrid, profile);
  if (!written) return fail(written.error());
  return std::make_pair(Json::parse(written->hits).get<std::vector<Json>>(), Json::parse(written->evidence_pack));
}

}  // namespace vantor::tools::knowledge_search
