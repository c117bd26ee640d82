// Passages of a note's text and their ranking beside the block table.
#include <gtest/gtest.h>

#include "knowledge_index/passage_search.h"

namespace vantor::knowledge_index::document_blocks {
namespace {

std::vector<std::string> described(const std::vector<CollectedPassage>& passages) {
  std::vector<std::string> out;
  for (const auto& p : passages) {
    out.push_back(std::to_string(p.index) + " " + std::to_string(p.line_start) + "-" + std::to_string(p.line_end) + " " +
                  p.text);
  }
  return out;
}

TEST(PassageSearch, TextIsCutIntoParagraphsNumberedByTheirLines) {
  CollectedPassage like;
  like.item_id = "note-1";
  struct Case {
    std::string text;
    std::size_t max_chars;
    std::vector<std::string> passages;
  };
  for (const auto& [text, max_chars, passages] : {
           Case{"", 1200, {}},
           Case{"\n \n", 1200, {}},
           Case{"one", 1200, {"0 1-1 one"}},
           Case{"a\r\nb\r\n\r\n\r\nc\n", 1200, {"0 1-2 a\nb", "1 5-5 c"}},
           // A long run is cut at its line ends; a single longer line stays whole.
           Case{"aaaa\nbbbb\ncccc", 9, {"0 1-2 aaaa\nbbbb", "1 3-3 cccc"}},
           Case{"aaaaaaaaaaaa\nb", 4, {"0 1-1 aaaaaaaaaaaa", "1 2-2 b"}},
       }) {
    EXPECT_EQ(described(passages_of_text(like, text, max_chars)), passages) << text;
  }
}

TEST(PassageSearch, RanksPassagesHoldingTheQueryAndKeepsTheirWholeText) {
  CollectedPassage like;
  like.item_id = "note-1";
  like.relative_path = "content.md";
  // The passages take their owner and path from the template, so item_id must be changed before
  // the second call.
  auto passages = passages_of_text(like, "Figs are sweet.\n\nNothing here.\n\nThe figword stall, and figword again.");
  like.item_id = "note-2";
  for (auto& p : passages_of_text(like, "Only one figword.")) passages.push_back(p);

  const auto hits = search_passages(passages, "figword", 10, 220, false);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].block_id, "note-1:content.md#2");
  EXPECT_EQ(hits[0].text, "The figword stall, and figword again.");
  EXPECT_EQ(hits[0].line_start, 5);
  EXPECT_EQ(hits[1].source_id, "note-2");
  // Two occurrences of the word outrank one.
  EXPECT_GT(hits[0].total_score, hits[1].total_score);
  EXPECT_TRUE(search_passages(passages, "figword", 0, 220, false).empty());
  EXPECT_TRUE(search_passages(passages, "   ", 10, 220, false).empty());

  // Merged with other hits by score, then cut to the limit.
  std::vector<DocumentBlockHit> merged = hits;
  DocumentBlockHit best;
  best.block_id = "src:a.md#0";
  // One point above the best hit puts this block first, so the limit of 2 drops the note-2
  // passage.
  best.total_score = hits[0].total_score + 1;
  merged.push_back(best);
  order_merged_hits(merged, 2);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].block_id, "src:a.md#0");
  EXPECT_EQ(merged[1].block_id, "note-1:content.md#2");
}

}  // namespace
}  // namespace vantor::knowledge_index::document_blocks
