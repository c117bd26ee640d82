#include "knowledge_index/citation_anchors.h"

#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "catalog_fixture.h"

namespace vantor::knowledge_index::citation_anchors {
namespace {

using catalog_testing::CatalogWorld;

DocumentBlockRecord block(const std::string& id, const std::string& text, const std::string& document = "doc",
                          const std::string& source = "src") {
  DocumentBlockRecord record;
  record.block_id = id;
  record.document_id = document;
  record.source_id = source;
  record.source_name = "Source";
  record.root_path = "/root";
  record.absolute_path = "/root/a.md";
  record.relative_path = "a.md";
  record.file_extension = "md";
  record.page = 4;
  record.block_type = "paragraph";
  record.section_path_json = R"(["Intro","Part"])";
  record.text = text;
  record.updated_at = "77";
  return record;
}

// "quote [start,end) line" for each anchor.
std::vector<std::string> spans(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& anchor : build_anchors_for_blocks({block("b", text)})) {
    out.push_back(anchor.quote_text + " [" + std::to_string(anchor.char_start) + "," +
                  std::to_string(anchor.char_end) + ") " + std::to_string(anchor.line_start));
  }
  return out;
}

TEST(CitationAnchorCutting, SpansAreSentencesInEveryLanguageAndLineFeedsEndThem) {
  auto anchors = build_anchors_for_blocks({block("b", "Hello world. Second line\nThird!")});
  ASSERT_EQ(anchors.size(), 3u);
  // A sentence keeps the space after its mark; the next begins with its first word.
  EXPECT_EQ(anchors[0].anchor_id, "b@0-13-0");
  EXPECT_EQ(anchors[1].anchor_id, "b@13-25-1");
  EXPECT_EQ(anchors[2].anchor_id, "b@25-31-2");
  EXPECT_EQ(anchors[1].quote_text, "Second line");
  EXPECT_EQ(anchors[2].line_start, 2);
  EXPECT_EQ(anchors[2].line_end, 2);
  EXPECT_EQ(anchors[0].normalized_quote_text, "hello world.");
  EXPECT_EQ(anchors[0].section_path_json, R"(["Intro","Part"])");
  EXPECT_EQ(anchors[0].page, 4);
  EXPECT_EQ(anchors[0].updated_at, "77");

  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      // A full stop inside a number, an address or after an abbreviation ends nothing.
      {"售价 3.5 万元。其余另计", {"售价 3.5 万元。 [0,10) 1", "其余另计 [10,14) 1"}},
      {"见 http://127.0.0.1/a.b 。下一句。", {"见 http://127.0.0.1/a.b 。 [0,24) 1", "下一句。 [24,28) 1"}},
      {"e.g. this one. Next", {"e.g. this one. [0,15) 1", "Next [15,19) 1"}},
      {"Mr. Smith went home. Then", {"Mr. Smith went home. [0,21) 1", "Then [21,25) 1"}},
      {"3.14", {"3.14 [0,4) 1"}},
      {"...", {"... [0,3) 1"}},
      // Chinese sentences end at their marks with the closing quote; commas and
      // semicolons are inside a sentence.
      {"第一句。第二，仍是第二；第三", {"第一句。 [0,4) 1", "第二，仍是第二；第三 [4,14) 1"}},
      {"他说：“你好。”然后走了！真的？", {"他说：“你好。” [0,8) 1", "然后走了！ [8,13) 1", "真的？ [13,16) 1"}},
      {"中文 mixed text. 然后。", {"中文 mixed text. [0,15) 1", "然后。 [15,18) 1"}},
      {"one\r\ntwo", {"one [0,5) 1", "two [5,8) 2"}},
      {"a\n\n\nb", {"a [0,2) 1", "b [4,5) 4"}},
      {"   \n\t ", {}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(spans(text), expected) << text;

  // The language of the block picks the abbreviations: German knows "Dr.", and Chinese
  // text takes the English ones.
  auto german = block("de", "Dr. Weber kommt. Danach");
  german.language = "de";
  EXPECT_EQ(build_anchors_for_blocks({german}).front().quote_text, "Dr. Weber kommt.");
  auto chinese = block("zh", "Mr. Wang 说好。然后");
  chinese.language = "zh-CN";
  EXPECT_EQ(build_anchors_for_blocks({chinese}).front().quote_text, "Mr. Wang 说好。");

  // Text that is not UTF-8 is still cut, at whole characters.
  EXPECT_EQ(spans("ab\xff. Cd."), (std::vector<std::string>{"ab\xff. [0,5) 1", "Cd. [5,8) 1"}));

  auto gap = build_anchors_for_blocks({block("b", "a\n\n\nb")});
  EXPECT_EQ(gap[1].anchor_id, "b@4-5-1");

  // A block that starts at line 40 of its file (or of its page) quotes lines 40 and 41,
  // the lines its own hit names, not 1 and 2.
  auto placed = block("p", "First.\nSecond.");
  placed.line_start = 40;
  placed.line_end = 41;
  auto in_file = build_anchors_for_blocks({placed});
  ASSERT_EQ(in_file.size(), 2u);
  EXPECT_EQ(in_file[0].line_start, 40);
  EXPECT_EQ(in_file[0].line_end, 40);
  EXPECT_EQ(in_file[1].line_start, 41);
  EXPECT_EQ(in_file[1].line_end, 41);
  EXPECT_EQ(in_file[1].anchor_id, "p@7-14-1") << "ids stay the block's own";

  // A sentence longer than a span is cut every 280 characters, and its quotes say where
  // it goes on; the sentence after it is whole again.
  const std::string long_text = std::string(600, 'x') + ". Whole.";
  auto cut = build_anchors_for_blocks({block("long", long_text), block("next", "Tail")});
  ASSERT_EQ(cut.size(), 5u);
  EXPECT_EQ(cut[0].char_end - cut[0].char_start, 280);
  EXPECT_EQ(cut[1].char_end - cut[1].char_start, 280);
  EXPECT_EQ(cut[2].char_end - cut[2].char_start, 42);
  EXPECT_EQ(cut[0].quote_text, std::string(280, 'x') + "\u2026");
  EXPECT_EQ(cut[1].quote_text, "\u2026" + std::string(280, 'x') + "\u2026");
  EXPECT_EQ(cut[2].quote_text, "\u2026" + std::string(40, 'x') + ".");
  EXPECT_EQ(cut[2].normalized_quote_text, cut[2].quote_text);
  EXPECT_EQ(cut[3].quote_text, "Whole.");
  EXPECT_EQ(cut[4].anchor_id, "next@0-4-0");
  // A sentence of exactly one span's length is whole, the white space after it aside.
  auto exact = build_anchors_for_blocks({block("exact", std::string(279, 'y') + ".  Next.")});
  ASSERT_EQ(exact.size(), 2u);
  EXPECT_EQ(exact[0].quote_text, std::string(279, 'y') + ".");
  EXPECT_EQ(exact[1].quote_text, "Next.");
  std::string chinese_sentence;
  for (int i = 0; i < 300; ++i) chinese_sentence += "字";
  auto cut_chinese = build_anchors_for_blocks({block("zh", chinese_sentence + "。")});
  ASSERT_EQ(cut_chinese.size(), 2u);
  EXPECT_EQ(cut_chinese[1].quote_text, "\u2026" + chinese_sentence.substr(0, 20 * 3) + "。");
}

// A large block set is cut in runs made side by side; the records and their order are
// those of the blocks taken one at a time.
TEST(CitationAnchorCutting, ALargeBlockSetGivesTheAnchorsOfEachBlockInOrder) {
  std::vector<DocumentBlockRecord> blocks;
  for (int i = 0; i < 5000; ++i) {
    blocks.push_back(block("b" + std::to_string(i), "第" + std::to_string(i) + "条。 Line two\nthree " + std::to_string(i % 7),
                           "doc" + std::to_string(i / 10)));
  }
  std::vector<std::string> one_at_a_time;
  for (const auto& b : blocks) {
    for (const auto& anchor : build_anchors_for_blocks({b})) {
      one_at_a_time.push_back(anchor.anchor_id + "|" + anchor.quote_text + "|" + anchor.normalized_quote_text);
    }
  }
  std::vector<std::string> whole;
  for (const auto& anchor : build_anchors_for_blocks(blocks)) {
    whole.push_back(anchor.anchor_id + "|" + anchor.quote_text + "|" + anchor.normalized_quote_text);
  }
  EXPECT_EQ(whole, one_at_a_time);
}

// A hit's anchors, cut from its text as it is answered, are the ones its stored anchors
// would give: those whose normalised quote SQLite's LIKE finds the query in, else the
// first ones, at most the limit. The texts hold the query only once normalised, split by
// white space or a line feed, with wildcards, and around malformed bytes (an overlong
// form LIKE reads as an ideograph).
TEST(CitationAnchorCutting, AHitsAnchorsAreTheSpansLikeFindsTheQueryIn) {
  struct Case {
    std::string text;
    std::string query;
    std::size_t limit;
  };
  const std::vector<Case> cases = {
      {"合同 违约责任。Breach 违约责任 here。无关句子。", "违约责任", 5},
      {"合同 违约责任。Breach 违约责任 here。无关句子。违约责任。", "违约责任", 2},
      {"合同违约。合同  违约。合同\u3000违约。", "合同 违约", 5},
      {"The BREACH of 合同. breach of 合同 too. Nothing.", "Breach OF 合同", 5},
      {"违约\n责任。违约责任。", "违约责任", 5},
      {"合同_x。合同ax。合同。", "合同_x", 5},
      {"合同%a。x合同yz。", "合同%z", 5},
      {"\xF0\x84\xB8\x88 here. 丈 there. none.", "丈", 5},
      {"合\xff同。合同。\xE5\x90合同。", "合同", 5},
      {"Revenue grew. REVENUE fell. Costs.", "revenue", 5},
      {"Nothing here. Or here.", "合同", 1},
      {"Ａ合同Ｂ。ａ合同ｂ。", "ａ合同ｂ", 5},
  };
  for (const auto& [text, query, limit] : cases) {
    const std::string pattern = "%" + normalize_text(query) + "%";
    std::vector<std::string> matching, first;
    for (const auto& anchor : build_anchors_for_blocks({block("b", text)})) {
      if (first.size() < limit) first.push_back(anchor.anchor_id);
      if (matching.size() < limit && sqlite3_strlike(pattern.c_str(), anchor.normalized_quote_text.c_str(), 0) == 0) {
        matching.push_back(anchor.anchor_id);
      }
    }
    HitAnchorCutter cutter(query, limit);
    std::vector<std::string> cut;
    for (const auto& span : cutter.cut("b", text, 1, "")) cut.push_back(span.anchor_id);
    EXPECT_EQ(cut, matching.empty() ? first : matching) << text << " / " << query;
  }
}

TEST(CitationAnchorCutting, NormalisesWhiteSpaceAndCase) {
  EXPECT_EQ(normalize_text("  Ünïcode\tTEXT \u3000end "), "ünïcode text end");
  EXPECT_EQ(normalize_text(" \n "), "");
  EXPECT_EQ(normalize_text("ΟΔΟΣ Σ"), "οδος σ");
  EXPECT_EQ(normalize_text("İ"), "i\u0307");
  // A byte that begins no character is kept as it is, beside ideographs and a real U+FFFD.
  EXPECT_EQ(normalize_text("合同 AbC\xff\u00C9\uFFFD"), "合同 abc\xff\u00E9\uFFFD");
  // ASCII text takes a shorter road: the same text as the one for every character, which
  // a trailing non-ASCII letter makes it take.
  for (const std::string ascii : {"\t Breach\x0b\x0cOF\r\nContract \x1c Z", "a", "", "  Two  Spaces", "UPPER_case-1.2"}) {
    EXPECT_EQ(normalize_text(ascii + "\u00C9"), normalize_text(ascii) + "\u00E9") << ascii;
  }
  EXPECT_EQ(normalize_text("\t Breach\x0b\x0cOF\r\nContract \x1c Z "), "breach of contract \x1c z");
  // Lowered in one pass over the text as it stands: a capital sigma closes its word by
  // what its neighbours are, whatever white space (or bytes that begin no character) lies
  // between them, as in the text with each white-space run made one space.
  const std::pair<std::string, std::string> sigma_and_white_space[] = {
      {"ΟΔΟΣ\u3000ΟΔΟΣ", "οδος οδος"}, {"ΑΣ'Α", "ασ'α"},  {"ΑΣ.", "ας."},
      {"Α Σα", "α σα"},                 {"ΣΣΣ", "σσς"},    {"\xffΣ", "\xffσ"},
      {"ΑΣ\u0301 x", "ας\u0301 x"},     {"a\u00A0\u0085b", "a b"},
      {"\xE4\xB8 \u00A0X\xC3", "\xE4\xB8 x\xC3"}};
  for (const auto& [text, normalized] : sigma_and_white_space) EXPECT_EQ(normalize_text(text), normalized) << text;
  EXPECT_EQ(decode_section_path("not json"), std::vector<std::string>{});
  EXPECT_EQ(decode_section_path(R"(["a",1])"), std::vector<std::string>{});
  EXPECT_EQ(decode_section_path(R"(["a","b"])"), (std::vector<std::string>{"a", "b"}));
}

// The anchors read the same whether an older build stored them as rows or they are cut
// from the blocks' rows when read, as they are now.
void expect_anchors_read_by_id_block_and_query(bool stored) {
  CatalogWorld world;
  const std::vector<DocumentBlockRecord> blocks = {block("b1", "Revenue grew 50%. Costs fell. Revenue held."),
                                                   block("b2", "Other block.")};
  if (stored) {
    ASSERT_TRUE(replace_anchors(world.state, build_anchors_for_blocks(blocks)));
  } else {
    ASSERT_TRUE(document_blocks::replace_blocks(world.state, blocks));
    EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_citation_anchors"), 0);
  }

  auto one = read_anchor(world.state, "b1@0-18-0");
  ASSERT_TRUE(one) << one.error();
  ASSERT_TRUE(one->has_value());
  const Json json = (*one)->to_json();
  EXPECT_EQ(json.dump(),
            R"({"absolutePath":"/root/a.md","anchorId":"b1@0-18-0","blockId":"b1","blockType":"paragraph",)"
            R"("charEnd":18,"charStart":0,"documentId":"doc","fileExtension":"md","language":null,"lineEnd":1,)"
            R"("lineStart":1,"page":4,"path":"a.md","quoteText":"Revenue grew 50%.","rootPath":"/root",)"
            R"("sectionPath":["Intro","Part"],"sourceId":"src","sourceName":"Source","title":null})");
  for (const char* absent : {"nothing", "b9@0-18-0", "@", "b1@0-99-0", "b1@5-5-0", "b1@x-5-0", "b1@0-5", "b1@0-5-0-1",
                             "b1@17-18-1"}) {
    auto missing = read_anchor(world.state, absent);
    ASSERT_TRUE(missing) << absent;
    EXPECT_FALSE(missing->has_value()) << absent;
  }

  // An id handed out when spans were cut at every full stop still reads its text, as long
  // as the block holds it.
  if (!stored) {
    auto earlier = read_anchor(world.state, "b1@18-29-1");
    ASSERT_TRUE(earlier) << earlier.error();
    ASSERT_TRUE(earlier->has_value());
    EXPECT_EQ((*earlier)->quote_text, "Costs fell.");
    EXPECT_EQ((*earlier)->char_start, 18);
    EXPECT_EQ((*earlier)->char_end, 29);
    EXPECT_EQ((*earlier)->section_path, (std::vector<std::string>{"Intro", "Part"}));
  }

  auto all = anchors_for_block(world.state, "b1");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[2].quote_text, "Revenue held.");

  auto quoted = [&](const std::string& query, std::size_t limit) {
    std::vector<std::string> out;
    auto found = anchors_for_block_query(world.state, "b1", query, limit);
    EXPECT_TRUE(found) << found.error();
    for (const auto& anchor : found.value()) {
      out.push_back(anchor.quote_text);
    }
    return out;
  };
  EXPECT_EQ(quoted("  REVENUE ", 5), (std::vector<std::string>{"Revenue grew 50%.", "Revenue held."}));
  EXPECT_EQ(quoted("revenue", 0), std::vector<std::string>{"Revenue grew 50%."});
  EXPECT_EQ(quoted("absent", 2), (std::vector<std::string>{"Revenue grew 50%.", "Costs fell."}));
  EXPECT_EQ(quoted("50%", 5), std::vector<std::string>{"Revenue grew 50%."});
  EXPECT_EQ(quoted("r%held", 5), std::vector<std::string>{"Revenue held."});  // "%" is a wildcard
  EXPECT_EQ(quoted("", 9).size(), 3u);

  world.db().exec(stored ? "UPDATE knowledge_citation_anchors SET section_path_json = '{bad' WHERE block_id = 'b2'"
                         : "UPDATE knowledge_document_blocks SET section_path_json = '{bad' WHERE block_id = 'b2'");
  auto bad_path = anchors_for_block(world.state, "b2");
  ASSERT_TRUE(bad_path);
  ASSERT_FALSE(bad_path->empty());
  EXPECT_EQ(bad_path->front().to_json()["sectionPath"], Json::array());
  auto none = anchors_for_block(world.state, "b9");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(CitationAnchorStore, ReadsStoredRowsByIdBlockAndQuery) { expect_anchors_read_by_id_block_and_query(true); }

TEST(CitationAnchorStore, CutsTheAnchorsOfBlocksWithoutStoredRows) { expect_anchors_read_by_id_block_and_query(false); }

TEST(CitationAnchorStore, WritesReplaceTheirScopeAndFailWhole) {
  CatalogWorld world;
  auto count = [&](const std::string& where) {
    return world.count("SELECT COUNT(*) FROM knowledge_citation_anchors WHERE " + where);
  };
  EXPECT_TRUE(delete_anchors_for_documents(world.state, {}));
  EXPECT_FALSE(std::filesystem::exists(world.catalog_file()));

  auto s1 = build_anchors_for_blocks({block("b1", "One. Two.", "d1", "s1"), block("b2", "Three.", "d2", "s1")});
  auto s2 = build_anchors_for_blocks({block("b3", "Four.", "d3", "s2")});
  auto all = s1;
  all.insert(all.end(), s2.begin(), s2.end());
  ASSERT_TRUE(replace_anchors(world.state, all));
  EXPECT_EQ(count("1"), 4);

  ASSERT_TRUE(delete_anchors_for_source(world.state, "s2"));
  EXPECT_EQ(count("source_id = 's2'"), 0);
  ASSERT_TRUE(delete_anchors_for_documents(world.state, {"d2", "unknown"}));
  EXPECT_EQ(count("1"), 2);

  // A duplicate id fails the whole write and keeps what was there.
  auto twice = build_anchors_for_blocks({block("b9", "Dup.", "d9", "s9")});
  twice.push_back(twice.front());
  auto failed = replace_anchors(world.state, twice);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("UNIQUE"), std::string::npos) << failed.error();
  EXPECT_EQ(count("1"), 2);
  EXPECT_EQ(count("document_id = 'd1'"), 2);

  ASSERT_TRUE(delete_anchors_for_source(world.state, "s1"));
  ASSERT_TRUE(replace_anchors(world.state, {}));
  EXPECT_EQ(count("1"), 0);
}

}  // namespace
}  // namespace vantor::knowledge_index::citation_anchors
