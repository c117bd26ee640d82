/*
 * Parses pictures and PDFs with visual indexing switched on, against a vision model stub on this
 * machine, and then checks the PDF page helpers directly. A picture goes to the model at once; a
 * PDF is first read for its text layer and is rendered to page pictures only if that gives
 * nothing. The stub's call counter shows whether a parse got as far as the model. Rendering works
 * in folders under the TempHome's temporary directory, which is why the tests look there for
 * leftovers.
 */
#include "document_parse/visual_parse.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "document_parse/mod.h"
#include "document_parse/pdf_pages.h"
#include "document_parse/visual_fixture.h"
#include "support/temp_home.h"

namespace vantor::document_parse {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// The test framework builds a fresh fixture for each test, so a test may change config_ without
// affecting the others. Members are built before the constructor body runs, so the stub is already
// listening when its address is read.
class VisualParse : public ::testing::Test {
 protected:
  VisualParse() {
    config_.enabled = true;
    config_.model = "vision-1";
    config_.endpoint = stub_.endpoint("ok");
    config_.pdf_render_dpi = 72;
  }

  // The temporary directory is the source root, so document ids use paths relative to it. The
  // result has three outcomes: an error, success without a document, and a document. Tests
  // therefore check both layers before dereferencing twice.
  Result<std::optional<CanonicalDocument>> parse(const fs::path& path) {
    return parse_path("s1", home_.tmp(), path, config_, ParserProviderConfig{});
  }

  vantor::testing::TempHome home_;
  VisionStub stub_;
  VisualIndexConfig config_;
};

TEST_F(VisualParse, ImageDocumentCarriesItsManifest) {
  write_png(home_.tmp() / "cat.png", 120, 90);
  auto parsed = parse(home_.tmp() / "cat.png");
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_TRUE(*parsed);
  const CanonicalDocument& document = **parsed;
  EXPECT_EQ(document.content_origin, "visual_llm");
  EXPECT_EQ(document.parser_info.strategy, "visual-semantic-manifest");
  ASSERT_EQ(document.blocks.size(), 1u);
  // The type and the path come from the purpose and id the stub's manifest gives its one
  // projection.
  EXPECT_EQ(document.blocks[0].block_type, "image.scene");
  EXPECT_EQ(document.blocks[0].section_path, (std::vector<std::string>{"visual", "scene", "rp_1"}));
  EXPECT_EQ(document.blocks[0].text, "一只猫坐在窗台上\n关键词: 猫, 窗台");
  // A picture is not a page of anything, so the block has no page number.
  EXPECT_FALSE(document.blocks[0].page);
  ASSERT_TRUE(document.visual_manifest);
  // The manifest of a single picture is stored directly; the "pages" list is how a PDF holds one
  // manifest per page.
  EXPECT_FALSE(document.visual_manifest->contains("pages"));
  EXPECT_EQ((*document.visual_manifest)["source"]["unitKind"], "image_file");
  EXPECT_EQ((*document.visual_manifest)["analysis"]["processingMode"], "visual_llm");
}

TEST_F(VisualParse, ScannedPdfPagesAreRenderedAnalysedAndCleanedUp) {
  const fs::path pdf = home_.tmp() / "docs" / "scan.pdf";
  write_scanned_pdf(pdf, 3);
  struct Case {
    std::uint64_t max_pages, concurrency;
    std::int64_t pages;
  };
  // The first case allows more pages than the three in the file, two requests at a time. The
  // second stops after two pages, so the third is left out.
  for (const auto& c : std::vector<Case>{{12, 2, 3}, {2, 1, 2}}) {
    config_.pdf_max_pages = c.max_pages;
    config_.concurrency = c.concurrency;
    auto parsed = parse(pdf);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_TRUE(*parsed);
    const CanonicalDocument& document = **parsed;
    EXPECT_EQ(document.parser_info.strategy, "visual-semantic-manifest");
    EXPECT_EQ(document.content_origin, "visual_llm");
    ASSERT_EQ(static_cast<std::int64_t>(document.blocks.size()), c.pages);
    const Json& pages = (*document.visual_manifest)["pages"];
    ASSERT_EQ(static_cast<std::int64_t>(pages.size()), c.pages);
    for (std::int64_t page = 1; page <= c.pages; ++page) {
      // Blocks must follow page order even when requests overlap and a later page is answered
      // first.
      const CanonicalBlock& block = document.blocks[page - 1];
      EXPECT_EQ(block.page, page);
      EXPECT_EQ(block.text, "第" + std::to_string(page) + "页的扫描文字\n关键词: 猫, 窗台");
      const Json& source = pages[page - 1]["source"];
      EXPECT_EQ(source["pageNumber"], page);
      // This counts the pages rendered, not those in the file: the second case says 2 for a PDF of
      // 3.
      EXPECT_EQ(source["pageCount"], c.pages);
      EXPECT_EQ(source["width"], 200);
      EXPECT_EQ(source["height"], 100);
      EXPECT_EQ(source["documentId"], "s1:docs/scan.pdf#page=" + std::to_string(page));
      // The path is that of the PDF, since the page picture is gone once the parse ends.
      EXPECT_EQ(source["absolutePath"], pdf.string());
    }
    // Checked inside the loop, so a folder left by the first parse is not blamed on the second.
    EXPECT_TRUE(leftover_render_folders(home_.tmp()).empty());
  }
}

TEST_F(VisualParse, TextLayerWinsOverRendering) {
  write_text_pdf(home_.tmp() / "memo.pdf", "Quarterly report on river levels");
  auto parsed = parse(home_.tmp() / "memo.pdf");
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_TRUE(*parsed);
  const CanonicalDocument& document = **parsed;
  EXPECT_EQ(document.parser_info.strategy, "poppler-text");
  EXPECT_EQ(document.content_origin, "native");
  EXPECT_FALSE(document.visual_manifest);
  ASSERT_EQ(document.blocks.size(), 1u);
  EXPECT_EQ(document.blocks[0].block_type, "pdf-page");
  EXPECT_EQ(document.blocks[0].section_path, (std::vector<std::string>{"page", "1"}));
  // A search, not a comparison, because the reader may put white space around the words.
  EXPECT_NE(document.blocks[0].text.find("Quarterly report on river levels"), std::string::npos);
  // Text was found, so the model must not have been asked.
  EXPECT_EQ(stub_.calls.load(), 0);
}

TEST_F(VisualParse, RenderingProblemsLeaveNoPageImagesBehind) {
  const fs::path bin = home_.root() / "bin";
  fs::create_directories(bin);
  write_scanned_pdf(home_.tmp() / "scan.pdf", 1);

  {
    // The only folder on PATH is empty, so the renderer cannot be found. The enclosing block ends
    // the override before the next part.
    ScopedEnv path("PATH", bin.string());
    auto missing = parse(home_.tmp() / "scan.pdf");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "pdftoppm is not available");
  }

  // A renderer that writes only files that are not pages gives no document; one that
  // fails after writing a page fails the file. Neither leaves a folder behind.
  struct Case {
    std::string name, script;
    bool fails;
  };
  // The shell loop runs through the arguments and leaves the last one in "last", which the scripts
  // use as the prefix of the files they write.
  for (const auto& c : std::vector<Case>{
           {"capital PNG", "for last; do :; done\ntouch \"$last-1.PNG\" \"$last-1.ppm\"", false},
           {"exit 1", "for last; do :; done\ntouch \"$last-1.png\"\nexit 1", true}}) {
    write_script(bin / "pdftoppm", c.script);
    // The script's folder comes first, so it hides an installed pdftoppm. The system folders are
    // still needed for touch.
    ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    auto parsed = parse(home_.tmp() / "scan.pdf");
    if (c.fails) {
      EXPECT_FALSE(parsed) << c.name;
    } else {
      ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
      // The renderer exited normally but left no file that counts as a page, so the parse succeeds
      // without a document.
      EXPECT_FALSE(*parsed) << c.name;
    }
    // The failing script wrote a page before it exited, so this also covers cleaning up a folder
    // with a file in it.
    EXPECT_TRUE(leftover_render_folders(home_.tmp()).empty()) << c.name;
  }

  // A garbage file reaches the real renderer, which refuses it: the file fails, with
  // the reason the build lists.
  write_bytes(home_.tmp() / "junk.pdf", "%PDF-1.4 nothing else");
  // PATH has its old value again here, as the override ended with each pass of the loop.
  auto junk = parse(home_.tmp() / "junk.pdf");
  ASSERT_FALSE(junk);
  EXPECT_NE(junk.error().message().find("PDF"), std::string::npos) << junk.error();
  EXPECT_TRUE(leftover_render_folders(home_.tmp()).empty());
  // The counter covers the whole test: none of these parses sent a page to the model.
  EXPECT_EQ(stub_.calls.load(), 0);
}

TEST(PdfPages, RenderingIsBoundedInPagesResolutionAndTime) {
  struct Case {
    std::uint64_t pages;
    std::uint32_t dpi;
    std::uint64_t last_page;
    std::uint32_t sent_dpi;
  };
  // Pages are held to 1 to 200 and resolution to 72 to 300: 0 pages at 50 dpi is sent as 1 at 72,
  // and 500 at 600 as 200 at 300. The last case is within both ranges and passes unchanged.
  for (const auto& c : std::vector<Case>{{0, 50, 1, 72}, {500, 600, 200, 300}, {12, 144, 12, 144}}) {
    auto request = pdf_pages::render_request(c.pages, c.dpi);
    EXPECT_EQ(request.last_page, c.last_page) << c.pages;
    EXPECT_EQ(request.dpi, c.sent_dpi) << c.dpi;
  }
  // Both values fit 120 s plus 2 s a page: 120 + 24 = 144 and 120 + 400 = 520.
  EXPECT_EQ(pdf_pages::render_time_limit(12), std::chrono::seconds(144));
  EXPECT_EQ(pdf_pages::render_time_limit(200), std::chrono::seconds(520));

  // Must come before the folder is created, because the folder is made in this home's temporary
  // directory.
  vantor::testing::TempHome home;
  auto folder = pdf_pages::RenderFolder::create();
  ASSERT_TRUE(folder) << folder.error();
  // A copy of the path, since it is still needed after the folder object has been moved from and
  // its new owner destroyed.
  const fs::path kept = folder->path();
  EXPECT_TRUE(kept.filename().string().starts_with("vantor-visual-pdf-"));
  EXPECT_EQ(kept.parent_path(), home.tmp());
  struct stat info {};
  ASSERT_EQ(::stat(kept.c_str(), &info), 0);
  // The mask drops the file type bits. What remains lets only the owner into the folder.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A renderer that hangs is stopped at the limit, with its children.
  const fs::path hanging = home.root() / "hanging-renderer";
  // One sleep runs in the background as a separate child, so stopping the shell alone would leave
  // it running.
  write_script(hanging, "sleep 30 &\nsleep 30");
  const std::int64_t started = monotonic_ms();
  // The script ignores its arguments, so the PDF named here does not have to exist.
  auto outcome = pdf_pages::render_pages(hanging, home.tmp() / "x.pdf", kept, {1, 72},
                                         std::chrono::seconds(1));
  // Well above the limit of 1 s to allow for a slow machine, yet far below the 30 s the script
  // would take by itself.
  EXPECT_LT(monotonic_ms() - started, 10000);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "pdftoppm was stopped after running longer than 1 s");

  { auto moved = std::move(*folder); }
  // Moving hands over the ownership: the folder went when the new owner left its block, although
  // the first object is still in scope.
  EXPECT_FALSE(fs::exists(kept));
}

// The text layer comes page by page from the reader program, held to the budget: the
// page that reaches it is cut at a character boundary and the pages after it are not
// read. A file poppler cannot open is a plain error (the caller renders it instead); a
// reading stopped at its time limit is an error of its own kind.
TEST(PdfPages, TextLayerIsReadPageByPageUpToTheBudgetAndTheTimeLimit) {
  vantor::testing::TempHome home;
  const fs::path path = home.root() / "three.pdf";
  // Objects are numbered from 1 in the order they are added: pages are 3, 5 and 6, the font is 4,
  // and the contents are 7 to 9. Adding one in between would break the references written here and
  // below.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R 5 0 R 6 0 R] /Count 3 >>"};
  auto page = [](int content) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Resources << /Font << /F1 4 0 R >> >> "
           "/Contents " + std::to_string(content) + " 0 R >>";
  };
  objects.push_back(page(7));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  objects.push_back(page(8));
  objects.push_back(page(9));
  for (const char* text : {"first page words", "second page words", "third page words"}) {
    objects.push_back(pdf_stream("", std::string("BT /F1 12 Tf 20 50 Td (") + text + ") Tj ET"));
  }
  write_bytes(path, pdf_from_objects(objects));
  const auto limit = std::chrono::seconds(60);

  auto whole = pdf_pages::extract_page_texts(path, 1 << 20, limit);
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_EQ(whole->pages.size(), 3u);
  EXPECT_FALSE(whole->truncated);
  for (std::size_t i = 0; i < 3; ++i) {
    const char* words[] = {"first", "second", "third"};
    EXPECT_NE(whole->pages[i].find(std::string(words[i]) + " page words"), std::string::npos) << whole->pages[i];
  }

  // Room for all of page 1 and three bytes of page 2. The text is ASCII, so a cut after any byte
  // falls between characters.
  const std::uint64_t budget = whole->pages[0].size() + 3;
  auto cut = pdf_pages::extract_page_texts(path, budget, limit);
  ASSERT_TRUE(cut) << cut.error();
  // The cut page is still listed, while page 3 is absent, not present as an empty string.
  ASSERT_EQ(cut->pages.size(), 2u);
  EXPECT_TRUE(cut->truncated);
  EXPECT_EQ(cut->pages[0], whole->pages[0]);
  EXPECT_EQ(cut->pages[1], whole->pages[1].substr(0, 3));

  // It starts like a PDF but its catalog leads to no pages.
  write_bytes(home.root() / "broken.pdf", "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\ngarbage");
  auto broken = pdf_pages::extract_page_texts(home.root() / "broken.pdf", 1 << 20, limit);
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().is(ErrorKind::incomplete)) << broken.error();

  // No reader starts, loads poppler and reads a file within a millisecond.
  auto stopped = pdf_pages::extract_page_texts(path, 1 << 20, std::chrono::milliseconds(1));
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is(ErrorKind::incomplete)) << stopped.error();
  EXPECT_NE(stopped.error().message().find("PDF"), std::string::npos) << stopped.error();
}

}  // namespace
}  // namespace vantor::document_parse
