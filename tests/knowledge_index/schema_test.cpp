#include "knowledge_index/schema.h"

#include <atomic>
#include <fstream>
#include <future>
#include <latch>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <SQLiteCpp/Statement.h>

#include "base/async.h"
#include "catalog_fixture.h"

namespace vantor::knowledge_index {
namespace {

using catalog_testing::CatalogWorld;

// Lists a table's columns in declared order, which the tests rely on when they look at the last
// ones. A table that does not exist gives an empty list, not an error.
std::vector<std::string> column_names(SQLite::Database& db, const std::string& table) {
  std::vector<std::string> names;
  SQLite::Statement query(db, "PRAGMA table_info(" + table + ")");
  while (query.executeStep()) names.push_back(query.getColumn(1).getString());
  // Field 1 of each table_info row is the column name; field 0 is its position.
  return names;
}

// Flattens the schema into one string, so that two states can be compared with a single equality
// check.
std::string schema_dump(SQLite::Database& db) {
  std::string dump;
  // Sorting by name keeps the text independent of the order in which objects were created.
  SQLite::Statement query(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
  while (query.executeStep()) {
    dump += query.getColumn(0).getString() + " " + query.getColumn(1).getString() + " " +
            query.getColumn(2).getString() + "\n";
  }
  // The column lists make an added, dropped or moved column in these three tables show up by name
  // as well as through the stored SQL.
  for (const char* table : {"knowledge_items", "knowledge_document_blocks", "knowledge_visual_units"}) {
    for (const auto& name : column_names(db, table)) dump += name + ",";
  }
  return dump;
}

// Checks a catalog built from nothing, then runs the preparation again to show that it is
// repeatable.
TEST(CatalogSchema, NewWorkspaceGetsEveryTableIndexAndLateColumn) {
  CatalogWorld world;
  ASSERT_TRUE(schema::ensure_catalog_ready(world.state));
  EXPECT_TRUE(std::filesystem::is_regular_file(world.catalog_file()));
  // The catalog file sits exactly one folder below .vantor, hence two parent steps before the name
  // is read.
  EXPECT_EQ(world.catalog_file().parent_path().parent_path().filename(), ".vantor");
  auto db = world.db();
  // Tables and indexes share the name column of sqlite_master, so one list and one query cover
  // both kinds. A count of 0 means the object was not created.
  for (const char* name :
       {"knowledge_items", "knowledge_files", "knowledge_document_blocks", "knowledge_document_blocks_fts",
        "knowledge_citation_anchors", "knowledge_canonical_documents", "knowledge_meta",
        "knowledge_retrieval_runs", "knowledge_retrieval_hits", "knowledge_index_errors",
        "knowledge_visual_units", "knowledge_visual_evidence", "idx_knowledge_items_kind_updated",
        "idx_knowledge_items_workspace_updated", "idx_knowledge_items_owner_scope", "idx_knowledge_files_item_id",
        "idx_knowledge_document_blocks_source_path", "idx_knowledge_document_blocks_document",
        "idx_knowledge_citation_anchors_block", "idx_knowledge_citation_anchors_source",
        "idx_knowledge_canonical_documents_source_path", "idx_knowledge_canonical_documents_path_hash",
        "idx_knowledge_retrieval_runs_source_created", "idx_knowledge_retrieval_hits_block",
        "idx_knowledge_visual_units_source", "idx_knowledge_visual_units_status",
        "idx_knowledge_visual_evidence_unit"}) {
    EXPECT_EQ(world.count(std::string("SELECT COUNT(*) FROM sqlite_master WHERE name = '") + name + "'"), 1)
        << name;
  }
  auto blocks = column_names(db, "knowledge_document_blocks");
  ASSERT_EQ(blocks.size(), 32u);
  // Position matters here, not just presence: these three must close the list in this order, as
  // columns appended to an existing table would.
  EXPECT_EQ((std::vector<std::string>(blocks.end() - 3, blocks.end())),
            (std::vector<std::string>{"page", "block_type", "section_path_json"}));
  EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
  // A new catalog's pages hold several block rows each.
  EXPECT_EQ(db.execAndGet("PRAGMA page_size").getInt(), 16384);

  // A second preparation of an up-to-date file must change nothing, so the dumps taken before and
  // after it have to match exactly.
  std::string before = schema_dump(db);
  ASSERT_TRUE(schema::ensure_catalog_ready(world.state));
  EXPECT_EQ(schema_dump(db), before);
}

// Starts from two cut-down tables with one row each and checks that the upgrade adds what is
// absent while the old rows take usable defaults.
TEST(CatalogSchema, OlderDatabaseGainsMissingColumnsWithDefaults) {
  CatalogWorld world;
  // SQLite creates a missing file but not a missing folder, so the folder has to come first.
  std::filesystem::create_directories(world.catalog_file().parent_path());
  {
    // The inner scope closes this connection before the catalog is prepared, so the upgrade meets
    // a finished file with no other user.
    SQLite::Database old(world.catalog_file().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // The first INSERT names no columns and therefore needs exactly five values, in the order of
    // the CREATE above it.
    old.exec(
        "CREATE TABLE knowledge_items (item_id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, kind TEXT NOT NULL,"
        " title TEXT NOT NULL, updated_at TEXT NOT NULL DEFAULT '');"
        "INSERT INTO knowledge_items VALUES ('i1', 'space-a', 'note', 'Old', '5');"
        "CREATE TABLE knowledge_visual_units (unit_id TEXT PRIMARY KEY, document_id TEXT NOT NULL,"
        " source_document_id TEXT NOT NULL, source_id TEXT NOT NULL, relative_path TEXT NOT NULL,"
        " absolute_path TEXT NOT NULL, unit_kind TEXT NOT NULL, page_number INTEGER, page_count INTEGER,"
        " mime_type TEXT, content_hash TEXT NOT NULL DEFAULT '', rendered_image_hash TEXT,"
        " manifest_json TEXT NOT NULL DEFAULT '{}', updated_at TEXT NOT NULL DEFAULT '');"
        "INSERT INTO knowledge_visual_units (unit_id, document_id, source_document_id, source_id, relative_path,"
        " absolute_path, unit_kind) VALUES ('u1', 'd', 'd', 's', 'a.png', '/a.png', 'image_file');");
  }
  ASSERT_TRUE(schema::ensure_catalog_ready(world.state));
  // A file that already holds pages keeps their size.
  EXPECT_EQ(world.db().execAndGet("PRAGMA page_size").getInt(), 4096);
  // WAL mode is stored in the file, so a connection opened after the upgrade still reports it,
  // unlike the page size, which stays as it was.
  EXPECT_EQ(world.db().execAndGet("PRAGMA journal_mode").getString(), "wal");
  // Joining NULL with || makes the whole result NULL, so each nullable column is wrapped in
  // COALESCE. Scope is left bare because the upgrade must give it a real value.
  EXPECT_EQ(world.text("SELECT scope || '|' || COALESCE(owner_type, 'null') || '|' || COALESCE(owner_id, 'null')"
                       " || '|' || COALESCE(author_id, 'null') || '|' || COALESCE(author_url, 'null')"
                       " FROM knowledge_items"),
            "workspace-shared|null|null|null|null");
  // COALESCE returns its first non-null argument, so the final 'null' appears only when all four
  // of the columns before it are NULL.
  EXPECT_EQ(world.text("SELECT status || '|' || retry_count || '|' || COALESCE(last_error, config_signature,"
                       " indexed_at, last_attempted_at, 'null') FROM knowledge_visual_units"),
            "indexed|0|null");
  // The hand-made tables had neither index, so finding them shows that tables already present get
  // their indexes too.
  for (const char* index : {"idx_knowledge_items_owner_scope", "idx_knowledge_visual_units_status"}) {
    EXPECT_EQ(world.count(std::string("SELECT COUNT(*) FROM sqlite_master WHERE name = '") + index + "'"), 1)
        << index;
  }
}

// Checks that a failure to find the catalog folder reaches the caller unchanged.
TEST(CatalogSchema, UnresolvableWorkspaceFailsEveryStep) {
  CatalogWorld world;
  // A file where the workspace folder belongs: the workspace cannot be prepared.
  std::filesystem::create_directories(world.home.root());
  { std::ofstream blocker(world.home.root() / "ws"); }
  // The regular file named ws stands where a directory is needed, so creating anything below it
  // must fail.
  auto ready = schema::ensure_catalog_ready(world.state);
  ASSERT_FALSE(ready);
  auto root = catalog_root(world.state);
  ASSERT_FALSE(root);
  // Equal errors mean that preparation passes on the reason from catalog_root without rewording
  // it.
  EXPECT_EQ(ready.error(), root.error());
  EXPECT_FALSE(ready_catalog_connection(world.state));
}

// Nothing has created the catalog folder in this world, and opening a working connection does not
// create it. The message is SQLite's own text for a file it cannot open.
TEST(CatalogSchema, WorkingConnectionNeedsTheIndexFolder) {
  CatalogWorld world;
  auto db = open_catalog_connection(world.state);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(), "unable to open database file");
}

// One connection per catalog file per thread: the same one again on this thread, another
// on another thread, and a fresh one once the file was replaced.
TEST(CatalogSchema, PooledConnectionIsReusedPerThreadUntilTheFileIsReplaced) {
  CatalogWorld world;
  auto first = pooled_catalog_connection(world.state);
  ASSERT_TRUE(first) << first.error();
  auto again = pooled_catalog_connection(world.state);
  ASSERT_TRUE(again) << again.error();
  // Compares the pointers: the second call must hand out the same object, not an equal one.
  EXPECT_EQ(*first, *again);
  (*first)->exec("INSERT INTO knowledge_meta (key, value) VALUES ('marker', 'old')");

  // The join below ends the thread before this is read, so no lock is needed. A failed ASSERT in
  // the lambda leaves only the lambda, and the pointer then stays null for the check that follows.
  SQLite::Database* elsewhere = nullptr;
  std::thread([&] {
    auto other = pooled_catalog_connection(world.state);
    ASSERT_TRUE(other) << other.error();
    elsewhere = *other;
    EXPECT_EQ((*other)->execAndGet("SELECT value FROM knowledge_meta WHERE key = 'marker'").getString(), "old");
  }).join();
  EXPECT_NE(elsewhere, nullptr);
  // Only the address is compared. The thread that was given this connection has ended, so the
  // pointer must not be followed.
  EXPECT_NE(elsewhere, *first);

  // A schema changed behind the kept connection is brought forward when it is handed out
  // again, as it is for a connection opened afresh.
  auto view_count = [](SQLite::Database& db) {
    return db.execAndGet("SELECT count(*) FROM sqlite_master WHERE name = 'knowledge_document_blocks_trigram_source'")
        .getInt();
  };
  ASSERT_EQ(view_count(**first), 1);
  {
    // Dropping the view through a separate connection changes the file without the pooled one
    // taking part.
    SQLite::Database other(world.catalog_file().string(), SQLite::OPEN_READWRITE);
    other.exec("DROP VIEW knowledge_document_blocks_trigram_source");
  }
  auto forward = pooled_catalog_connection(world.state);
  ASSERT_TRUE(forward) << forward.error();
  // The same pointer together with a restored view shows that the schema was repaired on the kept
  // connection, not by opening another.
  EXPECT_EQ(*forward, *first);
  EXPECT_EQ(view_count(**forward), 1);

  // Another catalog written beside it and moved over the file, as a restore would.
  const auto replacement = world.catalog_file().string() + ".new";
  {
    // The replacement holds only knowledge_meta, so any other table found later must have been
    // added after the swap.
    SQLite::Database fresh(replacement, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    fresh.exec("CREATE TABLE knowledge_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    fresh.exec("INSERT INTO knowledge_meta (key, value) VALUES ('marker', 'new')");
  }
  (*first)->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  // The checkpoint above empties the write-ahead log first; otherwise old frames could remain
  // beside the new file under the same log name. The rename swaps the file under the path while
  // the first connection still has the old one open.
  std::filesystem::rename(replacement, world.catalog_file());
  auto after = pooled_catalog_connection(world.state);
  ASSERT_TRUE(after) << after.error();
  // 'new' can come only from the replacement, since the old file holds 'old' under this key.
  EXPECT_EQ((*after)->execAndGet("SELECT value FROM knowledge_meta WHERE key = 'marker'").getString(), "new");
  // The replacement lacked this table, so a connection to a swapped file is also brought up to the
  // full schema.
  EXPECT_EQ((*after)->execAndGet("SELECT count(*) FROM sqlite_master WHERE name = 'knowledge_document_blocks'")
                .getInt(),
            1);
  drop_pooled_catalog_connections();
}

// A pool's task hands its connection back when it ends, and the tasks after it, on
// whichever worker, take up those handed back instead of each worker keeping one of its
// own (each keeps its own map of the file's pages). One left inside a transaction is
// closed, not handed on.
TEST(CatalogSchema, PoolTasksHandTheirConnectionsOnToLaterTasks) {
  CatalogWorld world;
  ASSERT_TRUE(schema::ensure_catalog_ready(world.state));
  // Runs work in a pool task and returns the raw handle as the connection's identity, or null if
  // none was obtained. The get() waits for the task, so captured references stay valid and calls
  // follow one another.
  auto connection_in_task = [&](auto&& work) {
    return base::spawn_blocking([&, work]() -> sqlite3* {
             auto db = pooled_catalog_connection(world.state);
             if (!db) return nullptr;
             work(**db);
             return (*db)->getHandle();
           })
        .get();
  };

  // Four tasks at once: four workers, four connections.
  constexpr int kAtOnce = 4;
  // Keeps each task inside until all four have asked for a connection. Without it, one worker
  // could run them in turn and reuse a single connection. A task arrives even when its request
  // failed, so the others are not left waiting.
  std::latch all_in(kAtOnce);
  std::vector<std::future<sqlite3*>> together;
  for (int i = 0; i < kAtOnce; ++i) {
    together.push_back(base::spawn_blocking([&]() -> sqlite3* {
      auto db = pooled_catalog_connection(world.state);
      all_in.arrive_and_wait();
      return db ? (*db)->getHandle() : nullptr;
    }));
  }
  std::set<sqlite3*> handed_back;
  for (auto& task : together) handed_back.insert(task.get());
  // A set drops duplicates, so a size of four proves four different handles.
  ASSERT_EQ(handed_back.size(), static_cast<std::size_t>(kAtOnce));
  ASSERT_FALSE(handed_back.contains(nullptr));

  // A task on a worker started afresh (every other worker is kept busy) reads through one
  // of those four rather than opening one of its own.
  for (int round = 0; round < 3; ++round) {
    std::latch release(1);
    std::atomic<std::size_t> busy{0};
    // One more than the current pool size: with 4 workers, 5 blockers must run at once, which the
    // existing workers alone cannot manage.
    const std::size_t blockers = base::blocking_pool_size() + 1;
    std::vector<std::future<void>> blocked;
    for (std::size_t i = 0; i < blockers; ++i) {
      blocked.push_back(base::spawn_blocking([&] {
        // Counted before waiting, so once the count reaches the number of blockers, each one
        // occupies a worker.
        ++busy;
        release.wait();
      }));
    }
    while (busy.load() < blockers) std::this_thread::yield();
    // Must run before the release below; otherwise a worker freed from a blocker could take the
    // task and the check would say nothing about a fresh one.
    sqlite3* used = connection_in_task([](SQLite::Database& db) { db.execAndGet("SELECT count(*) FROM knowledge_meta"); });
    release.count_down();
    // Waits for the blockers to finish, because they use release and busy, which are destroyed at
    // the end of the round.
    for (auto& task : blocked) task.get();
    EXPECT_TRUE(handed_back.contains(used)) << "round " << round << ": the fresh worker opened a connection of its own";
  }

  // A task that leaves a write open: its connection is closed, which ends the write, and
  // no later task is handed it.
  connection_in_task([](SQLite::Database& db) {
    // Neither committed nor rolled back, so the task ends with the write lock held and a row
    // pending.
    db.exec("BEGIN IMMEDIATE");
    db.exec("INSERT INTO knowledge_meta (key, value) VALUES ('left-open', 'x')");
  });
  // Five tasks in sequence, one more than the connections first opened.
  for (int i = 0; i < kAtOnce + 1; ++i) {
    connection_in_task([](SQLite::Database& db) {
      // SQLite reports 1 here only when no transaction is open on the connection.
      EXPECT_EQ(sqlite3_get_autocommit(db.getHandle()), 1);
      EXPECT_EQ(db.execAndGet("SELECT count(*) FROM knowledge_meta WHERE key = 'left-open'").getInt(), 0);
      // Taking the write lock would fail if the abandoned transaction still held it. The rollback
      // gives the lock back for the next task.
      db.exec("BEGIN IMMEDIATE");
      db.exec("ROLLBACK");
    });
  }
  drop_pooled_catalog_connections();
}

}  // namespace
}  // namespace vantor::knowledge_index
