#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "knowledge_index/block_search.h"

// Texts the creator collected that live beside the block table (a note's body and
// transcript, a saved video's subtitles, a media item's caption) searched with the block
// search's own ranking, so that their hits stand in one order with the blocks' hits.
namespace vantor::knowledge_index::document_blocks {

// One passage: a paragraph or a run of lines of one item's text.
struct CollectedPassage {
  std::string item_id;        // the hit's source id
  std::string source_name;    // empty when the item has none of its own
  std::string title;          // the item's title
  std::string root_path;      // the item's folder, or empty
  std::string relative_path;  // the file the text is kept in, or a name for it
  std::string absolute_path;
  std::int64_t index = 0;     // the passage's place among the item's passages of that file
  std::int64_t line_start = 0;
  std::int64_t line_end = 0;
  std::string text;
};

// The passages of a text: each run of non-blank lines, one passage, its lines numbered
// from 1 in the whole text; a run longer than `max_chars` characters is cut at its line
// ends (a single longer line stays whole). The fields but the text, the lines and the
// index are taken from `like`.
std::vector<CollectedPassage> passages_of_text(const CollectedPassage& like, std::string_view text,
                                               std::size_t max_chars = 1200);

// The passages that best answer the query: those the query's terms give lexical points,
// and in hybrid mode also those whose text is like the query's, ranked as the block search
// ranks one source's blocks; at most `limit`, best first, each with its snippet and its
// whole text. A passage's block id is its item id, ":", its path, "#" and its index.
std::vector<DocumentBlockHit> search_passages(const std::vector<CollectedPassage>& passages, const std::string& query,
                                              std::size_t limit, std::size_t snippet_chars, bool hybrid);

// Hits of several searches in one order: total score, then lexical score, higher first,
// then path and place in it; at most `limit`.
void order_merged_hits(std::vector<DocumentBlockHit>& hits, std::size_t limit);

}  // namespace vantor::knowledge_index::document_blocks
