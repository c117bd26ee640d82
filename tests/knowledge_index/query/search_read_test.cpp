/*
 * Runs searches and reads through execute_grep and execute_read against real files and database
 * rows, and checks the JSON they return. A search scans files when the scope is the workspace or a
 * source without indexed blocks, and uses the block index otherwise, which also yields an audit
 * run id. Reads take a file path, a block id or an anchor id, and the last two add visual records.
 * The remaining tests call the query plan and visual helpers directly. Key counts are asserted in
 * many places, so a changed result shape fails even where no value is compared.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "knowledge_index/citation_anchors.h"
#include "knowledge_index/query_profile.h"
#include "knowledge_world.h"
#include "knowledge_index/query/knowledge_search.h"
#include "knowledge_index/query/source_search.h"
#include "knowledge_index/query/visual.h"

namespace vantor::knowledge_index::query {
namespace {

using knowledge_index::catalog_testing::block_sql;
using testing_world::KnowledgeWorld;
using testing_world::write_file;

// A workspace knowledge folder and a document source without indexed blocks, both
// holding text files, a non-text file and a file in another encoding.
struct SearchWorld : KnowledgeWorld {
  // Both paths are set after the KnowledgeWorld base is built and before the constructor body
  // runs, so workspace() and home are ready here and the body can use the results.
  std::filesystem::path knowledge = workspace() / "knowledge";
  std::filesystem::path docs = home.root() / "docs";
  SearchWorld() {
    for (const auto& root : {knowledge, docs}) {
      write_file(root / "b" / "a.md", "nothing\n  the CONTRACT ends  \r\ncontract contract\nx\ncontract\ncontract\n");
      write_file(root / "a" / "z.md", "Contract first\n");
      write_file(root / "paper.pdf", "contract inside a pdf\n");
      // The byte E9 followed by "t" is not valid UTF-8. A scan passes over this file, while a
      // direct read of it reports an error.
      write_file(root / "latin1.txt", "contract \xe9t\xe9\n");
      // The line has 2009 characters, more than both the default snippet length and the largest
      // one.
      write_file(root / "long.txt", "contract " + std::string(2000, 'x') + "\n");
    }
    add_source("src-1", "Docs", docs);
  }
  // No session is passed, so the payload alone decides the scope.
  Result<Json> grep(Json payload) { return execute_grep(state, std::nullopt, read_knowledge_search_request(payload)); }
};

// Turns each hit into "path:line" and keeps the order of the hits, so one comparison covers both
// selection and sorting.
std::vector<std::string> hit_lines(const Json& result) {
  std::vector<std::string> lines;
  for (const auto& hit : result["hits"]) {
    lines.push_back(hit["path"].get<std::string>() + ":" + std::to_string(hit["lineNumber"].get<int>()));
  }
  return lines;
}

TEST(KnowledgeGrep, WorkspaceScanFindsLinesIgnoringCaseInPathOrder) {
  SearchWorld world;
  auto found = world.grep({{"path", "knowledge"}, {"query", " Contract "}, {"snippetChars", 5000}});
  ASSERT_TRUE(found) << found.error();
  // The query is trimmed but keeps its case in the result, although matching ignores case.
  EXPECT_EQ((*found)["query"], "Contract");
  // Neither paper.pdf nor latin1.txt appears, though both contain the word.
  EXPECT_EQ(hit_lines(*found), (std::vector<std::string>{"a/z.md:1", "b/a.md:2", "b/a.md:3", "b/a.md:5", "b/a.md:6",
                                                         "long.txt:1"}));
  const Json& first = (*found)["hits"][1];
  EXPECT_EQ(first["snippet"], "the CONTRACT ends");
  // A workspace hit has no source id, so the part before the colon is empty; the same file in a
  // source gives "src-1:b/a.md".
  EXPECT_EQ(first["documentId"], ":b/a.md");
  EXPECT_EQ(first["name"], "a.md");
  // The key is present with a null value, because a line found by scanning belongs to no block.
  EXPECT_EQ(first["blockId"], nullptr);
  EXPECT_EQ(first.size(), 10u);
  // The requested 5000 characters are reduced to the upper limit of 800.
  EXPECT_EQ((*found)["hits"][5]["snippet"].get<std::string>().size(), 800u);
  EXPECT_EQ((*found)["totalMatches"], 6);

  // A pattern alone is enough to choose the workspace, and it narrows the scan to one file. With
  // no snippetChars the snippet stops at 220 characters.
  auto short_snippets = world.grep({{"pattern", "long.txt"}, {"query", "contract"}});
  ASSERT_TRUE(short_snippets) << short_snippets.error();
  EXPECT_EQ((*short_snippets)["hits"][0]["snippet"].get<std::string>().size(), 220u);

  auto one = world.grep({{"path", "knowledge"}, {"query", "contract"}, {"limit", 1}});
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(hit_lines(*one), std::vector<std::string>{"a/z.md:1"});
  // Zero is taken literally and gives an empty array; it does not mean the default limit.
  auto none = world.grep({{"path", "knowledge"}, {"query", "contract"}, {"limit", 0}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ((*none)["hits"], Json::array());
}

TEST(KnowledgeGrep, QueryAndScopeFailures) {
  SearchWorld world;
  EXPECT_EQ(world.grep({{"path", "knowledge"}, {"query", "  "}}).error().message(),
            R"(Search(path="knowledge://", query="...") requires query)");
  // An empty payload lacks both scope and query. The scope error is the one reported, so the scope
  // is settled first.
  EXPECT_EQ(world.grep(Json::object()).error().message(), std::string(kScopeRequired));
  EXPECT_EQ(world.grep({{"path", "missing"}, {"query", "a"}}).error().message(), "knowledge path does not exist: missing");
  // Calling rfind with position 0 tests for a prefix, which leaves the rest of the message free to
  // vary.
  EXPECT_EQ(world.grep({{"pattern", "["}, {"path", "x"}, {"query", "a"}}).error().message().rfind("invalid glob pattern: ", 0), 0u);
}

TEST(KnowledgeSourceSearch, SourceWithoutBlocksScansItsFiles) {
  SearchWorld world;
  // The source has files but no blocks, so a hybrid request still ends in the file scan. The mode
  // is accepted in any case and comes back in lower case.
  auto found = world.grep({{"sourceId", "src-1"}, {"query", "Contract"}, {"limit", 2}, {"retrievalMode", "HYBRID"}});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ((*found)["searchMode"], "filesystem-fallback");
  EXPECT_EQ((*found).size(), 15u);
  EXPECT_FALSE(found->contains("auditRunId"));
  EXPECT_FALSE(found->contains("advisorId"));
  const Json& plan = (*found)["queryPlan"];
  EXPECT_EQ(plan["retrievalMode"], "hybrid");
  EXPECT_EQ(plan["lexicalEngine"], "xapian+sqlite-fts5-bm25");
  EXPECT_EQ(plan["lexicalFallback"], "sqlite-like");
  EXPECT_EQ(plan["languageAwareRanking"], true);
  // A file scan has no index whose state could be reported, so the key is left out instead of
  // being null.
  EXPECT_FALSE(plan.contains("indexStaleness"));
  EXPECT_EQ(plan.size(), 10u);
  ASSERT_EQ((*found)["hits"].size(), 2u);
  const Json& hit = (*found)["hits"][1];
  EXPECT_EQ(hit["documentId"], "src-1:b/a.md");
  EXPECT_EQ(hit["lineStart"], 2);
  EXPECT_EQ(hit["lineEnd"], 2);
  EXPECT_EQ(hit["snippet"], "the CONTRACT ends");
  EXPECT_EQ(hit["absolutePath"], (world.docs / "b" / "a.md").string());
  EXPECT_EQ(hit.size(), 17u);

  // Zero snippet characters is also taken literally: the hit stays and its snippet is empty, where
  // an omitted value would allow 220.
  auto lexical = world.grep({{"sourceId", "src-1"}, {"query", "Contract"}, {"retrievalMode", "lexical"},
                             {"snippetChars", 0}});
  ASSERT_TRUE(lexical) << lexical.error();
  EXPECT_EQ((*lexical)["queryPlan"]["retrievalMode"], "lexical");
  EXPECT_EQ((*lexical)["hits"][0]["snippet"], "");
}

TEST(KnowledgeSourceSearch, IndexedSourceIsSearchedAndAudited) {
  SearchWorld world;
  {
    // The inner braces end the life of db before the searches start.
    auto db = world.db();
    db.exec(block_sql("src-1", "blk-1", "the contract term"));
  }
  // One query matches the block and the other matches nothing. Both must stay on the index and be
  // audited: having no hits is a result, not a reason to fall back to scanning files.
  for (const std::string query : {"contract", "zebra"}) {
    auto found = world.grep({{"sourceId", "src-1"}, {"query", query}, {"retrievalMode", "lexical"}});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ((*found)["searchMode"], "indexed-blocks-lexical") << query;
    EXPECT_EQ((*found).size(), 17u) << query;
    EXPECT_TRUE((*found)["auditRunId"].get<std::string>().starts_with("retrieval-")) << query;
    EXPECT_EQ((*found)["queryPlan"]["indexStaleness"], "current") << query;
    EXPECT_TRUE((*found)["evidencePack"].contains("evidences")) << query;
    EXPECT_EQ((*found)["totalMatches"], (*found)["hits"].size()) << query;
  }
  auto zebra = world.grep({{"sourceId", "src-1"}, {"query", "zebra"}});
  ASSERT_TRUE(zebra) << zebra.error();
  EXPECT_EQ((*zebra)["hits"], Json::array());
}

// The plan is written as text key by key: read back and written again it is the same text
// (its keys in the order an object sorts them), and it carries the profile's values.
TEST(KnowledgeQueryPlan, CarriesTheProfileAndIsWrittenInKeyOrder) {
  // The empty query is included because it must still produce a complete plan.
  for (const char* query : {"劳动合同法第39条", "compare indemnity terms across suppliers", "天气 forecast", ""}) {
    const auto profile = knowledge_index::query_profile::build_query_profile(query);
    const Json profile_json = knowledge_index::query_profile::query_profile_to_json(profile);
    // The second value contains quotes and a trailing backslash, so the hand-written text is valid
    // JSON only if the staleness is escaped.
    for (const std::optional<std::string_view> staleness :
         {std::optional<std::string_view>(), std::optional<std::string_view>("migrating \"v2\"\\")}) {
      std::string text;
      // The boolean selects the retrievalMode: true gives "hybrid" here, and false gives "lexical"
      // in the fallback plan below.
      append_query_plan(text, profile, true, "indexed-blocks-hybrid", staleness);
      const Json plan = Json::parse(text);
      EXPECT_EQ(dump_compact(plan), text) << query;
      EXPECT_EQ(plan.size(), staleness ? 11u : 10u) << query;
      // A missing key reads as null through value(), so one assertion covers plans with and
      // without staleness; the key count above tells a missing key from a null one.
      EXPECT_EQ(plan.value("indexStaleness", Json()), staleness ? Json(*staleness) : Json()) << query;
      EXPECT_EQ(plan["queryLanguage"], profile_json["language"]) << query;
      EXPECT_EQ(plan["granularity"], profile_json["granularity"]) << query;
      EXPECT_EQ(plan["citationRequirement"], profile_json["citationRequirement"]) << query;
      EXPECT_EQ(plan["documentTypeHints"], profile_json["documentTypeHints"]) << query;
      EXPECT_EQ(plan["rerankers"], profile_json["rerankers"]) << query;
      EXPECT_EQ(plan["retrievalMode"], "hybrid") << query;
      EXPECT_EQ(plan["searchMode"], "indexed-blocks-hybrid") << query;
      EXPECT_EQ(plan["languageAwareRanking"], true) << query;
    }
    const Json fallback = build_query_plan_value(profile, false, "filesystem-fallback");
    EXPECT_EQ(fallback["retrievalMode"], "lexical") << query;
    EXPECT_FALSE(fallback.contains("indexStaleness")) << query;
  }
}

TEST(KnowledgeRead, FileWindowsCountLinesAndCharacters) {
  SearchWorld world;
  std::string ten;
  // Every line ends in CRLF, including the last. The expected total is still 10, so the final line
  // break does not open an eleventh line.
  for (int i = 1; i <= 10; ++i) ten += "line " + std::to_string(i) + "\r\n";
  write_file(world.knowledge / "ten.md", ten);
  write_file(world.knowledge / "empty.md", "");
  write_file(world.knowledge / "wide.md", std::string(9000, 'w'));
  // Line numbers count from 1, and a line_start of 0 means that no line was returned.
  struct Case {
    Json payload;
    int line_start;
    int line_end;
    int total;
    std::string content;
  };
  const Case cases[] = {
      {{{"path", "ten.md"}, {"offset", 5}}, 6, 10, 10, "line 6\nline 7\nline 8\nline 9\nline 10"},
      {{{"path", "knowledge/ten.md"}, {"offset", "20"}}, 0, 10, 10, ""},
      {{{"path", "ten.md"}, {"limit", 0}}, 0, 0, 10, ""},
      {{{"path", "ten.md"}, {"offset", 8}, {"limit", 1000}}, 9, 10, 10, "line 9\nline 10"},
      {{{"path", "empty.md"}}, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    auto read = execute_read(world.state, std::nullopt, read_knowledge_search_request(c.payload));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ((*read)["lineStart"], c.line_start) << c.payload.dump();
    EXPECT_EQ((*read)["lineEnd"], c.line_end) << c.payload.dump();
    EXPECT_EQ((*read)["totalLines"], c.total) << c.payload.dump();
    // Returned lines are joined by a bare newline, without the carriage returns and without a
    // final line break.
    EXPECT_EQ((*read)["content"], c.content) << c.payload.dump();
    EXPECT_EQ((*read).size(), 17u);
  }
  auto wide = execute_read(world.state, std::nullopt, read_knowledge_search_request(Json{{"path", "wide.md"}}));
  ASSERT_TRUE(wide) << wide.error();
  // The limit applies to characters as well as lines: this single line of 9000 is cut at the
  // default of 8000 and marked as truncated.
  EXPECT_EQ((*wide)["content"].get<std::string>().size(), 8000u);
  EXPECT_EQ((*wide)["truncated"], true);
  auto capped = execute_read(world.state, std::nullopt,
      read_knowledge_search_request(Json{{"path", "wide.md"}, {"maxChars", 50000}}));
  // All 9000 characters fit this time, so any upper limit on maxChars has to be at least that
  // large.
  EXPECT_EQ((*capped)["truncated"], false);

  // Each kind of failure has its own message. The traversal is refused although "a/../x" would
  // stay inside the root. In the fourth row the pattern selects the workspace, where an anchorId
  // cannot stand in for the path.
  const std::pair<Json, std::string> failures[] = {
      {{{"path", "b"}}, "knowledge path is not a file: b"},
      {{{"path", "nope.md"}}, "knowledge file does not exist: nope.md"},
      {{{"path", "a/../x"}}, "parent directory traversal is not allowed"},
      {{{"anchorId", "a1"}, {"pattern", "*"}}, R"(Read(path="knowledge://...") requires path)"},
      {{{"path", "latin1.txt"}}, "stream did not contain valid UTF-8"},
  };
  for (const auto& [payload, expected] : failures) {
    auto read = execute_read(world.state, std::nullopt, read_knowledge_search_request(payload));
    ASSERT_FALSE(read) << payload.dump();
    EXPECT_EQ(read.error().message(), expected);
  }
}

TEST(KnowledgeRead, AnchorsAndBlocksCarryTheirVisualRecords) {
  SearchWorld world;
  {
    auto db = world.db();
    db.exec(block_sql("src-1", "blk-ocr", "scanned text", "ocr"));
    db.exec("UPDATE knowledge_document_blocks SET ocr_confidence = 0.87 WHERE block_id = 'blk-ocr'");
    // The unit id carries its own single quotes because it is placed in the SQL statement as it
    // stands.
    db.exec(block_sql("src-1", "blk-vis", "a chart", "visual_llm", "'unit-a'", 1, "3"));
    // Both records belong to unit-a, but the block read must return only the one made for blk-vis.
    // The other also has a bbox that is not JSON.
    db.exec(
        "INSERT INTO knowledge_visual_evidence (evidence_id, unit_id, source_document_id, document_id, bbox_json, text)"
        " VALUES ('unit-a:ev-blk-vis', 'unit-a', 'd', 'doc-src-1', '[1,2]', 'bar'),"
        " ('unit-a:ev-other', 'unit-a', 'd', 'doc-src-1', 'not json', 'baz')");
  }
  knowledge_index::citation_anchors::CitationAnchorRecord anchor;
  anchor.anchor_id = "anc-1";
  anchor.block_id = "blk-vis";
  anchor.document_id = "doc-src-1";
  anchor.source_id = "src-1";
  anchor.block_type = "image.chart";
  anchor.section_path_json = "[\"One\"]";
  anchor.quote_text = "a chart quoted";
  // The copy differs only in its own id and its block id, and no block row exists for the latter.
  knowledge_index::citation_anchors::CitationAnchorRecord orphan = anchor;
  orphan.anchor_id = "anc-orphan";
  orphan.block_id = "blk-deleted";
  ASSERT_TRUE(knowledge_index::citation_anchors::replace_anchors(world.state, {anchor, orphan}));

  auto block = execute_read(world.state, std::nullopt,
      read_knowledge_search_request(Json{{"sourceId", "src-1"}, {"blockId", "blk-vis"}}));
  ASSERT_TRUE(block) << block.error();
  EXPECT_EQ(block->size(), 28u);  // every key of the block read, legal metadata as one
  // The orphan anchor is missing here because it points at another block, although source and
  // document are the same.
  EXPECT_EQ((*block)["anchorIds"], Json::array({"anc-1"}));
  EXPECT_EQ((*block)["visualSource"]["unitKind"], "pdf_page");
  EXPECT_EQ((*block)["visualSource"]["pageNumber"], 3);
  ASSERT_EQ((*block)["visualEvidence"].size(), 1u);
  EXPECT_EQ((*block)["visualEvidence"][0]["bbox"], Json::array({1, 2}));
  // The confidence is null, not zero, for a block that has none stored.
  EXPECT_EQ((*block)["ocrConfidence"], nullptr);
  EXPECT_EQ((*block)["scopeKind"], "document-source");

  auto ocr = execute_read(world.state, std::nullopt,
      read_knowledge_search_request(Json{{"sourceId", "src-1"}, {"blockId", "blk-ocr"}}));
  ASSERT_TRUE(ocr) << ocr.error();
  EXPECT_EQ((*ocr)["ocrConfidence"], 0.87);
  // Text from OCR is not visual content in this sense, so the block has no visual source.
  EXPECT_EQ((*ocr)["visualSource"], nullptr);

  // The limit is accepted as text, and "a chart" is exactly seven characters long.
  auto read_anchor = execute_read(
      world.state, std::nullopt,
      read_knowledge_search_request(Json{{"sourceId", "src-1"}, {"anchorId", "anc-1"}, {"maxChars", "7"}}));
  ASSERT_TRUE(read_anchor) << read_anchor.error();
  EXPECT_EQ(read_anchor->size(), 27u);
  EXPECT_EQ((*read_anchor)["content"], "a chart");
  EXPECT_EQ((*read_anchor)["contentOrigin"], "visual_llm");
  // The section path is stored as JSON text and returned as a parsed array.
  EXPECT_EQ((*read_anchor)["sectionPath"], Json::array({"One"}));

  // An anchor outlives its block: the read still succeeds, and what would come from the block is
  // null or an empty array.
  auto orphaned = execute_read(world.state, std::nullopt,
      read_knowledge_search_request(Json{{"sourceId", "src-1"}, {"anchorId", "anc-orphan"}}));
  ASSERT_TRUE(orphaned) << orphaned.error();
  EXPECT_EQ((*orphaned)["contentOrigin"], nullptr);
  EXPECT_EQ((*orphaned)["visualSource"], nullptr);
  EXPECT_EQ((*orphaned)["visualEvidence"], Json::array());

  EXPECT_EQ(execute_read(world.state, std::nullopt,
      read_knowledge_search_request(Json{{"sourceId", "src-1"}, {"anchorId", "x"}})).error().message(),
            "knowledge anchor does not exist: x");
  // The block id is trimmed before the lookup, so the message names "y" without blanks.
  EXPECT_EQ(execute_read(world.state, std::nullopt,
      read_knowledge_search_request(Json{{"sourceId", "src-1"}, {"blockId", " y "}})).error().message(),
            "knowledge block does not exist: y");
}

TEST(KnowledgeVisual, SourceOfVisualBlocksOnly) {
  const std::optional<std::string> unit = "u1";
  const std::optional<std::string> none;
  struct Case {
    const char* origin;
    const char* type;
    const char* document;
    std::optional<std::int64_t> page;
    const char* refs;
    std::string expected;  // unitKind|sourceDocumentId|refs, or "none"
  };
  // A block is visual if its origin is visual_llm or its type starts with "image.", in that exact
  // case; plain "image" is not enough. A page number makes the unit a pdf_page, and its absence an
  // image_file. The "#page=" suffix is cut from the document id, so "#page=2" leaves an empty one.
  // Refs that are not JSON, or are not strings as in [1], are dropped.
  const Case cases[] = {
      {"visual_llm", "paragraph", "doc-1#page=3", 3, "[\"e1\"]", "pdf_page|doc-1|[\"e1\"]"},
      {"native", "image.photo", "doc-1", std::nullopt, "not json", "image_file|doc-1|[]"},
      {"native", "image", "doc-1", std::nullopt, "[]", "none"},
      {"native", "Image.photo", "doc-1", std::nullopt, "[]", "none"},
      {"visual_llm", "x", "#page=2", 2, "[1]", "pdf_page||[]"},
  };
  for (const auto& c : cases) {
    auto source = visual_source_for_block({c.origin, c.type, c.page, "s", c.document, "r", "/a/r", unit, none, c.refs});
    const std::string summary = source ? (*source)["unitKind"].get<std::string>() + "|" +
                                             (*source)["sourceDocumentId"].get<std::string>() + "|" +
                                             (*source)["evidenceRefs"].dump()
                                       : "none";
    EXPECT_EQ(summary, c.expected) << c.origin << " " << c.type;
  }
}

TEST(KnowledgeVisual, EvidenceIsNarrowedToTheCitedRecords) {
  KnowledgeWorld world;
  {
    auto db = world.db();
    // The rows are inserted out of the expected order, so a correct result cannot come from
    // insertion order.
    db.exec(
        "INSERT INTO knowledge_visual_evidence (evidence_id, unit_id, source_document_id, document_id, page_number,"
        " text) VALUES ('unit-a:e10', 'unit-a', 'd', 'd', 2, 'c'), ('e1', 'unit-a', 'd', 'd', NULL, 'b'),"
        " ('unit-a:e1', 'unit-a', 'd', 'd', 1, 'a'), ('unit-b:e1', 'unit-b', 'd', 'd', 1, 'z')");
  }
  auto ids = [&](const char* refs) {
    auto evidence = visual_evidence_for_block(world.state, std::string("unit-a"), refs);
    std::vector<std::string> out;
    // An error becomes a one-element list, so a failed comparison prints the message. The type is
    // spelled out because every return in the lambda must have the same type.
    if (!evidence) return std::vector<std::string>{"error: " + evidence.error().message()};
    for (const auto& record : *evidence) out.push_back(record["evidenceId"]);
    return out;
  };
  // A ref matches a bare id or the same id behind the "unit-a:" prefix. It must match in full, so
  // e10 is left out.
  EXPECT_EQ(ids("[\"e1\"]"), (std::vector<std::string>{"e1", "unit-a:e1"}));
  // Refs that cannot be parsed do not narrow anything, and every record of the unit is returned;
  // the one of unit-b stays out.
  EXPECT_EQ(ids("{"), (std::vector<std::string>{"e1", "unit-a:e1", "unit-a:e10"}));
  auto blank = visual_evidence_for_block(world.state, std::string("  "), "[]");
  ASSERT_TRUE(blank);
  // A blank unit id is a success with no records, not an error.
  EXPECT_TRUE(blank->empty());
}

}  // namespace
}  // namespace vantor::knowledge_index::query
