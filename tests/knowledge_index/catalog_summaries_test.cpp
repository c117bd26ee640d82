/*
 * Checks how notes, videos and document sources become catalog summaries, and how those summaries
 * become file rows, hashes and image paths. The summarize functions work on records built in
 * memory, while the row builders and visual path functions look at real files under a TempHome. A
 * summary comes first, its rows are built from it, and finalize_item_hash then writes the hash
 * into the summary from those rows. Several tests change one record step by step, so later
 * expectations depend on the fields set earlier.
 */
#include "knowledge_index/catalog_summaries.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/siphash.h"
#include "knowledge_index/fingerprint.h"
#include "support/temp_home.h"

namespace vantor::knowledge_index::indexer {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders. The stream is a temporary that closes at the end of the
// statement, so the bytes are on disk before the code under test reads them; binary mode keeps
// sizes exact.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Sets created_at but no update time, which is why the summaries below report "100" as updated_at.
store::KnowledgeNoteRecord note_with(std::optional<std::string> capture_kind) {
  store::KnowledgeNoteRecord note;
  note.id = "n1";
  note.title = "T";
  note.content = "body";
  note.capture_kind = std::move(capture_kind);
  note.created_at = "100";
  return note;
}

// The match is exact and case-sensitive: "Zhihu-Answer", the unlisted "video" and a missing
// capture kind all become "redbook-note". The owner type repeats the kind.
TEST(CatalogSummaries, NoteKindComesOnlyFromTheNamedCaptureKinds) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"link-article", "link-article"},   {"zhihu-answer", "zhihu-answer"}, {"zhihu-article", "zhihu-article"},
      {"wechat-article", "wechat-article"}, {"Zhihu-Answer", "redbook-note"}, {"video", "redbook-note"},
      {std::nullopt, "redbook-note"}};
  for (const auto& [capture, kind] : cases) {
    auto summary = summarize_note(note_with(capture));
    EXPECT_EQ(summary.kind, kind) << capture.value_or("<none>");
    EXPECT_EQ(summary.owner_type, kind);
    EXPECT_EQ(summary.updated_at, "100");
    EXPECT_EQ(summary.scope, "workspace-shared");
  }
}

TEST(CatalogSummaries, PreviewTextAndLanguage) {
  EXPECT_EQ(preview_text("alpha\n\n \tbeta"), "alpha beta");
  std::string chinese;
  for (int i = 0; i < 300; ++i) chinese += "字";
  // The limit is 280 characters, not bytes. Each ideograph takes three bytes in UTF-8, so 300 of
  // them are cut to 840 bytes with no character split.
  EXPECT_EQ(preview_text(chinese), std::string(chinese, 0, 280 * 3));

  // Five Latin letters against two ideographs give "en", while two against two give "zh". Digits,
  // punctuation and hiragana count for neither side, so text made only of them has no language.
  EXPECT_EQ(detect_language("abcde 中文"), "en");
  EXPECT_EQ(detect_language("ab 中文"), "zh");
  EXPECT_EQ(detect_language("123 !?"), std::nullopt);
  EXPECT_EQ(detect_language("ひらがな"), std::nullopt);
  EXPECT_EQ(detect_language("   "), std::nullopt);

  auto note = note_with(std::nullopt);
  note.excerpt = " \n ";
  note.content = "中文";
  // The ten letters of the tags outweigh the two ideographs of the content.
  note.tags = std::vector<std::string>{"travel", "food"};
  auto summary = summarize_note(note);
  EXPECT_EQ(summary.preview_text, "中文");  // a blank excerpt falls back to the content
  EXPECT_EQ(summary.language, "en");       // the tags count

  note.excerpt = std::string(1000, 'x');
  EXPECT_EQ(summarize_note(note).preview_text.size(), 1000u);  // an excerpt is never cut
}

TEST(CatalogSummaries, VideoAndSourcePreviewAndStatus) {
  store::YoutubeVideoRecord video;
  video.id = "v1";
  video.description = "the description";
  video.summary = "the summary";
  video.subtitle_error = "  ";
  // Only the exact text "failed" makes the preview use the description; "Failed" below does not,
  // so the summary is preferred there.
  video.status = "failed";
  EXPECT_EQ(summarize_video(video).preview_text, "the description");
  video.status = "Failed";
  auto summary = summarize_video(video);
  EXPECT_EQ(summary.preview_text, "the summary");
  // No author was set on the record, so the platform name stands in.
  EXPECT_EQ(summary.author, "YouTube");
  EXPECT_TRUE(summary.has_video);

  store::DocumentKnowledgeSourceRecord source;
  source.id = "s1";
  source.name = "Docs";
  source.root_path = "/a/very/long/root";
  source.index_error = "broken";
  auto doc = summarize_document_source(source);
  // Without sample files the preview falls back to the root path; once samples are set, their
  // names are joined with spaces.
  EXPECT_EQ(doc.preview_text, "/a/very/long/root");
  EXPECT_EQ(doc.status, "broken");
  EXPECT_EQ(doc.kind, "document-source");
  // index_error is still "broken" here, so the expected "indexing" shows that a running index
  // outranks an earlier error.
  source.indexing = true;
  source.sample_files = {"a.md", "b.md"};
  doc = summarize_document_source(source);
  EXPECT_EQ(doc.status, "indexing");
  EXPECT_EQ(doc.preview_text, "a.md b.md");
}

TEST(CatalogSummaries, FileRowsOfNotesAndSources) {
  vantor::testing::TempHome home;
  const fs::path folder = home.root() / "note";
  write_file(folder / "meta.json", "{}");
  write_file(folder / "content.md", "hello");
  // This file exists in the folder but must give no row, so the count below stays at two.
  write_file(folder / "transcript.md", "not tracked");
  auto summary = summarize_note(note_with(std::nullopt));
  summary.folder_path = folder.string();
  auto rows = build_rows_for_note(summary);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].role, "meta");
  EXPECT_EQ((*rows)[1].role, "content");
  EXPECT_EQ((*rows)[1].file_path, (folder / "content.md").string());
  EXPECT_EQ((*rows)[1].size_bytes, 5);

  // Two rows hash as the bytes of role, hash, role, hash.
  std::vector<KnowledgeCatalogSummary> items = {summary};
  finalize_item_hash(items, *rows);
  EXPECT_EQ(items[0].item_hash,
            catalog_digest("meta" + (*rows)[0].content_hash + "content" + (*rows)[1].content_hash));
  // With neither a folder nor rows there is no file hash to combine, and the hash comes from the
  // note's text instead.
  summary.folder_path.reset();
  items = {summary};
  finalize_item_hash(items, {});
  EXPECT_EQ(items[0].item_hash, catalog_digest("body"));

  // A directory source gets at most six sample rows.
  store::DocumentKnowledgeSourceRecord source;
  source.id = "s1";
  source.root_path = (home.root() / "docs").string();
  // Set apart from the sample list on purpose: the synthetic row below reports this count as its
  // size and puts it in its hash text, as in ":10:7".
  source.file_count = 10;
  source.updated_at = "7";
  for (int i = 0; i < 10; ++i) {
    source.sample_files.push_back("f" + std::to_string(i) + ".md");
    write_file(home.root() / "docs" / source.sample_files.back(), "x");
  }
  auto source_rows = build_rows_for_doc_source(summarize_document_source(source));
  ASSERT_TRUE(source_rows) << source_rows.error();
  EXPECT_EQ(source_rows->size(), 6u);

  // Nothing found: one synthetic row that follows the update time.
  source.sample_files = {"missing.md"};
  // The docs folder still holds ten files, but only the named samples are looked up, so a missing
  // sample leaves no real row.
  auto synthetic = build_rows_for_doc_source(summarize_document_source(source));
  ASSERT_TRUE(synthetic) << synthetic.error();
  ASSERT_EQ(synthetic->size(), 1u);
  EXPECT_EQ((*synthetic)[0].mtime_ms, 0);
  EXPECT_EQ((*synthetic)[0].size_bytes, 10);
  EXPECT_EQ((*synthetic)[0].content_hash, catalog_digest(source.root_path + ":10:7"));
  source.updated_at = "8";
  // Only updated_at went from "7" to "8", which is enough for a source without readable samples to
  // be seen as changed.
  EXPECT_NE((*build_rows_for_doc_source(summarize_document_source(source)))[0].content_hash,
            (*synthetic)[0].content_hash);

  // A single-file root is its one row, whatever the samples say.
  source.root_path = (home.root() / "docs" / "f1.md").string();
  // The samples still name "missing.md", yet the root is itself a file, so it is fingerprinted
  // directly and no synthetic row appears.
  auto single = build_rows_for_doc_source(summarize_document_source(source));
  ASSERT_EQ(single->size(), 1u);
  EXPECT_EQ((*single)[0].file_path, source.root_path);
  EXPECT_EQ((*single)[0].content_hash, fingerprint::fingerprint_file(source.root_path)->content_hash);
}

TEST(CatalogSummaries, VisualPathsAreExistingCandidatesOnce) {
  vantor::testing::TempHome home;
  const fs::path png = home.root() / "a.PNG";
  const fs::path gif = home.root() / "b.gif";
  write_file(png, "png");
  write_file(gif, "gif");
  auto note = note_with(std::nullopt);
  note.images = {png.string(), gif.string(), "file://" + png.string(), (home.root() / "gone.png").string()};
  note.cover = png.string();
  EXPECT_EQ(note_visual_paths(note), std::vector<fs::path>{png});

  store::YoutubeVideoRecord video;
  video.thumbnail_url = (home.root() / "missing.png").string();
  video.folder_path = home.root().string();
  EXPECT_TRUE(video_visual_paths(video).empty());
  // Written only after the empty result above, so the same record now finds the folder's
  // thumbnail.
  write_file(home.root() / "thumbnail.jpg", "jpg");
  EXPECT_EQ(video_visual_paths(video), std::vector<fs::path>{home.root() / "thumbnail.jpg"});
  video.thumbnail_url = png.string();
  // An existing thumbnail_url replaces the folder's thumbnail.jpg, which is still there, instead
  // of being added to it.
  EXPECT_EQ(video_visual_paths(video), std::vector<fs::path>{png});
}

}  // namespace
}  // namespace vantor::knowledge_index::indexer
