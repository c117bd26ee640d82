/*
 * Checks how catalog items and their file rows are written, replaced, deleted and read back, and
 * how a file's fingerprint is taken. Writes go through the catalog functions or the local
 * replace_catalog helper, and the results are mostly read by SQL over a new connection. The active
 * space of the fixture is space-a; rows put into space-b by hand show which operations stay within
 * the active space and which reach beyond it.
 */
#include "knowledge_index/catalog.h"

#include <fstream>
#include <set>

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "catalog_fixture.h"
#include "knowledge_index/fingerprint.h"

namespace vantor::knowledge_index::catalog {
namespace {

using catalog_testing::CatalogWorld;

KnowledgeCatalogSummary item(std::string id, std::string kind = "note") {
  KnowledgeCatalogSummary s;
  s.item_id = std::move(id);
  s.kind = std::move(kind);
  s.title = "Title " + s.item_id;
  s.tags = {"甲", "b"};
  return s;
}

// replace_catalog_in works on a connection that is already open, so this helper supplies one and
// the transaction around it. An immediate transaction takes SQLite's write lock at the start
// rather than at the first write. Items named in left_alone are neither written nor removed.
Result<void> replace_catalog(CatalogWorld& world, const std::vector<KnowledgeCatalogSummary>& items,
                             const std::vector<KnowledgeFileRow>& files, const std::set<std::string>& left_alone = {}) {
  auto db = world.db();
  return in_immediate_transaction(db, [&] { return replace_catalog_in(db, world.state, items, files, left_alone); });
}

KnowledgeFileRow file_of(std::string path, std::string item_id, std::int64_t size = 1) {
  return KnowledgeFileRow{std::move(path), std::move(item_id), size, 5, "00000000000000ff", "primary"};
}

TEST(CatalogItems, UpsertKeepsOnlyItemsNamedByFileRowsAndMovesThemIntoTheActiveSpace) {
  CatalogWorld world;
  world.db().exec(
      "INSERT INTO knowledge_items (item_id, workspace_id, kind, title) VALUES ('moved', 'space-b', 'note', 'm'),"
      " ('other', 'space-b', 'note', 'o'), ('kept', 'space-a', 'doc', 'k')");
  // An item is kept only if a file row names it. "orphan" has none and is not stored, while "kept"
  // is not among the summaries but survives through /k. "moved" changes from space-b to space-a,
  // and "other", which this call does not name, stays where it is.
  ASSERT_TRUE(upsert_summaries(world.state, {item("moved"), item("orphan")},
                               {file_of("/a", "moved", 1), file_of("/a", "moved", 9), file_of("/k", "kept")}));
  EXPECT_EQ(world.text("SELECT group_concat(item_id || ':' || workspace_id, ',') FROM "
                       "(SELECT * FROM knowledge_items ORDER BY item_id)"),
            "kept:space-a,moved:space-a,other:space-b");
  EXPECT_EQ(world.text("SELECT tags_json FROM knowledge_items WHERE item_id = 'moved'"), "[\"甲\",\"b\"]");
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_files"), 2);
  // Two rows were given for /a, and the later one with size 9 wins.
  EXPECT_EQ(world.count("SELECT size_bytes FROM knowledge_files WHERE file_path = '/a'"), 9);
  // Counts only the active space: "kept" and "moved", but not "other".
  EXPECT_EQ(count_items(world.state), 2);

  // Replacing with nothing empties the active space and the file rows, but the item in space-b
  // remains.
  ASSERT_TRUE(replace_catalog(world, {}, {}));
  EXPECT_EQ(count_items(world.state), 0);
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_files"), 0);
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_items WHERE workspace_id = 'space-b'"), 1);
}

// A whole write that read the folders before some items were written leaves those items
// as their own writes made them: added, changed or taken out.
TEST(CatalogItems, AWholeReplaceLeavesTheItemsWrittenMeanwhileAsTheyAre) {
  CatalogWorld world;
  ASSERT_TRUE(replace_catalog(world, {item("a"), item("b"), item("gone")},
                              {file_of("/a", "a"), file_of("/b", "b"), file_of("/gone", "gone")}));
  KnowledgeCatalogSummary changed = item("b");
  changed.title = "changed meanwhile";
  ASSERT_TRUE(upsert_item(world.state, changed, {file_of("/b", "b", 7)}));
  ASSERT_TRUE(upsert_item(world.state, item("added"), {file_of("/added", "added")}));
  ASSERT_TRUE(delete_item(world.state, "gone"));
  KnowledgeCatalogSummary renamed = item("a");
  renamed.title = "read by the whole write";
  // The lists stand for an outdated reading of the folders: they hold the old b, still contain
  // "gone" and lack "added". The last argument names these three, so b keeps its new title and
  // size 7, "gone" does not come back and "added" is not removed. Only a and "new" are taken from
  // the lists.
  ASSERT_TRUE(replace_catalog(world, {renamed, item("b"), item("gone"), item("new")},
                              {file_of("/a", "a"), file_of("/b", "b"), file_of("/gone", "gone"), file_of("/n", "new")},
                              {"b", "added", "gone"}));
  EXPECT_EQ(world.text("SELECT group_concat(item_id || ':' || title, ',') FROM "
                       "(SELECT * FROM knowledge_items ORDER BY item_id)"),
            "a:read by the whole write,added:Title added,b:changed meanwhile,new:Title new");
  EXPECT_EQ(world.text("SELECT group_concat(file_path || ':' || size_bytes, ',') FROM "
                       "(SELECT * FROM knowledge_files ORDER BY file_path)"),
            "/a:1,/added:1,/b:7,/n:1");
}

// The file rows go whichever space the item is in, but the item row goes only if it belongs to the
// active space. So /t disappears while "theirs" stays, and an unknown id is simply a success.
TEST(CatalogItems, DeleteItemRemovesFileRowsWhicheverSpaceOwnsTheItem) {
  CatalogWorld world;
  ASSERT_TRUE(replace_catalog(world, {item("mine")}, {file_of("/m", "mine")}));
  world.db().exec(
      "INSERT INTO knowledge_items (item_id, workspace_id, kind, title) VALUES ('theirs', 'space-b', 'note', 't');"
      "INSERT INTO knowledge_files VALUES ('/t', 'theirs', 1, 1, 'h', 'r')");
  ASSERT_TRUE(delete_item(world.state, "nobody"));
  ASSERT_TRUE(delete_item(world.state, "theirs"));
  ASSERT_TRUE(delete_item(world.state, "mine"));
  EXPECT_EQ(world.text("SELECT group_concat(item_id) FROM knowledge_items"), "theirs");
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_files"), 0);
}

TEST(CatalogItems, RowsReadBackAsSummariesWithEveryKey) {
  CatalogWorld world;
  // Covers lenient reading: any nonzero has_video, here 2, counts as true, and tags that are not
  // valid JSON, hold numbers or have text after the array read as an empty list without failing
  // the row.
  world.db().exec(
      "INSERT INTO knowledge_items (item_id, workspace_id, kind, title, has_video, tags_json, sample_files_json)"
      " VALUES ('a', 's', 'note', 'A', 2, 'not json', '[\"x\",\"y\"]'), ('b', 's', 'note', 'B', 0, '[1,2]', '[]'),"
      " ('c', 's', 'note', 'C', 0, '[\"t\"] x', '[]')");
  auto db = world.db();
  SQLite::Statement rows(db, "SELECT * FROM knowledge_items ORDER BY item_id");
  std::vector<KnowledgeCatalogSummary> read;
  while (rows.executeStep()) {
    auto summary = row_to_summary(rows);
    ASSERT_TRUE(summary) << summary.error();
    read.push_back(*summary);
  }
  ASSERT_EQ(read.size(), 3u);
  EXPECT_TRUE(read[0].has_video);
  EXPECT_TRUE(read[0].tags.empty());
  EXPECT_EQ(read[0].sample_files, (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(read[1].tags.empty());
  EXPECT_TRUE(read[2].tags.empty());
  Json value = read[0].to_json();
  // Keys without a value are still written, as null or an empty array, so the number of keys does
  // not depend on the row.
  EXPECT_EQ(value.size(), 36u);
  EXPECT_EQ(value["readyForWander"], false);
  EXPECT_EQ(value["wanderIndexStatus"], nullptr);
  EXPECT_EQ(value["visualSearchEvidenceRefs"], Json::array());
  EXPECT_EQ(value["scope"], "workspace-shared");

  // A blob in a text column, unlike bad JSON in the tags, fails the row, and the error names the
  // column.
  db.exec("UPDATE knowledge_items SET status = x'07' WHERE item_id = 'a'");
  SQLite::Statement broken(db, "SELECT * FROM knowledge_items WHERE item_id = 'a'");
  ASSERT_TRUE(broken.executeStep());
  auto failed = row_to_summary(broken);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("status"), std::string::npos) << failed.error();
}

TEST(FileFingerprint, HashesTheBytesOnly) {
  CatalogWorld world;
  // The temporary stream is closed at the end of its statement, so the bytes are on disk before
  // the path is returned and fingerprinted.
  auto write = [&](const std::string& name, const std::string& bytes) {
    auto path = world.home.root() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  auto empty = fingerprint::fingerprint_file(write("empty", ""));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->size_bytes, 0);
  EXPECT_EQ(empty->content_hash, "d1fba762150c532c");

  // 40000 letters and the four bytes of "abc\xff" give the 40004 bytes expected below.
  std::string big(40000, 'z');
  big += "abc\xff";
  auto first = fingerprint::fingerprint_file(write("one.bin", "abc\xff"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->content_hash, "ef09e0f4895a251d");
  auto copy = write("other-name", "abc\xff");
  // A time before 1970 is negative in seconds and is reported as 0. The copy also has another
  // name, so the equal hashes show that neither name nor time enters the hash.
  struct utimbuf old_times{-5000, -5000};
  ASSERT_EQ(::utime(copy.c_str(), &old_times), 0);
  auto second = fingerprint::fingerprint_file(copy);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->content_hash, first->content_hash);
  EXPECT_EQ(second->mtime_ms, 0);
  EXPECT_GT(first->mtime_ms, 0);
  auto large = fingerprint::fingerprint_file(write("big", big));
  ASSERT_TRUE(large);
  EXPECT_EQ(large->size_bytes, 40004);
  EXPECT_EQ(large->content_hash.size(), 16u);

  EXPECT_FALSE(fingerprint::fingerprint_file(world.home.root() / "missing"));
  // A folder is refused with an error that says what it is, and a missing file gives an error
  // rather than an empty fingerprint.
  auto folder = fingerprint::fingerprint_file(world.home.root());
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().message().find("directory"), std::string::npos) << folder.error();
}

}  // namespace
}  // namespace vantor::knowledge_index::catalog
