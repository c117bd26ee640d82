/*
 * Checks the knowledge index from the outside: the status it reports, the job it asks for at
 * start, and the removal of one source. Each test seeds a `CatalogWorld` database with raw SQL,
 * calls one of these entry points and reads the result back as JSON, row counts or recorded
 * events. The status joins two origins, counts from the database and build state from the
 * in-memory runtime slot, so a poisoned slot makes the whole status fail. The job hook used by the
 * start test is global and has to be cleared again before the test ends.
 */
#include "knowledge_index/mod.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "catalog_fixture.h"
#include "knowledge_index/catalog.h"
#include "knowledge_index/jobs.h"
#include "knowledge_index/runtime_slot.h"
#include "knowledge_index/runtime_state.h"
#include "support/event_recorder.h"

namespace vantor::knowledge_index {
namespace {

using catalog_testing::block_sql;
using catalog_testing::CatalogWorld;
using catalog_testing::item_sql;
using catalog_testing::unit_sql;

// Runs in three stages on one world, and the order matters: poisoning the slot comes last because
// no status can be read afterwards.
TEST(KnowledgeIndexStatus, NewWorkspaceThenABuildAndAPoisonedLock) {
  CatalogWorld world;
  auto fresh = index_status(world.state);
  ASSERT_TRUE(fresh) << fresh.error();
  // Compares the whole object, so a renamed, added or dropped field fails too. Unknown values must
  // be present as null, not left out.
  EXPECT_EQ(fresh->to_json(),
            (Json{{"indexedCount", 0},
                  {"visualIndex", {{"totalUnits", 0}, {"indexedUnits", 0}, {"metadataOnlyUnits", 0},
                                   {"failedUnits", 0}, {"retryDeferredUnits", 0}, {"retryReadyUnits", 0},
                                   {"lastAttemptedAt", nullptr}}},
                  {"pendingCount", 0}, {"failedCount", 0}, {"rebuildProgress", nullptr},
                  {"lastIndexedAt", nullptr}, {"isBuilding", false}, {"lastError", nullptr},
                  {"migrationStatus", nullptr}, {"pendingRebuildReason", nullptr},
                  {"failedFiles", Json::array()}, {"truncatedFiles", Json::array()}}));

  // Item b is put into "space-b", so the indexed count expected below is 1 although two items
  // exist. The failed unit u2 gets a retry time far ahead of the clock, which makes it count as
  // deferred rather than ready.
  world.db().exec(item_sql("a", "note", "A", "1") + item_sql("b", "note", "B", "1", "space-b") +
                  unit_sql("a", "u1", "indexed") + unit_sql("a", "u2", "failed") +
                  "UPDATE knowledge_visual_units SET next_retry_at = '99999999999999', last_attempted_at = '7'"
                  " WHERE unit_id = 'u2';");
  ASSERT_TRUE(knowledge_index::runtime_slot(world.state)
                  .with(
                      [](KnowledgeIndexRuntimeState& runtime) {
                        runtime.is_building = true;
                        runtime.rebuild_progress = 0.5;
                      },
                      kKnowledgeIndexStatePoisoned));
  // Taken before the mark, so the stored time can be checked as "not earlier" without knowing its
  // exact value.
  const std::int64_t before = now_i64();
  ASSERT_TRUE(mark_indexed_now(world.state));
  auto building = index_status(world.state);
  ASSERT_TRUE(building) << building.error();
  EXPECT_EQ(building->indexed_count, 1);
  EXPECT_EQ(building->visual_index.total_units, 2);
  EXPECT_EQ(building->visual_index.retry_deferred_units, 1);
  EXPECT_EQ(building->visual_index.last_attempted_at, "7");
  EXPECT_TRUE(building->is_building);
  EXPECT_EQ(building->rebuild_progress, 0.5);
  // The time is stored as decimal text and is turned back into a number for the comparison.
  EXPECT_GE(std::stoll(*building->last_indexed_at), before);

  // Throwing inside `with` poisons the slot. The exception is swallowed here, since the test is
  // about what later calls see.
  try {
    (void)knowledge_index::runtime_slot(world.state)
        .with([](KnowledgeIndexRuntimeState&) -> int { throw std::runtime_error("boom"); },
              kKnowledgeIndexStatePoisoned);
  } catch (const std::runtime_error&) {
  }
  // The database could still be read, but the status is all or nothing: no counts come back
  // without the runtime state.
  EXPECT_EQ(index_status(world.state).error().message(), kKnowledgeIndexStatePoisoned);
  EXPECT_EQ(mark_indexed_now(world.state).error().message(), kKnowledgeIndexStatePoisoned);
}

// The seed decides the job: without blocks, a full rebuild is asked for whether items exist or
// not; blocks that lack markers need just the full-text rebuild.
TEST(KnowledgeIndexStart, PlansTheMigrationAndAsksForTheMatchingJob) {
  struct Case {
    std::string name, seed;
    std::vector<std::string> jobs;
  };
  for (const Case& c : {
           Case{"new workspace", "", {"full_rebuild"}},
           Case{"items without blocks", item_sql("a", "note", "A", "1"), {"full_rebuild"}},
           // The full-text rebuild the plan asks for, then a visual check that finds no work.
           Case{"blocks without markers", item_sql("a", "note", "A", "1") + block_sql("a", "b", "t"),
                {"fts_rebuild"}},
       }) {
    // A new world for each case, so rows and markers left by one start cannot change the plan of
    // the next.
    CatalogWorld world;
    if (!c.seed.empty()) world.db().exec(c.seed);
    // A short-lived handle: the jobs run before `initialize` returns.
    vantor::testing::EventRecorder events;
    std::vector<std::string> jobs_run;
    // Replaces the real work: the job's name is noted and success returned, so nothing is rebuilt.
    // The lambda holds a reference to the local `jobs_run`.
    jobs::set_job_work_for_tests([&](const state::AppHandle&, AppState&, const jobs::RebuildJobKind& kind) {
      jobs_run.emplace_back(kind.name());
      return Result<void>{};
    });
    auto started = initialize(events, world.state);
    // Cleared before the assertion, because a failing ASSERT leaves the test at once and would
    // leave the global hook pointing at a vector that no longer exists.
    jobs::set_job_work_for_tests(nullptr);
    ASSERT_TRUE(started) << c.name;
    EXPECT_EQ(jobs_run, c.jobs) << c.name;
  }
}

// Gives a source one row in each of ten tables. The source name is part of the row ids, so two
// sources can be seeded side by side without key clashes.
std::string seeded_source_sql(const std::string& source) {
  // The name is pasted into the SQL unescaped and must not contain a quote. The full-text row
  // copies the rowid of its block row, so the two can be matched by rowid. Files and retrieval
  // runs are inserted without column names and therefore depend on the column order of the schema.
  return item_sql(source, "note", "T", "1") +
         "INSERT INTO knowledge_files VALUES ('/f-" + source + "', '" + source + "', 1, 1, 'h', 'r');" +
         "INSERT INTO knowledge_canonical_documents (document_id, source_id, absolute_path, relative_path,"
         " source_type, content_hash, parser_name, parser_version, canonical_json) VALUES ('d-" + source + "', '" +
         source + "', '/a', 'a', 'md', 'h', 'p', '1', '{}');" + unit_sql(source, "u-" + source, "indexed") +
         "INSERT INTO knowledge_visual_evidence (evidence_id, unit_id, source_document_id, document_id) VALUES"
         " ('e-" + source + "', 'u-" + source + "', 'd', 'd');" +
         "INSERT INTO knowledge_citation_anchors (anchor_id, block_id, document_id, source_id, root_path,"
         " absolute_path, relative_path, char_start, char_end, line_start, line_end, quote_text,"
         " normalized_quote_text) VALUES ('a-" + source + "', 'b', 'd', '" + source + "', '/r', '/r/a', 'a', 0, 1,"
         " 1, 1, 'q', 'q');" + block_sql(source, "b-" + source, "text") +
         "INSERT INTO knowledge_document_blocks_fts (rowid, block_id, source_id, title, text, normalized_text,"
         " relative_path) SELECT rowid, block_id, source_id, title, text, normalized_text, relative_path FROM"
         " knowledge_document_blocks WHERE block_id = 'b-" + source + "';" +
         "INSERT INTO knowledge_retrieval_runs VALUES ('r-" + source + "', '" + source +
         "', NULL, 'q', 'm', '{}', '{}', '{}', 1, '1');"
         "INSERT INTO knowledge_retrieval_hits (run_id, rank, created_at) VALUES ('r-" + source + "', 1, '1');";
}

// Returns ten counts run together as digits: "1111111111" means one row in each table and
// "0000000000" none. This stays readable while each count is below ten.
std::string rows_of(CatalogWorld& world, const std::string& source) {
  std::string counts;
  // Each entry is a table with the column that names the source; the comparison is added in the
  // loop.
  for (const char* table : {"knowledge_items WHERE item_id", "knowledge_files WHERE item_id",
                            "knowledge_canonical_documents WHERE source_id", "knowledge_visual_units WHERE source_id",
                            "knowledge_citation_anchors WHERE source_id", "knowledge_document_blocks WHERE source_id",
                            "knowledge_document_blocks_fts WHERE source_id",
                            "knowledge_retrieval_runs WHERE source_id"}) {
    counts += std::to_string(world.count(std::string("SELECT COUNT(*) FROM ") + table + " = '" + source + "'"));
  }
  // Evidence and hits are looked up by the ids the seed gave them, not through their unit or run.
  // Rows orphaned by deleting just the parent would therefore still be counted.
  counts += std::to_string(world.count("SELECT COUNT(*) FROM knowledge_visual_evidence WHERE evidence_id = 'e-" +
                                       source + "'"));
  counts += std::to_string(world.count("SELECT COUNT(*) FROM knowledge_retrieval_hits WHERE run_id = 'r-" + source +
                                       "'"));
  return counts;
}

TEST(KnowledgeSourceRemoval, RemovesEverythingOfTheSourceAndTellsTheWindows) {
  CatalogWorld world;
  world.db().exec(seeded_source_sql("gone") + seeded_source_sql("kept"));
  vantor::testing::EventRecorder events;
  ASSERT_TRUE(delete_source_artifacts_and_emit(events, world.state, "gone", "note-delete"));
  EXPECT_EQ(rows_of(world, "gone"), "0000000000");
  // The second source shares the tables, so a delete with too wide a condition shows up here.
  EXPECT_EQ(rows_of(world, "kept"), "1111111111");
  auto sent = events.payloads_of("knowledge:file-index-updated");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["kind"], "source_deleted");
  EXPECT_EQ(sent[0]["reason"], "note-delete");
  EXPECT_EQ(sent[0]["sourceId"], "gone");
  EXPECT_FALSE(sent[0]["at"].get<std::string>().empty());

  // Removing a source that has no rows is no error, and the windows are told all the same: the
  // recorder now holds two events.
  ASSERT_TRUE(delete_source_artifacts_and_emit(events, world.state, "never-indexed", "library-delete"));
  EXPECT_EQ(events.payloads_of("knowledge:file-index-updated").size(), 2u);
}

TEST(KnowledgeSourceRemoval, AFailingStepLeavesEverythingAsItWasAndSendsNothing) {
  CatalogWorld world;
  // The trigger makes the delete fail partway through. SQLite's RAISE(FAIL) does not undo earlier
  // changes by itself, so restoring them depends on the surrounding transaction being rolled back.
  world.db().exec(seeded_source_sql("s") +
                  "CREATE TRIGGER keep_anchors BEFORE DELETE ON knowledge_citation_anchors"
                  " BEGIN SELECT RAISE(FAIL, 'anchors are locked'); END;");
  vantor::testing::EventRecorder events;
  auto removed = delete_source_artifacts_and_emit(events, world.state, "s", "note-delete");
  ASSERT_FALSE(removed);
  // The trigger's own text must reach the caller unchanged.
  EXPECT_EQ(removed.error().message(), "anchors are locked");
  // One transaction: nothing of the source is gone, and a later call removes it all.
  EXPECT_EQ(rows_of(world, "s"), "1111111111");
  EXPECT_TRUE(events.events().empty());
}

}  // namespace
}  // namespace vantor::knowledge_index
