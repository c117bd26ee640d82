#include "knowledge_index/block_search.h"

#include <malloc.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>
#include <SQLiteCpp/Statement.h>

#include "base/glob.h"
#include "knowledge_index/block_rerank.h"
#include "knowledge_index/catalog_fixture.h"
#include "knowledge_index/earlier_substring_index.h"
#include "knowledge_index/document_blocks.h"
#include "knowledge_index/fulltext_index.h"
#include "knowledge_index/hybrid.h"
#include "knowledge_index/stored_vectors.h"

namespace vantor::knowledge_index::document_blocks::search_test {
namespace {

using catalog_testing::CatalogWorld;

DocumentBlockRecord block(const std::string& source, const std::string& id, const std::string& text,
                          const std::string& path = "") {
  DocumentBlockRecord b;
  b.block_id = id;
  b.document_id = source + ":" + (path.empty() ? id + ".md" : path);
  b.source_id = source;
  b.source_name = "Source " + source;
  b.root_path = "/root";
  b.relative_path = path.empty() ? id + ".md" : path;
  b.absolute_path = "/root/" + b.relative_path;
  b.block_type = "paragraph";
  b.text = text;
  b.normalized_text = normalize_text(text);
  b.semantic_vector_json = hybrid::semantic_vector_json(text);
  b.updated_at = "1";
  return b;
}

GlobPattern any_path() { return *GlobPattern::compile("**"); }

// Filler blocks enough that a block written after them is past the semantic pass's first
// 1200 rows.
std::vector<DocumentBlockRecord> blocks_past_the_semantic_rows() {
  std::vector<DocumentBlockRecord> blocks;
  for (int i = 0; i < 1205; ++i) {
    const std::string name = "b" + std::string(4 - std::to_string(i).size(), '0') + std::to_string(i);
    blocks.push_back(block("s", name, "filler words only", name + ".md"));
  }
  return blocks;
}

std::vector<std::string> ids(const std::vector<DocumentBlockHit>& hits) {
  std::vector<std::string> out;
  for (const auto& hit : hits) out.push_back(hit.block_id);
  return out;
}

std::vector<std::string> sorted_ids(const std::vector<DocumentBlockHit>& hits) {
  auto out = ids(hits);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(BlockSearchTerms, WordsAndIdeographPairsSortedAndUnique) {
  struct Case {
    std::string query;
    std::vector<std::string> terms;
  };
  const std::vector<Case> cases = {
      {"合同法", {"合同", "合同法", "同法"}},
      {"ab合同", {"ab合同", "ab", "b合", "合同"}},
      {"contract breach contract", {"breach", "contract"}},
      {"法", {"法"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto expected = c.terms;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(query_terms(normalize_text(c.query)), expected) << c.query;
  }
  EXPECT_EQ(query_terms("合同法"), (std::vector<std::string>{"合同", "合同法", "同法"}));
  EXPECT_EQ(fts_match_expression({"contract", "breach", " ", "breach"}), "\"breach\" OR \"contract\"");
  EXPECT_EQ(fts_match_expression({"say \"hi\""}), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(fts_match_expression({}), "");
}

TEST(BlockSearchTerms, Bm25RankBecomesACandidateScore) {
  const std::vector<std::pair<double, double>> cases = {
      {-0.000004, 4}, {-0.00002, 12}, {-3.5, 12}, {0, 6}, {0.5, 4}, {9, 0.6},
      {std::numeric_limits<double>::quiet_NaN(), 0}, {-std::numeric_limits<double>::infinity(), 0}};
  for (const auto& [rank, score] : cases) EXPECT_NEAR(bm25_rank_score(rank), score, 1e-9) << rank;
}

TEST(BlockSearchRanking, LegalLanguageAndOriginRules) {
  const std::string today = "2026-12-17";
  auto legal = [&](std::optional<std::string> type, std::optional<std::int64_t> level, std::optional<std::string> effective,
                   std::optional<std::string> expiry, bool superseded) {
    SearchCandidate c;
    c.document_type = std::move(type);
    c.authority_level = level;
    c.effective_date = std::move(effective);
    c.expiry_date = std::move(expiry);
    c.is_superseded = superseded;
    return legal_score(c, today);
  };
  EXPECT_EQ(legal(std::nullopt, std::nullopt, std::nullopt, std::nullopt, false), 0);
  EXPECT_EQ(legal("Law", std::nullopt, std::nullopt, std::nullopt, false), 0);
  EXPECT_EQ(legal("law", std::nullopt, std::nullopt, std::nullopt, false), 16);
  EXPECT_EQ(legal("regulation", 40, std::nullopt, std::nullopt, false), 18);
  EXPECT_EQ(legal(std::nullopt, std::nullopt, std::nullopt, today, false), -10);
  EXPECT_EQ(legal(std::nullopt, std::nullopt, today, std::nullopt, false), 3);
  EXPECT_EQ(legal(std::nullopt, std::nullopt, "2099-01-01", std::nullopt, false), -4);
  EXPECT_EQ(legal("law", std::nullopt, "2001-01-01", "2020-01-01", true), -9);

  EXPECT_EQ(language_match_score("zh", std::string("  ZH-CN ")), 6);
  EXPECT_EQ(language_match_score("zh", std::string("zh_CN")), 0);
  EXPECT_EQ(language_match_score("zh", std::string("Chinese (Simplified)")), 0);
  EXPECT_EQ(language_match_score("zh", std::string("mixed")), 2.5);
  EXPECT_EQ(language_match_score("en", std::string("English")), 6);
  EXPECT_EQ(language_match_score("mixed", std::string("bilingual")), 5);
  EXPECT_EQ(language_match_score("mixed", std::string("en")), 1.5);
  EXPECT_EQ(language_match_score("mixed", std::nullopt), 0);
  EXPECT_EQ(language_match_score("other", std::string("zh")), 0);

  EXPECT_EQ(origin_adjustment("visual_llm", std::nullopt), 1);
  EXPECT_EQ(origin_adjustment("ocr", std::nullopt), -8);
  EXPECT_EQ(origin_adjustment("ocr", 0.9), -0.5);
  EXPECT_EQ(origin_adjustment("ocr", 0.8), -2);
  EXPECT_EQ(origin_adjustment("ocr", 0.6), -5);
  EXPECT_EQ(origin_adjustment("ocr", 0.2), -10);
  EXPECT_EQ(origin_adjustment("native", 0.2), 0);
}

TEST(BlockSearchRanking, SnippetStartsAQuarterBeforeTheQuery) {
  std::string text(1000, 'x');
  text += "Needle";
  text += std::string(500, 'y');
  auto snippet = hit_snippet(text, "needle", 220);
  EXPECT_EQ(snippet.size(), 220u);
  EXPECT_EQ(snippet.find("Needle"), 55u);  // starts at character 945
  EXPECT_EQ(hit_snippet("  alpha beta  ", "zzz", 100), "alpha beta");
  EXPECT_EQ(hit_snippet("alpha", "alpha", 0), "");
  // Characters, not bytes: the ideographs count one each.
  EXPECT_EQ(hit_snippet("一二三四五六七八九十合同", "合同", 8), "九十合同");
}

TEST(BlockSearchRanking, FusionLanesAndSectionPath) {
  CandidateMap map;
  SearchCandidate lexical;
  lexical.block_id = "lex";
  lexical.lexical_score = 10;
  lexical.content_origin = "native";
  lexical.block_type = "paragraph";
  lexical.section_path_json = R"(["Part I","Chapter 2"])";
  lexical.language = "zh";
  SearchCandidate semantic = lexical;
  semantic.block_id = "sem";
  semantic.lexical_score = 0;
  semantic.section_path_json = "not json";
  semantic.language = std::nullopt;
  map.insert(lexical);
  map.insert(semantic);
  RankingInputs inputs;
  inputs.hybrid = true;
  inputs.query_vector = std::vector<double>(64, 0.0);
  inputs.query_language = "zh";
  inputs.today = "2026-12-17";
  EntryRanks ranks;
  ranks.lexical = {0};
  ranks.semantic = {0, 1};
  auto hits = rank_candidates(map, ranks, inputs);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_NEAR(hits[0].fusion_score, 1.0 / 61 + 0.9 / 61, 1e-12);
  EXPECT_EQ(hits[0].retrieval_lanes, (std::vector<std::string>{"lexical", "semantic", "language-match"}));
  EXPECT_EQ(hits[0].section_path, (std::vector<std::string>{"Part I", "Chapter 2"}));
  EXPECT_NEAR(hits[0].total_score, 250 * hits[0].fusion_score + 10 + 6 + hits[0].rerank_score, 1e-9);
  EXPECT_EQ(hits[1].retrieval_lanes, (std::vector<std::string>{"semantic"}));
  EXPECT_TRUE(hits[1].section_path.empty());
  EXPECT_EQ(hits[1].lexical_score, 0);
}

TEST(BlockSearchCandidates, RowReadingFollowsTheColumnTypes) {
  CatalogWorld world;
  auto db = world.db();
  db.exec(catalog_testing::block_sql("s", "a", "text"));
  db.exec("UPDATE knowledge_document_blocks SET block_type = 'p'");
  auto read = [&](const std::string& set) -> Result<SearchCandidate> {
    db.exec("UPDATE knowledge_document_blocks SET " + set + " WHERE block_id = 'a'");
    SQLite::Statement row(db, std::string("SELECT ") + kCandidateColumns + " FROM knowledge_document_blocks");
    EXPECT_TRUE(row.executeStep());
    return row_to_search_candidate(row);
  };
  auto ocr = read("ocr_confidence = 1");
  ASSERT_TRUE(ocr) << ocr.error();
  EXPECT_EQ(ocr->ocr_confidence, 1.0);
  EXPECT_EQ(ocr->lexical_score, 0);
  auto superseded = read("is_superseded = 2");
  ASSERT_TRUE(superseded) << superseded.error();
  EXPECT_TRUE(superseded->is_superseded);
  EXPECT_FALSE(read("page = 3.5"));
  EXPECT_FALSE(read("page = NULL, is_superseded = 'yes'"));
  EXPECT_FALSE(read("is_superseded = 0, text = X'00'"));
  auto null_type = read("text = 'text', block_type = X'00'");
  ASSERT_FALSE(null_type);
  EXPECT_NE(null_type.error().message().find("block_type"), std::string::npos) << null_type.error();
  const std::string long_path = "a folder with a long name/and a file name longer still.md";
  auto long_text = read("block_type = 'p', relative_path = '" + long_path + "'");
  ASSERT_TRUE(long_text) << long_text.error();
  EXPECT_EQ(std::string_view(long_text->relative_path), long_path);
  EXPECT_EQ(long_text->block_id, "a");
  auto blob_path = read("relative_path = X'00'");
  ASSERT_FALSE(blob_path);
  EXPECT_NE(blob_path.error().message().find("relative_path"), std::string::npos) << blob_path.error();
}

TEST(BlockSearchCandidates, SemanticPassKeepsPositiveScoresBestFirst) {
  const auto query_vector = hybrid::query_embedding("contract", {});
  auto candidate = [](const std::string& id, const std::string& vector) {
    SearchCandidate c;
    c.block_id = id;
    c.semantic_vector_json = vector;
    return c;
  };
  std::string same;
  {
    Json v = query_vector;
    same = v.dump();
  }
  std::vector<double> opposite_values;
  for (double v : query_vector) opposite_values.push_back(-v);
  const std::string opposite = Json(opposite_values).dump();

  CandidateMap map;
  SearchCandidate existing = candidate("kept", same);
  existing.lexical_score = 42;
  map.insert(existing);
  auto pairs = semantic_scores_for_candidates(
      {candidate("empty", "[]"), candidate("tie-1", same), candidate("neg", opposite), candidate("kept", same),
       candidate("tie-2", same), candidate("broken", "{")},
      query_vector, map);
  std::vector<std::string> order;
  for (const auto& [id, score] : pairs) order.push_back(id);
  EXPECT_EQ(order, (std::vector<std::string>{"tie-1", "kept", "tie-2"}));
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.find("kept")->lexical_score, 42);
  EXPECT_TRUE(semantic_scores_for_candidates({candidate("x", same)}, std::nullopt, map).empty());
}

TEST(BlockSearchCandidates, SemanticPassReadsTheFirst1200RowsThenFiltersThePath) {
  CatalogWorld world;
  std::vector<DocumentBlockRecord> blocks;
  for (int i = 0; i < 1500; ++i) {
    const bool in_docs = i % 2 == 0;
    blocks.push_back(block("s", "b" + std::to_string(i), "x", (in_docs ? "z/" : "a/") + std::to_string(i) + ".md"));
  }
  ASSERT_TRUE(replace_blocks(world.state, blocks));
  auto db = world.db();
  auto all = semantic_candidates_for_source(db, "s", any_path());
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->size(), 1200u);
  // Rows outside the pattern count against the 1200 before they are dropped.
  auto docs = semantic_candidates_for_source(db, "s", *GlobPattern::compile("z/**"));
  ASSERT_TRUE(docs) << docs.error();
  EXPECT_GT(docs->size(), 0u);
  EXPECT_LT(docs->size(), 750u);
  for (const auto& c : *docs) EXPECT_TRUE(c.relative_path.starts_with("z/")) << c.relative_path;
}

// The candidate rows the earlier full read of the source chose: every block whose text,
// title or path is LIKE one of the terms, in the order the source index gives them.
std::vector<std::string> like_scan_ids(SQLite::Database& db, const std::string& source,
                                       const std::vector<std::string>& terms, std::int64_t limit) {
  std::string conditions;
  for (std::size_t k = 0; k < terms.size(); ++k) {
    if (k > 0) conditions += " OR ";
    conditions += "(normalized_text LIKE ?X OR lower(COALESCE(title, '')) LIKE ?X OR lower(relative_path) LIKE ?X)";
    const std::string slot = "?" + std::to_string(k + 2);
    for (std::size_t at; (at = conditions.find("?X")) != std::string::npos;) conditions.replace(at, 2, slot);
  }
  SQLite::Statement scan(db, "SELECT block_id FROM knowledge_document_blocks WHERE source_id = ?1 AND (" + conditions +
                                 ") LIMIT " + std::to_string(limit));
  scan.bind(1, source);
  for (std::size_t k = 0; k < terms.size(); ++k) scan.bind(static_cast<int>(k + 2), "%" + terms[k] + "%");
  std::vector<std::string> out;
  while (scan.executeStep()) out.push_back(scan.getColumn(0).getString());
  return out;
}

std::vector<std::string> candidate_ids(const std::vector<SearchCandidate>& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates) out.emplace_back(c.block_id);
  return out;
}

// A mixed corpus of ideographs and Latin words in several folders, some titled, searched
// for long, short, single-character and ideograph-pair terms, with and without a cut.
TEST(BlockSearchCandidates, SubstringIndexChoosesWhatTheFullReadChose) {
  CatalogWorld world;
  const std::vector<std::string> words = {"合同", "法律", "效力", "签署", "Contract", "law", "AI", "brain",
                                          "email", "train", "的", "x", "Ab", "合同法", "条款"};
  std::vector<DocumentBlockRecord> blocks;
  unsigned seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) % 32768u; };
  for (int i = 0; i < 240; ++i) {
    std::string text;
    for (int w = 0; w < 6; ++w) text += words[next() % words.size()] + (next() % 3 == 0 ? "" : " ");
    const std::string folder = std::vector<std::string>{"z", "a", "Mail", "法规"}[next() % 4];
    auto b = block(i % 5 == 0 ? "other" : "s", "b" + std::to_string(i), text,
                   folder + "/f" + std::to_string(next() % 40) + ".md");
    b.block_index = i % 7;
    if (i % 4 == 0) b.title = std::string("Title ") + (i % 8 == 0 ? "EMAIL" : "合同书");
    blocks.push_back(std::move(b));
  }
  // Blocks holding every trigram of a term, but not the term.
  blocks.push_back(block("s", "scattered", "abcx zbcd 合同法 同法律", "scattered.md"));
  blocks.push_back(block("s", "whole", "zabcdz 合同法律", "whole.md"));
  ASSERT_TRUE(replace_blocks(world.state, blocks));
  auto db = world.db();
  const std::vector<std::vector<std::string>> term_sets = {
      {"合同"}, {"合同法", "合同", "同法"}, {"ai"}, {"x"}, {"的"}, {"contract", "brain"}, {"mail"}, {"title"},
      {"法规"}, {"ab"}, {"f1"}, {"nothing"}, {"zz", "q"}, {"ema", "效"}, {"abcd"}, {"合同法律"}, {"abcd", "zbc"}};
  for (const auto& terms : term_sets) {
    for (std::int64_t limit : {5, 40, 1000}) {
      auto found = substring_candidates_for_source(db, "s", terms, limit);
      ASSERT_TRUE(found) << found.error();
      const auto expected = like_scan_ids(db, "s", terms, limit);
      EXPECT_EQ(candidate_ids(*found), expected) << terms.front() << " " << limit;
      // Rows the caller read already still count against the limit but are left out:
      // all of them or some of them, and a row of another source.
      const auto every_match = like_scan_ids(db, "s", terms, 100000);
      for (int every : {1, 2, 3}) {
        std::vector<std::int64_t> read;
        std::vector<std::string> unread;
        for (std::size_t i = 0; i < every_match.size(); ++i) {
          if (i % every == 0) read.push_back(world.count("SELECT rowid FROM knowledge_document_blocks WHERE block_id = '" +
                                                         every_match[i] + "'"));
        }
        read.push_back(world.count("SELECT rowid FROM knowledge_document_blocks WHERE block_id = 'b0'"));
        std::sort(read.begin(), read.end());
        for (std::size_t i = 0; i < expected.size(); ++i) {
          if (i % every != 0) unread.push_back(expected[i]);
        }
        auto rest = substring_candidates_for_source(db, "s", terms, limit, true, read);
        ASSERT_TRUE(rest) << rest.error();
        EXPECT_EQ(candidate_ids(*rest), unread) << terms.front() << " " << limit << " every " << every;
      }
    }
  }
  // The index follows the blocks as they are replaced and removed.
  ASSERT_TRUE(replace_blocks(world.state, {block("s", "fresh", "一份新合同"), block("other", "kept", "合同")}));
  auto fresh = substring_candidates_for_source(db, "s", {"合同"}, 100);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(candidate_ids(*fresh), (std::vector<std::string>{"fresh"}));
  ASSERT_TRUE(delete_blocks_for_source(world.state, "s"));
  // The removed block's trigrams are gone from the index with it.
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM knowledge_document_blocks_trigram WHERE "
                          "knowledge_document_blocks_trigram MATCH '\"一份新\"'")
                .getInt(),
            0);
  db.exec("UPDATE knowledge_document_blocks SET normalized_text = 'now about law' WHERE block_id = 'kept'");
  auto updated = substring_candidates_for_source(db, "other", {"合同"}, 100);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_TRUE(updated->empty());
  auto law = substring_candidates_for_source(db, "other", {"aw"}, 100);
  ASSERT_TRUE(law) << law.error();
  EXPECT_EQ(candidate_ids(*law), (std::vector<std::string>{"kept"}));
}

// Puts the substring index the way earlier programs made it.
void make_substring_index_as_earlier_programs_did(SQLite::Database db) {
  db.exec(kEarlierSubstringIndexSql);
}

// A catalog whose substring index earlier programs made (a copy of its columns with
// their positions, and triggers that remove its rows by rowid) answers as a new one does,
// keeps following the blocks, and takes the new form at the next whole replace.
TEST(BlockSearchCandidates, AnEarlierSubstringIndexAnswersAlikeAndTakesTheNewFormAtTheNextReplace) {
  CatalogWorld world;
  const std::vector<DocumentBlockRecord> blocks = {
      block("s", "one", "一份合同 abcx zbcd", "a.md"), block("s", "two", "brain abcd", "b.md"),
      block("s", "three", "合同法律 email", "法规/t.md"), block("other", "four", "合同 abcd", "c.md")};
  const std::vector<std::string> queries = {"合同", "abcd", "ai", "法规", "合同法律", "mai"};
  auto answers = [&] {
    std::vector<std::vector<std::string>> out;
    for (const auto& query : queries) {
      for (bool hybrid : {false, true}) {
        auto hits = search_blocks(world.state, "s", query, any_path(), 10, 220, hybrid);
        if (!hits) throw std::runtime_error(hits.error().message());
        out.push_back(ids(*hits));
      }
    }
    return out;
  };
  auto has_copy = [&] {
    return world.count("SELECT count(*) FROM sqlite_schema WHERE name = 'knowledge_document_blocks_trigram_content'");
  };
  ASSERT_TRUE(replace_blocks(world.state, blocks));
  const auto fresh = answers();
  EXPECT_EQ(has_copy(), 0);
  make_substring_index_as_earlier_programs_did(world.db());
  EXPECT_EQ(answers(), fresh);
  EXPECT_EQ(has_copy(), 1);
  // Its own triggers keep it in step: a removed source and a changed text are followed.
  ASSERT_TRUE(delete_blocks_for_source(world.state, "other"));
  world.db().exec("UPDATE knowledge_document_blocks SET normalized_text = 'now about law' WHERE block_id = 'two'");
  {
    auto db = world.db();
    EXPECT_NO_THROW(db.exec("INSERT INTO knowledge_document_blocks_trigram (knowledge_document_blocks_trigram) "
                            "VALUES ('integrity-check')"));
    auto law = substring_candidates_for_source(db, "s", {"aw"}, 100);
    ASSERT_TRUE(law) << law.error();
    EXPECT_EQ(candidate_ids(*law), (std::vector<std::string>{"two"}));
    auto gone = substring_candidates_for_source(db, "s", {"abcd"}, 100);
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_TRUE(gone->empty());
  }
  ASSERT_TRUE(replace_blocks(world.state, blocks));
  EXPECT_EQ(has_copy(), 0);
  EXPECT_EQ(answers(), fresh);
  // The new form's triggers follow a change as the earlier ones did.
  world.db().exec("UPDATE knowledge_document_blocks SET normalized_text = 'now about law' WHERE block_id = 'two'");
  auto db = world.db();
  auto law = substring_candidates_for_source(db, "s", {"aw"}, 100);
  ASSERT_TRUE(law) << law.error();
  EXPECT_EQ(candidate_ids(*law), (std::vector<std::string>{"two"}));
}

// The keyword index rebuild an older catalog's format marker asks for makes its substring
// index in the smaller form and gives the pages it frees back: the file shrinks, and every
// block keeps its rowid and every search its answer.
TEST(BlockSearchCandidates, TheRebuildOfAnEarlierSubstringIndexGivesItsFreedPagesBack) {
  CatalogWorld world;
  const std::vector<std::string> words = {"contract", "breach", "party", "合同", "违约", "notice", "court", "term"};
  std::vector<DocumentBlockRecord> blocks;
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    for (int w = 0; w < 80; ++w) {
      text += words[(i * 7 + w * w) % words.size()] + std::to_string((i + w) % 97) + " ";
    }
    blocks.push_back(block("s", "b" + std::to_string(i), text, "f" + std::to_string(i % 50) + ".md"));
  }
  ASSERT_TRUE(replace_blocks(world.state, blocks));
  auto answers = [&] {
    std::vector<std::vector<std::string>> out;
    for (const char* query : {"contract12", "违约", "ourt", "\"party notice\""}) {
      auto hits = search_blocks(world.state, "s", query, any_path(), 20, 220, false);
      if (!hits) throw std::runtime_error(hits.error().message());
      out.push_back(ids(*hits));
    }
    return out;
  };
  const auto fresh = answers();
  const std::string rowids = "SELECT group_concat(rowid || block_id) FROM knowledge_document_blocks";
  const std::string numbered = world.text(rowids);
  make_substring_index_as_earlier_programs_did(world.db());
  const std::int64_t pages = world.count("PRAGMA page_count");
  ASSERT_TRUE(rebuild_fts_index(world.state));
  EXPECT_EQ(
      world.count("SELECT count(*) FROM sqlite_schema WHERE name = 'knowledge_document_blocks_trigram_content'"), 0);
  EXPECT_EQ(world.count("PRAGMA freelist_count"), 0);
  EXPECT_LT(world.count("PRAGMA page_count"), pages * 3 / 4);
  EXPECT_EQ(world.text(rowids), numbered);
  EXPECT_EQ(answers(), fresh);
}

// A catalog written before the substring index existed has it filled at the next start.
TEST(BlockSearchCandidates, OlderCatalogGetsItsSubstringIndexFilled) {
  CatalogWorld world;
  ASSERT_TRUE(replace_blocks(world.state, {block("s", "one", "一份合同"), block("s", "two", "brain")}));
  {
    auto db = world.db();
    for (const char* sql : {"DROP TRIGGER knowledge_document_blocks_trigram_insert",
                            "DROP TRIGGER knowledge_document_blocks_trigram_delete",
                            "DROP TRIGGER knowledge_document_blocks_trigram_update",
                            "DROP TABLE knowledge_document_blocks_trigram_vocab",
                            "DROP TABLE knowledge_document_blocks_trigram"}) {
      db.exec(sql);
    }
  }
  for (const auto& [query, id] : {std::pair<const char*, const char*>{"合同", "one"}, {"ai", "two"}}) {
    auto hits = search_blocks(world.state, "s", query, any_path(), 10, 220, false);
    ASSERT_TRUE(hits) << hits.error();
    EXPECT_EQ(ids(*hits), (std::vector<std::string>{id})) << query;
  }
}

TEST(BlockSearchCandidates, EqualRanksAtTheCandidateCutAreKeptByPathAndPlace) {
  // More equal matches than the search reads (its 20 hits take 480 candidates), written
  // in another order than their paths': the rows kept at the cut are those first by
  // path, so the hits are the first paths. Without the engine's index and in lexical mode
  // no other pass brings rows in.
  CatalogWorld world;
  std::vector<DocumentBlockRecord> blocks;
  for (int n = 0; n < 600; ++n) {
    const int i = n * 367 % 600;  // every path once, in a scattered order
    const std::string name = "d" + std::string(3 - std::to_string(i).size(), '0') + std::to_string(i);
    blocks.push_back(block("s", name, "the same breach clause", name + ".md"));
  }
  ASSERT_TRUE(replace_blocks(world.state, blocks));
  std::filesystem::remove_all(*catalog_root(world.state) / fulltext_index::kIndexFolderName);
  std::vector<std::string> first;
  for (int i = 0; i < 20; ++i) first.push_back("d" + std::string(3 - std::to_string(i).size(), '0') + std::to_string(i));
  auto hits = search_blocks(world.state, "s", "breach", any_path(), 20, 220, false);
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_EQ(ids(*hits), first);
}

// The FTS5 pass reads its kept rows in parts at once; they join as one read of the rows
// would give them. Whatever the limit (fewer candidates than rows, or more), the hits are
// the first paths of equal matches, and of two rows that cannot be read the one a single
// read reaches first (by rowid, not by path) fails the search; a row that only a later
// part reads fails it too.
TEST(BlockSearchCandidates, RowsReadInPartsJoinAsOneReadOfThem) {
  CatalogWorld world;
  std::vector<DocumentBlockRecord> blocks;
  std::vector<std::string> by_rowid;
  for (int n = 0; n < 600; ++n) {
    const int i = n * 367 % 600;  // every path once, in a scattered order
    const std::string name = "d" + std::string(3 - std::to_string(i).size(), '0') + std::to_string(i);
    blocks.push_back(block("s", name, "the same breach clause", name + ".md"));
    by_rowid.push_back(name);
  }
  ASSERT_TRUE(replace_blocks(world.state, blocks));
  std::filesystem::remove_all(*catalog_root(world.state) / fulltext_index::kIndexFolderName);
  for (const std::size_t limit : {5u, 20u, 100u}) {
    std::vector<std::string> first;
    for (std::size_t i = 0; i < limit; ++i) {
      first.push_back("d" + std::string(3 - std::to_string(i).size(), '0') + std::to_string(i));
    }
    auto hits = search_blocks(world.state, "s", "breach", any_path(), limit, 220, false);
    ASSERT_TRUE(hits) << hits.error();
    EXPECT_EQ(ids(*hits), first) << limit;
  }
  // The 480 rows a search of 20 reads are d000 to d479; of those, one early and one late
  // by rowid.
  std::vector<std::string> read;
  for (const auto& name : by_rowid) {
    if (name < "d480") read.push_back(name);
  }
  const std::string early = read[10];
  const std::string late = read[read.size() - 10];
  world.db().exec("UPDATE knowledge_document_blocks SET own_document_id = X'00' WHERE block_id = '" + late + "'");
  auto late_only = search_blocks(world.state, "s", "breach", any_path(), 20, 220, false);
  ASSERT_FALSE(late_only);
  EXPECT_NE(late_only.error().message().find("document_id"), std::string::npos) << late_only.error();
  world.db().exec("UPDATE knowledge_document_blocks SET line_end = X'00' WHERE block_id = '" + early + "'");
  for (bool hybrid : {false, true}) {
    auto both = search_blocks(world.state, "s", "breach", any_path(), 20, 220, hybrid);
    ASSERT_FALSE(both) << hybrid;
    EXPECT_NE(both.error().message().find("line_end"), std::string::npos) << hybrid << both.error();
  }
}

// Rows that rank above the cut are read in parts while the rows tied at it are settled;
// the tied rows kept (the first by path) are read after. 470 blocks rank above 200 tied
// ones, so 10 of the tied ones are kept; their type lifts them to the top of the hits.
// Of two rows that cannot be read, the one a single read reaches first (by rowid) fails
// the search, though the tied one is read on its own; a tied row not kept is not read.
TEST(BlockSearchCandidates, RowsAboveTheCutAndTheTiedRowsKeptJoinAsOneReadOfThem) {
  CatalogWorld world;
  std::vector<DocumentBlockRecord> blocks;
  auto name_of = [](char letter, int i) {
    return letter + std::string(3 - std::to_string(i).size(), '0') + std::to_string(i);
  };
  for (int i = 0; i < 470; ++i) blocks.push_back(block("s", name_of('z', i), "breach breach alpha beta", name_of('z', i) + ".md"));
  for (int n = 0; n < 200; ++n) {
    const int i = n * 67 % 200;  // every tied path once, in a scattered order
    blocks.push_back(block("s", name_of('a', i), "breach gamma alpha beta", name_of('a', i) + ".md"));
    blocks.back().document_type = "law";  // ranks the tied rows kept first among the hits
  }
  ASSERT_TRUE(replace_blocks(world.state, blocks));
  std::filesystem::remove_all(*catalog_root(world.state) / fulltext_index::kIndexFolderName);
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) expected.push_back(name_of('a', i));
  for (int i = 0; i < 10; ++i) expected.push_back(name_of('z', i));
  for (bool hybrid : {false, true}) {
    auto hits = search_blocks(world.state, "s", "breach", any_path(), 20, 220, hybrid);
    ASSERT_TRUE(hits) << hits.error();
    if (!hybrid) {
      EXPECT_EQ(ids(*hits), expected);
    }
  }
  world.db().exec("UPDATE knowledge_document_blocks SET own_document_id = X'00' WHERE block_id = 'a150'");
  auto not_kept = search_blocks(world.state, "s", "breach", any_path(), 20, 220, false);
  ASSERT_TRUE(not_kept) << not_kept.error();
  EXPECT_EQ(ids(*not_kept), expected);
  world.db().exec("UPDATE knowledge_document_blocks SET own_document_id = X'00' WHERE block_id = 'a003'");
  auto tied_only = search_blocks(world.state, "s", "breach", any_path(), 20, 220, false);
  ASSERT_FALSE(tied_only);
  EXPECT_NE(tied_only.error().message().find("document_id"), std::string::npos) << tied_only.error();
  // Among the last rows above the cut by rowid, before every tied row.
  world.db().exec("UPDATE knowledge_document_blocks SET line_end = X'00' WHERE block_id = 'z465'");
  for (bool hybrid : {false, true}) {
    auto both = search_blocks(world.state, "s", "breach", any_path(), 20, 220, hybrid);
    ASSERT_FALSE(both) << hybrid;
    EXPECT_NE(both.error().message().find("line_end"), std::string::npos) << hybrid << both.error();
  }
}

// A search read in one part reads every row above the cut, the last by rowid included,
// beside the tied rows kept.
TEST(BlockSearchCandidates, OnePartReadsEveryRowAboveTheCut) {
  CatalogWorld world;
  std::vector<DocumentBlockRecord> blocks;
  auto name_of = [](char letter, int i) {
    return letter + std::string(3 - std::to_string(i).size(), '0') + std::to_string(i);
  };
  // The first paths written last, so that they have the highest rowids.
  for (int i = 99; i >= 0; --i) {
    blocks.push_back(block("s", name_of('z', i), "breach breach alpha beta", name_of('z', i) + ".md"));
    blocks.back().document_type = "law";
  }
  for (int i = 0; i < 200; ++i) blocks.push_back(block("s", name_of('a', i), "breach gamma alpha beta", name_of('a', i) + ".md"));
  ASSERT_TRUE(replace_blocks(world.state, blocks));
  std::filesystem::remove_all(*catalog_root(world.state) / fulltext_index::kIndexFolderName);
  auto hits = search_blocks(world.state, "s", "breach", any_path(), 5, 220, false);
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_EQ(ids(*hits), (std::vector<std::string>{"z000", "z001", "z002", "z003", "z004"}));
}

// The match's ranks are worked out apart from FTS5's bm25 (its per-row size statement is
// most of a match's time), so they must be bm25's to the bit: over rows of many lengths,
// with titles, repeated and ideograph terms, a term in more than half of the rows (whose
// weight bm25 clamps), with and without the source column's condition. An expression that
// does not parse and a row without its size record fail as the bm25 statement fails.
TEST(BlockSearchCandidates, MatchRanksAreBm25sToTheBit) {
  CatalogWorld world;
  const std::vector<std::string> words = {"breach", "contract", "合同", "违约", "责任", "alpha", "beta",
                                          "gamma",  "delta",    "epsilon", "zeta", "eta"};
  std::mt19937 random(7);
  std::vector<DocumentBlockRecord> blocks;
  for (int i = 0; i < 400; ++i) {
    std::string text = "alpha";
    const int length = 1 + static_cast<int>(random() % 120);
    for (int w = 0; w < length; ++w) text += " " + words[random() % words.size()];
    const std::string source = i % 3 == 0 ? "t" : "s";
    blocks.push_back(block(source, "b" + std::to_string(i), text, "dir" + std::to_string(i % 7) + "/b" + std::to_string(i) + ".md"));
    if (i % 5 == 0) blocks.back().title = "breach of " + words[random() % words.size()];
  }
  ASSERT_TRUE(replace_blocks(world.state, blocks));
  auto db = world.db();
  const auto range = source_rowid_range(db, "s");
  ASSERT_TRUE(range);
  auto bm25_of = [&db](const std::string& expression, std::int64_t first, std::int64_t last,
                       const std::string* source) {
    SQLite::Statement matches(db, std::string("SELECT rowid, bm25(knowledge_document_blocks_fts) FROM"
                                              " knowledge_document_blocks_fts WHERE knowledge_document_blocks_fts"
                                              " MATCH ?1 AND rowid BETWEEN ?2 AND ?3") +
                                      (source ? " AND source_id = ?4" : ""));
    matches.bind(1, expression);
    matches.bind(2, first);
    matches.bind(3, last);
    if (source) matches.bind(4, *source);
    std::vector<std::pair<std::int64_t, std::uint64_t>> out;
    while (matches.executeStep()) {
      out.emplace_back(matches.getColumn(0).getInt64(), std::bit_cast<std::uint64_t>(matches.getColumn(1).getDouble()));
    }
    return out;
  };
  auto bits = [](const std::vector<RankedMatch>& ranked) {
    std::vector<std::pair<std::int64_t, std::uint64_t>> out;
    for (const auto& match : ranked) out.emplace_back(match.rowid, std::bit_cast<std::uint64_t>(match.rank));
    return out;
  };
  const std::string source = "s";
  for (const std::string query : {"breach", "breach contract", "合同 违约责任 breach", "alpha", "alpha eta", "nowhere"}) {
    const std::string expression = fts_match_expression(query_terms(normalize_text(query)));
    for (const std::string* by_source : {static_cast<const std::string*>(nullptr), &source}) {
      const auto expected = bm25_of(expression, range->first, range->second, by_source);
      EXPECT_EQ(bits(fts_match_ranks(db, expression, range->first, range->second, by_source)), expected)
          << query << (by_source ? " by source" : "");
      if (query != "nowhere") {
        EXPECT_FALSE(expected.empty()) << query;
      }
    }
    // Over every source's rows at once.
    EXPECT_EQ(bits(fts_match_ranks(db, expression, 0, std::numeric_limits<std::int64_t>::max())),
              bm25_of(expression, 0, std::numeric_limits<std::int64_t>::max(), nullptr))
        << query;
  }

  auto failure_of = [](auto&& work) {
    try {
      work();
    } catch (const std::exception& failure) {
      return std::string(failure.what());
    }
    return std::string("no failure");
  };
  const std::string broken = "\"breach\" OR";
  const std::string expected_syntax =
      failure_of([&] { bm25_of(broken, range->first, range->second, nullptr); });
  EXPECT_NE(expected_syntax, "no failure");
  EXPECT_EQ(failure_of([&] { fts_match_ranks(db, broken, range->first, range->second); }), expected_syntax);

  const std::string breach = fts_match_expression({"breach"});
  const auto some_row = bm25_of(breach, range->first, range->second, nullptr).at(3).first;
  db.exec("DELETE FROM knowledge_document_blocks_fts_docsize WHERE id = " + std::to_string(some_row));
  const std::string expected_corrupt =
      failure_of([&] { bm25_of(breach, range->first, range->second, nullptr); });
  EXPECT_NE(expected_corrupt, "no failure");
  EXPECT_EQ(failure_of([&] { fts_match_ranks(db, breach, range->first, range->second); }), expected_corrupt);
}

class BlockSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(replace_blocks(world.state, {block("s", "whole", "依据合同法第五条的规定"),
                                             block("s", "front", "这份合同已经签署完毕"),
                                             block("s", "back", "不同法域的规定有差别"),
                                             block("s", "other", "今天天气很好"),
                                             block("t", "elsewhere", "合同法的另一个来源")}));
  }
  CatalogWorld world;
};

TEST_F(BlockSearch, IdeographQueryFindsWordsAndTheirPairs) {
  for (bool hybrid : {false, true}) {
    auto hits = search_blocks(world.state, "s", "合同法", any_path(), 20, 220, hybrid);
    ASSERT_TRUE(hits) << hits.error();
    std::vector<std::string> lexical;
    for (const auto& hit : *hits) {
      if (std::find(hit.retrieval_lanes.begin(), hit.retrieval_lanes.end(), "lexical") != hit.retrieval_lanes.end()) {
        lexical.push_back(hit.block_id);
      }
      EXPECT_EQ(hit.source_id, "s");
    }
    std::sort(lexical.begin(), lexical.end());
    EXPECT_EQ(lexical, (std::vector<std::string>{"back", "front", "whole"})) << hybrid;
    EXPECT_EQ(hits->front().block_id, "whole");
    EXPECT_EQ(hits->front().snippet, "依据合同法第五条的规定");
    for (std::size_t i = 1; i < hits->size(); ++i) EXPECT_GE((*hits)[i - 1].total_score, (*hits)[i].total_score);
  }
}

// A block that only the semantic pass brings in is read without its text; its snippet
// is still cut from its text once it is kept, also under the outside rerank, which sees
// the snippets before the final cut.
TEST_F(BlockSearch, SemanticOnlyHitsKeepTheSnippetsOfTheirTexts) {
  const std::map<std::string, std::string> texts = {{"whole", "依据合同法第五条的规定"},
                                                    {"front", "这份合同已经签署完毕"},
                                                    {"back", "不同法域的规定有差别"},
                                                    {"other", "今天天气很好"}};
  for (const char* query : {"合同法", "天气"}) {
    auto hits = search_blocks(world.state, "s", query, any_path(), 20, 220, true);
    ASSERT_TRUE(hits) << hits.error();
    std::size_t semantic_only = 0;
    for (const auto& hit : *hits) {
      const auto& lanes = hit.retrieval_lanes;
      if (std::find(lanes.begin(), lanes.end(), "lexical") == lanes.end()) ++semantic_only;
      EXPECT_EQ(hit.snippet, texts.at(hit.block_id)) << query << " " << hit.block_id;
    }
    EXPECT_GT(semantic_only, 0u) << query;
  }
}

TEST_F(BlockSearch, LimitZeroPunctuationAndPathPatternGiveNothingOrLess) {
  auto none = search_blocks(world.state, "s", "合同法", any_path(), 0, 220, true);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
  auto punctuation = search_blocks(world.state, "s", "?!…", any_path(), 20, 220, false);
  ASSERT_TRUE(punctuation) << punctuation.error();
  EXPECT_TRUE(punctuation->empty());
  auto one = search_blocks(world.state, "s", "合同法", any_path(), 1, 220, false);
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(ids(*one), (std::vector<std::string>{"whole"}));
  auto filtered = search_blocks(world.state, "s", "合同法", *GlobPattern::compile("F*.md"), 20, 220, true);
  ASSERT_TRUE(filtered) << filtered.error();
  EXPECT_EQ(ids(*filtered), (std::vector<std::string>{"front"}));
}

TEST_F(BlockSearch, DamagedEngineIndexGivesTheHitsOfNoEngineIndex) {
  const auto folder = *catalog_root(world.state) / fulltext_index::kIndexFolderName;
  std::filesystem::remove_all(folder);
  auto without = search_blocks(world.state, "s", "合同法", any_path(), 20, 220, false);
  ASSERT_TRUE(without) << without.error();
  std::filesystem::create_directories(folder);
  for (const char* name : {"iamglass", "postlist.glass", "termlist.glass", "flintlock"}) {
    std::ofstream(folder / name) << "garbage that is no index at all";
  }
  ASSERT_FALSE(fulltext_index::search_block_ids(world.state, "s", "合同法", 10));
  auto damaged = search_blocks(world.state, "s", "合同法", any_path(), 20, 220, false);
  ASSERT_TRUE(damaged) << damaged.error();
  ASSERT_EQ(ids(*damaged), ids(*without));
  for (std::size_t i = 0; i < damaged->size(); ++i) EXPECT_EQ((*damaged)[i].total_score, (*without)[i].total_score);
  EXPECT_EQ(sorted_ids(*damaged), (std::vector<std::string>{"back", "front", "whole"}));
}

// The FTS5 pass reads only part of a candidate's fields, yet a candidate row that a whole
// read could not take still fails the search, naming the column, as it always has: here
// a row among the 24 candidates of limit 1 (enough FTS5 rows that no other pass runs), not
// the one kept.
TEST(BlockSearchCandidates, UnreadableFts5CandidateFailsTheLexicalSearch) {
  // The column written, and the column read that the search names (a document id is
  // written to the column that keeps one the table does not make).
  const std::pair<const char*, const char*> columns[] = {{"evidence_refs_json", "evidence_refs_json"},
                                                         {"text", "text"},
                                                         {"line_end", "line_end"},
                                                         {"own_document_id", "document_id"}};
  for (const auto& [written, column] : columns) {
    CatalogWorld world;
    std::vector<DocumentBlockRecord> blocks;
    for (int i = 0; i < 30; ++i) {
      const std::string name = (i < 10 ? "b0" : "b") + std::to_string(i);
      blocks.push_back(block("s", name, "the contract terms", name + ".md"));
    }
    ASSERT_TRUE(replace_blocks(world.state, blocks));
    auto fine = search_blocks(world.state, "s", "contract", any_path(), 1, 220, false);
    ASSERT_TRUE(fine) << fine.error();
    EXPECT_EQ(ids(*fine), (std::vector<std::string>{"b00"}));
    world.db().exec(std::string("UPDATE knowledge_document_blocks SET ") + written + " = X'00' WHERE block_id = 'b05'");
    auto lexical = search_blocks(world.state, "s", "contract", any_path(), 1, 220, false);
    ASSERT_FALSE(lexical) << column;
    EXPECT_NE(lexical.error().message().find(column), std::string::npos) << lexical.error();
  }
}

// A kept hit carries every block field, though the ranking read only some of them.
TEST_F(BlockSearch, KeptHitsCarryEveryBlockField) {
  auto hits = search_blocks(world.state, "s", "合同法", any_path(), 1, 220, false);
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 1u);
  const auto& hit = hits->front();
  EXPECT_EQ(hit.block_id, "whole");
  EXPECT_EQ(hit.document_id, "s:whole.md");
  EXPECT_EQ(hit.source_id, "s");
  EXPECT_EQ(hit.source_name, "Source s");
  EXPECT_EQ(hit.root_path, "/root");
  EXPECT_EQ(hit.absolute_path, "/root/whole.md");
  EXPECT_EQ(hit.block_type, "paragraph");
  EXPECT_EQ(hit.snippet, "依据合同法第五条的规定");
}

// A block that only the full-text engine finds (here its FTS5 and substring rows are
// gone, and its vector compares to nothing) is read for the engine's hit alone, in both
// modes: it ranks with every field, and a row that cannot be read fails the search.
TEST_F(BlockSearch, ABlockOnlyTheEngineFindsIsReadForItsHit) {
  world.db().exec(
      "DELETE FROM knowledge_document_blocks_fts WHERE rowid = (SELECT rowid FROM knowledge_document_blocks WHERE "
      "block_id = 'front')");
  world.db().exec(
      "DELETE FROM knowledge_document_blocks_trigram WHERE rowid = (SELECT rowid FROM knowledge_document_blocks "
      "WHERE block_id = 'front')");
  world.db().exec("UPDATE knowledge_document_blocks SET semantic_vector_json = '[]' WHERE block_id = 'front'");
  for (bool hybrid : {false, true}) {
    auto hits = search_blocks(world.state, "s", "合同法", any_path(), 20, 220, hybrid);
    ASSERT_TRUE(hits) << hits.error();
    auto front = std::find_if(hits->begin(), hits->end(), [](const auto& hit) { return hit.block_id == "front"; });
    ASSERT_NE(front, hits->end()) << hybrid;
    EXPECT_EQ(front->retrieval_lanes.front(), "lexical") << hybrid;
    EXPECT_GT(front->bm25_score, 0) << hybrid;
    EXPECT_EQ(front->document_id, "s:front.md") << hybrid;
    EXPECT_EQ(front->snippet, "这份合同已经签署完毕") << hybrid;
  }
  world.db().exec("UPDATE knowledge_document_blocks SET page = X'00' WHERE block_id = 'front'");
  for (bool hybrid : {false, true}) {
    auto hits = search_blocks(world.state, "s", "合同法", any_path(), 20, 220, hybrid);
    ASSERT_FALSE(hits) << hybrid;
    EXPECT_NE(hits.error().message().find("page"), std::string::npos) << hits.error();
  }
}

// A block that only the engine finds, past the semantic pass's first 1200 rows, is
// ranked with the similarity of its own stored vector.
TEST(BlockSearchCandidates, AnEngineOnlyBlockPastTheSemanticRowsKeepsItsSimilarity) {
  CatalogWorld world;
  std::vector<DocumentBlockRecord> blocks = blocks_past_the_semantic_rows();
  const std::string text = "the contract was signed";
  blocks.push_back(block("s", "target", text, "zz.md"));
  ASSERT_TRUE(replace_blocks(world.state, blocks));
  for (const char* table : {"knowledge_document_blocks_fts", "knowledge_document_blocks_trigram"}) {
    world.db().exec(std::string("DELETE FROM ") + table +
                    " WHERE rowid = (SELECT rowid FROM knowledge_document_blocks WHERE block_id = 'target')");
  }
  const std::string query = "contract";
  auto hits = search_blocks(world.state, "s", query, any_path(), 20, 220, true);
  ASSERT_TRUE(hits) << hits.error();
  auto target = std::find_if(hits->begin(), hits->end(), [](const auto& hit) { return hit.block_id == "target"; });
  ASSERT_NE(target, hits->end());
  const std::string normalized = normalize_text(query);
  const auto expanded = hybrid::expand_query(normalized, query_terms(normalized));
  const auto query_vector = hybrid::query_embedding(expanded.query, expanded.expanded_terms);
  const double expected = hybrid::semantic_similarity(query_vector, hybrid::semantic_vector_json(text));
  EXPECT_NE(expected, 0);
  EXPECT_EQ(target->semantic_score, expected);
}

// Blocks the FTS5 pass finds past the semantic pass's first 1200 rows rank with the
// similarities of their own stored vectors, each its own; a vector that is not a text
// still fails the hybrid search, and not the lexical one, which reads no vector.
TEST(BlockSearchCandidates, Fts5BlocksPastTheSemanticRowsRankWithTheirOwnVectors) {
  CatalogWorld world;
  std::vector<DocumentBlockRecord> blocks = blocks_past_the_semantic_rows();
  const std::vector<std::pair<std::string, std::string>> found = {
      {"target1", "the contract was signed"},
      {"target2", "a contract for the supply of paper and ink"},
      {"target3", "contract"},
      {"target4", "breach of the contract, the remedy and the damages"},
  };
  for (const auto& [id, text] : found) blocks.push_back(block("s", id, text, "zz-" + id + ".md"));
  ASSERT_TRUE(replace_blocks(world.state, blocks));
  const std::string query = "contract";
  const std::string normalized = normalize_text(query);
  const auto expanded = hybrid::expand_query(normalized, query_terms(normalized));
  const auto query_vector = hybrid::query_embedding(expanded.query, expanded.expanded_terms);
  auto hits = search_blocks(world.state, "s", query, any_path(), 20, 220, true);
  ASSERT_TRUE(hits) << hits.error();
  std::set<double> similarities;
  for (const auto& [id, text] : found) {
    auto hit = std::find_if(hits->begin(), hits->end(), [&id](const auto& h) { return h.block_id == id; });
    ASSERT_NE(hit, hits->end()) << id;
    const double expected = hybrid::semantic_similarity(query_vector, hybrid::semantic_vector_json(text));
    EXPECT_EQ(hit->semantic_score, expected) << id;
    similarities.insert(expected);
  }
  EXPECT_EQ(similarities.size(), found.size());

  world.db().exec("UPDATE knowledge_document_blocks SET semantic_vector_json = X'00' WHERE block_id = 'target2'");
  auto lexical = search_blocks(world.state, "s", query, any_path(), 20, 220, false);
  EXPECT_TRUE(lexical) << lexical.error();
  auto broken = search_blocks(world.state, "s", query, any_path(), 20, 220, true);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message().find("semantic_vector_json"), std::string::npos) << broken.error();
}

// The numbers read from stored vectors are kept between searches: a search after a block
// write, or after a vector changed behind the program's back, ranks with the vectors as
// they are now, both for rows the semantic pass reads and for those past them.
TEST(BlockSearchCandidates, KeptVectorsFollowTheCatalog) {
  CatalogWorld world;
  std::vector<DocumentBlockRecord> blocks;
  blocks.push_back(block("s", "early", "contract terms early", "aa-early.md"));
  for (auto& filler : blocks_past_the_semantic_rows()) blocks.push_back(std::move(filler));
  blocks.push_back(block("s", "late", "the contract was signed late", "zz-late.md"));
  ASSERT_TRUE(replace_blocks(world.state, blocks));
  const std::string query = "contract";
  const std::string normalized = normalize_text(query);
  const auto expanded = hybrid::expand_query(normalized, query_terms(normalized));
  const auto query_vector = hybrid::query_embedding(expanded.query, expanded.expanded_terms);
  auto expect_scores = [&](const std::map<std::string, std::string>& vector_text_of, const std::string& when) {
    auto hits = search_blocks(world.state, "s", query, any_path(), 20, 220, true);
    ASSERT_TRUE(hits) << hits.error();
    for (const auto& [id, text] : vector_text_of) {
      auto hit = std::find_if(hits->begin(), hits->end(), [&id](const auto& h) { return h.block_id == id; });
      ASSERT_NE(hit, hits->end()) << id << " " << when;
      EXPECT_EQ(hit->semantic_score, hybrid::semantic_similarity(query_vector, hybrid::semantic_vector_json(text)))
          << id << " " << when;
    }
  };
  expect_scores({{"early", "contract terms early"}, {"late", "the contract was signed late"}}, "first");
  EXPECT_GT(stored_vectors::kept_rows(), 1000u);
  expect_scores({{"early", "contract terms early"}, {"late", "the contract was signed late"}}, "kept");

  // Changed in the file by another hand: nothing tells the program, the texts differ.
  SQLite::Database db = world.db();
  for (const char* id : {"early", "late"}) {
    SQLite::Statement update(db, "UPDATE knowledge_document_blocks SET semantic_vector_json = ?1 "
                                 "WHERE block_id = ?2");
    update.bind(1, hybrid::semantic_vector_json(std::string("elsewhere ") + id));
    update.bind(2, id);
    update.exec();
  }
  expect_scores({{"early", "elsewhere early"}, {"late", "elsewhere late"}}, "changed outside");

  // A write of the blocks lets the kept numbers go.
  blocks.front() = block("s", "early", "contract notice rewritten", "aa-early.md");
  blocks.back() = block("s", "late", "contract breach rewritten", "zz-late.md");
  ASSERT_TRUE(replace_blocks(world.state, blocks));
  EXPECT_EQ(stored_vectors::kept_rows(), 0u);
  expect_scores({{"early", "contract notice rewritten"}, {"late", "contract breach rewritten"}}, "rewritten");
  ASSERT_TRUE(delete_blocks_for_source(world.state, "s"));
  EXPECT_EQ(stored_vectors::kept_rows(), 0u);
}

// A hit only the semantic pass found has its row read whole once it is kept: a text
// stored as something else fails the search with the whole read's own words.
TEST_F(BlockSearch, AKeptSemanticHitWhoseTextCannotBeReadFailsTheSearch) {
  world.db().exec("UPDATE knowledge_document_blocks SET text = X'00' WHERE block_id = 'other'");
  auto hits = search_blocks(world.state, "s", "合同法", any_path(), 20, 220, true);
  ASSERT_FALSE(hits);
  EXPECT_NE(hits.error().message().find("text"), std::string::npos) << hits.error();
}

// A row only the semantic pass reads fails the hybrid search when a field stored as the
// wrong type is one the ranking uses, and as much when it is one only a kept hit reads.
TEST_F(BlockSearch, UnreadableBlockRowFailsTheHybridSearch) {
  for (const char* column : {"block_type", "title", "evidence_refs_json", "line_start"}) {
    world.db().exec(std::string("UPDATE knowledge_document_blocks SET ") + column +
                    " = X'00' WHERE block_id = 'other'");
    auto lexical = search_blocks(world.state, "s", "合同法", any_path(), 20, 220, false);
    EXPECT_TRUE(lexical) << column << lexical.error();
    auto hybrid = search_blocks(world.state, "s", "合同法", any_path(), 20, 220, true);
    ASSERT_FALSE(hybrid) << column;
    EXPECT_NE(hybrid.error().message().find(column), std::string::npos) << hybrid.error();
    ASSERT_TRUE(replace_blocks(world.state, {block("s", "whole", "依据合同法第五条的规定"),
                                             block("s", "front", "这份合同已经签署完毕"),
                                             block("s", "back", "不同法域的规定有差别"),
                                             block("s", "other", "今天天气很好"),
                                             block("t", "elsewhere", "合同法的另一个来源")}));
  }
}

// The semantic pass reads its 1200 rows in three parts at once; they join as one read of
// the rows: every row of every part takes its semantic rank (the best of all ranks 0), an
// unreadable row in a later part fails the hybrid search as one in the first part does,
// and one past the 1200 rows is never read.
TEST(BlockSearchCandidates, SemanticPassPartsJoinAsOneReadOfTheRows) {
  CatalogWorld world;
  std::vector<DocumentBlockRecord> blocks = blocks_past_the_semantic_rows();
  blocks[900].text = "signed contract notice";
  blocks[900].normalized_text = normalize_text(blocks[900].text);
  blocks[900].semantic_vector_json = hybrid::semantic_vector_json("contract notice");
  ASSERT_TRUE(replace_blocks(world.state, blocks));
  auto hits = search_blocks(world.state, "s", "contract notice", any_path(), 20, 220, true);
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_FALSE(hits->empty());
  EXPECT_EQ(hits->front().block_id, "b0900");
  EXPECT_EQ(hits->front().fusion_score, 1.0 / 61 + 0.9 / 61);

  struct Case {
    const char* block_id;
    bool fails;
  };
  for (const auto& [block_id, fails] :
       {Case{"b0100", true}, Case{"b0700", true}, Case{"b1100", true}, Case{"b1202", false}}) {
    world.db().exec("UPDATE knowledge_document_blocks SET block_type = X'00' WHERE block_id = '" +
                    std::string(block_id) + "'");
    auto found = search_blocks(world.state, "s", "filler words", any_path(), 20, 220, true);
    EXPECT_EQ(!found, fails) << block_id;
    if (!found) {
      EXPECT_NE(found.error().message().find("block_type"), std::string::npos) << found.error();
    }
    world.db().exec("UPDATE knowledge_document_blocks SET block_type = 'paragraph' WHERE block_id = '" +
                    std::string(block_id) + "'");
  }
}

// Block ids and paths longer than a string holds in place are kept in the stores of the
// lists the passes read them into: every pass (the FTS5 parts, the engine's rows, the
// semantic parts, the kept hits' reads) hands back each block's own id and path, in both
// modes, while the lists are moved and joined.
TEST(BlockSearchCandidates, LongIdsAndPathsComeBackAsStored) {
  // Freed memory is overwritten while the test runs, so that a text looked at after the
  // store it was kept in ended does not still read as it was.
  struct OverwriteFreed {
    OverwriteFreed() { mallopt(M_PERTURB, 0xA5); }
    ~OverwriteFreed() { mallopt(M_PERTURB, 0); }
  } overwrite_freed;
  CatalogWorld world;
  std::vector<DocumentBlockRecord> blocks;
  std::map<std::string, const DocumentBlockRecord*> by_id;
  for (int i = 0; i < 1300; ++i) {
    const std::string number = std::to_string(i);
    const std::string path = "a folder of signed agreements/agreement number " + number + ".md";
    // Every other block holds the query word, so FTS5 finds more than a search of 20 keeps.
    const std::string text = (i % 2 ? "breach of clause " : "notice of clause ") + number + " in this agreement";
    blocks.push_back(block("s", "a long document identifier " + number + "#" + number, text, path));
  }
  blocks[777].text = "breach breach notice";
  blocks[777].normalized_text = normalize_text(blocks[777].text);
  blocks[777].semantic_vector_json = hybrid::semantic_vector_json("breach notice");
  ASSERT_TRUE(replace_blocks(world.state, blocks));
  for (const auto& b : blocks) by_id[b.block_id] = &b;
  for (const bool hybrid : {false, true}) {
    for (const std::size_t limit : {20u, 100u}) {
      auto hits = search_blocks(world.state, "s", "breach notice", any_path(), limit, 220, hybrid);
      ASSERT_TRUE(hits) << hits.error();
      ASSERT_EQ(hits->size(), limit) << hybrid;
      EXPECT_EQ(hits->front().block_id, blocks[777].block_id) << hybrid;
      std::set<std::string> seen;
      for (const auto& hit : *hits) {
        const auto found = by_id.find(hit.block_id);
        ASSERT_NE(found, by_id.end()) << hit.block_id;
        EXPECT_TRUE(seen.insert(hit.block_id).second) << hit.block_id;
        EXPECT_EQ(hit.relative_path, found->second->relative_path);
        EXPECT_EQ(hit.absolute_path, found->second->absolute_path);
        EXPECT_EQ(hit.document_id, found->second->document_id);
        EXPECT_EQ(hit.snippet, found->second->text);
      }
    }
  }
}

TEST(BlockSearchRanking, KeptHitsFollowTheFullOrderThroughTies) {
  // Ties at every level of the order: total, lexical score, path, place, and rows equal
  // in all of them (only the map's order tells those apart).
  struct Row {
    const char* id;
    double lexical;
    const char* path;
    std::int64_t index;
    const char* language;
    std::optional<std::int64_t> page;
  };
  const std::vector<Row> rows = {
      {"a", 5, "b.md", 2, "en", std::nullopt}, {"b", 5, "a.md", 2, "en", std::nullopt},
      {"c", 5, "a.md", 1, "en", std::nullopt}, {"d", 5, "a.md", 1, "en", std::nullopt},
      {"e", 7, "z.md", 0, nullptr, 3},         {"f", 3, "c.md", 0, "zh", 1},
      {"g", 0, "c.md", 4, nullptr, std::nullopt}, {"h", 5, "a.md", 1, "en", std::nullopt},
      {"i", 9, "d.md", 9, "en", std::nullopt}, {"j", 1, "a.md", 0, nullptr, std::nullopt},
  };
  CandidateMap map;
  for (const auto& row : rows) {
    SearchCandidate c;
    c.block_id = row.id;
    c.lexical_score = row.lexical;
    c.relative_path = row.path;
    c.block_index = row.index;
    if (row.language) c.language = row.language;
    c.page = row.page;
    c.content_origin = "native";
    c.block_type = "paragraph";
    map.insert(c);
  }
  // Lexical ranks that tie the fusion of some rows and leave others out.
  const std::unordered_map<std::string, std::size_t> lexical_ranks = {
      {"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"h", 1}, {"e", 0}, {"i", 2}};
  const std::unordered_map<std::string, std::size_t> semantic_ranks = {{"g", 0}, {"f", 1}};
  EntryRanks ranks;
  for (std::size_t place = 0; place < map.size(); ++place) {
    const SearchCandidate& c = map.entry(place);
    auto rank_of = [&c](const auto& by_id) -> std::optional<std::size_t> {
      const auto found = by_id.find(std::string(c.block_id));
      return found == by_id.end() ? std::nullopt : std::optional<std::size_t>(found->second);
    };
    ranks.lexical.push_back(rank_of(lexical_ranks));
    ranks.semantic.push_back(rank_of(semantic_ranks));
  }
  for (bool hybrid : {false, true}) {
    RankingInputs inputs;
    inputs.hybrid = hybrid;
    inputs.query_language = "en";
    inputs.today = "2026-12-17";
    inputs.snippets_later = true;
    inputs.block_fields_later = true;
    auto full = rank_candidates(map, ranks, inputs);
    order_hits(full);
    for (std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{5}, rows.size(),
                             rows.size() + 4}) {
      SCOPED_TRACE("hybrid " + std::to_string(hybrid) + ", keep " + std::to_string(keep));
      const auto kept = best_ranked_hits(map, ranks, inputs, keep);
      ASSERT_EQ(kept.size(), std::min(keep, full.size()));
      for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].block_id, full[i].block_id) << i;
        EXPECT_EQ(kept[i].total_score, full[i].total_score) << i;
        EXPECT_EQ(kept[i].fusion_score, full[i].fusion_score) << i;
        EXPECT_EQ(kept[i].rerank_score, full[i].rerank_score) << i;
        EXPECT_EQ(kept[i].language_match_score, full[i].language_match_score) << i;
        EXPECT_EQ(kept[i].retrieval_lanes, full[i].retrieval_lanes) << i;
      }
    }
    // The ties really are settled by path, place and then the map's order.
    std::vector<std::string> tied;
    for (const auto& hit : full) {
      if (hit.lexical_score == 5) tied.push_back(hit.block_id);
    }
    EXPECT_EQ(tied, (std::vector<std::string>{"c", "d", "h", "b", "a"}));
  }
}

TEST(BlockSearchRanking, LexicalHitsRankedOnlyAsFarAsTheyCanReachMatchTheFullRanking) {
  // Hundreds of candidates with lexical scores that tie often, across a few files, with
  // the rules' bonuses (language, page, OCR) set on some; in one map the late lexical
  // rows carry the larger bonuses, so that they could reach the kept places.
  for (const bool bonuses_late : {false, true}) {
    std::mt19937 random(bonuses_late ? 7 : 3);
    std::vector<SearchCandidate> rows(600);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SearchCandidate& c = rows[i];
      c.block_id = "block-" + std::to_string(i);
      c.lexical_score = bonuses_late ? 4.0 + static_cast<double>(random() % 3) * 0.25
                                     : static_cast<double>(random() % 40) * 0.5;
      c.relative_path = "notes/" + std::to_string(random() % 7) + ".md";
      c.block_index = static_cast<std::int64_t>(random() % 50);
      c.content_origin = random() % 5 == 0 ? "ocr" : "native";
      if (c.content_origin == "ocr") c.ocr_confidence = 0.5 + static_cast<double>(random() % 50) / 100.0;
      c.block_type = random() % 3 == 0 ? "heading" : "paragraph";
      const bool bonus = bonuses_late ? c.relative_path >= "notes/5" : random() % 4 == 0;
      if (bonus) c.page = static_cast<std::int64_t>(random() % 9 + 1);
      if (random() % 2 == 0) c.language = random() % 3 == 0 ? "zh" : "en";
    }
    CandidateMap map;
    for (auto& c : rows) map.insert(c);
    RankingInputs inputs;
    inputs.query_language = "en";
    inputs.today = "2026-12-17";
    inputs.snippets_later = true;
    inputs.block_fields_later = true;
    EntryRanks ranks;
    ranks.lexical = lexical_ranks(map);
    for (const std::size_t keep : {std::size_t{1}, std::size_t{5}, std::size_t{20}, std::size_t{100},
                                   std::size_t{599}, std::size_t{600}, std::size_t{800}}) {
      SCOPED_TRACE("bonuses late " + std::to_string(bonuses_late) + ", keep " + std::to_string(keep));
      const auto full = best_ranked_hits(map, ranks, inputs, keep);
      const auto kept = best_lexical_hits(map, inputs, keep);
      ASSERT_EQ(kept.size(), full.size());
      for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].block_id, full[i].block_id) << i;
        EXPECT_EQ(kept[i].total_score, full[i].total_score) << i;
        EXPECT_EQ(kept[i].fusion_score, full[i].fusion_score) << i;
        EXPECT_EQ(kept[i].rerank_score, full[i].rerank_score) << i;
        EXPECT_EQ(kept[i].retrieval_lanes, full[i].retrieval_lanes) << i;
      }
    }
  }
}

}  // namespace
}  // namespace vantor::knowledge_index::document_blocks::search_test
