/*
 * Builds blocks from small source folders and checks which files are taken, when a stored parse
 * stands in for a new one, and how block rows are replaced. The builder tests lay files or links
 * under a CatalogWorld's home and pass a cache policy flag and a VisualSeen that collects image
 * paths. The cache tests take a document from a first build, change its text to a marker and store
 * it back, so later blocks show whether the cache was read. The last test calls the upsert
 * directly on hand-made records.
 */
#include "knowledge_index/block_builder.h"

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "knowledge_index/block_records.h"
#include "knowledge_index/fingerprint.h"
#include "knowledge_index/migration.h"
#include "knowledge_index/canonical_store.h"

namespace vantor::knowledge_index::document_blocks {
namespace {

namespace fs = std::filesystem;
using catalog_testing::CatalogWorld;

// Parent folders are made first because an output stream does not create them. Binary mode writes
// the bytes unchanged, which the content hash depends on.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(BlockBuilder, SizeLimitsFollowTheExtensionInAnyCase) {
  const std::uint64_t mib = 1024 * 1024;
  // PDF gets 128 MiB, the listed image types 64 MiB and the rest 4 MiB, gif among them although it
  // is an image. A name without an extension, or with a byte that is not UTF-8, also gets 4 MiB
  // and no error.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"a.pdf", 128 * mib}, {"a.PDF", 128 * mib}, {"a.png", 64 * mib}, {"a.HEIC", 64 * mib},
      {"a.tiff", 64 * mib}, {"a.gif", 4 * mib},   {"a.md", 4 * mib},   {"README", 4 * mib},
      {"a.\xff", 4 * mib}};
  for (const auto& [name, limit] : cases) EXPECT_EQ(max_indexed_file_size(name), limit) << name;
}

TEST(BlockBuilder, OversizedTextIsSkippedAndASingleFileSourceHasItsFolderAsRoot) {
  CatalogWorld world;
  const fs::path folder = world.home.root() / "src";
  write_file(folder / "note.md", "# Title\n\nhello world\n");
  // One byte over the 4 MiB limit, 4194305 in all. The build leaves the file out and still
  // succeeds with the other one.
  std::ofstream(folder / "big.txt", std::ios::binary) << std::string(4 * 1024 * 1024 + 1, 'a');
  VisualSeen seen;
  auto whole = build_blocks_for_source_with_cache_policy_and_visual_seen(world.state, "s1", "Src", folder, "5",
                                                                         true, seen);
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_EQ(whole->documents.size(), 1u);
  EXPECT_EQ(whole->documents[0].relative_path, "note.md");
  EXPECT_EQ(whole->documents[0].file_extension, "md");
  EXPECT_EQ(whole->documents[0].content_hash, fingerprint::fingerprint_file(folder / "note.md")->content_hash);
  EXPECT_EQ(whole->documents[0].updated_at, "5");
  ASSERT_FALSE(whole->blocks.empty());
  EXPECT_EQ(whole->blocks[0].source_name, "Src");

  // The source path is now the file itself. Its relative path must still be the file name and its
  // root the folder, so that the block ids agree with those of the folder build.
  auto single = build_blocks_for_source_with_cache_policy_and_visual_seen(world.state, "s1", "Src",
                                                                          folder / "note.md", "5", true, seen);
  ASSERT_TRUE(single) << single.error();
  ASSERT_EQ(single->documents.size(), 1u);
  EXPECT_EQ(single->documents[0].relative_path, "note.md");
  ASSERT_EQ(single->blocks.size(), whole->blocks.size());
  for (std::size_t i = 0; i < whole->blocks.size(); ++i) {
    EXPECT_EQ(single->blocks[i].block_id, whole->blocks[i].block_id);
    EXPECT_EQ(single->blocks[i].root_path, whole->blocks[i].root_path);
  }

  // A path that does not exist is an error, not an empty build.
  auto missing = build_blocks_for_source_with_cache_policy_and_visual_seen(world.state, "s1", "Src",
                                                                           folder / "nope", "5", true, seen);
  EXPECT_FALSE(missing);
}

TEST(BlockBuilder, FolderLinkLoopsEndAndLinkedImagesAreBuiltOnce) {
  CatalogWorld world;
  const fs::path folder = world.home.root() / "src";
  write_file(folder / "sub" / "a.md", "alpha text\n");
  write_file(folder / "pic.png", "not really a png");
  fs::create_directory_symlink(folder, folder / "sub" / "back");  // sub/back -> src: a loop
  fs::create_symlink(folder / "pic.png", folder / "sub" / "same.png");
  VisualSeen seen;
  auto built = build_blocks_for_source_with_cache_policy_and_visual_seen(world.state, "s1", "Src", folder, "5",
                                                                         true, seen);
  ASSERT_TRUE(built) << built.error();
  std::size_t markdown = 0;
  for (const auto& row : built->documents) markdown += row.file_extension == "md" ? 1 : 0;
  EXPECT_EQ(markdown, 1u);
  // At most a.md and the picture come out; the picture's bytes are not a PNG, so the test leaves
  // open whether it gives a document.
  EXPECT_LE(built->documents.size(), 2u);
  // Images are remembered by resolved path, so pic.png and the link sub/same.png meet in the same
  // entry.
  EXPECT_EQ(seen.count(fs::canonical(folder / "pic.png").string()), 1u);
}

// Links out of the source (to a file, to a folder, through a chain, dangling) are left
// out of the build; a link whose target stays inside the source is taken. The source
// root reached through a link of its own still counts as the source.
TEST(BlockBuilder, LinksLeavingTheSourceAreNotFollowed) {
  CatalogWorld world;
  const fs::path outside = world.home.root() / "outside";
  write_file(outside / "secret.md", "outside marker\n");
  write_file(outside / "deep" / "more.md", "outside marker again\n");
  const fs::path real = world.home.root() / "real-src";
  write_file(real / "a.md", "alpha text\n");
  write_file(real / "inner" / "b.md", "beta text\n");
  fs::create_symlink(outside / "secret.md", real / "leak.md");
  fs::create_directory_symlink(outside, real / "leakdir");
  fs::create_symlink(real / "leak.md", real / "inner" / "chain.md");  // inside link to an outside link
  fs::create_symlink(world.home.root() / "missing.md", real / "dangling.md");
  fs::create_symlink(real / "inner" / "b.md", real / "again.md");  // stays inside: taken
  const fs::path linked_root = world.home.root() / "src-link";
  fs::create_directory_symlink(real, linked_root);

  VisualSeen seen;
  auto built = build_blocks_for_source_with_cache_policy_and_visual_seen(world.state, "s1", "Src", linked_root, "5",
                                                                         true, seen);
  ASSERT_TRUE(built) << built.error();
  std::multiset<std::string> paths;
  // A multiset keeps repeats, so a file taken twice would show. The link that is taken appears as
  // again.md and not b.md, because absolute_path keeps the link's own name.
  for (const auto& row : built->documents) paths.insert(fs::path(row.absolute_path).filename().string());
  EXPECT_EQ(paths, (std::multiset<std::string>{"a.md", "again.md", "b.md"}));
  // File names alone would not show outside text that came in under another name, so the blocks
  // are searched too.
  for (const auto& block : built->blocks) EXPECT_EQ(block.text.find("outside marker"), std::string::npos) << block.text;
}

TEST(BlockBuilder, ClearPolicyReusesAnOlderParseOfTheSameContentRelabelled) {
  CatalogWorld world;
  const fs::path folder = world.home.root() / "src";
  write_file(folder / "a.md", "alpha text\n");
  VisualSeen seen;
  auto first = build_blocks_for_source_with_cache_policy_and_visual_seen(world.state, "s1", "Src", folder, "5",
                                                                         true, seen);
  ASSERT_TRUE(first && first->documents.size() == 1);
  // Store the parse as an older parser made it.
  auto document = document_parse::read_canonical_document_text(first->documents[0].canonical_json);
  ASSERT_TRUE(document);
  document->parser_info.parser_version = "stage7";
  document->parser_info.strategy = "builtin";
  // This text is nowhere in a.md, so finding it in a block means the stored parse was used.
  document->blocks[0].text = "cached text";
  // The row keeps the content hash of the first build. The file does not change in between, so the
  // next build computes the same hash and can match the stored parse.
  auto row = canonical_row_for_document(*document, folder / "a.md", first->documents[0].content_hash, "1");
  ASSERT_TRUE(row);
  ASSERT_TRUE(canonical_store::upsert_documents(world.state, {*row}));

  auto reused = build_blocks_for_source_with_cache_policy_and_visual_seen(world.state, "s1", "Src", folder, "5",
                                                                          false, seen);
  ASSERT_TRUE(reused) << reused.error();
  auto relabelled = document_parse::read_canonical_document_text(reused->documents[0].canonical_json);
  // A reused parse is relabelled with the current version, and its strategy gains a suffix,
  // builtin becoming builtin:fingerprint-cache, so that its origin stays visible.
  EXPECT_EQ(relabelled->parser_info.parser_version, "stage8-v2");
  EXPECT_EQ(relabelled->parser_info.strategy, "builtin:fingerprint-cache");
  EXPECT_TRUE(relabelled->parser_info.fallback_used);
  EXPECT_EQ(reused->documents[0].parser_version, "stage8-v2");
  EXPECT_EQ(reused->blocks[0].text, "cached text");

  // The set policy does not take a parse of another parser: the file is parsed again.
  auto fresh = build_blocks_for_source_with_cache_policy_and_visual_seen(world.state, "s1", "Src", folder, "5",
                                                                         true, seen);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_NE(fresh->blocks[0].text, "cached text");
}

// A folder large enough to be parsed on several threads takes the cached parses it finds,
// under either policy, and parses afresh once the cache's markers are out of date; a
// first build, with nothing cached, parses every file.
TEST(BlockBuilder, AFolderParsedSideBySideTakesWhatTheCacheHolds) {
  CatalogWorld world;
  const fs::path folder = world.home.root() / "src";
  // Numbered texts give each file its own content and hash, so a stored parse can match one file
  // only.
  for (int i = 0; i < 24; ++i) write_file(folder / ("f" + std::to_string(i) + ".md"), "file " + std::to_string(i) + " text\n");
  VisualSeen seen;
  auto first = build_blocks_for_source_with_cache_policy_and_visual_seen(world.state, "s1", "Src", folder, "5",
                                                                         true, seen);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->documents.size(), 24u);
  for (const auto& block : first->blocks) EXPECT_EQ(block.text.find("cached"), std::string::npos);

  // One file's parse stored as the current parser made it, with a text of its own.
  const auto& original = first->documents[7];
  auto document = document_parse::read_canonical_document_text(original.canonical_json);
  ASSERT_TRUE(document);
  document->blocks[0].text = "cached text";
  auto row = canonical_row_for_document(*document, original.absolute_path, original.content_hash, "1");
  ASSERT_TRUE(row);
  ASSERT_TRUE(canonical_store::upsert_documents(world.state, {*row}));
  // The set policy looks at these markers before it takes a parse from the cache, so they have to
  // be current for the first check below.
  ASSERT_TRUE(migration::mark_schema_current(world.state));

  auto texts_of = [&](bool cache_policy) {
    auto built = build_blocks_for_source_with_cache_policy_and_visual_seen(world.state, "s1", "Src", folder, "5",
                                                                           cache_policy, seen);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and this lambda
    // returns the texts. A failed build gives an empty set.
    EXPECT_TRUE(built) << built.error();
    std::multiset<std::string> texts;
    if (built) {
      for (const auto& block : built->blocks) texts.insert(block.text);
    }
    return texts;
  };
  // One block shows the marker: the changed parse belongs to one file, and the other 23 keep their
  // own text.
  EXPECT_EQ(texts_of(true).count("cached text"), 1u);
  EXPECT_EQ(texts_of(false).count("cached text"), 1u);

  {
    // The inner scope ends the handle's life before the builds below run.
    auto db = world.db();
    ASSERT_TRUE(migration::set_meta_value(db, "parser_pipeline_version", "older"));
  }
  EXPECT_EQ(texts_of(true).count("cached text"), 0u);
  EXPECT_EQ(texts_of(false).count("cached text"), 1u);  // this policy ignores the markers
}

// The id is the document id, a hash sign and the index, so block("d1#x", 0) gives d1#x#0, which
// also begins with d1#.
DocumentBlockRecord block(const std::string& document, int index, const std::string& text) {
  DocumentBlockRecord record;
  record.document_id = document;
  record.block_id = document + "#" + std::to_string(index);
  record.source_id = "s1";
  record.block_index = index;
  record.text = text;
  record.normalized_text = normalize_text(text);
  record.block_type = "paragraph";
  return record;
}

TEST(BlockBuilder, UpsertReplacesTheBlocksOfTheNamedDocumentsOnly) {
  CatalogWorld world;
  EXPECT_TRUE(upsert_blocks_for_documents_inner(world.state, {}, true));
  EXPECT_FALSE(fs::exists(world.catalog_file()));  // an empty list opens nothing

  // d1 also has a block whose id is not made from its document's, and d1#x is another
  // document whose made block ids start with d1's.
  DocumentBlockRecord own_id = block("d1", 5, "own id");
  own_id.block_id = "a-d1-block";
  const std::vector<DocumentBlockRecord> two = {block("d1", 0, "one"), block("d1", 1, "two"), own_id,
                                                block("d2", 0, "other"), block("d1#x", 0, "neighbour")};
  ASSERT_TRUE(upsert_blocks_for_documents_inner(world.state, two, false));
  // Writing the same five records again in replace mode leaves five rows in the table and in its
  // search copy, so the old rows go before the new ones come in.
  ASSERT_TRUE(upsert_blocks_for_documents_inner(world.state, two, true));
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_document_blocks"), 5);
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_document_blocks_fts"), 5);

  // d1 lost blocks: its old rows all go, d2 and d1#x stay.
  ASSERT_TRUE(upsert_blocks_for_documents_inner(world.state, {block("d1", 0, "one again")}, true));
  // d1 loses d1#0, d1#1 and a-d1-block and gets d1#0 back, so five rows become three. Choosing
  // rows by id prefix would also take d1#x#0 and miss a-d1-block; the document id has to decide.
  // The inner query sorts the ids so that the joined text has a fixed order.
  EXPECT_EQ(world.text("SELECT group_concat(block_id, ' ') FROM (SELECT block_id FROM knowledge_document_blocks "
                       "ORDER BY block_id)"),
            "d1#0 d1#x#0 d2#0");
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_document_blocks_fts"), 3);
  EXPECT_EQ(world.text("SELECT text FROM knowledge_document_blocks_fts WHERE block_id = 'd1#0'"), "one again");
  EXPECT_EQ(world.count("SELECT COUNT(*) FROM knowledge_document_blocks WHERE document_id = 'd2'"), 1);

  // A repeated block id fails the whole call and leaves the rows as they were.
  EXPECT_FALSE(upsert_blocks_for_documents_inner(world.state, {block("d2", 0, "x"), block("d2", 0, "y")}, false));
  // Neither x nor y may remain, even though the first of the pair would be valid alone.
  EXPECT_EQ(world.text("SELECT text FROM knowledge_document_blocks WHERE block_id = 'd2#0'"), "other");
}

}  // namespace
}  // namespace vantor::knowledge_index::document_blocks
