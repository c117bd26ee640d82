// The citation anchors of a search's hits, through the program: a built folder stores no
// anchors, so each hit's are cut from its block's text; once the catalog holds stored
// anchors for a block, the next search quotes those for it, and the other hits keep the
// ones cut from their texts.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge_index/built_source.h"
#include "knowledge_index/citation_anchors.h"

namespace vantor::knowledge_index {
namespace {

namespace fs = std::filesystem;
using testing::BuiltSource;

fs::path anchors_catalog_file(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename() == "knowledge_catalog.sqlite") return entry.path();
  }
  return {};
}

// Each evidence item's block id and anchor ids, in the answer's order.
Json evidence_anchor_ids(const Json& answer) {
  Json out = Json::array();
  for (const Json& item : answer["evidencePack"]["evidences"]) {
    out.push_back(Json{{"blockId", item["blockId"]}, {"anchorIds", item["anchorIds"]}});
  }
  return out;
}

TEST(KnowledgeSearchAnchorsHeadless, HitsQuoteStoredAnchorsOnceTheCatalogHoldsThemAndCutTheirOwnBefore) {
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  fs::create_directories(docs);
  for (int index = 0; index < 8; ++index) {
    std::ofstream(docs / fmt::format("note-{}.md", index), std::ios::binary)
        << fmt::format("# Note {}\n\nThe contract of note {} was signed. A breach costs damages.\n\nOwn word: mark{:03}.\n",
                       index, index, index);
  }
  BuiltSource source(docs);
  ASSERT_FALSE(source.source_id.empty());
  source.wait_for_build("mark007", std::chrono::seconds(120));
  auto search = [&] {
    Json found = source.invoke("knowledge:grep", Json{{"sourceId", source.source_id},
                                                      {"query", "contract"},
                                                      {"retrievalMode", "lexical"},
                                                      {"limit", 5}});
    EXPECT_TRUE(found.contains("ok")) << found;
    Json answer = found["ok"];
    answer.erase("auditRunId");
    return answer;
  };

  const Json cut = search();
  const Json cut_anchors = evidence_anchor_ids(cut);
  ASSERT_EQ(cut_anchors.size(), 5u) << cut;
  for (const Json& item : cut_anchors) {
    const std::string block_id = item["blockId"];
    ASSERT_FALSE(item["anchorIds"].empty()) << item;
    // Cut from the text: the block's id, the span and its place.
    for (const Json& id : item["anchorIds"]) EXPECT_TRUE(id.get<std::string>().starts_with(block_id + "@")) << id;
  }
  EXPECT_EQ(search(), cut) << "the same catalog answers the same again";

  // Stored anchors for the first hit's block only, written beside the running program.
  const std::string stored_block = cut_anchors[0]["blockId"];
  {
    SQLite::Database db(anchors_catalog_file(scratch.root()).string(), SQLite::OPEN_READWRITE);
    db.setBusyTimeout(10000);
    citation_anchors::CitationAnchorRecord record;
    record.anchor_id = "stored-anchor-1";
    record.block_id = stored_block;
    record.document_id = cut["hits"][0]["documentId"];
    record.source_id = source.source_id;
    record.root_path = cut["hits"][0]["rootPath"];
    record.absolute_path = cut["hits"][0]["absolutePath"];
    record.relative_path = cut["hits"][0]["path"];
    record.block_type = cut["hits"][0]["blockType"];
    record.section_path_json = "[]";
    record.char_start = 0;
    record.char_end = 12;
    record.quote_text = "the contract";
    record.normalized_quote_text = citation_anchors::normalize_text(record.quote_text);
    ASSERT_TRUE(citation_anchors::insert_anchor_records(db, {record}));
  }

  const Json stored = search();
  Json expected = cut_anchors;
  expected[0]["anchorIds"] = Json::array({"stored-anchor-1"});
  EXPECT_EQ(evidence_anchor_ids(stored), expected);
  EXPECT_EQ(stored["evidencePack"]["evidences"][0]["quotePreview"], "the contract");
  EXPECT_EQ(stored["hits"], [&] {
    Json hits = cut["hits"];
    hits[0]["anchorIds"] = Json::array({"stored-anchor-1"});
    return hits;
  }());
  EXPECT_EQ(source.child->finish(), 0);
}

}  // namespace
}  // namespace vantor::knowledge_index
