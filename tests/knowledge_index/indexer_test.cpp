/*
 * Runs the indexer on real files in a temporary home and checks what it writes to the SQLite
 * catalog and which events it sends. `IndexWorld` lays out a note, a document source and an
 * advisor, both on disk and in the store. Most tests first do a full rebuild and then run a
 * narrower operation: a refresh of the summaries, a rebuild from cached documents, or an update of
 * changed files. Its result is compared with the rows from before or with a new full rebuild. The
 * fixture needs `ffmpeg` on the path.
 */
#include "knowledge_index/indexer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "catalog_fixture.h"
#include "knowledge_index/citation_anchors.h"
#include "knowledge_index/mod.h"
#include "knowledge_index/schema.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"
#include "workspace/loaders/advisor_loaders.h"

namespace vantor::knowledge_index::indexer {
namespace {

namespace fs = std::filesystem;

// Replaces a file that already exists, which the update test uses to edit `guide.md`. The stream
// is a temporary, so the file is flushed and closed before the function returns.
void write_workspace_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

Json note_meta(const std::string& id, const std::string& title) {
  return Json{{"id", id},         {"title", title}, {"author", "me"},         {"content", "note body " + id},
              {"images", Json::array()}, {"stats", {{"likes", 0}}}, {"createdAt", "100"}};
}

// A workspace with a captured note, a document source of a Markdown file and a PNG, and
// an advisor with one knowledge file; the store knows the source and the advisor.
struct IndexWorld {
  // The order of the members matters. `workspace` and `docs` are derived from `home`, and the
  // initializer of `state` reads both, `docs` through `source_record()`, so they have to be
  // declared above it.
  vantor::testing::TempHome home;
  fs::path workspace = home.root() / "ws";
  fs::path docs = home.root() / "docs";
  AppState state{home.root() / "Vantor" / "vantor-state.json", [this] {
                   store::AppStore store;
                   store.settings = Json{{"workspace_dir", workspace.string()}};
                   store.active_space_id = "default";  // the workspace is the base folder itself
                   store::AdvisorRecord advisor;
                   advisor.id = "adv1";
                   advisor.name = "Ada";
                   store.advisors.push_back(advisor);
                   store.document_sources.push_back(source_record());
                   return store;
                 }()};
  vantor::testing::EventRecorder events;

  // Has to agree with the source that the constructor writes to `sources.json`; the same source is
  // described in the store and on disk.
  store::DocumentKnowledgeSourceRecord source_record() const {
    store::DocumentKnowledgeSourceRecord source;
    source.id = "s1";
    source.kind = "docs";
    source.name = "Docs";
    source.root_path = docs.string();
    source.file_count = 2;
    source.sample_files = {"guide.md", "x.png"};
    source.created_at = "1";
    source.updated_at = "2";
    return source;
  }

  // Runs after `state` is complete, since the advisor's folder is asked from it.
  IndexWorld() {
    const fs::path knowledge = workspace / "knowledge";
    write_workspace_file(knowledge / "zhihu" / "n1" / "meta.json", note_meta("n1", "First note").dump());
    write_workspace_file(knowledge / "zhihu" / "n1" / "content.md", "# First note\n\nnote body\n");
    Json source = {{"id", "s1"},          {"kind", "docs"},        {"name", "Docs"},
                   {"rootPath", docs.string()}, {"locked", false}, {"indexing", false},
                   {"fileCount", 2},       {"sampleFiles", {"guide.md", "x.png"}},
                   {"createdAt", "1"},     {"updatedAt", "2"}};
    write_workspace_file(knowledge / "docs" / "sources.json", Json{{"sources", Json::array({source})}}.dump());
    // One heading and two paragraphs; the full rebuild test expects exactly three blocks from
    // them.
    write_workspace_file(docs / "guide.md", "# Guide\n\nContract law basics.\n\nSecond paragraph here.\n");
    const std::string png = (docs / "x.png").string();
    // Makes a single 64x64 frame. The path sits in single quotes for the shell, so it must not
    // contain one itself, and the output is discarded, which leaves the exit status as the sign of
    // failure.
    const std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i color=red:s=64x64 -frames:v 1 '" + png + "' >/dev/null 2>&1";
    // Throws because the ASSERT macros of GoogleTest cannot be used in a constructor.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg could not make the PNG fixture");
    auto advisor_folder = workspace::loaders::advisor_knowledge_dir(state, "adv1");
    if (!advisor_folder) throw std::runtime_error(advisor_folder.error().message());
    write_workspace_file(*advisor_folder / "style.md", "# Style\n\nWrite short sentences.\n");
  }

  SQLite::Database db() {
    // Brings the catalog into being before it is opened: the open mode below has no create flag
    // and would fail on a missing file.
    auto ready = schema::ensure_catalog_ready(state);
    if (!ready) throw std::runtime_error(ready.error().message());
    // Waits for a lock as the program's connections do (a build's log may still be folded in).
    return SQLite::Database((*catalog_root(state) / "knowledge_catalog.sqlite").string(), SQLite::OPEN_READWRITE,
                            5000);
  }
  // Opens a new connection for each query, so it sees what has been committed. The number is read
  // out before that temporary connection closes at the end of the statement.
  std::int64_t count(const std::string& sql) { return db().execAndGet(sql).getInt64(); }

  // Every block row as one JSON text per row, in block id order.
  std::vector<std::string> block_rows() {
    // Kept in a named variable because the statement works on this connection and must not outlive
    // it.
    auto connection = db();
    // `SELECT *` leaves out the implicit rowid, so two builds that number their rows differently
    // still compare equal.
    SQLite::Statement rows(connection, "SELECT * FROM knowledge_document_blocks ORDER BY block_id");
    std::vector<std::string> out;
    while (rows.executeStep()) {
      Json row = Json::array();
      for (int i = 0; i < rows.getColumnCount(); ++i) {
        const auto column = rows.getColumn(i);
        // NULL becomes JSON null and other values become text, so NULL and an empty string stay
        // distinct.
        row.push_back(column.isNull() ? Json() : Json(column.getString()));
      }
      out.push_back(row.dump());
    }
    return out;
  }

  // Leaves out the file-index notices, so the expected lists name just the catalog events, in the
  // order they were sent.
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& event : events.events()) {
      if (event.name != "knowledge:file-index-updated") names.push_back(event.name);
    }
    return names;
  }
};

TEST(Indexer, FullRebuildIndexesNotesSourcesAndAdvisorsAndTellsTheFrontEnd) {
  IndexWorld world;
  auto built = rebuild_catalog_with_cache_policy(world.events, world.state, true);
  ASSERT_TRUE(built) << built.error();

  const auto blocks = world.count("SELECT COUNT(*) FROM knowledge_document_blocks");
  EXPECT_GT(blocks, 0);
  // The full-text table has to hold one row for each block; a mismatch would mean text that cannot
  // be found or hits without a block.
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_document_blocks_fts"), blocks);
  EXPECT_TRUE(fs::is_directory(*catalog_root(world.state) / "fulltext-blocks"));
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_document_blocks WHERE source_id = 's1'"
                        " AND relative_path = 'guide.md'"), 3);
  // Advisor files are stored under the source id "advisor:" plus the advisor's id, with the
  // advisor's name from the store as source name.
  EXPECT_GT(world.count("SELECT COUNT(*) FROM knowledge_document_blocks WHERE source_id = 'advisor:adv1'"
                        " AND source_name = 'Ada'"), 0);
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_canonical_documents WHERE source_id = 's1'"
                        " AND relative_path = 'guide.md'"), 1);
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_canonical_documents WHERE source_id = 's1'"
                        " AND relative_path = 'x.png'"), 1);
  // No anchor is stored; each block's are cut from it when read.
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_citation_anchors"), 0);
  // A block id is made of the source id, the relative path and a number counted from 0, here
  // "s1:guide.md#0".
  auto anchors = citation_anchors::anchors_for_block(world.state, "s1:guide.md#0");
  ASSERT_TRUE(anchors) << anchors.error();
  EXPECT_FALSE(anchors->empty());
  // Catalog: the note and the source are items; the advisor is not.
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_items"), 2);
  // The note's two files are `meta.json` and `content.md`; the two of the source below are
  // `guide.md` and `x.png`.
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_files WHERE item_id = 'n1'"), 2);
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_files WHERE item_id = 's1'"), 2);

  EXPECT_EQ(world.event_names(), (std::vector<std::string>{"knowledge:catalog-updated", "knowledge:changed"}));
  const auto updated = world.events.payloads_of("knowledge:catalog-updated");
  ASSERT_EQ(updated.size(), 1u);
  // The two events differ in shape: "knowledge:catalog-updated" carries a plain text,
  // "knowledge:changed" an object whose one field is "at".
  EXPECT_TRUE(updated[0].is_string());
  const auto changed = world.events.payloads_of("knowledge:changed");
  ASSERT_EQ(changed.size(), 1u);
  ASSERT_TRUE(changed[0].is_object());
  EXPECT_EQ(changed[0].size(), 1u);
  EXPECT_TRUE(changed[0]["at"].is_string());
  auto status = index_status(world.state);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->last_indexed_at.has_value());
}

TEST(Indexer, RefreshRewritesOnlyTheCatalogItemsAndFiles) {
  IndexWorld world;
  ASSERT_TRUE(rebuild_catalog_with_cache_policy(world.events, world.state, true));
  const auto blocks = world.block_rows();
  const auto documents = world.count("SELECT COUNT(*) FROM knowledge_canonical_documents");
  const auto anchors = world.count("SELECT COUNT(*) FROM knowledge_citation_anchors");
  // Drops the events of the first build, so the checks below see those of the refresh alone.
  world.events.clear();

  // The new note lies in a different folder than the first one and has no `content.md`, so one
  // file row is expected for it.
  write_workspace_file(world.workspace / "knowledge" / "wechat" / "n2" / "meta.json", note_meta("n2", "Second").dump());
  fs::remove(world.docs / "guide.md");  // a refresh parses nothing, so the blocks stay
  auto refreshed = refresh_catalog_summaries(world.events, world.state);
  ASSERT_TRUE(refreshed) << refreshed.error();
  // The note n1, the source s1 and the new note n2.
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_items"), 3);
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_files WHERE item_id = 'n2'"), 1);
  // Was 2 and drops to 1 with `guide.md` deleted: the file rows follow the disk at once, while the
  // block rows still describe the deleted file.
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_files WHERE item_id = 's1'"), 1);
  EXPECT_EQ(world.block_rows(), blocks);
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_canonical_documents"), documents);
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_citation_anchors"), anchors);
  // No "knowledge:changed" here, in contrast to the full rebuild: the summaries are new but the
  // searchable blocks are the same.
  EXPECT_EQ(world.event_names(), std::vector<std::string>{"knowledge:catalog-updated"});
  EXPECT_TRUE(world.events.payloads_of("knowledge:catalog-updated")[0].is_string());
}

TEST(Indexer, BlocksRebuiltFromCachedDocumentsMatchTheBuildWithoutReadingFiles) {
  IndexWorld world;
  ASSERT_TRUE(rebuild_catalog_with_cache_policy(world.events, world.state, true));
  const auto blocks = world.block_rows();
  const auto anchors = world.count("SELECT COUNT(*) FROM knowledge_citation_anchors");
  ASSERT_FALSE(blocks.empty());
  // With the source files gone, only the cache can give the same blocks back.
  fs::remove_all(world.docs);
  // The advisor's file goes too, so its blocks also have to come from the stored documents.
  fs::remove(*workspace::loaders::advisor_knowledge_dir(world.state, "adv1") / "style.md");

  world.events.clear();
  // `std::nullopt` stands for the rebuild across sources; passing an id, as further down, limits
  // it to that one.
  auto rebuilt = rebuild_blocks_from_canonical(world.events, world.state, std::nullopt);
  ASSERT_TRUE(rebuilt) << rebuilt.error();
  EXPECT_EQ(world.block_rows(), blocks);
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_document_blocks_fts"),
            static_cast<std::int64_t>(blocks.size()));
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_citation_anchors"), anchors);
  EXPECT_EQ(world.event_names(), (std::vector<std::string>{"knowledge:catalog-updated", "knowledge:changed"}));
  EXPECT_TRUE(world.events.payloads_of("knowledge:catalog-updated")[0].is_string());

  // One source: its rows come back, the others are kept, the full-text rows follow.
  auto one = rebuild_blocks_from_canonical(world.events, world.state, std::string("s1"));
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(world.block_rows(), blocks);
  // Counted over the whole table, so old full-text rows of s1 left beside the new ones would make
  // the number too high.
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_document_blocks_fts"),
            static_cast<std::int64_t>(blocks.size()));

  // A source without stored documents loses its blocks and anchors; the rest stays.
  world.db().exec(catalog_testing::block_sql("gone", "gone#0", "t"));
  // The row inserted above has a block but no stored document. Rebuilding "gone" therefore
  // produces nothing and takes the row away, which brings the table back to the first state.
  ASSERT_TRUE(rebuild_blocks_from_canonical(world.events, world.state, std::string("gone")));
  EXPECT_EQ(world.block_rows(), blocks);
}

TEST(Indexer, UnreadableCachedDocumentStopsTheRebuildBeforeAnyWrite) {
  IndexWorld world;
  ASSERT_TRUE(rebuild_catalog_with_cache_policy(world.events, world.state, true));
  const auto blocks = world.block_rows();
  // A lone brace is no complete JSON. Just the documents of s1 are damaged, yet the rebuild across
  // sources has to fail as a whole and leave the blocks of the note and the advisor alone too.
  world.db().exec("UPDATE knowledge_canonical_documents SET canonical_json = '{' WHERE source_id = 's1'");
  world.events.clear();
  EXPECT_FALSE(rebuild_blocks_from_canonical(world.events, world.state, std::nullopt));
  EXPECT_EQ(world.block_rows(), blocks);
  // No event either, so listeners are not told to reload after a rebuild that changed nothing.
  EXPECT_TRUE(world.events.events().empty());
}

TEST(Indexer, SourceContextOfStoredDocuments) {
  IndexWorld world;
  canonical_store::CanonicalDocumentRow row;
  // Stays the same for the four cases below, but only the last one takes its folder from it.
  row.absolute_path = "/data/files/a.md";

  row.source_id = "advisor:adv1";
  auto advisor = source_context_for_canonical_row(world.state, row);
  ASSERT_TRUE(advisor) << advisor.error();
  EXPECT_EQ(advisor->source_name, "Ada");
  EXPECT_EQ(advisor->root_folder, *workspace::loaders::advisor_knowledge_dir(world.state, "adv1"));

  // An advisor the store does not know is no error: the full id, prefix included, serves as the
  // name, and the folder is still worked out from the part after the prefix.
  row.source_id = "advisor:nobody";
  auto unknown = source_context_for_canonical_row(world.state, row);
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_EQ(unknown->source_name, "advisor:nobody");
  EXPECT_EQ(unknown->root_folder, *workspace::loaders::advisor_knowledge_dir(world.state, "nobody"));

  // A source known to the store gives its own name and root folder, whatever the path in the row
  // says.
  row.source_id = "s1";
  auto source = source_context_for_canonical_row(world.state, row);
  EXPECT_EQ(source->source_name, "Docs");
  EXPECT_EQ(source->root_folder, world.docs);

  // An id that is neither an advisor nor a known source becomes the name itself, and the root
  // folder is the parent of the stored file.
  row.source_id = "note-9";
  auto other = source_context_for_canonical_row(world.state, row);
  EXPECT_EQ(other->source_name, "note-9");
  EXPECT_EQ(other->root_folder, fs::path("/data/files"));
}

TEST(Indexer, EmptyWorkspaceRebuildEmptiesEverythingAndRefreshStillReports) {
  vantor::testing::TempHome home;
  store::AppStore store;
  store.settings = Json{{"workspace_dir", (home.root() / "ws").string()}};
  // No file is written for this workspace, so both operations have to cope with folders that do
  // not exist.
  store.active_space_id = "space-a";
  AppState state(home.root() / "Vantor" / "vantor-state.json", std::move(store));
  vantor::testing::EventRecorder events;
  // Comes before any rebuild, so the refresh cannot rely on a catalog made earlier.
  ASSERT_TRUE(refresh_catalog_summaries(events, state));
  ASSERT_TRUE(rebuild_catalog_with_cache_policy(events, state, false));
  // One from the refresh and one from the rebuild; "knowledge:changed" below comes from the
  // rebuild alone.
  EXPECT_EQ(events.payloads_of("knowledge:catalog-updated").size(), 2u);
  EXPECT_EQ(events.payloads_of("knowledge:changed").size(), 1u);
}

// The source's rows of one kind, one JSON text per row, in key order.
std::vector<std::string> source_rows(IndexWorld& world, const std::string& sql) {
  // Same row format as `block_rows`, but for any query. The order comes from the query, so one
  // that returns several rows needs an ORDER BY to be comparable.
  auto connection = world.db();
  SQLite::Statement rows(connection, sql);
  std::vector<std::string> out;
  while (rows.executeStep()) {
    Json row = Json::array();
    for (int i = 0; i < rows.getColumnCount(); ++i) {
      const auto column = rows.getColumn(i);
      row.push_back(column.isNull() ? Json() : Json(column.getString()));
    }
    out.push_back(row.dump());
  }
  return out;
}

// Edited, added, deleted and renamed files of a source: only their rows change, and the
// tables then hold what a full rebuild of the same files writes.
TEST(Indexer, ChangedFilesUpdateLeavesWhatAFullRebuildWrites) {
  IndexWorld world;
  // Written before the first build, so these three files are already indexed when the changes
  // below happen.
  write_workspace_file(world.docs / "keep.md", "# Keep\n\nUntouched text.\n");
  write_workspace_file(world.docs / "gone.md", "# Gone\n\nSoon deleted.\n");
  write_workspace_file(world.docs / "old-name.md", "# Moved\n\nMoving text.\n");
  ASSERT_TRUE(rebuild_catalog_with_cache_policy(world.events, world.state, true));
  // Includes the rowid, unlike `block_rows`: deleting and reinserting the same text could give
  // equal columns but a new rowid, and would not count as untouched.
  const auto kept_before = source_rows(world, "SELECT rowid, * FROM knowledge_document_blocks"
                                              " WHERE relative_path = 'keep.md' ORDER BY block_id");

  write_workspace_file(world.docs / "guide.md", "# Guide\n\nRewritten guide.\n");
  write_workspace_file(world.docs / "new.md", "# New\n\nA fresh file.\n");
  fs::remove(world.docs / "gone.md");
  // A rename reaches the update as two separate paths, the old one, which no longer exists, and
  // the new one, which looks like an added file.
  fs::rename(world.docs / "old-name.md", world.docs / "new-name.md");
  world.events.clear();
  // A path named twice (two notifications of one save) is updated once.
  auto updated = update_changed_files(world.events, world.state,
                                      {world.docs / "guide.md", world.docs / "new.md", world.docs / "gone.md",
                                       world.docs / "old-name.md", world.docs / "new-name.md",
                                       world.docs / "guide.md"});
  // The result has two layers: an error means the update failed, and the bool inside tells whether
  // it handled the changes or declined them.
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_TRUE(*updated);
  EXPECT_EQ(world.event_names(), (std::vector<std::string>{"knowledge:catalog-updated", "knowledge:changed"}));
  // The untouched file's rows are the very same rows.
  EXPECT_EQ(source_rows(world, "SELECT rowid, * FROM knowledge_document_blocks"
                               " WHERE relative_path = 'keep.md' ORDER BY block_id"),
            kept_before);

  // Full-text and trigram rows are joined to their blocks and compared by content, without rowids,
  // which a full rebuild may assign anew. The joins hide index rows whose block is gone, so the
  // plain counts beside them are needed to catch those. `hex` turns the stored document into plain
  // ASCII, because dumping a JSON text with invalid UTF-8 throws.
  const std::vector<std::string> queries = {
      "SELECT * FROM knowledge_document_blocks WHERE source_id = 's1' ORDER BY block_id",
      "SELECT b.block_id, f.title, f.text, f.normalized_text, f.relative_path FROM knowledge_document_blocks b"
      " JOIN knowledge_document_blocks_fts f ON f.block_id = b.block_id WHERE b.source_id = 's1' ORDER BY 1",
      "SELECT COUNT(*) FROM knowledge_document_blocks_fts",
      "SELECT b.block_id, t.text, t.title, t.path FROM knowledge_document_blocks b"
      " JOIN knowledge_document_blocks_trigram t ON t.rowid = b.rowid WHERE b.source_id = 's1' ORDER BY 1",
      "SELECT COUNT(*) FROM knowledge_document_blocks_trigram",
      "SELECT * FROM knowledge_citation_anchors WHERE source_id = 's1' ORDER BY anchor_id",
      "SELECT document_id, absolute_path, content_hash, hex(canonical_json) FROM knowledge_canonical_documents"
      " WHERE source_id = 's1' ORDER BY document_id",
      "SELECT * FROM knowledge_files ORDER BY file_path",
  };
  std::vector<std::vector<std::string>> after_update;
  // Collected before the full rebuild below, which overwrites the tables.
  for (const auto& sql : queries) after_update.push_back(source_rows(world, sql));
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_document_blocks WHERE relative_path IN"
                        " ('gone.md', 'old-name.md')"), 0);
  // Shows that the rename was followed to the new name and not merely treated as a deletion.
  EXPECT_GT(world.count("SELECT COUNT(*) FROM knowledge_document_blocks WHERE relative_path = 'new-name.md'"), 0);

  ASSERT_TRUE(rebuild_catalog_with_cache_policy(world.events, world.state, true));
  for (std::size_t i = 0; i < queries.size(); ++i) EXPECT_EQ(source_rows(world, queries[i]), after_update[i]) << queries[i];
}

// Changes the update cannot follow alone are left to the full rebuild, with nothing
// written: a path outside every source, a folder, an image, the workspace's own files.
TEST(Indexer, ChangedFilesUpdateDeclinesWhatOnlyTheFullRebuildFollows) {
  IndexWorld world;
  ASSERT_TRUE(rebuild_catalog_with_cache_policy(world.events, world.state, true));
  const auto before = world.block_rows();
  // The file gives the folder some content, but the path passed below is the folder itself.
  write_workspace_file(world.docs / "sub" / "inner.md", "# Inner\n");
  write_workspace_file(world.home.root() / "elsewhere.md", "# Elsewhere\n");
  // `x.png` belongs to the source and was indexed by the full rebuild; being known is not enough
  // for the narrow update to take it.
  const std::vector<fs::path> declined = {world.home.root() / "elsewhere.md", world.docs / "sub",
                                          world.docs / "x.png",
                                          world.workspace / "knowledge" / "zhihu" / "n1" / "content.md"};
  for (const auto& path : declined) {
    // Passed one at a time, so each refusal is owed to that path and not to another in the same
    // batch.
    auto updated = update_changed_files(world.events, world.state, {path});
    ASSERT_TRUE(updated) << updated.error();
    // Declining is a success that holds false, not an error, so a caller can tell "run the full
    // rebuild" from "something broke".
    EXPECT_FALSE(*updated) << path;
  }
  // Checked once after the loop; a write by any of the four calls would show here.
  EXPECT_EQ(world.block_rows(), before);
}

}  // namespace
}  // namespace vantor::knowledge_index::indexer
