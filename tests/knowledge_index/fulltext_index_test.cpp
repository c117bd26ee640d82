#include "knowledge_index/fulltext_index.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xapian.h>

#include "knowledge_index/catalog_fixture.h"

namespace vantor::knowledge_index::fulltext_index {
namespace {

using catalog_testing::CatalogWorld;

DocumentBlockRecord block(const std::string& source, const std::string& id, const std::string& text,
                          std::optional<std::string> title = std::nullopt) {
  DocumentBlockRecord b;
  b.block_id = id;
  b.source_id = source;
  b.relative_path = "notes/" + id + ".md";
  b.title = std::move(title);
  b.text = text;
  b.normalized_text = document_blocks::normalize_text(text);
  return b;
}

std::vector<std::string> ids(const std::vector<FulltextBlockHit>& hits) {
  std::vector<std::string> out;
  for (const auto& hit : hits) out.push_back(hit.block_id);
  return out;
}

std::filesystem::path index_folder(CatalogWorld& world) { return *catalog_root(world.state) / kIndexFolderName; }

// Writes the index of `blocks` over the one in place as an older build did: every block
// keeps every position of its words in the engine, and no metadata names another layout,
// so a search reads it as the engine reads any phrase.
void write_with_every_position(CatalogWorld& world, const std::vector<DocumentBlockRecord>& blocks) {
  Xapian::WritableDatabase db(index_folder(world).string(), Xapian::DB_CREATE_OR_OVERWRITE);
  db.set_metadata("fields", "block_id source_id title relative_path text normalized_text");
  Xapian::TermGenerator words;
  words.set_flags(Xapian::TermGenerator::FLAG_CJK_NGRAM);
  for (const DocumentBlockRecord& b : blocks) {
    Xapian::Document document;
    document.add_boolean_term("Q" + b.block_id);
    document.add_boolean_term("XS" + b.source_id);
    document.add_value(0, b.block_id);
    words.set_document(document);
    const std::pair<std::string, std::string> fields[] = {
        {b.title.value_or(""), "S"}, {b.relative_path, "P"}, {b.text, "XT"}, {b.normalized_text, "XN"}};
    for (const auto& [text, prefix] : fields) {
      words.index_text(text, 1, prefix);
      words.increase_termpos();
    }
    db.add_document(document);
  }
  db.commit();
}

TEST(FulltextIndex, NoIndexOrAnEmptyOneGivesNoHits) {
  CatalogWorld world;
  auto before = search_block_ids(world.state, "s", "anything", 5);
  ASSERT_TRUE(before) << before.error();
  EXPECT_TRUE(before->empty());
  ASSERT_TRUE(rebuild_index(world.state, {}));
  auto empty = search_block_ids(world.state, "s", "anything", 5);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST(FulltextIndex, IdeographRunsMatchByCharacterPairs) {
  CatalogWorld world;
  ASSERT_TRUE(rebuild_index(world.state, {block("s", "whole", "依据合同法第五条"),
                                          block("s", "front", "这份合同已经签署"),
                                          block("s", "back", "不同法域的规定"),
                                          block("s", "other", "法律与道德")}));
  auto hits = search_block_ids(world.state, "s", "合同法", 10);
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 3u) << ::testing::PrintToString(ids(*hits));
  EXPECT_EQ((*hits)[0].block_id, "whole");
  auto found = ids(*hits);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"back", "front", "whole"}));
}

TEST(FulltextIndex, FindsASourceCrowdedOutByAnotherAndComparesSourcesExactly) {
  CatalogWorld world;
  std::vector<DocumentBlockRecord> blocks;
  for (int i = 0; i < 60; ++i) blocks.push_back(block("big", "big#" + std::to_string(i), "apple apple apple apple"));
  blocks.push_back(block("small", "small#0", "one apple among many other plain words in a long block"));
  blocks.push_back(block("small", "small#1", "apple pie", "Recipes"));
  blocks.push_back(block("Docs", "docs#0", "apple"));
  ASSERT_TRUE(rebuild_index(world.state, blocks));

  auto one = search_block_ids(world.state, "small", "apple", 1);
  ASSERT_TRUE(one) << one.error();
  ASSERT_EQ(one->size(), 1u);
  auto both = search_block_ids(world.state, "small", "apple", 5);
  ASSERT_TRUE(both) << both.error();
  ASSERT_EQ(both->size(), 2u);
  EXPECT_GE((*both)[0].score, (*both)[1].score);
  EXPECT_EQ((*both)[0].block_id, one->front().block_id);

  auto capped = search_block_ids(world.state, "big", "apple", 7);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->size(), 7u);

  auto exact = search_block_ids(world.state, "docs", "apple", 5);
  ASSERT_TRUE(exact);
  EXPECT_TRUE(exact->empty());
  EXPECT_EQ(ids(search_block_ids(world.state, "Docs", "apple", 5).value()), std::vector<std::string>{"docs#0"});

  // Ids past the engine's term length are still indexed and filtered exactly.
  const std::string long_source(300, 's');
  ASSERT_TRUE(rebuild_index(world.state, {block(long_source, std::string(300, 'b'), "apple"),
                                          block(long_source + "t", "near", "apple")}));
  EXPECT_EQ(ids(search_block_ids(world.state, long_source, "apple", 5).value()),
            std::vector<std::string>{std::string(300, 'b')});
  ASSERT_TRUE(rebuild_index(world.state, blocks));

  // A block without title is found through its path; a title field through its own name.
  EXPECT_EQ(ids(search_block_ids(world.state, "small", "notes AND pie", 5).value()),
            std::vector<std::string>{"small#1"});
  EXPECT_EQ(ids(search_block_ids(world.state, "small", "title:recipes", 5).value()),
            std::vector<std::string>{"small#1"});
}

TEST(FulltextIndex, RejectedQueriesAndDamagedFoldersAnswerWithErrorsUntilARebuild) {
  CatalogWorld world;
  ASSERT_TRUE(rebuild_index(world.state, {block("s", "b1", "kept words")}));
  auto rejected = search_block_ids(world.state, "s", "kept AND", 5);
  ASSERT_FALSE(rejected);
  EXPECT_FALSE(rejected.error().message().empty());

  const auto folder = index_folder(world);
  auto garble = [&] {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "iamglass") << "not an index";
    std::ofstream(folder / "postlist.glass") << "garbage";
  };
  auto other_layout = [&] {
    std::filesystem::remove_all(folder);
    Xapian::WritableDatabase db(folder.string(), Xapian::DB_CREATE_OR_OVERWRITE);
    db.set_metadata("fields", "block_id source_id title relative_path text");
    db.commit();
  };
  auto plain_file = [&] {
    std::filesystem::remove_all(folder);
    std::ofstream(folder) << "a file where the folder belongs";
  };
  for (const auto& damage : {std::function<void()>(garble), std::function<void()>(other_layout),
                             std::function<void()>(plain_file)}) {
    damage();
    auto broken = search_block_ids(world.state, "s", "kept", 5);
    EXPECT_FALSE(broken);
    ASSERT_TRUE(rebuild_index(world.state, {block("s", "b2", "kept again")}));
    auto repaired = search_block_ids(world.state, "s", "kept", 5);
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(ids(*repaired), std::vector<std::string>{"b2"});
  }
}

TEST(FulltextIndex, SearchesDuringRebuildsAlwaysSeeAWholeIndex) {
  CatalogWorld world;
  std::vector<DocumentBlockRecord> blocks;
  for (int i = 0; i < 200; ++i) blocks.push_back(block("s", "b" + std::to_string(i), "steady words here"));
  ASSERT_TRUE(rebuild_index(world.state, blocks));

  std::atomic<bool> done = false;
  std::atomic<int> bad = 0;
  std::thread searcher([&] {
    while (!done) {
      auto hits = search_block_ids(world.state, "s", "steady", 3);
      if (!hits || hits->size() != 3) ++bad;
    }
  });
  std::vector<std::thread> rebuilders;
  for (int t = 0; t < 2; ++t) {
    rebuilders.emplace_back([&] {
      for (int round = 0; round < 4; ++round) {
        if (!rebuild_index(world.state, blocks)) ++bad;
      }
    });
  }
  for (auto& rebuilder : rebuilders) rebuilder.join();
  done = true;
  searcher.join();
  EXPECT_EQ(bad, 0);
  EXPECT_FALSE(std::filesystem::exists(index_folder(world).string() + ".building"));
  EXPECT_FALSE(std::filesystem::exists(index_folder(world).string() + ".retired"));
}

// A large index is written in parts side by side. Every query must get the hits, scores
// and order of an index one writer filled block by block in the same order: here, an
// empty index changed in place with every block added.
TEST(FulltextIndex, ALargeIndexAnswersAsOneWrittenBlockByBlock) {
  CatalogWorld world;
  static const char* const words[] = {"contract", "breach", "party", "notice", "payment", "non-compete",
                                      "clause",   "7.2",    "合同",  "违约",   "合同法",  "court"};
  std::vector<DocumentBlockRecord> blocks;
  unsigned seed = 17;
  for (int i = 0; i < 3100; ++i) {
    std::string text;
    const int length = 4 + static_cast<int>(seed % 9);
    for (int word = 0; word < length; ++word) {
      seed = seed * 1103515245u + 12345u;
      text += words[(seed >> 16) % std::size(words)];
      text += ' ';
    }
    std::optional<std::string> title;
    if (i % 3 == 0) title = "Agreement " + std::to_string(i % 50);
    blocks.push_back(block(i % 4 == 0 ? "other" : "s", "b#" + std::to_string(i), text, title));
  }
  const char* const queries[] = {"contract", "breach party", "\"breach party\"", "non-compete", "clause 7.2",
                                 "合同法",   "违约 court",   "title:agreement", "payment AND notice",
                                 "notice -breach"};
  auto answers = [&] {
    std::vector<std::vector<std::pair<std::string, float>>> out;
    for (const char* query : queries) {
      for (const char* source : {"s", "other"}) {
        auto hits = search_block_ids(world.state, source, query, 40);
        EXPECT_TRUE(hits) << query << hits.error();
        std::vector<std::pair<std::string, float>> listed;
        for (const auto& hit : hits.value_or(std::vector<FulltextBlockHit>())) listed.emplace_back(hit.block_id, hit.score);
        EXPECT_FALSE(listed.empty()) << query;
        out.push_back(std::move(listed));
      }
    }
    return out;
  };
  ASSERT_TRUE(rebuild_index(world.state, blocks));
  const auto in_parts = answers();
  ASSERT_TRUE(rebuild_index(world.state, {}));
  {
    RebuildLock held;
    auto added = update_index(world.state, {}, blocks, held);
    ASSERT_TRUE(added && *added);
  }
  const auto block_by_block = answers();
  ASSERT_EQ(in_parts.size(), block_by_block.size());
  for (std::size_t i = 0; i < in_parts.size(); ++i) EXPECT_EQ(in_parts[i], block_by_block[i]) << queries[i / 2];
  EXPECT_FALSE(std::filesystem::exists(index_folder(world).string() + ".parts"));
}

// Documents written before the ids were kept as values, alone or beside newer ones, are
// found and told apart by source exactly as the newer ones are.
TEST(FulltextIndex, DocumentsWithoutKeptIdsAnswerAsTheOthers) {
  CatalogWorld world;
  const std::string long_source(300, 's');
  std::vector<DocumentBlockRecord> blocks;
  for (int i = 0; i < 12; ++i) {
    const std::string source = i % 3 == 0 ? "other" : i % 3 == 1 ? "s" : long_source;
    blocks.push_back(block(source, "b#" + std::to_string(i), i % 2 ? "apple pie" : "apple tart apple"));
  }
  auto answers = [&] {
    std::vector<std::vector<std::pair<std::string, float>>> out;
    for (const std::string& source : {std::string("s"), std::string("other"), long_source, long_source + "t"}) {
      auto hits = search_block_ids(world.state, source, "apple pie", 20);
      EXPECT_TRUE(hits) << hits.error();
      std::vector<std::pair<std::string, float>> listed;
      for (const auto& hit : hits.value_or(std::vector<FulltextBlockHit>())) listed.emplace_back(hit.block_id, hit.score);
      out.push_back(std::move(listed));
    }
    return out;
  };
  ASSERT_TRUE(rebuild_index(world.state, blocks));
  const auto with_values = answers();
  ASSERT_EQ(with_values[0].size(), 4u);
  ASSERT_EQ(with_values[2].size(), 4u);
  EXPECT_TRUE(with_values[3].empty());
  // Every other document has its ids in stored fields instead of values, as one an older
  // build wrote.
  {
    Xapian::WritableDatabase db(index_folder(world).string(), Xapian::DB_OPEN);
    // A build stores no fields (the data holds the words' positions only): a hit's ids
    // are read from the values.
    EXPECT_EQ(db.get_document(1).get_data().find("apple"), std::string::npos);
    // Only a source whose term is a digest keeps its id as a value.
    EXPECT_EQ(db.get_document(1).get_value(1), "");
    EXPECT_EQ(db.get_document(3).get_value(1), long_source);
    for (Xapian::docid id = 1; id <= db.get_lastdocid(); id += 2) {
      Xapian::Document document = db.get_document(id);
      document.set_data(
          Json{{"block_id", {document.get_value(0)}}, {"source_id", {blocks[id - 1].source_id}}}.dump());
      document.clear_values();
      db.replace_document(id, document);
    }
    db.commit();
  }
  EXPECT_EQ(answers(), with_values);
}

// Most blocks give the same words at the same steps from their text and their
// normalized text, and keep the positions of the text's words only; a block whose two
// texts give other words (an apostrophe, a dotted number) keeps both. Phrase and
// proximity queries of either field, or of all of them, find the same blocks with the
// same scores as in an index where every block keeps every position, as an older build
// wrote it, and that index is still searched as it was.
TEST(FulltextIndex, PhrasesOfTheNormalizedTextAnswerAsWithEveryPositionKept) {
  CatalogWorld world;
  const std::vector<DocumentBlockRecord> blocks = {
      block("s", "same", "The quick brown fox", "Fox notes"),
      block("s", "apostrophe", "Don't stop the quick brown fox"),
      block("s", "reversed", "brown quick fox, quick"),
      block("s", "dotted", "It costs 3.5 euros, quick brown"),
      block("other", "elsewhere", "the quick brown fox"),
      block("s", "ideographs", "合同法规定，违约责任由双方承担"),
  };
  const std::vector<std::pair<std::string, std::vector<std::string>>> queries = {
      {"\"quick brown\"", {"apostrophe", "dotted", "same"}},
      {"normalized_text:\"quick brown\"", {"apostrophe", "dotted", "same"}},
      {"text:\"quick brown\"", {"apostrophe", "dotted", "same"}},
      {"normalized_text:\"brown quick\"", {"reversed"}},
      {"normalized_text:\"don t\"", {"apostrophe"}},
      {"text:\"don t\"", {}},
      {"\"don't stop\"", {"apostrophe"}},
      {"normalized_text:\"3 5\"", {"dotted"}},
      {"\"3.5\"", {"dotted"}},
      {"quick NEAR fox", {"apostrophe", "reversed", "same"}},
      {"normalized_text:quick NEAR normalized_text:fox", {"apostrophe", "reversed", "same"}},
      {"\"fox quick\" OR euros", {"dotted", "reversed"}},
      {"\"quick brown\" -stop", {"dotted", "same"}},
      {"\"违约责任\"", {"ideographs"}},
      {"title:\"fox notes\"", {"same"}},
  };
  auto answers = [&] {
    std::vector<std::vector<std::pair<std::string, float>>> out;
    for (const auto& [query, expected] : queries) {
      auto hits = search_block_ids(world.state, "s", query, 20);
      EXPECT_TRUE(hits) << query << ": " << hits.error();
      std::vector<std::pair<std::string, float>> listed;
      std::vector<std::string> found;
      for (const auto& hit : hits.value_or(std::vector<FulltextBlockHit>())) {
        listed.emplace_back(hit.block_id, hit.score);
        found.push_back(hit.block_id);
      }
      std::sort(found.begin(), found.end());
      EXPECT_EQ(found, expected) << query;
      out.push_back(std::move(listed));
    }
    return out;
  };
  ASSERT_TRUE(rebuild_index(world.state, blocks));
  {
    // The engine keeps no positions; each document keeps its own in its data, and only
    // the block whose two texts differ marks its normalized words as having their own.
    Xapian::Database db(index_folder(world).string());
    EXPECT_FALSE(db.has_positions());
    EXPECT_FALSE(db.get_document(1).get_data().empty());
    EXPECT_EQ(db.get_termfreq("XK"), 2u);
  }
  const auto shared = answers();

  // The same blocks with every position kept and no word of the layout, as written
  // before.
  write_with_every_position(world, blocks);
  EXPECT_EQ(answers(), shared);
  // Such an index is not changed in place, where new blocks would share positions beside
  // old ones that do not say so: the caller writes it anew.
  RebuildLock held;
  auto updated = update_index(world.state, {"same"}, {}, held);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_FALSE(*updated);
}

// Phrase and proximity queries of every form the parser gives, over blocks of few words
// often repeated, find the same blocks in the same order with the same scores from the
// positions the documents keep as the engine finds from its own position lists; so do
// the blocks changed in place afterwards. The engine's answer is read from an index with
// every position kept, unfiltered (under a filter of the source it scores some phrase
// matches otherwise, and by how many hits were asked), and kept to the source here.
TEST(FulltextIndex, PhrasesCheckedAgainstTheKeptPositionsAnswerAsTheEnginesOwn) {
  CatalogWorld world;
  const std::vector<std::string> vocabulary = {"alpha", "beta", "gamma", "delta", "omega", "sigma", "tau",
                                               "rho",   "don't", "3.5",  "e-mail", "合同法", "违约"};
  std::mt19937 random(20270103);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  std::vector<DocumentBlockRecord> blocks;
  std::vector<std::vector<std::string>> words_of;
  for (int i = 0; i < 320; ++i) {
    std::vector<std::string> words;
    std::string text;
    const std::size_t length = 3 + pick(30);
    for (std::size_t w = 0; w < length; ++w) {
      // Mostly the first eight words, so phrases and near words often hold.
      words.push_back(vocabulary[pick(10) < 9 ? pick(8) : pick(vocabulary.size())]);
      text += words.back();
      text += pick(7) == 0 ? ", " : " ";
    }
    std::optional<std::string> title;
    if (pick(3) == 0) title = vocabulary[pick(8)] + " " + vocabulary[pick(8)];
    blocks.push_back(block(i % 9 == 0 ? "other" : "s", "b" + std::to_string(i), text, title));
    words_of.push_back(std::move(words));
  }
  std::vector<std::string> queries = {"\"alpha alpha\"", "alpha NEAR alpha", "alpha NEAR alpha NEAR beta",
                                      "\"don't alpha\"", "normalized_text:\"don t\"", "\"3.5 beta\"",
                                      "e-mail",           "\"e-mail gamma\"",    "\"合同法\"",
                                      "\"违约 alpha\"",   "title:\"alpha beta\"", "\"alpha beta\" OR gamma",
                                      "\"alpha beta\" -gamma", "\"alpha beta\" AND \"gamma delta\"",
                                      "beta-gamma-delta", "sigma ADJ/3 tau",     "tau NEAR/2 sigma",
                                      "alpha NEAR/5 beta NEAR/5 gamma",         "\"beta alpha beta\" OR tau"};
  const char* const phrase_forms[] = {"\"{}\"", "text:\"{}\"", "normalized_text:\"{}\"", "title:\"{}\""};
  const char* const pair_forms[] = {"{0} NEAR {1}", "{0} ADJ/2 {1}", "{0} NEAR/2 {1}", "\"{1} {0}\"", "{1} NEAR {0} OR {0}"};
  auto latin = [](const std::string& word) { return static_cast<unsigned char>(word[0]) < 0x80; };
  for (int i = 0; i < 200; ++i) {
    const auto& words = words_of[pick(words_of.size())];
    const std::size_t at = pick(words.size() - 1);
    if (pick(2) == 0) {
      std::string phrase = words[at] + " " + words[at + 1];
      if (at + 2 < words.size() && pick(2) == 0) phrase += " " + words[at + 2];
      queries.push_back(fmt::format(fmt::runtime(phrase_forms[pick(std::size(phrase_forms))]), phrase));
    } else if (latin(words[at]) && latin(words[at + 1])) {
      queries.push_back(fmt::format(fmt::runtime(pair_forms[pick(std::size(pair_forms))]), words[at], words[at + 1]));
    }
  }
  using Answer = std::vector<std::pair<std::string, float>>;
  auto answers = [&] {
    std::vector<Answer> out;
    for (const auto& query : queries) {
      auto hits = search_block_ids(world.state, "s", query, 1000);
      EXPECT_TRUE(hits) << query << ": " << hits.error();
      Answer listed;
      for (const auto& hit : hits.value_or(std::vector<FulltextBlockHit>())) listed.emplace_back(hit.block_id, hit.score);
      out.push_back(std::move(listed));
    }
    return out;
  };
  auto engine_answers = [&](const std::vector<DocumentBlockRecord>& indexed) {
    const auto folder = index_folder(world).string() + ".engine";
    std::filesystem::remove_all(folder);
    std::filesystem::rename(index_folder(world), index_folder(world).string() + ".kept");
    write_with_every_position(world, indexed);
    std::filesystem::rename(index_folder(world), folder);
    std::filesystem::rename(index_folder(world).string() + ".kept", index_folder(world));
    Xapian::Database db(folder);
    Xapian::QueryParser parser;
    parser.set_database(db);
    parser.set_default_op(Xapian::Query::OP_OR);
    for (const auto& [name, prefix] : {std::pair{"title", "S"}, {"relative_path", "P"}, {"text", "XT"}, {"normalized_text", "XN"}}) {
      parser.add_prefix("", prefix);
      parser.add_prefix(name, prefix);
    }
    std::vector<Answer> out;
    for (const auto& query : queries) {
      Xapian::Enquire enquire(db);
      enquire.set_query(parser.parse_query(query, Xapian::QueryParser::FLAG_DEFAULT | Xapian::QueryParser::FLAG_CJK_NGRAM));
      enquire.set_weighting_scheme(Xapian::BM25Weight());
      const Xapian::MSet matches = enquire.get_mset(0, db.get_doccount());
      Answer listed;
      for (auto match = matches.begin(); match != matches.end(); ++match) {
        if (db.term_exists("XSs") && match.get_document().termlist_begin() != match.get_document().termlist_end()) {
          Xapian::Document document = match.get_document();
          auto source = document.termlist_begin();
          source.skip_to("XS");
          if (source != document.termlist_end() && *source == "XSs") {
            listed.emplace_back(document.get_value(0), static_cast<float>(match.get_weight()));
          }
        }
      }
      out.push_back(std::move(listed));
    }
    return out;
  };
  auto compare = [&](const std::vector<Answer>& kept, const std::vector<Answer>& engine) {
    ASSERT_EQ(kept.size(), engine.size());
    std::size_t found = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(kept[i], engine[i]) << queries[i];
      found += kept[i].empty() ? 0 : 1;
    }
    // Most queries find something, so the comparison is not of empty answers.
    EXPECT_GT(found, queries.size() * 3 / 4);
  };
  ASSERT_TRUE(rebuild_index(world.state, blocks));
  compare(answers(), engine_answers(blocks));

  // Blocks changed in place: a few go, a few take new words.
  std::vector<std::string> removed;
  std::vector<DocumentBlockRecord> changed;
  for (std::size_t i = 0; i < blocks.size(); i += 17) removed.push_back(blocks[i].block_id);
  for (std::size_t i = 5; i < blocks.size(); i += 23) {
    if (i % 17 == 0) continue;
    blocks[i].text = "alpha beta gamma, delta alpha alpha beta " + blocks[i].text;
    blocks[i].normalized_text = document_blocks::normalize_text(blocks[i].text);
    changed.push_back(blocks[i]);
  }
  {
    RebuildLock held;
    auto updated = update_index(world.state, removed, changed, held);
    ASSERT_TRUE(updated && *updated);
  }
  // A changed block keeps its document number, so the blocks stay in the same order.
  std::vector<DocumentBlockRecord> remaining;
  for (const auto& b : blocks) {
    if (std::find(removed.begin(), removed.end(), b.block_id) == removed.end()) remaining.push_back(b);
  }
  compare(answers(), engine_answers(remaining));
}

// Searches keep the opened index between them: every later change of it, in place or by
// another index taking its folder, by this program or from outside, is seen by the next
// search.
TEST(FulltextIndex, ASearchAfterAnyChangeOfTheIndexSeesTheChange) {
  CatalogWorld world;
  auto found = [&](const std::string& query) {
    auto hits = search_block_ids(world.state, "s", query, 10);
    EXPECT_TRUE(hits) << hits.error();
    auto listed = ids(hits.value_or(std::vector<FulltextBlockHit>()));
    std::sort(listed.begin(), listed.end());
    return listed;
  };
  ASSERT_TRUE(rebuild_index(world.state, {block("s", "b1", "first words"), block("s", "b2", "second words")}));
  EXPECT_EQ(found("words"), (std::vector<std::string>{"b1", "b2"}));
  {
    RebuildLock held;
    auto changed = update_index(world.state, {"b1"}, {block("s", "b3", "third words")}, held);
    ASSERT_TRUE(changed && *changed);
  }
  EXPECT_EQ(found("words"), (std::vector<std::string>{"b2", "b3"}));
  {
    Xapian::WritableDatabase db(index_folder(world).string(), Xapian::DB_OPEN);
    db.delete_document("Qb2");
    db.commit();
  }
  EXPECT_EQ(found("words"), (std::vector<std::string>{"b3"}));
  ASSERT_TRUE(rebuild_index(world.state, {block("s", "b4", "fourth words")}));
  EXPECT_EQ(found("words"), (std::vector<std::string>{"b4"}));
  // The same words under other ids, so every document keeps its number: the ids come
  // from the index as it is now, not from what the numbers meant before.
  ASSERT_TRUE(rebuild_index(world.state, {block("s", "b4-renamed", "fourth words")}));
  EXPECT_EQ(found("words"), (std::vector<std::string>{"b4-renamed"}));
  {
    Xapian::WritableDatabase db(index_folder(world).string(), Xapian::DB_OPEN);
    Xapian::Document document = db.get_document(1);
    document.add_value(0, "b4-outside");
    db.replace_document(1, document);
    db.commit();
  }
  EXPECT_EQ(found("words"), (std::vector<std::string>{"b4-outside"}));
  // Another index written elsewhere and moved into the folder's place from outside.
  const auto outside = index_folder(world).string() + ".outside";
  {
    Xapian::WritableDatabase db(outside, Xapian::DB_CREATE_OR_OVERWRITE);
    db.set_metadata("fields", "block_id source_id title relative_path text");
    db.commit();
  }
  std::filesystem::remove_all(index_folder(world));
  std::filesystem::rename(outside, index_folder(world));
  EXPECT_FALSE(search_block_ids(world.state, "s", "words", 10));
  std::filesystem::remove_all(index_folder(world));
  EXPECT_TRUE(found("words").empty());
  ASSERT_TRUE(rebuild_index(world.state, {block("s", "b5", "fifth words")}));
  EXPECT_EQ(found("words"), (std::vector<std::string>{"b5"}));
}

// Searches at once open several indexes side by side while the index changes under
// them, in place by this program and from outside; each must answer from one revision
// whole, with that revision's ids. The two generations share their document numbers
// when changed from outside, so ids of the other revision would show.
TEST(FulltextIndex, SearchesAtOnceDuringChangesAnswerFromOneRevision) {
  CatalogWorld world;
  auto generation = [](const std::string& name, const std::string& word) {
    std::vector<DocumentBlockRecord> blocks;
    for (int i = 0; i < 40; ++i) blocks.push_back(block("s", name + "#" + std::to_string(i), word + " words"));
    return blocks;
  };
  const auto alpha = generation("a", "alpha");
  const auto beta = generation("b", "beta");
  auto ids_of = [](const std::vector<DocumentBlockRecord>& blocks) {
    std::vector<std::string> out;
    for (const auto& b : blocks) out.push_back(b.block_id);
    return out;
  };
  ASSERT_TRUE(rebuild_index(world.state, alpha));

  std::atomic<bool> done = false;
  std::atomic<int> bad = 0;
  std::atomic<int> answered = 0;
  std::vector<std::thread> searchers;
  for (int t = 0; t < 6; ++t) {
    searchers.emplace_back([&, t] {
      for (int round = t; !done; ++round) {
        const bool for_alpha = round % 2 == 0;
        auto hits = search_block_ids(world.state, "s", for_alpha ? "alpha" : "beta", 100);
        // A reader can lose its revision to two commits from outside; that is an error,
        // never a wrong answer.
        if (!hits) continue;
        if (!hits->empty() && hits->size() != 40) ++bad;
        for (const auto& hit : *hits) {
          if (hit.block_id[0] != (for_alpha ? 'a' : 'b')) ++bad;
        }
        ++answered;
      }
    });
  }
  bool now_alpha = true;
  for (int round = 0; round < 40; ++round) {
    const auto& from = now_alpha ? alpha : beta;
    const auto& to = now_alpha ? beta : alpha;
    if (round % 2 == 0) {
      RebuildLock held;
      auto changed = update_index(world.state, ids_of(from), to, held);
      if (!changed || !*changed) ++bad;
    } else {
      // Every document rewritten under its own number with the other generation's block.
      Xapian::WritableDatabase db(index_folder(world).string(), Xapian::DB_OPEN);
      Xapian::TermGenerator words;
      std::size_t next = 0;
      for (Xapian::PostingIterator it = db.postlist_begin(""); it != db.postlist_end(""); ++it) {
        const auto& b = to[next++];
        Xapian::Document document;
        document.add_boolean_term("Q" + b.block_id);
        document.add_boolean_term("XS" + b.source_id);
        document.add_value(0, b.block_id);
        words.set_document(document);
        words.index_text(b.text, 1, "XT");
        db.replace_document(*it, document);
      }
      db.commit();
      if (next != to.size()) ++bad;
    }
    now_alpha = !now_alpha;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  done = true;
  for (auto& searcher : searchers) searcher.join();
  EXPECT_EQ(bad, 0);
  EXPECT_GT(answered, 0);
  auto last = search_block_ids(world.state, "s", "alpha", 100);
  ASSERT_TRUE(last) << last.error();
  auto listed = ids(*last);
  std::sort(listed.begin(), listed.end());
  auto expected = ids_of(alpha);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
}

// An index whose ids take more memory than a search keeps for them answers as any other.
TEST(FulltextIndex, AnIndexOfManyLongIdsAnswersAsAnyOther) {
  CatalogWorld world;
  std::vector<DocumentBlockRecord> blocks;
  const std::string long_part(4000, 'x');
  for (int i = 0; i < 4300; ++i) {
    blocks.push_back(block(i % 2 ? "s" : "other", long_part + "#" + std::to_string(i),
                           i % 100 == 7 ? "rare words" : "common words"));
  }
  ASSERT_TRUE(rebuild_index(world.state, blocks));
  auto hits = search_block_ids(world.state, "s", "rare", 100);
  ASSERT_TRUE(hits) << hits.error();
  auto listed = ids(*hits);
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> expected;
  for (int i = 7; i < 4300; i += 100) expected.push_back(long_part + "#" + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
}

TEST(FulltextIndex, DocTextReadsTheFirstStoredText) {
  struct Case {
    const char* data;
    const char* field;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"({"block_id":["a","b"]})", "block_id", "a"},
      {R"({"block_id":[]})", "block_id", std::nullopt},
      {R"({"block_id":[5]})", "block_id", std::nullopt},
      {R"({"title":["t"]})", "block_id", std::nullopt},
      {"not json", "block_id", std::nullopt},
      {R"( { "text" : ["x \"y\"", {"k": [1, 2]}], "block_id" : [ "a\u00e9" ] } )", "block_id", "a\u00e9"},
      {R"({"block_id":["old"],"block_id":["new"]})", "block_id", "new"},
      {R"({"block_id":["a"]} trailing)", "block_id", std::nullopt},
      {R"({"block_id":["a"],})", "block_id", std::nullopt},
      {R"({})", "block_id", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(doc_text(c.data, c.field), c.expected) << c.data;
    // The one-pass reading of two fields agrees with the whole parse on both.
    EXPECT_EQ(doc_texts(c.data, c.field, "title"), std::make_pair(c.expected, doc_text(c.data, "title"))) << c.data;
  }
}

}  // namespace
}  // namespace vantor::knowledge_index::fulltext_index
