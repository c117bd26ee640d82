/*
 * Checks the two records built from block hits: the payload list a search returns and the evidence
 * pack that goes with it. The helpers make a hit and an anchor row with fixed values, and a small
 * world struct runs the builder over a temporary catalog with a profile made from the same query.
 * The tests store rows, build, and compare the JSON field by field. They cover which anchors are
 * picked and in what order, anchors cut from text against stored ones, fields that depend on the
 * content origin, scores that are not finite, the query plan and failing lookups.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "knowledge_index/block_search.h"
#include "knowledge_index/citation_anchors.h"
#include "knowledge_index/document_blocks.h"
#include "knowledge_index/query_profile.h"
#include "knowledge_world.h"
#include "knowledge_index/query/source_search.h"
#include "knowledge_index/query/visual.h"

namespace vantor::knowledge_index::query {
namespace {

namespace anchors_ns = knowledge_index::citation_anchors;
using knowledge_index::document_blocks::DocumentBlockHit;
using testing_world::KnowledgeWorld;

// Makes a plain hit in which just the id, the paths derived from it and the origin vary. The
// document id carries a "#page=2" suffix, so a test can see whether it is removed. Scores not set
// here keep the defaults of the record.
DocumentBlockHit hit_block(const std::string& block_id, const std::string& origin = "native") {
  DocumentBlockHit hit;
  hit.block_id = block_id;
  hit.document_id = "doc-1#page=2";
  hit.source_id = "src-1";
  hit.source_name = "Docs";
  hit.root_path = "/r";
  hit.relative_path = "a/" + block_id + ".md";
  hit.absolute_path = "/r/a/" + block_id + ".md";
  hit.content_origin = origin;
  hit.evidence_refs_json = "[]";
  hit.block_type = "paragraph";
  hit.section_path = {"One", "Two"};
  hit.block_index = 4;
  hit.line_start = 7;
  hit.line_end = 9;
  hit.snippet = "the contract term";
  hit.retrieval_lanes = {"lexical"};
  hit.lexical_score = 0.5;
  hit.total_score = 1.25;
  return hit;
}

// Makes one stored anchor whose id joins block and offset, such as "blk-1@30". The end is the
// start plus the quote's size in bytes: "contract two" at 30 ends at 42. The document id and paths
// differ from those of hit_block, which lets a test tell whose fields an answer carries.
anchors_ns::CitationAnchorRecord anchor_record(const std::string& block_id, int char_start, const std::string& quote) {
  anchors_ns::CitationAnchorRecord record;
  record.anchor_id = block_id + "@" + std::to_string(char_start);
  record.block_id = block_id;
  record.document_id = "doc-1";
  record.source_id = "src-1";
  record.root_path = "/r";
  record.absolute_path = "/r/a.md";
  record.relative_path = "a.md";
  record.block_type = "paragraph";
  record.section_path_json = "[]";
  record.char_start = char_start;
  record.char_end = char_start + static_cast<int>(quote.size());
  record.quote_text = quote;
  record.normalized_quote_text = anchors_ns::normalize_text(quote);
  return record;
}

struct HitBuilderWorld : KnowledgeWorld {
  // Builds the query profile from the same query the builder gets, so the two cannot disagree. The
  // default query has a capital letter while most quotes are in lower case, so matching has to
  // ignore case.
  Result<std::pair<std::vector<Json>, Json>> build(const std::vector<DocumentBlockHit>& hits, bool hybrid = false,
                                                   const std::string& query = "Contract") {
    return build_hit_payloads_and_evidence_pack(state, hits, query, hybrid,
                                                knowledge_index::query_profile::build_query_profile(query));
  }
};

// Five of the six spans contain the query, at 10, 30, 50, 70 and 90. Sorted by start and cut to
// three they give 10, 30 and 50; the span at 0 comes first in the block but does not match.
TEST(KnowledgeHitPayloads, AnchorsOfEachHitAreTheFirstThreeMatchesByCharStart) {
  HitBuilderWorld world;
  // Inserted out of order; the first span does not contain the query.
  ASSERT_TRUE(anchors_ns::replace_anchors(
      world.state, {anchor_record("blk-1", 90, "contract five"), anchor_record("blk-1", 10, "the   CONTRACT one  "),
                    anchor_record("blk-1", 0, "no match here"), anchor_record("blk-1", 50, "contract three"),
                    anchor_record("blk-1", 70, "contract four"), anchor_record("blk-1", 30, "contract two")}));
  // The second hit has no stored anchors or block, so it shows that such a hit is still returned,
  // in its place.
  auto built = world.build({hit_block("blk-1"), hit_block("blk-empty")});
  ASSERT_TRUE(built) << built.error();
  const auto& [payloads, pack] = *built;
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0]["anchorIds"], Json::array({"blk-1@10", "blk-1@30", "blk-1@50"}));
  ASSERT_GE(pack["evidences"].size(), 2u);
  const Json& item = pack["evidences"][0];
  // Both records name the same anchors in the same order, so a citation taken from the pack can be
  // found from the hit.
  EXPECT_EQ(item["anchorIds"], payloads[0]["anchorIds"]);
  ASSERT_EQ(item["anchors"].size(), 3u);
  // The key counts here and below pin the shape of the records: adding or dropping a field has to
  // be matched by a change to the number.
  EXPECT_EQ(item["anchors"][0].size(), 19u);
  EXPECT_EQ(item["anchors"][2]["charStart"], 50);
  // A stored anchor carries its own row's block fields, not the hit's.
  EXPECT_EQ(item["anchors"][0]["path"], "a.md");
  EXPECT_EQ(item["anchors"][0]["absolutePath"], "/r/a.md");
  EXPECT_EQ(item["anchors"][0]["documentId"], "doc-1");
  EXPECT_EQ(item["anchors"][0]["sectionPath"], Json::array());
  EXPECT_EQ(payloads[0]["path"], "a/blk-1.md");
  EXPECT_EQ(item["quotePreview"], "the   CONTRACT one  ");  // whole, untrimmed

  // A block without anchors.
  EXPECT_EQ(payloads[1]["anchorIds"], Json::array());
  EXPECT_EQ(pack["evidences"][1]["anchors"], Json::array());
  // With no anchor to quote, the preview is null and not an empty string.
  EXPECT_EQ(pack["evidences"][1]["quotePreview"], nullptr);

  // Every key of both records, sorted; the evidence item has neither snippet nor scores.
  ASSERT_EQ(payloads[0].size(), 26u);
  EXPECT_EQ(payloads[0].begin().key(), "absolutePath");
  EXPECT_EQ(std::prev(payloads[0].end()).key(), "visualSummary");
  EXPECT_EQ(item.size(), 15u);
  EXPECT_FALSE(item.contains("snippet"));
  EXPECT_FALSE(item.contains("ranking"));
  EXPECT_EQ(payloads[0]["sectionPath"], Json::array({"One", "Two"}));
  EXPECT_EQ(payloads[0]["legalMetadata"].size(), 7u);
  EXPECT_EQ(item["legalMetadata"], payloads[0]["legalMetadata"]);
  // Page and title were left unset in the hit; their keys stay in the payload with null.
  EXPECT_EQ(payloads[0]["page"], nullptr);
  EXPECT_EQ(payloads[0]["title"], nullptr);
  EXPECT_EQ(payloads[0]["lineStart"], 7);
}

// A hit that carries its text has its anchors cut from it, without the catalog: they must
// be the anchors its stored block gives, field for field, whichever spans match.
TEST(KnowledgeHitPayloads, AnchorsCutFromAHitsTextAreThoseOfItsStoredBlock) {
  // Two catalogs keep the two ways apart: the test stores the block in this one and the anchor
  // rows in the other, and then compares what comes out of each.
  HitBuilderWorld world;
  knowledge_index::DocumentBlockRecord block;
  block.block_id = "blk-cut";
  block.document_id = "doc-cut";
  block.source_id = "src-1";
  block.source_name = "Docs";
  block.root_path = "/r";
  // The paths in another script and the quotation marks in the title have to come through
  // unchanged, since the function under test returns its records as JSON text.
  block.absolute_path = "/r/法律/合同.md";
  block.relative_path = "法律/合同.md";
  block.file_extension = "md";
  block.title = "合同 \"Title\"";
  block.page = 3;
  block.block_type = "paragraph";
  block.section_path_json = R"(["一","Two"])";
  block.line_start = 12;
  // Marks of both scripts, a capital sigma, a bad byte, white space of other kinds, and a
  // run past the longest span.
  block.text = "  First CONTRACT line.\n违约责任 第三条；合同 终止。\tΣΟΦΙΑ contract\xff end?\n\n" +
               std::string(300, 'x') + " contract\u3000tail\r\nlast  Contract  words";
  block.updated_at = "1";
  ASSERT_TRUE(knowledge_index::document_blocks::replace_blocks(world.state, {block}));
  // The same anchors stored as rows, as an older build kept them: matched by the catalog.
  HitBuilderWorld stored_world;
  ASSERT_TRUE(anchors_ns::replace_anchors(stored_world.state, anchors_ns::build_anchors_for_blocks({block})));

  // The fields in which hit_block differs from the block are copied over, because an anchor cut
  // from the hit's text takes its block fields from the hit. One left out would fail the
  // comparison below without the cutting being wrong. The section path is a list here but JSON
  // text in the block, and both hold the same two names.
  DocumentBlockHit hit = hit_block(block.block_id);
  hit.document_id = block.document_id;
  hit.root_path = block.root_path;
  hit.absolute_path = block.absolute_path;
  hit.relative_path = block.relative_path;
  hit.file_extension = block.file_extension;
  hit.title = block.title;
  hit.page = block.page;
  hit.section_path = {"一", "Two"};
  hit.line_start = block.line_start;
  hit.text = block.text;
  // The queries cover other case, doubled white space, two scripts, Greek small letters against
  // capitals in the text, and a percent sign, which is a wildcard in SQL LIKE. "违约%条" would match
  // the text if the sign were read that way, so both ways have to treat it alike. The last ones
  // cover no match, an empty query and a single letter.
  for (const std::string query : {"contract", "CONTRACT  line", "合同", "σοφια", "违约%条", "no such words", "", "x"}) {
    const auto profile = knowledge_index::query_profile::build_query_profile(query);
    auto cut = write_hits_and_evidence_pack(world.state, {hit}, query, false, profile, false);
    ASSERT_TRUE(cut) << cut.error();
    // Json::parse rejects invalid UTF-8, so this also shows that the bad byte was already replaced
    // in the text that was written.
    const Json pack = Json::parse(cut->evidence_pack);
    // The limit of 3 is the number of anchors the builder takes for a hit; another number would
    // make the lists differ.
    auto stored = anchors_ns::anchors_for_block_query(stored_world.state, block.block_id, query, 3);
    ASSERT_TRUE(stored) << stored.error();
    // Holds for "no such words" and the empty query too: when no span matches, the lookup still
    // returns anchors. The call to front() further down relies on this.
    ASSERT_FALSE(stored->empty()) << query;
    Json expected = Json::array();
    Json ids = Json::array();
    for (const auto& anchor : *stored) {
      expected.push_back(anchor.to_json());
      ids.push_back(anchor.anchor_id);
    }
    // Compared as text: the bad byte goes out replaced, as every answer writes it.
    auto text = [](const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); };
    // The stored anchors still hold the raw byte, and a plain dump() would throw on it, so both
    // sides go through the replacing dump.
    const Json& item = pack["evidences"][0];
    EXPECT_EQ(text(item["anchors"]), text(expected)) << query;
    EXPECT_EQ(text(item["anchorIds"]), text(ids)) << query;
    EXPECT_EQ(text(item["quotePreview"]), text(Json(stored->front().quote_text))) << query;
    EXPECT_EQ(text(Json::parse(cut->hits)[0]["anchorIds"]), text(ids)) << query;
    // The audit record keeps the ids as compact JSON text, so it is compared with the dumped array
    // and not with the array itself.
    EXPECT_EQ(cut->audit_hits[0].anchor_ids, text(ids)) << query;

    // The same hit read without its text has its block read for them: the same text.
    DocumentBlockHit without_text = hit;
    // Without its text the hit has to fall back on the block stored in world, which is why the
    // block was put there as well.
    without_text.text.reset();
    auto read = write_hits_and_evidence_pack(world.state, {without_text}, query, false, profile, false);
    ASSERT_TRUE(read) << read.error();
    // Compared as whole strings, so the order of keys and the escaping must agree along with the
    // values.
    EXPECT_EQ(read->evidence_pack, cut->evidence_pack) << query;
    EXPECT_EQ(read->hits, cut->hits) << query;
  }
}

TEST(KnowledgeHitPayloads, ContentOriginDecidesOcrConfidenceAndVisualRecords) {
  HitBuilderWorld world;
  {
    // The inner scope ends the life of db before the builder runs on the same catalog.
    auto db = world.db();
    db.exec(
        "INSERT INTO knowledge_visual_evidence (evidence_id, unit_id, source_document_id, document_id, text) VALUES"
        " ('unit-a:ev-1', 'unit-a', 'doc-1', 'doc-1', 'bar'), ('unit-a:ev-2', 'unit-a', 'doc-1', 'doc-1', 'baz')");
  }
  // One content origin with a confidence, the OCR confidence expected in both records, and whether
  // the visual summary and source are expected.
  struct Case {
    std::string origin;
    std::optional<double> confidence;
    Json ocr;
    bool summary;
  };
  // The origin is compared exactly: "OCR", " ocr" and "visual_llm " count as neither kind. The
  // confidence goes out just for "ocr", so 0.93 on a native or visual block becomes null, and an
  // "ocr" block without a value gives null too.
  const Case cases[] = {
      {"ocr", 0.93, 0.93, false},  {"OCR", 0.93, nullptr, false},       {" ocr", 0.93, nullptr, false},
      {"ocr", std::nullopt, nullptr, false}, {"native", 0.93, nullptr, false}, {"visual_llm", 0.93, nullptr, true},
      {"visual_llm ", std::nullopt, nullptr, false},
  };
  for (const auto& c : cases) {
    DocumentBlockHit hit = hit_block("blk-1", c.origin);
    hit.ocr_confidence = c.confidence;
    auto built = world.build({hit});
    ASSERT_TRUE(built) << built.error();
    const Json& payload = built->first[0];
    const Json& item = built->second["evidences"][0];
    EXPECT_EQ(payload["ocrConfidence"], c.ocr) << c.origin;
    EXPECT_EQ(item["ocrConfidence"], c.ocr) << c.origin;
    EXPECT_EQ(payload["contentOrigin"], c.origin);
    if (c.summary) {
      EXPECT_EQ(payload["visualSummary"], (Json{{"snippet", "the contract term"}, {"title", nullptr}})) << c.origin;
      // This hit has no page and is taken as an image file; the one further down has page 2 and
      // becomes a pdf_page. The source document is the hit's document id "doc-1#page=2" without
      // its suffix.
      EXPECT_EQ(payload["visualSource"]["unitKind"], "image_file");
      EXPECT_EQ(payload["visualSource"]["sourceDocumentId"], "doc-1");
    } else {
      EXPECT_EQ(payload["visualSummary"], nullptr) << c.origin;
      EXPECT_EQ(payload["visualSource"], nullptr) << c.origin;
    }
    EXPECT_EQ(item["visualSource"], payload["visualSource"]);
    EXPECT_EQ(payload["visualEvidence"], Json::array());  // no visual unit
  }

  // A visual block with its unit: the evidence it cites, in both records; the title goes
  // into the summary.
  DocumentBlockHit visual = hit_block("blk-v", "visual_llm");
  // The reference is the short "ev-2" while the row's id is "unit-a:ev-2", so the unit id is
  // needed to find it. The row ev-1 of the same unit is not cited and must stay out.
  visual.visual_unit_id = "unit-a";
  visual.evidence_refs_json = R"(["ev-2"])";
  visual.title = "Chart";
  visual.page = 2;
  auto built = world.build({visual});
  ASSERT_TRUE(built) << built.error();
  const Json& payload = built->first[0];
  ASSERT_EQ(payload["visualEvidence"].size(), 1u);
  EXPECT_EQ(payload["visualEvidence"][0]["evidenceId"], "unit-a:ev-2");
  EXPECT_EQ(built->second["evidences"][0]["visualEvidence"], payload["visualEvidence"]);
  EXPECT_EQ(payload["visualSummary"], (Json{{"snippet", "the contract term"}, {"title", "Chart"}}));
  EXPECT_EQ(payload["visualSource"]["unitKind"], "pdf_page");
  // The source keeps the reference as the block wrote it, without the unit prefix that the
  // evidence id has.
  EXPECT_EQ(payload["visualSource"]["evidenceRefs"], Json::array({"ev-2"}));
}

// JSON has no way to write NaN or infinity. The fields must be null in the built value already,
// not just after it is dumped, and one bad score must not disturb the others of the same hit.
TEST(KnowledgeHitPayloads, NonFiniteScoresAreNullAndOthersStay) {
  HitBuilderWorld world;
  DocumentBlockHit nan_total = hit_block("blk-1");
  nan_total.total_score = std::nan("");
  DocumentBlockHit infinite = hit_block("blk-2");
  infinite.semantic_score = std::numeric_limits<double>::infinity();
  infinite.bm25_score = -std::numeric_limits<double>::infinity();
  infinite.rerank_score = 0.75;
  auto built = world.build({nan_total, infinite});
  ASSERT_TRUE(built) << built.error();
  const Json& first = built->first[0]["ranking"];
  EXPECT_EQ(first.size(), 8u);
  EXPECT_EQ(first["totalScore"], nullptr);
  EXPECT_EQ(first["lexicalScore"], 0.5);
  // A score that was not set is 0.0 and not null, so null here stands for a number that could not
  // be written.
  EXPECT_EQ(first["semanticScore"], 0.0);
  const Json& second = built->first[1]["ranking"];
  EXPECT_EQ(second["semanticScore"], nullptr);
  EXPECT_EQ(second["bm25Score"], nullptr);
  EXPECT_EQ(second["rerankScore"], 0.75);
  EXPECT_EQ(second["totalScore"], 1.25);
  EXPECT_EQ(built->first[1].dump().find("NaN"), std::string::npos);
}

TEST(KnowledgeHitPayloads, PackPlanFollowsTheModeTheSearchRanIn) {
  HitBuilderWorld world;
  // Holds both Chinese and Latin text, so the profile has more to work on than a plain word. The
  // plan is compared with the profile and not with fixed values, so a change in how queries are
  // classified does not break this test.
  const std::string query = "合同法 第十条 contract";
  const auto profile = knowledge_index::query_profile::build_query_profile(query);
  const Json profile_json = knowledge_index::query_profile::query_profile_to_json(profile);
  // Among the plan fields checked here, the flag decides two, retrievalMode and fusion; the rest
  // are expected to be the same in both modes.
  for (const bool hybrid : {false, true}) {
    // No hits: no lookups, and a pack filled as usual.
    auto built = build_hit_payloads_and_evidence_pack(world.state, {}, query, hybrid, profile);
    ASSERT_TRUE(built) << built.error();
    EXPECT_TRUE(built->first.empty());
    const Json& pack = built->second;
    ASSERT_EQ(pack.size(), 5u);
    EXPECT_EQ(pack.begin().key(), "evidences");
    EXPECT_EQ(std::prev(pack.end()).key(), "queryProfile");
    EXPECT_EQ(pack["evidences"], Json::array());
    EXPECT_EQ(pack["query"], query);
    EXPECT_EQ(pack["queryProfile"], profile_json);
    EXPECT_EQ(pack["groundingContract"], (Json{{"anchorIdsField", "supportingAnchorIds"},
                                               {"claimField", "claim"},
                                               {"rule", "Every grounded claim must cite at least one anchorId."}}));
    const Json& plan = pack["queryPlan"];
    EXPECT_EQ(plan.size(), 12u);
    EXPECT_EQ(plan["retrievalMode"], hybrid ? "hybrid" : "lexical");
    EXPECT_EQ(plan["fusion"], hybrid ? "weighted-rrf" : "none");
    EXPECT_EQ(plan["lexicalEngine"], std::string(kLexicalEngine));
    // The line above ties the plan to the constant and this one ties it to the literal text, so
    // renaming the engine in the constant alone is noticed.
    EXPECT_EQ(plan["lexicalEngine"], "xapian+sqlite-fts5-bm25");
    EXPECT_EQ(plan["lexicalFallback"], "sqlite-like");
    EXPECT_EQ(plan["languageAwareRanking"], true);
    EXPECT_FALSE(plan.contains("searchMode"));
    // Pairs a key of the plan with the profile key it is copied from. The names agree except for
    // queryLanguage, which comes from "language".
    const std::pair<const char*, const char*> copied[] = {
        {"intent", "intent"},           {"queryLanguage", "language"},
        {"granularity", "granularity"}, {"citationRequirement", "citationRequirement"},
        {"documentTypeHints", "documentTypeHints"}, {"legalBiases", "legalBiases"}};
    for (const auto& [key, from] : copied) {
      EXPECT_EQ(plan[key], profile_json[from]) << key;
    }
    EXPECT_EQ(plan["rerankers"], Json(profile.rerankers));
  }
}

TEST(KnowledgeHitPayloads, FailedLookupEndsTheCallWithItsText) {
  HitBuilderWorld world;
  // The first hit has a sound anchor and the last one will have a broken one, so the failure comes
  // after part of the work is done.
  ASSERT_TRUE(anchors_ns::replace_anchors(world.state, {anchor_record("blk-1", 0, "contract"),
                                                        anchor_record("blk-3", 0, "contract")}));
  {
    auto db = world.db();
    // SQLite keeps text that is not a number as text even in an integer column, so the row can be
    // stored and fails when it is read.
    db.exec("UPDATE knowledge_citation_anchors SET char_end = 'broken' WHERE block_id = 'blk-3'");
  }
  // Taken from a direct lookup, so the test requires the same error text without fixing its
  // wording. The builder has to pass it on unchanged.
  auto expected = anchors_ns::anchors_for_block_query(world.state, "blk-3", "contract", 3);
  ASSERT_FALSE(expected);
  // One failing hit ends the whole call: there is no shorter list with the two hits that could
  // have been built.
  auto built = world.build({hit_block("blk-1"), hit_block("blk-2"), hit_block("blk-3")});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), expected.error());

  // The visual-evidence lookup fails the same way.
  {
    auto db = world.db();
    db.exec(
        "INSERT INTO knowledge_visual_evidence (evidence_id, unit_id, source_document_id, document_id, page_number)"
        " VALUES ('unit-b:ev', 'unit-b', 'd', 'd', 'not a page')");
  }
  // The unit id leads this hit to the row whose page number cannot be read. Its anchors come from
  // blk-1, which is still sound, so the error can be told from the one above.
  DocumentBlockHit visual = hit_block("blk-1", "visual_llm");
  visual.visual_unit_id = "unit-b";
  auto visual_built = world.build({hit_block("blk-1"), visual});
  ASSERT_FALSE(visual_built);
  // The "[]" equals the evidence references hit_block sets, so the direct call asks the same
  // question as the builder did.
  EXPECT_EQ(visual_built.error(), visual_evidence_for_block(world.state, visual.visual_unit_id, "[]").error());
}

}  // namespace
}  // namespace vantor::knowledge_index::query
