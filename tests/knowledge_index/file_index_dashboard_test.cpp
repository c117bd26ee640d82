/*
 * Checks the file index dashboard from its smallest rules up to the assembled board. The first
 * tests call the status and totals functions with plain numbers. The later ones fill a temporary
 * catalog and workspace, then read them back through load_scope_seeds or dashboard. The small
 * builders return SQL text, advisor records or files on disk, and each test combines them into the
 * state it needs. The database, the advisor list in the app state and the files under the
 * workspace all feed the same scopes, so an expected number often depends on several of these at
 * once.
 */
#include "knowledge_index/file_index_dashboard.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <SQLiteCpp/Database.h>

#include <fstream>

#include "catalog_fixture.h"
#include "knowledge_index/mod.h"
#include "knowledge_index/runtime_slot.h"
#include "knowledge_index/runtime_state.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"
#include "workspace/loaders/advisor_loaders.h"
#include "workspace/workspace.h"

namespace vantor::knowledge_index::file_index_dashboard {
namespace {

// Each case settles which rule wins when several could apply. Nothing to do counts as done even
// while building, and so does 7 of 5. One failure outranks the building flag. The flag only
// decides between "indexing" and "pending" for the same unfinished 2 of 5.
TEST(FileIndexLanes, StatusRules) {
  struct Lane {
    std::int64_t done, total, failed;
    bool building;
    std::string_view status;
  };
  for (auto [done, total, failed, building, status] :
       {Lane{0, 0, 0, true, "done"}, Lane{7, 5, 0, false, "done"},
        Lane{0, 5, 1, true, "partial_failed"}, Lane{2, 5, 0, true, "indexing"},
        Lane{2, 5, 0, false, "pending"}}) {
    EXPECT_EQ(lane_status(done, total, failed, building), status) << done << "/" << total;
  }
  struct Visual {
    std::int64_t done, total, failed, due, waiting;
    std::string_view status;
  };
  // All but the last case have 4 of 10 done. With 3 failed, 3 waiting covers every failure and
  // gives "waiting", while 2 waiting leaves one uncovered and gives "partial_failed". A single due
  // unit gives "pending" even when the waiting count is 9.
  for (auto [done, total, failed, due, waiting, status] :
       {Visual{4, 10, 3, 0, 3, "waiting"}, Visual{4, 10, 3, 0, 2, "partial_failed"},
        Visual{4, 10, 3, 1, 9, "pending"}, Visual{4, 10, 0, 0, 0, "pending"},
        Visual{10, 10, 0, 0, 0, "done"}}) {
    EXPECT_EQ(visual_lane_status(done, total, failed, due, waiting, false), status)
        << failed << " " << due << " " << waiting;
  }
  EXPECT_EQ(status_weight("partial_failed"), 0);
  EXPECT_EQ(status_weight("waiting"), 3);
  // The capitalised word gets the same weight as "idle", while "partial_failed" has the low weight
  // 0; in the dashboard's scope order below, a partial_failed scope comes first and a done one
  // last.
  EXPECT_EQ(status_weight("Pending"), 5);
  EXPECT_EQ(status_weight("idle"), 5);
}

FileIndexScopeStatus scope_with(std::int64_t files, std::vector<FileIndexLaneStatus> lanes) {
  FileIndexScopeStatus scope;
  scope.file_count = files;
  scope.lanes = std::move(lanes);
  return scope;
}

// Sets neither a status nor a failed count, so the totals test depends on the lane key, the counts
// and the two times alone.
FileIndexLaneStatus lane(std::string key, std::int64_t done, std::int64_t total,
                         std::optional<std::string> updated = {}, std::optional<std::string> retry = {}) {
  FileIndexLaneStatus out;
  out.lane = std::move(key);
  out.done = done;
  out.total = total;
  out.last_updated_at = std::move(updated);
  out.next_retry_at = std::move(retry);
  return out;
}

TEST(FileIndexLanes, TotalsSumTheScopesAndCapIndexedFiles) {
  // With no scopes the total is 0, and the 5 files passed in are held down to it.
  EXPECT_EQ(aggregate_totals({}, 5).indexed_files, 0);
  // The second argument is a count of indexed files from outside the scopes, to which the finished
  // canonical_parse files (2 + 1) are added. The discovery lane's 9 of 9 must not leak into the
  // total, which comes from the scopes' file counts, 3 + 2.
  auto totals = aggregate_totals(
      {scope_with(3, {lane("canonical_parse", 2, 3), lane("visual_index", 1, 4, "999"),
                      lane("retry_queue", 0, 4, std::nullopt, "20")}),
       scope_with(2, {lane("canonical_parse", 1, 2), lane("visual_index", 0, 1, "1000"),
                      lane("retry_queue", 1, 1, std::nullopt, "100"), lane("discovery", 9, 9)})},
      10);
  EXPECT_EQ(totals.total_files, 5);
  EXPECT_EQ(totals.indexed_files, 5);  // 10 + 3, held to the total
  EXPECT_EQ(totals.canonical_done, 3);
  EXPECT_EQ(totals.visual_total, 5);
  EXPECT_EQ(totals.visual_last_updated_at, "999");  // byte order, not numeric
  // The earliest retry is also chosen by byte order: "100" sorts before "20" although the number
  // is larger. Times must therefore be written with equal width for this to match their real
  // order.
  EXPECT_EQ(totals.next_retry_at, "100");
  // Open retries are total less done, summed over the scopes: (4 - 0) + (1 - 1).
  EXPECT_EQ(totals.retry_open, 4);

  // The four failed visual units are matched by four open retries, so both the visual lane (4) and
  // the retry lane (5) report "waiting" and not a failure. The time passed to build_global_lanes
  // ends up on the discovery lane.
  AggregateTotals waiting;
  waiting.retry_total = 4;
  waiting.visual_failed = 4;
  waiting.retry_open = 4;
  waiting.visual_total = 8;
  auto lanes = build_global_lanes(waiting, std::string("77"));
  ASSERT_EQ(lanes.size(), 6u);
  EXPECT_EQ(lanes[0].label, "文件发现");
  EXPECT_EQ(lanes[0].last_updated_at, "77");
  EXPECT_EQ(lanes[4].status, "waiting");
  EXPECT_EQ(lanes[5].status, "waiting");
  EXPECT_EQ(lanes[5].failed, 4);
}

TEST(FileIndexDashboard, FollowsTheBuildStateAndItsLock) {
  testing::TempHome home;
  testing::EventRecorder events;
  store::AppStore store;
  // The workspace lies inside the temporary home, so the index folder that initialize creates goes
  // away with it.
  store.settings = Json{{"workspace_dir", (home.root() / "ws").string()}};
  store.active_space_id = "default";
  AppState state(home.root() / "Vantor" / "vantor-state.json", std::move(store));
  ASSERT_TRUE(initialize(events, state));
  EXPECT_TRUE(std::filesystem::is_directory(home.root() / "ws" / ".vantor" / "index"));

  // The time recorded here must show up twice below: as the overall last_indexed_at and as the
  // update time of the global discovery lane. The build flag is then set by hand, with no build
  // running, which is enough to turn the overall status to "indexing".
  ASSERT_TRUE(mark_indexed_now(state));
  (void)knowledge_index::runtime_slot(state).with([](KnowledgeIndexRuntimeState& r) { r.is_building = true; }, "");
  auto board = dashboard(state);
  ASSERT_TRUE(board) << board.error();
  EXPECT_EQ(board->overall.status, "indexing");
  ASSERT_TRUE(board->overall.last_indexed_at);
  EXPECT_EQ(board->lanes[0].last_updated_at, board->overall.last_indexed_at);
  Json value = board->to_json();
  EXPECT_EQ(value["scopes"][0]["lanes"][0]["label"], "文件发现");
  EXPECT_TRUE(value["scopes"][0]["ownerId"].is_null());
  auto status = index_status(state);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->to_json()["isBuilding"].get<bool>());

  // An exception that leaves the callback while the slot is held marks the slot as damaged for
  // good. This has to stay at the end of the test, because every later use of the runtime state
  // fails.
  try {
    (void)knowledge_index::runtime_slot(state).with(
        [](KnowledgeIndexRuntimeState&) -> int { throw std::runtime_error("boom"); }, "");
  } catch (const std::runtime_error&) {
  }
  // The list holds its own std::string copies, since the results the messages are read from are
  // gone before the loop body runs. Reading and writing calls must all report the damaged lock.
  for (const std::string& error : {dashboard(state).error().message(), index_status(state).error().message(),
                                   mark_indexed_now(state).error().message()}) {
    EXPECT_EQ(error, "knowledge index state lock 已损坏");
  }
}

namespace fs = std::filesystem;
using catalog_testing::CatalogWorld;

// Creates missing parent folders and writes a single byte. Candidates are thus recognised by file
// name, as no file here has real image or PDF content.
void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

// Keeps a missing value apart from an empty one: nullopt becomes the keyword NULL, while ""
// becomes a quoted empty string.
std::string sql_text(const std::optional<std::string>& text) {
  return text ? "'" + *text + "'" : "NULL";
}

// The statement ends in a semicolon so that several builders can be joined and run by one db.exec.
// Without a root_path the column is NULL, and the source has no folder to search for candidates.
std::string source_item_sql(const std::string& id, const std::string& title, int file_count,
                            const std::optional<std::string>& status,
                            const std::optional<std::string>& root_path = std::nullopt) {
  return "INSERT INTO knowledge_items (item_id, workspace_id, kind, title, file_count, status, updated_at,"
         " root_path) VALUES ('" + id + "', 'space-a', 'document-source', '" + title + "', " +
         std::to_string(file_count) + ", " + sql_text(status) + ", '5', " + sql_text(root_path) + ");";
}

std::string document_sql(const std::string& source, const std::string& id) {
  return "INSERT INTO knowledge_canonical_documents (document_id, source_id, absolute_path, relative_path,"
         " source_type, content_hash, parser_name, parser_version, canonical_json) VALUES ('" + id + "', '" +
         source + "', '/a/" + id + "', '" + id + "', 'md', 'h', 'p', 'v', '{}');";
}

// Document and source ids are fixed at 'd' and 's', so the block id is the only link from an
// anchor to the rows made by the other builders.
std::string anchor_sql(const std::string& block_id, const std::string& id) {
  return "INSERT INTO knowledge_citation_anchors (anchor_id, block_id, document_id, source_id, root_path,"
         " absolute_path, relative_path, char_start, char_end, line_start, line_end, quote_text,"
         " normalized_quote_text) VALUES ('" + id + "', '" + block_id + "', 'd', 's', '/r', '/r/a', 'a', 0, 1, 1, 1,"
         " 'q', 'q');";
}

// Replaces the whole list, so an advisor left out is no longer in the store. A failed ASSERT_TRUE
// returns from this helper only; the calling test carries on.
void set_advisors(AppState& state, std::vector<store::AdvisorRecord> advisors) {
  ASSERT_TRUE(state.store->with([&](store::AppStore& store) { store.advisors = std::move(advisors); }, ""));
}

// The file list repeats one name, because only its length matters. No file is created on disk.
store::AdvisorRecord advisor(std::string id, std::string name, std::size_t knowledge_files) {
  store::AdvisorRecord record;
  record.id = std::move(id);
  record.name = std::move(name);
  record.knowledge_files.assign(knowledge_files, "file.md");
  record.updated_at = "42";
  return record;
}

// Surrounding spaces and a sign are accepted, but "12a" is refused as a whole instead of being
// read as 12. Unreadable text, empty text and a missing row all give the same cache miss, so a
// caller need not tell them apart.
TEST(FileIndexScopes, CandidateCacheReadsWholeNumbersOnly) {
  CatalogWorld world;
  auto db = world.db();
  struct Case {
    std::optional<std::string_view> stored;
    std::optional<std::int64_t> count;
  };
  for (auto [stored, count] : {Case{" 12 ", 12}, Case{"+5", 5}, Case{"-3", -3}, Case{"12a", std::nullopt},
                               Case{"", std::nullopt}, Case{std::nullopt, std::nullopt}}) {
    // Every case starts without a row; otherwise the nullopt case would read the value of the one
    // before it.
    db.exec("DELETE FROM knowledge_meta");
    if (stored) {
      SQLite::Statement insert(db, "INSERT INTO knowledge_meta (key, value) VALUES ('visual-candidates:k', ?1)");
      insert.bind(1, std::string(*stored));
      insert.exec();
    }
    auto read = cached_visual_candidate_count(db, "k");
    const std::string shown(stored.value_or("(no row)"));
    ASSERT_EQ(read.has_value(), count.has_value()) << shown;
    if (count) {
      EXPECT_EQ(*read, *count) << shown;
    } else {
      EXPECT_EQ(read.error().message(), "visual candidate count cache miss") << shown;
    }
  }
  ASSERT_TRUE(store_visual_candidate_count(db, "k", 7));
  EXPECT_EQ(world.text("SELECT value FROM knowledge_meta WHERE key = 'visual-candidates:k'"), "7");
  // No units gives 0 and not an error, unlike the candidate cache. Units count whatever their
  // status, so one indexed and one failed make 2.
  EXPECT_EQ(cached_source_visual_unit_count(db, "s"), 0);
  db.exec(catalog_testing::unit_sql("s", "u1", "indexed") + catalog_testing::unit_sql("s", "u2", "failed"));
  EXPECT_EQ(cached_source_visual_unit_count(db, "s"), 2);
}

TEST(FileIndexScopes, WalkCountsCandidatesFollowingLinksOnce) {
  testing::TempHome home;
  const fs::path root = home.root() / "tree";
  for (const char* name : {"a.png", "sub/b.PDF", "sub/c.txt", "sub/deep/d.webp", "sub/.png", "other/e.jpg"}) {
    touch(root / name);
  }
  fs::create_symlink(root / "a.png", root / "link.jpg");
  fs::create_directory_symlink(root, root / "sub" / "loop");       // a cycle
  fs::create_directory_symlink(root / "other", root / "other-link");  // the same folder twice
  fs::create_symlink(root / "missing.png", root / "broken.png");
  // The five are a.png, link.jpg, b.PDF, d.webp and e.jpg. A link to a file counts beside its
  // target, but a folder reached twice is counted once, and extensions match in any case. The name
  // ".png" has no extension, and the broken link has no target, so neither counts.
  EXPECT_EQ(count_visual_candidates_under_inner(root), 5);
  // The root may itself be a file, which is then judged alone. A root that does not exist gives 0
  // and no error.
  EXPECT_EQ(count_visual_candidates_under_inner(root / "a.png"), 1);
  EXPECT_EQ(count_visual_candidates_under_inner(root / "sub" / "c.txt"), 0);
  EXPECT_EQ(count_visual_candidates_under_inner(root / "nowhere"), 0);

  CatalogWorld world;
  auto db = world.db();
  EXPECT_EQ(count_visual_candidates_under_cached(db, "scope", root / "sub" / "deep"), 1);
  EXPECT_EQ(cached_visual_candidate_count(db, "scope"), 1);
  // The key already holds 1, yet the result is 0 and the stored value changes with it: this call
  // walks the folder and overwrites the cache, it does not answer from it.
  EXPECT_EQ(count_visual_candidates_under_cached(db, "scope", root / "nowhere"), 0);
  EXPECT_EQ(cached_visual_candidate_count(db, "scope"), 0);
}

TEST(FileIndexScopes, SeedsCarryCountsFromTheCacheUntilKnown) {
  CatalogWorld world;
  const fs::path workspace = *workspace::workspace_root(world.state);
  touch(workspace / "knowledge/redbook/n1/a.png");
  touch(workspace / "knowledge/youtube/v1/cover.jpg");
  touch(workspace / "knowledge/docs/d1/ignored.png");  // document sources are scopes of their own
  const fs::path source_root = world.home.root() / "library";
  for (const char* name : {"x.pdf", "y/z.png", "y/readme.md"}) touch(source_root / name);
  auto db = world.db();
  // Only src-b has a folder. The statuses separate failure from progress: "indexing" and a blank
  // status are no failure, while any other text is, including " indexing" with its leading space.
  db.exec(source_item_sql("src-b", "beta", 4, "indexing", source_root.string()) +
          source_item_sql("src-a", "Alpha", 1, "解析失败") + source_item_sql("src-d", "delta", 0, " indexing") +
          source_item_sql("src-c", "gamma", 0, "   "));
  set_advisors(world.state, {advisor("ann", "Ann", 3), advisor("bob", "Bob", 3)});
  const fs::path ann_folder = *workspace::loaders::advisor_knowledge_dir(world.state, "ann");
  for (int i = 0; i < 5; ++i) touch(ann_folder / ("p" + std::to_string(i) + ".jpeg"));

  auto seeds = load_scope_seeds(world.state, db);
  ASSERT_TRUE(seeds) << seeds.error();
  std::vector<std::string> ids;
  for (const auto& seed : *seeds) ids.push_back(seed.scope_id);
  // The workspace comes first, then the sources by name (Alpha, beta, delta, gamma) and not by id
  // or insertion order, then the advisors.
  EXPECT_EQ(ids, (std::vector<std::string>{"workspace", "src-a", "src-b", "src-d", "src-c", "advisor:ann",
                                           "advisor:bob"}));
  const auto& ws = (*seeds)[0];
  EXPECT_EQ(ws.name, "全局知识库");
  EXPECT_EQ(ws.visual_candidate_count, 2);
  EXPECT_FALSE(ws.source_id);
  struct Expect {
    std::int64_t candidates, files, failed;
  };
  // One row per seed after the workspace, in the order checked above. Ann has 3 listed files but 5
  // candidates on disk, so her file count rises to 5; bob keeps his 3 listed files with no
  // candidates, and src-b keeps 4 because it exceeds its 2 candidates.
  const std::vector<Expect> expected = {{0, 1, 1}, {2, 4, 0}, {0, 0, 1}, {0, 0, 0}, {5, 5, 0}, {0, 3, 0}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& seed = (*seeds)[i + 1];
    EXPECT_EQ(seed.visual_candidate_count, expected[i].candidates) << seed.scope_id;
    EXPECT_EQ(seed.file_count, expected[i].files) << seed.scope_id;
    EXPECT_EQ(seed.failed_count, expected[i].failed) << seed.scope_id;
    EXPECT_EQ(seed.source_id, seed.scope_id) << seed.scope_id;
  }
  const auto& ann = (*seeds)[5];
  EXPECT_EQ(ann.name, "Ann 知识库");
  EXPECT_EQ(ann.scope_type, "advisor");
  EXPECT_EQ(ann.owner_id, "ann");
  EXPECT_EQ(ann.owner_name, "Ann");
  EXPECT_EQ(ann.updated_at, "42");
  EXPECT_EQ((*seeds)[1].scope_type, "document_source");
  // The test asked for ann's folder only, so bob's was created while the seeds were loaded.
  EXPECT_TRUE(fs::is_directory(workspace / "advisors" / "bob" / "knowledge"));
  EXPECT_EQ(world.text("SELECT value FROM knowledge_meta WHERE key = 'visual-candidates:workspace'"), "2");
  EXPECT_EQ(world.text("SELECT value FROM knowledge_meta WHERE key = 'visual-candidates:advisor:bob'"), "0");

  // A positive count is trusted even when files come and go; a zero is walked again; more
  // filed visual units than the cache says win. Units of media and of advisors no longer
  // in the store belong to no scope.
  touch(workspace / "knowledge/zhihu/z1/more.png");
  // A new walk of this folder would now find 1 candidate, so the 2 expected below can only come
  // from the cache.
  fs::remove(source_root / "x.pdf");
  touch(*workspace::loaders::advisor_knowledge_dir(world.state, "bob") / "new.png");
  // If these were wrongly added to the workspace, their 5 units would beat its cached 2.
  db.exec(catalog_testing::unit_sql("media:m", "m1", "indexed") + catalog_testing::unit_sql("media:m", "m2", "indexed") +
          catalog_testing::unit_sql("advisor:gone", "g1", "indexed") +
          catalog_testing::unit_sql("advisor:gone", "g2", "indexed") +
          catalog_testing::unit_sql("advisor:gone", "g3", "indexed"));
  for (const char* id : {"a", "b", "c", "d", "e"}) db.exec(catalog_testing::unit_sql("src-a", id, "indexed"));
  seeds = load_scope_seeds(world.state, db);
  ASSERT_TRUE(seeds) << seeds.error();
  EXPECT_EQ((*seeds)[0].visual_candidate_count, 2);
  EXPECT_EQ((*seeds)[1].visual_candidate_count, 5);  // src-a: filed units
  EXPECT_EQ((*seeds)[2].visual_candidate_count, 2);  // src-b: cached
  EXPECT_EQ((*seeds)[6].visual_candidate_count, 1);  // bob: walked again
  EXPECT_EQ((*seeds)[6].file_count, 3);

  // note-1 is neither a source scope nor an advisor, so its units fall to the workspace, where 3
  // filed units beat the cached 2.
  for (const char* id : {"n1", "n2", "n3"}) db.exec(catalog_testing::unit_sql("note-1", id, "indexed"));
  seeds = load_scope_seeds(world.state, db);
  ASSERT_TRUE(seeds) << seeds.error();
  EXPECT_EQ((*seeds)[0].visual_candidate_count, 3);
}

// The overall status and the scope status differ here: lanes of 0/0 make the scope "done", while a
// board without any files is "idle".
TEST(FileIndexDashboard, EmptyWorkspaceIsOneIdleScope) {
  CatalogWorld world;
  auto board = dashboard(world.state);
  ASSERT_TRUE(board) << board.error();
  Json value = board->to_json();
  EXPECT_EQ(value["overall"], (Json{{"failedFiles", 0}, {"indexedFiles", 0}, {"lastIndexedAt", nullptr},
                                    {"status", "idle"}, {"totalFiles", 0}}));
  ASSERT_EQ(value["scopes"].size(), 1u);
  const Json& scope = value["scopes"][0];
  EXPECT_EQ(scope["scopeId"], "workspace");
  EXPECT_EQ(scope["name"], "全局知识库");
  EXPECT_EQ(scope["scopeType"], "workspace");
  EXPECT_EQ(scope["status"], "done");
  EXPECT_EQ(scope["fileCount"], 0);
  ASSERT_EQ(scope["lanes"].size(), 6u);
  for (const Json& lane : scope["lanes"]) {
    EXPECT_EQ(lane["status"], "done") << lane["lane"];
    EXPECT_EQ(lane["total"], 0) << lane["lane"];
  }
  // Pins the order of the written keys: the nine characters are {"lanes": and so "lanes" comes
  // before "overall" and "scopes".
  EXPECT_EQ(value.dump().substr(0, 9), R"({"lanes":)");
}

TEST(FileIndexDashboard, ScopesJoinTheCatalogStatisticsAndSort) {
  CatalogWorld world;
  auto db = world.db();
  using catalog_testing::block_sql;
  using catalog_testing::unit_sql;
  // src-1 gets two documents, and both anchors sit on b1. Counting the blocks that own an anchor
  // row would therefore give 1/2 in the anchor lane, not the 2/2 expected below. src-2 fails
  // through its status text alone.
  db.exec(source_item_sql("src-1", "Docs", 2, std::nullopt) + source_item_sql("src-2", "Broken", 1, "boom") +
          document_sql("src-1", "d1") + document_sql("src-1", "d2") + block_sql("src-1", "b1", "t") +
          block_sql("src-1", "b2", "t") + anchor_sql("b1", "a1") + anchor_sql("b1", "a2") +
          // the workspace's own notes: a failed unit without a retry time is due
          catalog_testing::item_sql("note-1", "redbook-note", "Note", "77") + document_sql("note-1", "n1") +
          unit_sql("note-1", "u1", "failed") + unit_sql("note-1", "u2", "indexed") +
          unit_sql("media:m", "m1", "indexed") + unit_sql("advisor:gone", "g1", "failed"));
  // Two rows belong to the note and one to src-1. The workspace must count 2, not 3, because a
  // document source's files stay with their own scope.
  db.exec("INSERT INTO knowledge_files (file_path, item_id, size_bytes, mtime_ms, content_hash, role)"
          " VALUES ('/n/a.md', 'note-1', 1, 1, 'h', 'body'), ('/n/b.md', 'note-1', 1, 1, 'h', 'body'),"
          " ('/d/x.md', 'src-1', 1, 1, 'h', 'body')");
  set_advisors(world.state, {advisor("ann", "Ann", 0)});

  auto board = dashboard(world.state);
  ASSERT_TRUE(board) << board.error();
  std::vector<std::string> order;
  for (const auto& scope : board->scopes) order.push_back(scope.scope_id + "=" + scope.status);
  EXPECT_EQ(order, (std::vector<std::string>{"src-2=partial_failed", "src-1=pending", "workspace=pending",
                                             "advisor:ann=done"}));
  const auto& docs = board->scopes[1];
  auto lane_of = [](const FileIndexScopeStatus& scope, std::size_t index) {
    const auto& l = scope.lanes[index];
    return l.status + " " + std::to_string(l.done) + "/" + std::to_string(l.total);
  };
  EXPECT_EQ(lane_of(docs, 1), "done 2/2");
  EXPECT_EQ(lane_of(docs, 2), "pending 1/2");  // both blocks belong to one document
  EXPECT_EQ(lane_of(docs, 3), "done 2/2");  // both blocks have text to cut anchors from
  const auto& workspace = board->scopes[2];
  EXPECT_EQ(workspace.file_count, 2);
  EXPECT_EQ(workspace.lanes[0].last_updated_at, "77");
  EXPECT_EQ(lane_of(workspace, 1), "done 0/0");  // notes are never counted as parsed files
  EXPECT_EQ(lane_of(workspace, 2), "pending 0/1");
  // The failed unit is due, so it makes both the visual and the retry lane "pending" and not
  // "partial_failed". It is a failed unit and not a failed file, which is why the scope's
  // failed_count stays 0.
  EXPECT_EQ(lane_of(workspace, 4), "pending 1/2");
  EXPECT_EQ(lane_of(workspace, 5), "pending 1/1");
  EXPECT_EQ(workspace.failed_count, 0);

  // Units of media and of removed advisors are in no scope and no total.
  EXPECT_EQ(board->lanes[4].total, 2);
  EXPECT_EQ(board->lanes[4].failed, 1);
  EXPECT_EQ(board->overall.status, "partial_failed");
  // The one failed file is src-2's; the failed visual unit is not added to it.
  EXPECT_EQ(board->overall.failed_files, 1);
  // src-1 and the workspace bring 2 files each and src-2 brings 1; ann has none.
  EXPECT_EQ(board->overall.total_files, 2 + 2 + 1);
  EXPECT_LE(board->overall.indexed_files, board->overall.total_files);

  (void)knowledge_index::runtime_slot(world.state)
      .with([](KnowledgeIndexRuntimeState& r) { r.is_building = true; }, "");
  // No row has changed since the last board, so the flag alone moves the overall status from
  // "partial_failed" to "indexing". The global lanes do not take it over, but a scope with
  // unfinished text does.
  board = dashboard(world.state);
  ASSERT_TRUE(board) << board.error();
  EXPECT_EQ(board->overall.status, "indexing");
  for (const auto& lane : board->lanes) EXPECT_NE(lane.status, "indexing") << lane.lane;
  EXPECT_EQ(board->scopes[1].status, "indexing");  // src-1 while its text is being indexed
}

TEST(FileIndexDashboard, UnreadableSourceRowsFailTheDashboard) {
  CatalogWorld world;
  auto db = world.db();
  db.exec(source_item_sql("src-1", "Docs", 2, std::nullopt));
  // SQLite keeps text that cannot be converted even in a column meant for integers, so the update
  // succeeds and the trouble shows only on reading. The whole dashboard must then fail, instead of
  // dropping the source or counting it as 0.
  db.exec("UPDATE knowledge_items SET file_count = 'many'");
  auto board = dashboard(world.state);
  ASSERT_FALSE(board);
  EXPECT_NE(board.error().message().find("Invalid column type"), std::string::npos) << board.error();
}

}  // namespace
}  // namespace vantor::knowledge_index::file_index_dashboard
