/*
 * Checks the upkeep of visual documents: reporting progress, finding picture files that are not
 * indexed, deciding whether work is needed, and doing that work. Each test puts files on disk and
 * rows into the catalog, then makes one of the two disagree with the other. The backfill tests
 * also record the events sent to the app, since a run that changes something must announce it and
 * an idle run must stay silent.
 */
#include "knowledge_index/visual_backfill.h"

#include <filesystem>
#include <fstream>

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "document_parse/model.h"

#include "catalog_fixture.h"
#include "knowledge_index/runtime_slot.h"
#include "knowledge_index/runtime_state.h"
#include "support/event_recorder.h"

namespace vantor::knowledge_index::indexer {
namespace {

namespace fs = std::filesystem;
using catalog_testing::block_sql;
using catalog_testing::CatalogWorld;

// One byte is enough because these tests depend on a file's name and presence, not on its
// contents. The temporary stream closes at the end of the statement, so the file is complete on
// return.
void write_file(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

// A stored parsed document of source "s" for `path`, with or without a visual manifest.
std::string document_sql(const std::string& id, const fs::path& path, bool manifest) {
  // The two forms differ only in the visualManifest key, and even a manifest with no pages counts
  // as one. Values are joined straight into the SQL, so an id or path must not contain a single
  // quote.
  std::string json = manifest ? R"({"documentId":"x","visualManifest":{"pages":[]}})" : R"({"documentId":"x"})";
  return "INSERT INTO knowledge_canonical_documents (document_id, source_id, absolute_path, relative_path,"
         " source_type, content_hash, parser_name, parser_version, canonical_json) VALUES ('" +
         id + "', 's', '" + path.string() + "', 'r', 'png', 'h', 'p', 'v', '" + json + "');";
}

// Copies the value out through the slot's accessor, so no reference to the shared state escapes.
// The result is dereferenced unchecked, which expects the access to succeed.
std::optional<double> progress_of(AppState& state) {
  return *knowledge_index::runtime_slot(state).with(
      [](const KnowledgeIndexRuntimeState& runtime) { return runtime.rebuild_progress; }, kKnowledgeIndexStatePoisoned);
}

TEST(VisualBackfillProgress, StepsMapOntoTheMiddleOfTheBar) {
  CatalogWorld world;
  // With a total of 0 there is no fraction to compute, so the call succeeds and progress stays
  // unset.
  ASSERT_TRUE(update_rebuild_progress(world.state, 3, 0));
  EXPECT_EQ(progress_of(world.state), std::nullopt);
  // The value is 0.05 + 0.9 * done / total. With a total of 4, one step gives 0.05 + 0.225 =
  // 0.275, and 9 steps are capped at the same 0.95 as 4.
  const std::vector<std::pair<std::size_t, double>> cases = {{0, 0.05}, {1, 0.275}, {4, 0.95}, {9, 0.95}};
  for (auto [done, expected] : cases) {
    ASSERT_TRUE(update_rebuild_progress(world.state, done, 4));
    EXPECT_DOUBLE_EQ(*progress_of(world.state), expected) << done;
  }
}

// Walks a small tree whose only visual file is indexed at first, then adds one that is not.
TEST(VisualCandidates, MissingOnlyWhenAVisualFileIsNotIndexed) {
  CatalogWorld world;
  const fs::path root = world.home.root() / "tree";
  write_file(root / "a" / "done.png");
  write_file(root / "a" / "anim.gif");
  write_file(root / "b" / "notes.md");
  // The target is relative to folder a, so the link leads back to tree, which contains a again.
  fs::create_directory_symlink("..", root / "a" / "up");  // a loop through a link must end
  IndexedPathSet indexed = {(root / "a" / "done.png").string()};

  // The PNG is indexed, and neither the GIF nor the Markdown file counts as a candidate, so
  // nothing is missing.
  EXPECT_FALSE(*visual_candidate_missing_under(root, indexed));
  // A root that does not exist is an empty result, not an error.
  EXPECT_FALSE(*visual_candidate_missing_under(root / "absent", indexed));
  EXPECT_FALSE(is_missing_visual_candidate(root / "a" / "anim.gif", indexed));
  // No such file was written: the check works on the path text, and a difference in case is enough
  // to make it a different entry.
  EXPECT_TRUE(is_missing_visual_candidate(root / "a" / "DONE.png", indexed));  // exact text only

  write_file(root / "b" / "scan.PDF");
  // The upper-case extension must still be recognised as a PDF, although indexed paths are
  // compared case by case.
  EXPECT_TRUE(*visual_candidate_missing_under(root, indexed));
  // The root may also be a single file instead of a folder.
  EXPECT_TRUE(*visual_candidate_missing_under(root / "b" / "scan.PDF", indexed));
}

// Moves one manifest document through three states: no blocks, complete, and source file gone.
TEST(VisualMaintenance, ManifestDocumentsWithoutFileOrBlocksNeedWork) {
  CatalogWorld world;
  // No vision model is configured, so only the catalog's own state counts.
  EXPECT_FALSE(*visual_maintenance_needed(world.state));

  const fs::path image = world.home.root() / "img.png";
  write_file(image);
  // The second document has no manifest and its file never existed, so it stays in place to show
  // that it does not trigger work.
  world.db().exec(document_sql("s:img.png", image, true) + document_sql("s:plain", world.home.root() / "gone.md", false));
  EXPECT_TRUE(*visual_maintenance_needed(world.state));  // a manifest without blocks

  // The UPDATE needs no WHERE clause because this is the only block. It links the block to its
  // document, which completes the entry.
  world.db().exec(block_sql("s", "s:img.png#0", "t") + "UPDATE knowledge_document_blocks SET own_document_id = 's:img.png';");
  EXPECT_FALSE(*visual_maintenance_needed(world.state));  // a manifest-less missing file is no visual work

  fs::remove(image);
  // The blocks are still there, so the deleted image alone is what calls for work.
  EXPECT_TRUE(*visual_maintenance_needed(world.state));
}

// Sets up two complete manifest documents, one with its file on disk and one without, and expects
// the backfill to clear only the second from each table.
TEST(VisualBackfill, DocumentsWhoseFileIsGoneAreRemovedWithTheirBlocks) {
  CatalogWorld world;
  vantor::testing::EventRecorder app;
  const fs::path kept = world.home.root() / "kept.png";
  write_file(kept);
  auto db = world.db();
  // The owner is the part of the block id before '#': in 's:kept#0' the sign is at position 7, so
  // the first 6 characters give 's:kept'. The search rows are copied under the same rowid as their
  // blocks.
  db.exec(document_sql("s:kept", kept, true) + document_sql("s:gone", world.home.root() / "gone.png", true) +
          block_sql("s", "s:kept#0", "kept") + block_sql("s", "s:gone#0", "gone") +
          "UPDATE knowledge_document_blocks SET own_document_id = substr(block_id, 1, instr(block_id, '#') - 1);"
          "INSERT INTO knowledge_document_blocks_fts (rowid, block_id, source_id, title, text, normalized_text,"
          " relative_path) SELECT rowid, block_id, source_id, title, text, normalized_text, relative_path FROM"
          " knowledge_document_blocks;");

  auto done = backfill_incomplete_visual_index(app, world.state);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_canonical_documents"), 1);
  // Joining the ids checks count and identity together, since a leftover row would lengthen the
  // text.
  EXPECT_EQ(world.text("SELECT group_concat(block_id) FROM knowledge_document_blocks"), "s:kept#0");
  EXPECT_EQ(world.text("SELECT group_concat(block_id) FROM knowledge_document_blocks_fts"), "s:kept#0");
  // One removed document leads to one event of each kind, not one per table.
  ASSERT_EQ(app.payloads_of("knowledge:catalog-updated").size(), 1u);
  EXPECT_TRUE(app.payloads_of("knowledge:catalog-updated")[0].is_string());
  EXPECT_EQ(app.payloads_of("knowledge:changed").size(), 1u);

  // A second run finds nothing to do and says nothing.
  app.clear();
  ASSERT_TRUE(backfill_incomplete_visual_index(app, world.state));
  EXPECT_TRUE(app.events().empty());
}


// Stores a parsed document without any rows in the block table, so the backfill has to recreate
// them from the JSON.
TEST(VisualBackfill, BlocksMissingForAManifestDocumentAreRebuiltFromItsCachedParse) {
  CatalogWorld world;
  vantor::testing::EventRecorder app;
  const fs::path image = world.home.root() / "img.png";
  write_file(image);
  document_parse::CanonicalDocument document;
  document.document_id = "s:img.png";
  document.source_id = "s";
  document.absolute_path = image.string();
  document.relative_path = "img.png";
  document.source_type = "png";
  document.content_origin = "visual_llm";
  // This block exists only inside the stored JSON until the backfill runs.
  document_parse::CanonicalBlock block;
  block.block_type = "paragraph";
  block.text = "a red square";
  block.content_origin = "visual_llm";
  document.blocks = {block};
  document.visual_manifest = Json{{"pages", Json::array()}};
  const std::string json = document_parse::canonical_document_json_text(document);
  // Guards the setup: without the manifest in the text, the document would not count as visual
  // work and the test would fail for the wrong reason.
  ASSERT_NE(json.find("\"visualManifest\""), std::string::npos);
  auto db = world.db();
  SQLite::Statement insert(db,
                           "INSERT INTO knowledge_canonical_documents (document_id, source_id, absolute_path,"
                           " relative_path, source_type, content_hash, parser_name, parser_version, canonical_json)"
                           " VALUES ('s:img.png', 's', ?1, 'img.png', 'png', 'h', 'p', 'v', ?2)");
  // Bound instead of joined, so quotes in the path or the JSON cannot break the statement.
  insert.bind(1, image.string());
  insert.bind(2, json);
  insert.exec();

  auto done = backfill_incomplete_visual_index(app, world.state);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_document_blocks WHERE document_id = 's:img.png'"), 1);
  // The rebuilt block must reach the search table as well, or it would be stored but not found.
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_document_blocks_fts"), 1);
  auto progress = app.payloads_of("knowledge:file-index-updated");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0]["kind"], "visual_index_blocks");
  // Counts the rebuilt documents or blocks, here one of each.
  EXPECT_EQ(progress[0]["updated"], 1);
  EXPECT_EQ(app.payloads_of("knowledge:catalog-updated").size(), 1u);
  EXPECT_EQ(app.payloads_of("knowledge:changed").size(), 1u);
}

}  // namespace
}  // namespace vantor::knowledge_index::indexer
