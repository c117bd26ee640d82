/*
 * Drives a SQLite full-text index of memory records through its whole life: fingerprint, query and
 * document text, rebuild, sync, search and recall. Most cases build a MemoryStoreWorld, change its
 * store, call the index functions on world.state and compare the answers with what the store now
 * holds. The store is the source of truth and the index file a copy of it, so several cases
 * damage, delete or replace that file and expect the next search to repair it. To see what was
 * really written they open the file through a connection of their own instead of relying on search
 * results. The small pure functions are checked first, because the later cases lean on their score
 * cap, fetch size and query form.
 */
#include "memory/index.h"

#include <functional>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "memory/memory_store_world.h"
#include "memory/mutations.h"

namespace vantor::memory::index {
namespace {

using test_world::memory_record;
using test_world::MemoryStoreWorld;

TEST(MemoryIndexFingerprint, MatchesTheKnownVectorsAndIgnoresOrder) {
  // The literal strings pin the exact output. Fingerprints are written into the index file and
  // compared on a later run, so a changed algorithm would make every file already on disk look out
  // of date. The empty list has a fingerprint of its own too, not an empty string.
  EXPECT_EQ(memory_snapshot_fingerprint({}), "bd60acb658c79e45");
  EXPECT_EQ(memory_snapshot_fingerprint({memory_record("m1", "abc", 1)}), "09607b50b990b1a1");

  auto a = memory_record("a", "first", 1);
  auto b = memory_record("b", "second", 2);
  const std::string both = memory_snapshot_fingerprint({a, b});
  // The same records in another order give the same fingerprint, so a reordered list alone does
  // not count as a change.
  EXPECT_EQ(memory_snapshot_fingerprint({b, a}), both);

  // Each field of the line moves the fingerprint; the others do not.
  std::vector<std::function<void(vantor::store::UserMemoryRecord&)>> counted = {
      [](auto& m) { m.status = "archived"; },      [](auto& m) { m.updated_at = 5; },
      [](auto& m) { m.revision = 2; },             [](auto& m) { m.content = "x"; },
      [](auto& m) { m.scope = "project"; },        [](auto& m) { m.space_id = "s"; },
      [](auto& m) { m.project_id = "p"; },         [](auto& m) { m.session_id = "q"; },
      [](auto& m) { m.tags = {"t"}; },             [](auto& m) { m.entities = {"e"}; },
  };
  for (std::size_t i = 0; i < counted.size(); ++i) {
    // Each round starts again from an untouched copy of a, so exactly one field differs from the
    // list behind both. The lambdas have no names, so the index printed on failure tells which
    // field it was.
    auto changed = a;
    counted[i](changed);
    EXPECT_NE(memory_snapshot_fingerprint({changed, b}), both) << i;
  }
  // An edit to one of these fields leaves the fingerprint as it was. That does not mean the index
  // can do without them: type, for one, is stored in the row, so a sync has to notice it by other
  // means than the fingerprint.
  std::vector<std::function<void(vantor::store::UserMemoryRecord&)>> ignored = {
      [](auto& m) { m.type = "other"; },           [](auto& m) { m.confidence = 0.1; },
      [](auto& m) { m.source = Json{{"k", 1}}; },  [](auto& m) { m.last_accessed = 9; },
      [](auto& m) { m.archive_reason = "r"; },     [](auto& m) { m.canonical_key = "c"; },
  };
  for (std::size_t i = 0; i < ignored.size(); ++i) {
    auto changed = a;
    ignored[i](changed);
    EXPECT_EQ(memory_snapshot_fingerprint({changed, b}), both) << i;
  }
}

// The result is an FTS5 expression: each term in double quotes, which keeps it from being read as
// an operator, joined by OR so that one matching term is enough. Terms are sorted and unique,
// which makes the text the same for the same words.
TEST(MemoryIndexQuery, QuotesWordsAndCjkBigramsInByteOrder) {
  // Four characters give the pairs 今天, 天天 and 天气, and the whole run is a term as well. By UTF-8
  // bytes 今 sorts before 天 and 天 before 气, hence this order.
  EXPECT_EQ(memory_fulltext_query("今天天气"), R"("今天" OR "今天天气" OR "天天" OR "天气")");
  // One character makes no pair, so the word itself has to stand as the term or the query would be
  // empty.
  EXPECT_EQ(memory_fulltext_query("天"), R"("天")");
  // Words are lowercased before duplicates are dropped: Hello and hello become one term, and the
  // punctuation only separates.
  EXPECT_EQ(memory_fulltext_query("Hello, world! hello"), R"("hello" OR "world")");
  // Pairs are taken across the border between Latin and Chinese letters, so ai写作 gives ai, i写 and
  // 写作 next to the whole word.
  EXPECT_EQ(memory_fulltext_query("ai写作"), R"("ai" OR "ai写作" OR "i写" OR "写作")");
  // Nothing but spaces and punctuation leaves no term, and the result is an empty string. A search
  // has to look for that before it queries, as an empty text is no valid MATCH expression.
  EXPECT_EQ(memory_fulltext_query("  ，。!?  "), "");
  EXPECT_EQ(memory_fulltext_query(""), "");

  EXPECT_EQ(cjk_bigrams("ai写作"), (std::vector<std::string>{"ai", "i写", "写作"}));
  // Latin text alone gives no pairs, although Latin letters beside a Chinese character do take
  // part in them, as in the case above.
  EXPECT_TRUE(cjk_bigrams("abc").empty());
  EXPECT_TRUE(cjk_bigrams("写").empty());
}

// The text holds the fields twice, as written and normalised, with the bigrams at the end. Chinese
// queries are made of the same bigrams, so a pair in the middle of a sentence can match.
TEST(MemoryIndexDocument, CombinesFieldsNormalisedTextAndBigrams) {
  auto memory = memory_record("m1", "今天天气", 1, "Fact");
  memory.tags = {"A-b"};
  // The tag A-b appears once as written and once as the two words a and b. An empty field still
  // adds its separator, which is why spaces pile up around the tag; the exact spacing is part of
  // what is pinned.
  EXPECT_EQ(memory_document_text(memory), "今天天气 Fact user   A-b  今天天气 fact user a b 今天 天天 天气");
  auto plain = memory_record("m2", "x", 1, "t");
  // With no Chinese text the bigram part is empty, and its separator stays behind as the trailing
  // space.
  EXPECT_EQ(memory_document_text(plain), "x t user     x t user ");
}

TEST(MemoryIndexRanking, ScoresRanksAndSizesTheFetch) {
  struct Score {
    double rank;
    double expected;
  };
  // FTS5 ranks are negative, and a better match lies further below zero. Such a rank is scaled by
  // a million and capped at 12: -0.000002 gives 2, while -0.00005 would give 50 and is cut to 12.
  // The two points from zero upward fit 6 / (1 + rank), giving 6 and 3. NaN and infinity score 0,
  // so a broken rank cannot reach the top.
  for (const auto& item : std::vector<Score>{{-0.000002, 2.0}, {-0.00005, 12.0}, {0.0, 6.0}, {1.0, 3.0},
                                             {std::numeric_limits<double>::quiet_NaN(), 0.0},
                                             {-std::numeric_limits<double>::infinity(), 0.0}}) {
    EXPECT_NEAR(memory_hit_score(item.rank), item.expected, 1e-9) << item.rank;
  }
  struct Fetch {
    std::size_t limit;
    bool filtered;
    std::size_t expected;
  };
  // Without a filter the fetch is the limit itself, but at least 1. Filters drop rows after the
  // query has run, so a filtered search fetches five times the limit, held between 10 and 250: 1
  // gives 5 and is raised to 10, 3 gives 15, 51 gives 255 and is cut to 250. The largest size_t
  // must also end at 250, so the multiplication may not wrap around first.
  for (const auto& item : std::vector<Fetch>{{0, false, 1}, {8, false, 8}, {1, true, 10}, {0, true, 10},
                                             {3, true, 15}, {50, true, 250}, {51, true, 250},
                                             {std::numeric_limits<std::size_t>::max(), true, 250}}) {
    MemorySearchOptions options;
    options.limit = item.limit;
    // One session filter is enough to make the options count as filtered.
    if (item.filtered) options.session_id = "s";
    EXPECT_EQ(memory_fetch_limit(options), item.expected) << item.limit;
  }
  // Asking for archived memories is not counted as a filter: a limit of 4 still fetches 4 rows.
  MemorySearchOptions archived;
  archived.include_archived = true;
  archived.limit = 4;
  EXPECT_EQ(memory_fetch_limit(archived), 4u);
}

// One record keeps the helper's defaults and the other sets nearly every stored field, so both the
// filled-in values and the copied ones are seen in the same rebuild.
TEST(MemoryIndexRebuild, StoresRowsWithTheirDefaultsAndTheFingerprint) {
  auto bare = memory_record("m1", "abc", 7);
  auto full = memory_record("m2", "def", 8);
  full.updated_at = 9;
  full.source = Json{{"kind", "tool"}};
  full.confidence = 0.4;
  full.scope = "project";
  full.project_id = "p";
  full.status = "archived";
  full.tags = {"t1", "t2"};
  MemoryStoreWorld world({bare, full});
  ASSERT_TRUE(rebuild_memory_index_from_store(*world.state));

  SQLite::Database db(world.index_file().string());
  // The numbers passed to getColumn below follow this column list, from id at 0 to updated_at at
  // 9, so a column added in the middle shifts every check after it. The ORDER BY puts the bare
  // record m1 first.
  SQLite::Statement rows(db,
                         "SELECT id, scope, space_id, source_json, entities_json, confidence, tags_json, status, "
                         "created_at, updated_at FROM memory_records_index ORDER BY id");
  ASSERT_TRUE(rows.executeStep());
  EXPECT_EQ(rows.getColumn(1).getString(), "user");
  // A missing space id is stored as NULL, not as an empty string.
  EXPECT_TRUE(rows.getColumn(2).isNull());
  // A record without a source gets this placeholder object, and one without a confidence gets
  // 0.75, so readers of the row need no case for absent values.
  EXPECT_EQ(rows.getColumn(3).getString(), R"({"kind":"legacy"})");
  EXPECT_EQ(rows.getColumn(4).getString(), "[]");
  EXPECT_DOUBLE_EQ(rows.getColumn(5).getDouble(), 0.75);
  EXPECT_EQ(rows.getColumn(7).getString(), "active");
  EXPECT_EQ(rows.getColumn(8).getInt64(), 7);
  EXPECT_EQ(rows.getColumn(9).getInt64(), 7);
  ASSERT_TRUE(rows.executeStep());
  EXPECT_EQ(rows.getColumn(1).getString(), "project");
  EXPECT_EQ(rows.getColumn(3).getString(), R"({"kind":"tool"})");
  EXPECT_DOUBLE_EQ(rows.getColumn(5).getDouble(), 0.4);
  EXPECT_EQ(rows.getColumn(6).getString(), R"(["t1","t2"])");
  // Archived memories are written to the index too; leaving them out is the search's job, or
  // include_archived would have nothing to find.
  EXPECT_EQ(rows.getColumn(7).getString(), "archived");
  EXPECT_EQ(rows.getColumn(9).getInt64(), 9);
  EXPECT_FALSE(rows.executeStep());

  SQLite::Statement tags(db, "SELECT tags FROM memory_records_fts WHERE id = 'm1'");
  ASSERT_TRUE(tags.executeStep());
  // A record without tags leaves a single space in the full-text table, not an empty string or
  // NULL.
  EXPECT_EQ(tags.getColumn(0).getString(), " ");
  // The stored fingerprint is that of the list the rows came from. Later searches compare it with
  // the store's list to tell whether the file is still current.
  EXPECT_EQ(memory_index_meta_text(db, "snapshotFingerprint"), memory_snapshot_fingerprint({bare, full}));
  EXPECT_EQ(memory_index_meta_text(db, "schemaVersion"), "memory-index-v1");
}

TEST(MemoryIndexRebuild, AFailedRebuildKeepsThePreviousRowsAndFingerprint) {
  MemoryStoreWorld world({memory_record("m1", "kept", 1)});
  ASSERT_TRUE(rebuild_memory_index_from_store(*world.state));
  {
    // The trigger refuses one particular id, which makes a rebuild fail halfway. It is planted
    // through a connection of its own, closed by the block before the rebuild starts. SQLite drops
    // a table's triggers along with the table, so this works only while a rebuild keeps the table
    // and replaces its rows.
    SQLite::Database db(world.index_file().string(), SQLite::OPEN_READWRITE);
    db.exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON memory_records_index WHEN NEW.id = 'bad' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  }
  // The good record m2 stands before the refused one. RAISE(ABORT) undoes just the failing
  // statement, so the removal of the old rows and any insert before it must be undone by a
  // transaction around the whole rebuild.
  auto failed = rebuild_memory_index(*world.state, {memory_record("m2", "new", 2), memory_record("bad", "x", 3)});
  ASSERT_FALSE(failed);
  // The database's own message has to survive into the returned error, so that a failure can be
  // traced to its cause.
  EXPECT_NE(failed.error().message().find("refused"), std::string::npos) << failed.error();
  auto db = open_memory_index(*world.state);
  ASSERT_TRUE(db);
  // One row could be m1 or a stray m2; the fingerprint check after it shows that the file still
  // describes the old list. Rows and fingerprint must go back together, or a later search would
  // take the file for current when it is not.
  EXPECT_EQ(*memory_index_row_count(**db), 1);
  EXPECT_EQ(memory_index_meta_text(**db, "snapshotFingerprint"),
            memory_snapshot_fingerprint({memory_record("m1", "kept", 1)}));
}

TEST(MemoryIndexSearch, FindsChineseMemoriesByBm25WithRankingDetails) {
  MemoryStoreWorld world({memory_record("m1", "今天天气很好", 1), memory_record("m2", "喜欢喝咖啡", 2),
                          memory_record("m3", "weather report every morning", 3)});
  MemorySearchOptions options;
  // This is one of the pairs taken from 今天天气很好. The other two records share no term with it, so
  // exactly one hit is right.
  options.query = "天气";
  options.limit = 50;
  auto found = search_memory_records_indexed(*world.state, options);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  const Json& hit = (*found)[0];
  EXPECT_EQ(hit["id"], "m1");
  EXPECT_EQ(hit["content"], "今天天气很好");
  EXPECT_EQ(hit["matchReasons"], Json::array({"bm25"}));
  EXPECT_EQ(hit["retrievalLanes"], Json::array({"bm25"}));
  EXPECT_EQ(hit["ranking"]["retrievalEngine"], "sqlite-fts5-bm25");
  EXPECT_EQ(hit["ranking"]["lexicalScore"], 0.0);
  // The JSON library compares 0 and 0.0 as equal, so the check above would pass for an integer
  // too. This one pins the type a reader of the JSON receives.
  EXPECT_TRUE(hit["ranking"]["lexicalScore"].is_number_float());
  // Nothing is added to the full-text score here, so the total equals it and stays within the cap
  // of 12.
  EXPECT_EQ(hit["score"], hit["bm25Score"]);
  EXPECT_GT(hit["score"].get<double>(), 0.0);
  EXPECT_LE(hit["score"].get<double>(), 12.0);

  auto recalled = recall_memory_matches_indexed(*world.state, options);
  ASSERT_TRUE(recalled) << recalled.error();
  ASSERT_EQ(recalled->size(), 1u);
  EXPECT_EQ((*recalled)[0].id, "m1");
  EXPECT_EQ((*recalled)[0].reasons, std::vector<std::string>{"bm25"});
  EXPECT_EQ((*recalled)[0].updated_at, 1);
  // Search and recall go through the same scoring, so the two doubles are compared exactly and not
  // within a tolerance.
  EXPECT_EQ((*recalled)[0].score, hit["score"].get<double>());
}

// A query of punctuation gives no full-text term. The index functions then answer with an empty
// success, not an error, and without creating the file.
TEST(MemoryIndexSearch, APunctuationQueryOpensNoDatabase) {
  MemoryStoreWorld world({memory_record("m1", "标点 ，。 here", 1)});
  MemorySearchOptions options;
  options.query = "，。";
  auto hits = search_memory_index_hits(*world.state, options);
  ASSERT_TRUE(hits);
  EXPECT_TRUE(hits->empty());
  auto recalled = recall_memory_matches_indexed(*world.state, options);
  ASSERT_TRUE(recalled);
  EXPECT_TRUE(recalled->empty());
  // The channel's search answers from the plain search instead.
  auto found = search_memory_records_indexed(*world.state, options);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  // The reason content, in place of bm25, shows that the hit came from the plain search, which can
  // find the punctuation in the text itself.
  EXPECT_EQ((*found)[0]["matchReasons"], Json::array({"content"}));
  // Three searches have run by now, and none of them may have opened the index, since opening it
  // would have made the file.
  EXPECT_FALSE(std::filesystem::exists(world.index_file()));
}

// Without memories a search has nothing to find and makes no index file; once every
// memory is deleted, what the index still holds from them is never found, and a memory
// added later is found alone.
TEST(MemoryIndexSearch, AStoreWithoutMemoriesFindsNothingAndLeavesNoFile) {
  MemoryStoreWorld world;
  MemorySearchOptions options;
  options.query = "coffee";
  auto recalled = recall_memory_matches_indexed(*world.state, options);
  ASSERT_TRUE(recalled) << recalled.error();
  EXPECT_TRUE(recalled->empty());
  auto found = search_memory_records_indexed(*world.state, options);
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->empty());
  EXPECT_FALSE(std::filesystem::exists(world.index_file()));

  ASSERT_TRUE(world.change([](vantor::store::AppStore& store) { store.memories.push_back(memory_record("m1", "coffee at noon", 1)); }));
  // This recall writes m1 into the index, which the steps after it need: the memory is deleted
  // next, and its row may still be in the file.
  recalled = recall_memory_matches_indexed(*world.state, options);
  ASSERT_TRUE(recalled) << recalled.error();
  ASSERT_EQ(recalled->size(), 1u);
  ASSERT_TRUE(world.change([](vantor::store::AppStore& store) { store.memories.clear(); }));
  found = search_memory_records_indexed(*world.state, options);
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->empty()) << Json(*found).dump();
  // The new memory contains coffee like the deleted one, so a row left over from m1 would show up
  // as a second hit.
  ASSERT_TRUE(world.change([](vantor::store::AppStore& store) { store.memories.push_back(memory_record("m2", "coffee again", 2)); }));
  recalled = recall_memory_matches_indexed(*world.state, options);
  ASSERT_TRUE(recalled) << recalled.error();
  ASSERT_EQ(recalled->size(), 1u);
  EXPECT_EQ((*recalled)[0].id, "m2");
}

TEST(MemoryIndexSearch, FollowsStoreChangesAndRebuildsADeletedIndex) {
  MemoryStoreWorld world({memory_record("m1", "coffee in the morning", 1)});
  MemorySearchOptions options;
  options.query = "tea";
  // The file is made by this call but not filled from the store, so even a query matching m1 would
  // come back empty. The recalls below do compare the file with the store first.
  auto first = search_memory_index_hits(*world.state, options);  // no freshness check: empty index
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->empty());

  // The store now holds one record more than the index has seen; the recall must bring the file up
  // to date before it queries.
  ASSERT_TRUE(world.change([](vantor::store::AppStore& store) { store.memories.push_back(memory_record("m2", "green tea", 2)); }));
  auto recalled = recall_memory_matches_indexed(*world.state, options);
  ASSERT_TRUE(recalled) << recalled.error();
  ASSERT_EQ(recalled->size(), 1u);
  EXPECT_EQ((*recalled)[0].id, "m2");

  // A change that keeps the count (an edit) is caught by the fingerprint.
  ASSERT_TRUE(world.change([](vantor::store::AppStore& store) { store.memories[1].content = "black coffee"; }));
  recalled = recall_memory_matches_indexed(*world.state, options);
  ASSERT_TRUE(recalled);
  EXPECT_TRUE(recalled->empty());

  // The database last: the first search may have left a worker reading the index, and
  // one that opens it after the database is gone makes a new one with its own log files,
  // which must not then be taken from under it.
  std::filesystem::remove(world.index_file().string() + "-wal");
  std::filesystem::remove(world.index_file().string() + "-shm");
  std::filesystem::remove(world.index_file());
  options.query = "coffee";
  options.limit = 5;
  recalled = recall_memory_matches_indexed(*world.state, options);
  ASSERT_TRUE(recalled) << recalled.error();
  // Both m1 and the edited m2 mention coffee. Finding the two of them means the new file was
  // filled with the whole list, not just with the latest change.
  EXPECT_EQ(recalled->size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(world.index_file()));
}

// A search over memories and a file that did not change gives its earlier hits without
// reading the file again; each kind of change in between is still seen.
TEST(MemoryIndexSearch, RepeatedSearchesSeeEveryChangeOfTheMemoriesOrTheFile) {
  MemoryStoreWorld world({memory_record("m1", "coffee in the morning", 1), memory_record("m2", "green tea", 2),
                          memory_record("m3", "black coffee", 3)});
  MemorySearchOptions options;
  options.query = "coffee";
  // Returns id and content together, so a hit with the right id but outdated text counts as
  // different. It uses EXPECT because ASSERT returns from its function without a value, which a
  // lambda returning a vector cannot do.
  auto ids = [&] {
    std::vector<std::string> found;
    auto recalled = recall_memory_matches_indexed(*world.state, options);
    EXPECT_TRUE(recalled) << recalled.error();
    if (recalled) {
      for (const auto& item : *recalled) found.push_back(item.id + ":" + item.content);
    }
    return found;
  };
  // Counts rows through a separate read-only connection. Correct hits could come from results kept
  // in memory, while this shows what the file itself holds.
  auto indexed_count = [&] {
    SQLite::Database db(world.index_file().string(), SQLite::OPEN_READONLY);
    return db.execAndGet("SELECT COUNT(*) FROM memory_records_index").getInt64();
  };
  const auto first = ids();
  ASSERT_EQ(first.size(), 2u);
  // The repeats come with no change in between, so they may be answered from the earlier hits and
  // must still be identical.
  EXPECT_EQ(ids(), first);
  EXPECT_EQ(ids(), first);

  // A change of the store that leaves the memories alone, then one that edits a record
  // in place without changing how many there are.
  ASSERT_TRUE(world.change([](vantor::store::AppStore& store) { store.active_space_id = "other"; }));
  EXPECT_EQ(ids(), first);
  ASSERT_TRUE(world.change([](vantor::store::AppStore& store) { store.memories[1].content = "coffee with milk"; }));
  // The edit turns m2 into a third coffee memory while the list stays at three records, so a check
  // by count alone would miss it. The next change takes it back and m2 must drop out again.
  EXPECT_EQ(ids().size(), 3u);
  ASSERT_TRUE(world.change([](vantor::store::AppStore& store) { store.memories[1].content = "green tea"; }));
  EXPECT_EQ(ids(), first);  // writes the index back
  EXPECT_EQ(ids(), first);  // reads it

  // Fields that reach no row (the revision, the canonical key) still reach the hits of
  // the next search, and the fingerprint the file holds follows the revision.
  ASSERT_TRUE(world.change([](vantor::store::AppStore& store) {
    store.memories[0].revision = 7;
    store.memories[0].canonical_key = "morning-coffee";
  }));
  auto values = search_memory_records_indexed(*world.state, options);
  ASSERT_TRUE(values) << values.error();
  auto m1 = std::ranges::find_if(*values, [](const Json& value) { return value.value("id", "") == "m1"; });
  ASSERT_NE(m1, values->end());
  // The hit is filled from the store's record and not from the index row, which has no column for
  // the revision; this is how the new value gets through.
  EXPECT_EQ((*m1)["revision"], 7);
  EXPECT_EQ((*m1)["canonicalKey"], "morning-coffee");
  auto diagnostics = memory_index_diagnostics(*world.state);
  ASSERT_TRUE(diagnostics) << diagnostics.error();
  EXPECT_EQ((*diagnostics)["fingerprintMatches"], true);

  // Another connection (another program) empties the file: the next search sees it and
  // writes the rows back.
  {
    SQLite::Database db(world.index_file().string(), SQLite::OPEN_READWRITE);
    db.exec("DELETE FROM memory_records_index; DELETE FROM memory_records_fts");
  }
  EXPECT_EQ(ids(), first);
  // Right hits alone would not prove that the file was repaired; the count shows that all three
  // rows were written back.
  EXPECT_EQ(indexed_count(), 3);
  EXPECT_EQ(ids(), first);

  // Another connection rebuilds the file from other memories.
  ASSERT_TRUE(rebuild_memory_index(*world.state, {memory_record("x1", "coffee elsewhere", 9)}));
  EXPECT_EQ(ids(), first);
  EXPECT_EQ(indexed_count(), 3);
}

// The changes write only the rows that differ; whatever the index held before, what
// they leave must equal a full rebuild, row for row and in the documents' order.
TEST(MemoryIndexSync, LeavesTheRowsAFullRebuildWritesEvenOverAFileWithoutDigests) {
  MemoryStoreWorld world({memory_record("m1", "coffee in the morning", 1), memory_record("m2", "green tea", 2),
                          memory_record("m3", "tea and coffee", 3)});
  // Reads both tables joined by id, in the order of the full-text rows, so a lost row, an extra
  // one or a different order all show up as a difference between two results.
  auto rows_of = [&] {
    SQLite::Database db(world.index_file().string(), SQLite::OPEN_READONLY);
    SQLite::Statement read(db,
                           "SELECT i.id, i.content, i.memory_type, i.status, f.search_text "
                           "FROM memory_records_index i JOIN memory_records_fts f ON f.id = i.id ORDER BY f.rowid");
    std::vector<std::string> rows;
    while (read.executeStep()) {
      std::string row;
      for (int column = 0; column < 5; ++column) row += read.getColumn(column).getString() + "|";
      rows.push_back(row);
    }
    return rows;
  };
  ASSERT_TRUE(rebuild_memory_index_from_store(*world.state));
  {
    // An older program's rebuild leaves the rows without digests.
    SQLite::Database db(world.index_file().string(), SQLite::OPEN_READWRITE);
    db.exec("DELETE FROM memory_index_row_digests; DELETE FROM memory_index_meta WHERE key = 'rowDigestsOf'");
    // With this row gone the two tables disagree. A sync that trusted the file for lack of digests
    // would leave m2 impossible to find.
    db.exec("DELETE FROM memory_records_fts WHERE id = 'm2'");  // and may hold anything
  }
  // Each change works on the list the one before left, so their order matters to the positions
  // they use. After the first removal the list is m2, m3, m4; then m2, m2, m4; m2, m7, m4; m2, m7,
  // m4, m7; and m2, m4, m7 once the first m7 is gone.
  const std::vector<std::function<void(vantor::store::AppStore&)>> changes = {
      [](vantor::store::AppStore& store) { store.memories.push_back(memory_record("m4", "black coffee", 4)); },
      [](vantor::store::AppStore& store) { store.memories[1].content = "coffee with milk"; },
      // Not part of the fingerprint, but of the row.
      [](vantor::store::AppStore& store) { store.memories[0].type = "preference"; },
      [](vantor::store::AppStore& store) { store.memories[2].status = "archived"; },
      [](vantor::store::AppStore& store) { store.memories.erase(store.memories.begin()); },
      // An id named twice, then once again, then twice by an added record, then the
      // first of the two removed.
      [](vantor::store::AppStore& store) { store.memories[1].id = store.memories[0].id; },
      [](vantor::store::AppStore& store) { store.memories[1].id = "m7"; },
      [](vantor::store::AppStore& store) { store.memories.push_back(memory_record("m7", "coffee again", 8)); },
      [](vantor::store::AppStore& store) { store.memories.erase(store.memories.begin() + 1); },
      // Ids that begin others, then one whose ':' makes its line sort by more than the
      // ids, then those taken back.
      [](vantor::store::AppStore& store) { store.memories.push_back(memory_record("m70", "coffee seventy", 9)); },
      [](vantor::store::AppStore& store) { store.memories.push_back(memory_record("m7-", "coffee dash", 10)); },
      [](vantor::store::AppStore& store) { store.memories.push_back(memory_record("m7:a", "coffee colon", 11)); },
      [](vantor::store::AppStore& store) { store.memories.pop_back(); },
      [](vantor::store::AppStore& store) { store.memories.pop_back(); },
  };
  // A set drops repeated ids, so it is smaller than the list exactly when some id is named more
  // than once.
  auto ids_unique = [&] {
    std::set<std::string> ids;
    for (const auto& memory : world.memories()) ids.insert(memory.id);
    return ids.size() == world.memories().size();
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    ASSERT_TRUE(world.change(changes[i]));
    ASSERT_TRUE(sync_memory_index_from_store(*world.state));
    // The synced rows must be read before the rebuild on the next line replaces them. That rebuild
    // also sets the start of the next round: the first change meets the file stripped of its
    // digests, and the later ones meet what a full rebuild wrote.
    const auto synced = rows_of();
    ASSERT_TRUE(rebuild_memory_index_from_store(*world.state));
    EXPECT_EQ(synced, rows_of()) << "change " << i;
    auto db = open_memory_index(*world.state);
    ASSERT_TRUE(db);
    EXPECT_EQ(memory_index_meta_text(**db, "snapshotFingerprint"), memory_snapshot_fingerprint(world.memories()));
    // Rows are kept with their digests exactly while every id is named once.
    EXPECT_EQ(!memory_index_meta_text(**db, "rowDigestsOf").empty(), ids_unique()) << "change " << i;
  }
}

// Adds share what their catalog take found unchanged with the index's view of the
// list; changes from elsewhere between them (a record edited in the store, an index
// written from another list, a search) must still reach the index.
TEST(MemoryIndexSync, AddsBetweenOtherChangesLeaveTheRowsAFullRebuildWrites) {
  std::vector<vantor::store::UserMemoryRecord> memories;
  for (int i = 0; i < 20; ++i) memories.push_back(memory_record("m" + std::to_string(i), "tea number " + std::to_string(i), i));
  MemoryStoreWorld world(memories);
  // Sorted by id and not by row position, unlike the same helper in the test above: after an index
  // written from another list the rows may lie in a different order without being wrong.
  auto rows_of = [&] {
    SQLite::Database db(world.index_file().string(), SQLite::OPEN_READONLY);
    SQLite::Statement read(db,
                           "SELECT i.id, i.content, i.status, f.search_text "
                           "FROM memory_records_index i JOIN memory_records_fts f ON f.id = i.id ORDER BY i.id");
    std::vector<std::string> rows;
    while (read.executeStep()) {
      std::string row;
      for (int column = 0; column < 4; ++column) row += read.getColumn(column).getString() + "|";
      rows.push_back(row);
    }
    return rows;
  };
  // The counter gives each added memory a text of its own, so no add repeats an earlier one.
  int added = 0;
  auto add = [&] {
    MemoryAddRequest request;
    request.content = "added coffee " + std::to_string(added++);
    request.type = "fact";
    request.scope = "user";
    auto outcome = add_memory(*world.state, std::move(request));
    ASSERT_TRUE(outcome) << outcome.error();
  };
  // Each entry runs between two adds, on the list left by all the entries before it. They touch
  // different records (positions 3, 5, 7 and 9, the last one, and a new one), so an earlier change
  // that got lost still shows in later rounds.
  const std::vector<std::pair<const char*, std::function<void()>>> between = {
      {"nothing", [] {}},
      {"a record edited in the store", [&] { (void)world.change([](vantor::store::AppStore& s) { s.memories[3].content = "edited"; }); }},
      {"the last record edited", [&] { (void)world.change([](vantor::store::AppStore& s) { s.memories.back().content = "last edited"; }); }},
      {"an index written from another list",
       [&] { ASSERT_TRUE(rebuild_memory_index(*world.state, {memory_record("m1", "other", 1)})); }},
      {"an edit and a search", [&] {
         (void)world.change([](vantor::store::AppStore& s) { s.memories[5].content = "searched edit"; });
         MemorySearchOptions options;
         options.query = "searched";
         (void)search_memory_records_indexed(*world.state, options);
       }},
      {"a record appended in the store",
       [&] { (void)world.change([](vantor::store::AppStore& s) { s.memories.push_back(memory_record("x1", "appended elsewhere", 99)); }); }},
      {"a record archived in the store", [&] { (void)world.change([](vantor::store::AppStore& s) { s.memories[7].status = "archived"; }); }},
      {"a record removed from the store", [&] { (void)world.change([](vantor::store::AppStore& s) { s.memories.erase(s.memories.begin() + 9); }); }},
  };
  // What a recall after the add finds, archived memories too, as a full rebuild must
  // (hits of equal score in any order: the rows' order is not the list's after an index
  // written from another list).
  auto recalled = [&] {
    std::vector<std::string> found;
    for (const char* query : {"coffee", "tea", "edited", "elsewhere"}) {
      MemorySearchOptions options;
      options.query = query;
      // The list stays below fifty records throughout, so the limit cuts no hit off. If it did,
      // hits of equal score could fall on either side of the cut and the comparison would depend
      // on the row order.
      options.limit = 50;
      options.include_archived = true;
      auto hits = search_memory_records_indexed(*world.state, options);
      EXPECT_TRUE(hits) << hits.error();
      for (const Json& hit : hits ? *hits : std::vector<Json>{}) {
        // Status and score go into the text too, so a row with an outdated status, or scores
        // computed over a different set of rows, count as a difference even when the same ids are
        // found.
        found.push_back(fmt::format("{}:{}:{}:{:.6f}", query, hit["id"].get<std::string>(),
                                    hit.value("status", Json("active")).dump(), hit["score"].get<double>()));
      }
    }
    std::ranges::sort(found);
    return found;
  };
  // The first add leaves an index already in step with the store, so the first round, which
  // changes nothing, tests one add straight after another.
  add();
  for (const auto& [name, change] : between) {
    change();
    add();
    const auto answered = recalled();
    // The second call has no change before it and has to repeat the first answer, whether it is
    // read again or taken from earlier hits.
    EXPECT_EQ(recalled(), answered) << name;
    const auto synced = rows_of();
    {
      // The add leaves its fingerprint unhashed, and the recalls take the file as it is
      // while it carries the add's stand-in: no list's fingerprint matches the file until
      // the diagnostics write the real one.
      auto db = open_memory_index(*world.state);
      ASSERT_TRUE(db);
      EXPECT_NE(memory_index_meta_text(**db, "snapshotFingerprint"), memory_snapshot_fingerprint(world.memories()))
          << name;
    }
    auto diagnostics = memory_index_diagnostics(*world.state);
    ASSERT_TRUE(diagnostics) << diagnostics.error();
    EXPECT_EQ((*diagnostics)["fingerprintMatches"], true) << name;
    auto db = open_memory_index(*world.state);
    ASSERT_TRUE(db);
    EXPECT_EQ(memory_index_meta_text(**db, "snapshotFingerprint"), memory_snapshot_fingerprint(world.memories()))
        << name;
    // The diagnostics may write the fingerprint, but must leave the rows exactly as the add left
    // them.
    EXPECT_EQ(synced, rows_of()) << name;
    ASSERT_TRUE(rebuild_memory_index_from_store(*world.state));
    EXPECT_EQ(synced, rows_of()) << name;
    // A rebuild must not move a score either: bm25 depends on the number and length of all rows,
    // so a leftover or missing row would shift the scores of others.
    EXPECT_EQ(recalled(), answered) << name;
  }
}

TEST(MemoryIndexSearch, FiltersStatusScopeAndSessionAfterTheQuery) {
  auto archived = memory_record("old", "coffee beans", 1);
  archived.status = "archived";
  auto session = memory_record("s", "coffee with milk", 2);
  session.session_id = "s1";
  auto scoped = memory_record("p", "coffee shop", 3);
  scoped.scope = "project";
  MemoryStoreWorld world({archived, session, scoped});

  // Takes the options by value, so setting the query and limit here leaves the caller's untouched.
  // The ids are sorted because these cases are about which memories pass, not about their rank.
  auto ids = [&](MemorySearchOptions options) {
    options.query = "coffee";
    options.limit = 10;
    std::vector<std::string> found;
    auto values = search_memory_records_indexed(*world.state, options);
    EXPECT_TRUE(values) << values.error();
    for (const auto& value : *values) found.push_back(value["id"]);
    std::sort(found.begin(), found.end());
    return found;
  };
  // Without any option the archived memory is left out, while every scope and session is let
  // through.
  EXPECT_EQ(ids({}), (std::vector<std::string>{"p", "s"}));
  MemorySearchOptions with_archived;
  with_archived.include_archived = true;
  EXPECT_EQ(ids(with_archived), (std::vector<std::string>{"old", "p", "s"}));
  MemorySearchOptions user_scope;
  user_scope.scopes = {"user"};
  // Both s and old have the user scope, but old is archived, so the scope filter does not replace
  // the status check.
  EXPECT_EQ(ids(user_scope), (std::vector<std::string>{"s"}));
  MemorySearchOptions in_session;
  in_session.session_id = "s1";
  EXPECT_EQ(ids(in_session), (std::vector<std::string>{"s"}));
  MemorySearchOptions one;
  one.limit = 0;
  one.query = "coffee";
  // A limit of 0 is raised to 1, so three possible matches give one hit and not an empty list.
  EXPECT_EQ(search_memory_records_indexed(*world.state, one)->size(), 1u);
}

// Two records share the id d. The search still gives one hit for each of them, but both show the
// content of the first record with that id.
TEST(MemoryIndexSearch, DuplicateIdsKeepOneRowAndRebuildEverySearch) {
  MemoryStoreWorld world({memory_record("d", "first copy apple", 1), memory_record("d", "second copy apple", 2)});
  MemorySearchOptions options;
  options.query = "apple";
  options.limit = 10;
  auto found = search_memory_records_indexed(*world.state, options);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0]["content"], "first copy apple");
  EXPECT_EQ((*found)[1]["content"], "first copy apple");
  auto db = open_memory_index(*world.state);
  ASSERT_TRUE(db);
  // The id is the key of the records table, so the two records leave a single row there.
  EXPECT_EQ(*memory_index_row_count(**db), 1);
}

TEST(MemoryIndexOpen, UpgradesAnEarlierFileWithTheMissingColumns) {
  MemoryStoreWorld world;
  // SQLite creates a missing file but not a missing folder, and the empty world has not written an
  // index yet.
  std::filesystem::create_directories(world.memory_folder());
  {
    SQLite::Database old(world.index_file().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // This table lacks the scope, space_id, source_json, entities_json and confidence columns that
    // are read further down. Its one row has to survive the upgrade and receive values for them.
    old.exec(
        "CREATE TABLE memory_records_index (id TEXT PRIMARY KEY, content TEXT NOT NULL, memory_type TEXT NOT NULL, "
        "tags_json TEXT NOT NULL DEFAULT '[]', status TEXT NOT NULL DEFAULT 'active', created_at INTEGER NOT NULL, "
        "updated_at INTEGER NOT NULL);"
        "INSERT INTO memory_records_index (id, content, memory_type, created_at, updated_at) "
        "VALUES ('m1', 'x', 'fact', 1, 1);");
  }
  auto db = open_memory_index(*world.state);
  ASSERT_TRUE(db) << db.error();
  // Naming the new columns is a check in itself: preparing the statement throws if opening the
  // file did not add them.
  SQLite::Statement row(**db,
                        "SELECT scope, space_id, source_json, entities_json, confidence FROM memory_records_index");
  ASSERT_TRUE(row.executeStep());
  EXPECT_EQ(row.getColumn(0).getString(), "user");
  EXPECT_TRUE(row.getColumn(1).isNull());
  // An upgraded row gets an empty object as its source, whereas a rebuild writes the legacy kind
  // for a record without one. The upgrade fills columns and does not look at the store.
  EXPECT_EQ(row.getColumn(2).getString(), "{}");
  EXPECT_EQ(row.getColumn(3).getString(), "[]");
  EXPECT_DOUBLE_EQ(row.getColumn(4).getDouble(), 0.75);
  EXPECT_EQ(memory_index_meta_text(**db, "schemaVersion"), "memory-index-v1");
}

TEST(MemoryIndexFilters, RecordAndJsonFormsAgree) {
  auto memory = memory_record("m", "x", 1, "general");
  memory.project_id = "p";
  MemorySearchOptions options;
  options.types = {"general"};
  options.scopes = {"user"};
  options.project_id = "p";
  EXPECT_TRUE(memory_matches_options(memory, options));
  // In the JSON form a null type counts as general and a missing scope as user; otherwise this
  // value would fail the two filters that the record above passes.
  EXPECT_TRUE(value_matches_options(Json{{"type", nullptr}, {"projectId", "p"}}, options));
  options.project_id = "q";
  EXPECT_FALSE(memory_matches_options(memory, options));
  memory.status = "archived";
  // The project filter is removed first, so the archived status is the only thing left that can
  // reject the memory.
  options.project_id.reset();
  EXPECT_FALSE(memory_matches_options(memory, options));
  options.include_archived = true;
  EXPECT_TRUE(memory_matches_options(memory, options));
}

// What a small set of memories answers to search and recall, fixed so that changes to
// how adds reach the index cannot move a hit, its order or its score: memories written
// by a full rebuild, then more added one by one, searched between the adds and after.
TEST(MemoryIndexSearch, AddedMemoriesAnswerAsAFullRebuildOfThemWould) {
  auto archived = memory_record("m3", "tea archived long ago", 3);
  archived.status = "archived";
  auto project = memory_record("m4", "green tea for the project launch", 4, "preference");
  project.project_id = "launch";
  project.tags = {"tea", "work"};
  MemoryStoreWorld world({memory_record("m1", "green tea in the morning", 1), memory_record("m2", "喜欢在周末喝绿茶", 2),
                          archived, project});
  ASSERT_TRUE(rebuild_memory_index_from_store(*world.state));
  // Joins search and recall into one line, search hits left of the bar and recalled ones right of
  // it, so a single comparison covers hits, order and scores of both.
  auto answers = [&](const std::string& query, bool archived_too = false, std::optional<std::string> in_project = {}) {
    MemorySearchOptions options;
    options.query = query;
    options.limit = 3;
    options.include_archived = archived_too;
    options.project_id = std::move(in_project);
    std::string text;
    auto found = search_memory_records_indexed(*world.state, options);
    EXPECT_TRUE(found) << found.error();
    for (const Json& hit : found ? *found : std::vector<Json>{}) {
      text += fmt::format("{}={:.6f} ", hit["content"].get<std::string>(), hit["score"].get<double>());
    }
    text += "|";
    auto recalled = recall_memory_matches_indexed(*world.state, options);
    EXPECT_TRUE(recalled) << recalled.error();
    for (const auto& item : recalled ? *recalled : std::vector<types::MemoryRecallItem>{}) {
      text += fmt::format(" {}={:.6f}", item.content, item.score);
    }
    return text;
  };
  auto add = [&](std::string content, std::vector<std::string> tags = {}) {
    MemoryAddRequest request;
    request.content = std::move(content);
    request.type = "fact";
    request.scope = "user";
    request.tags = std::move(tags);
    auto outcome = add_memory(*world.state, std::move(request));
    ASSERT_TRUE(outcome) << outcome.error();
  };
  // Here green is in two of four rows and tea in three, the archived one included. FTS5 gives a
  // word found in half of the rows or more a tiny fixed weight, which the scaling by a million
  // turns into scores of this size. The archived m3 matches tea but is not shown.
  EXPECT_EQ(answers("green tea"),
            "green tea in the morning=3.167389 green tea for the project launch=3.147726 "
            "| green tea in the morning=3.167389 green tea for the project launch=3.147726");
  add("black tea after the run", {"tea"});
  EXPECT_EQ(answers("tea"),
            "black tea after the run=1.814080 green tea for the project launch=1.733185 "
            "green tea in the morning=1.590723 | black tea after the run=1.814080 "
            "green tea for the project launch=1.733185 green tea in the morning=1.590723");
  add("周末的市场有绿茶");
  add("coffee, never tea");
  // Each of the two Chinese memories holds both words, though in a different order and inside
  // longer runs; the bigrams make them match. Both reach the cap, so their order is pinned as well
  // as their score.
  EXPECT_EQ(answers("绿茶 周末"),
            "喜欢在周末喝绿茶=12.000000 周末的市场有绿茶=12.000000 "
            "| 喜欢在周末喝绿茶=12.000000 周末的市场有绿茶=12.000000");
  // Five memories contain tea by now, the archived one among them, and the limit of 3 keeps the
  // best. The scores are a little lower than in the earlier tea query because bm25 weighs each row
  // against the whole set, which has grown by two.
  EXPECT_EQ(answers("tea", true),
            "black tea after the run=1.790235 green tea for the project launch=1.703959 "
            "coffee, never tea=1.669477 | black tea after the run=1.790235 "
            "green tea for the project launch=1.703959 coffee, never tea=1.669477");
  // Other memories contain tea as well, but just one belongs to the project, and the filter
  // removes the rest after the query.
  EXPECT_EQ(answers("tea launch", false, "launch"),
            "green tea for the project launch=12.000000 | green tea for the project launch=12.000000");
  add("morning run then green tea");
  const std::vector<std::string> queries = {"green tea", "tea", "绿茶", "morning run", "coffee"};
  std::vector<std::string> after_adds;
  // The answers are collected while the index is still the one the adds left; the rebuild below
  // replaces it, after which there would be nothing to compare with.
  for (const auto& query : queries) after_adds.push_back(answers(query));
  // The same query scored about 3 at the start. With eight rows, three of them containing green,
  // the word is in fewer than half, gets its normal weight and takes all three hits to the cap of
  // 12.
  EXPECT_EQ(after_adds[0],
            "green tea in the morning=12.000000 morning run then green tea=12.000000 "
            "green tea for the project launch=12.000000 | green tea in the morning=12.000000 "
            "morning run then green tea=12.000000 green tea for the project launch=12.000000");
  ASSERT_TRUE(rebuild_memory_index_from_store(*world.state));
  for (std::size_t i = 0; i < queries.size(); ++i) EXPECT_EQ(answers(queries[i]), after_adds[i]) << queries[i];
}

}  // namespace
}  // namespace vantor::memory::index
