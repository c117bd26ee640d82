#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "document_parse/pdf_fixture.h"
#include "document_parse/zip_fixture.h"
#include "knowledge_index/built_source.h"
#include "support/headless_child.h"

namespace vantor::knowledge_index {
namespace {

namespace fs = std::filesystem;
using document_parse::testing::write_text;
using document_parse::testing::write_zip;
using testing::BuiltSource;

// The peak resident memory in KiB of this process's child running `vantor`, or 0.
long child_peak_kib() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    std::string line, name;
    bool ours = false;
    long peak = 0;
    while (std::getline(status, line)) {
      if (line.starts_with("Name:")) name = line;
      if (line.starts_with("PPid:")) ours = std::stol(line.substr(5)) == ::getpid();
      if (line.starts_with("VmHWM:")) peak = std::stol(line.substr(6));
    }
    if (ours && name.find("vantor") != std::string::npos) return peak;
  }
  return 0;
}

// A truncated document and the lock file a word processor leaves beside an open one do
// not stop the build: the good file is indexed and the two are reported by path and
// reason.
TEST(KnowledgeBuildHeadless, FilesThatCannotBeParsedAreSkippedAndReported) {
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  fs::create_directories(docs);
  write_text(docs / "good.md", "# Good\n\nthe goodmarker text\n");
  write_zip(docs / "whole.docx", {{"word/document.xml", "<w:document><w:body><w:t>docxmarker words here</w:t>"
                                                        "</w:body></w:document>" + std::string(4000, ' ')}});
  const std::string whole = document_parse::testing::read_bytes(docs / "whole.docx");
  write_text(docs / "broken.docx", whole.substr(0, whole.size() / 2));
  fs::remove(docs / "whole.docx");
  // The owner file: a name length, the user's name, padding; never an archive.
  write_text(docs / "~$x.docx", std::string("\x05") + "alice" + std::string(156, '\0'));

  BuiltSource source(docs);
  Json status = source.wait_for_build("goodmarker", std::chrono::seconds(60));

  Json found = source.invoke("knowledge:grep", Json{{"sourceId", source.source_id}, {"query", "goodmarker"}});
  EXPECT_TRUE(found["ok"].value("searchMode", "").starts_with("indexed-blocks")) << found;
  EXPECT_FALSE(found["ok"]["hits"].empty()) << found;

  ASSERT_TRUE(status["failedFiles"].is_array()) << status;
  ASSERT_EQ(status["failedFiles"].size(), 2u) << status;
  std::set<std::string> paths;
  for (const auto& failed : status["failedFiles"]) {
    paths.insert(failed.value("path", ""));
    EXPECT_EQ(failed.value("sourceId", ""), source.source_id) << failed;
    EXPECT_FALSE(failed.value("reason", "").empty()) << failed;
  }
  EXPECT_EQ(paths, (std::set<std::string>{(docs / "broken.docx").string(), (docs / "~$x.docx").string()}));
  ASSERT_TRUE(status["lastError"].is_string()) << status;
  const std::string last_error = status["lastError"];
  EXPECT_TRUE(last_error.find("broken.docx") != std::string::npos ||
              last_error.find("~$x.docx") != std::string::npos)
      << last_error;
  EXPECT_EQ(status["failedCount"], 0) << status;

  Json board = source.child->request(source.next_id++, "knowledge_get_file_index_dashboard");
  ASSERT_TRUE(board.contains("ok")) << board;
  EXPECT_EQ(board["ok"]["overall"]["failedFiles"], 2) << board["ok"]["overall"];
  EXPECT_EQ(board["ok"]["overall"]["status"], "partial_failed") << board["ok"]["overall"];
  EXPECT_EQ(source.child->finish(), 0);
}

// A PDF that cannot be read is counted as a failed file of the build and named, with its
// reason, beside the files that were indexed; the dashboard counts it among the files.
TEST(KnowledgeBuildHeadless, ABrokenPdfIsCountedAsFailedWithItsReason) {
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  fs::create_directories(docs);
  write_text(docs / "good.md", "# Good\n\nthe pdfneighbour text\n");
  write_text(docs / "broken.pdf", "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\nxref\n0 3\ngarbage");

  BuiltSource source(docs);
  Json status = source.wait_for_build("pdfneighbour", std::chrono::seconds(60));
  ASSERT_TRUE(status["failedFiles"].is_array()) << status;
  ASSERT_EQ(status["failedFiles"].size(), 1u) << status;
  EXPECT_EQ(status["failedFiles"][0].value("path", ""), (docs / "broken.pdf").string()) << status;
  EXPECT_FALSE(status["failedFiles"][0].value("reason", "").empty()) << status;

  Json board = source.child->request(source.next_id++, "knowledge_get_file_index_dashboard");
  ASSERT_TRUE(board.contains("ok")) << board;
  const Json& overall = board["ok"]["overall"];
  EXPECT_EQ(overall["failedFiles"], 1) << overall;
  EXPECT_EQ(overall["totalFiles"], 2) << overall;
  EXPECT_EQ(overall["indexedFiles"], 1) << overall;
  EXPECT_EQ(overall["status"], "partial_failed") << overall;
  EXPECT_EQ(source.child->finish(), 0);
}

// A small PDF whose one page is megabytes of text-drawing operators keeps poppler's text
// extraction busy for far longer than the reading's time limit (shortened for the test
// through VANTOR_PDF_TEXT_TIME_LIMIT_MS): the reading is stopped, the file is listed as
// failed with its reason, and the files beside it, a normal PDF among them, are indexed.
// After a restart the build does not hang on it again.
TEST(KnowledgeBuildHeadless, APdfWhoseTextTakesTooLongToReadIsStoppedAndReportedFailed) {
  namespace pdf = document_parse::testing;
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  fs::create_directories(docs);
  write_text(docs / "good.md", "# Good\n\nthe slowneighbour text\n");
  pdf::write_text_pdf(docs / "simple.pdf", "pdfsimplemarker hello world");
  const std::string line =
      "BT /F1 12 Tf 72 720 Td (pdfbombmarker aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa) Tj ET\n";
  std::string content;
  content.reserve((8u << 20) + line.size());
  while (content.size() < (8u << 20)) content += line;
  pdf::write_bytes(docs / "heavy.pdf",
                   pdf::pdf_from_objects({
                       "<< /Type /Catalog /Pages 2 0 R >>",
                       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R "
                       ">> >> /Contents 4 0 R >>",
                       pdf::pdf_stream("", content),
                       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                   }));
  content.clear();
  content.shrink_to_fit();

  // Both runs of the program below get the shortened limit.
  ::setenv("VANTOR_PDF_TEXT_TIME_LIMIT_MS", "5000", 1);
  struct UnsetLimit {
    ~UnsetLimit() { ::unsetenv("VANTOR_PDF_TEXT_TIME_LIMIT_MS"); }
  } unset_limit;
  BuiltSource source(docs);
  Json status = source.wait_for_build("pdfsimplemarker", std::chrono::seconds(90));
  auto expect_heavy_failed = [&](const Json& status) {
    ASSERT_TRUE(status["failedFiles"].is_array()) << status;
    ASSERT_EQ(status["failedFiles"].size(), 1u) << status;
    EXPECT_EQ(status["failedFiles"][0].value("path", ""), (docs / "heavy.pdf").string()) << status;
    EXPECT_NE(status["failedFiles"][0].value("reason", "").find("PDF"), std::string::npos) << status;
    EXPECT_EQ(status["truncatedFiles"], Json::array()) << status;
  };
  expect_heavy_failed(status);
  for (const char* word : {"slowneighbour", "pdfsimplemarker"}) EXPECT_FALSE(source.grep(word).empty()) << word;
  EXPECT_TRUE(source.grep("pdfbombmarker").empty());

  ASSERT_EQ(source.child->finish(), 0);
  source.child.reset();
  source.child.emplace(source.home);
  source.next_id = 1;
  expect_heavy_failed(source.wait_for_build("pdfsimplemarker", std::chrono::seconds(90)));
  EXPECT_FALSE(source.grep("slowneighbour").empty());
  EXPECT_EQ(source.child->finish(), 0);
}

// The files a build left out are still named, with their reasons, after a restart: the
// dashboard says the source partly failed rather than waiting for a build that never
// comes. Once the file is gone, the next start no longer names it.
TEST(KnowledgeBuildHeadless, TheFilesABuildLeftOutAreStillReportedAfterARestart) {
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  fs::create_directories(docs);
  write_text(docs / "good.md", "# Good\n\nthe restartneighbour text\n");
  write_text(docs / "broken.pdf", "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\nxref\n0 3\ngarbage");

  BuiltSource source(docs);
  Json built = source.wait_for_build("restartneighbour", std::chrono::seconds(60));
  ASSERT_EQ(built["failedFiles"].size(), 1u) << built;
  const Json reason = built["failedFiles"][0]["reason"];
  auto restart = [&] {
    ASSERT_EQ(source.child->finish(), 0);
    source.child.reset();
    source.child.emplace(source.home);
    source.next_id = 1;
  };
  auto overall = [&] {
    Json board = source.child->request(source.next_id++, "knowledge_get_file_index_dashboard");
    EXPECT_TRUE(board.contains("ok")) << board;
    return board["ok"]["overall"];
  };

  restart();
  Json status = source.invoke("knowledge:get-index-status", Json::object())["ok"];
  ASSERT_EQ(status["failedFiles"].size(), 1u) << status;
  EXPECT_EQ(status["failedFiles"][0].value("path", ""), (docs / "broken.pdf").string()) << status;
  EXPECT_EQ(status["failedFiles"][0]["reason"], reason) << status;
  Json after_restart = overall();
  EXPECT_EQ(after_restart["failedFiles"], 1) << after_restart;
  EXPECT_EQ(after_restart["status"], "partial_failed") << after_restart;

  // The file goes once the folder is watched again; the watcher's pass over the folder
  // drops it from the list.
  auto watched_folders = [&] {
    Json pool = source.invoke("background-workers:get-pool-state", Json::object());
    return pool["ok"]["dedicatedWorkers"]["knowledgeWatcher"]["state"].value("watchedRootCount", 0);
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (watched_folders() < 1) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the folder is not watched after the restart";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  fs::remove(docs / "broken.pdf");
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!source.invoke("knowledge:get-index-status", Json::object())["ok"]["failedFiles"].empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the removed file is still named";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  restart();
  status = source.invoke("knowledge:get-index-status", Json::object())["ok"];
  EXPECT_TRUE(status["failedFiles"].empty()) << status;
  EXPECT_EQ(overall()["failedFiles"], 0);
  EXPECT_EQ(source.child->finish(), 0);
}

// A small document whose body inflates to tens of megabytes of text is read only up to
// the text limit (lowered for the test through VANTOR_KNOWLEDGE_TEXT_LIMIT), indexed in
// blocks of bounded size, and reported as truncated.
TEST(KnowledgeBuildHeadless, TextBombIsReadUpToTheLimitAndReportedTruncated) {
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  fs::create_directories(docs);
  std::string xml = "<w:document><w:body><w:p><w:r><w:t>bombword start ";
  const std::string run = "<w:r><w:t>filler filler filler filler </w:t></w:r>";
  xml.reserve(32u << 20);
  while (xml.size() < (32u << 20)) xml += run;
  xml += "</w:t></w:r></w:p></w:body></w:document>";
  write_zip(docs / "bomb.docx", {{"word/document.xml", xml}});
  xml.clear();
  xml.shrink_to_fit();
  ASSERT_LT(fs::file_size(docs / "bomb.docx"), 1u << 20);
  write_text(docs / "small.md", "# Small\n\nsmallmarker text\n");

  ::setenv("VANTOR_KNOWLEDGE_TEXT_LIMIT", "1048576", 1);
  BuiltSource source(docs);
  ::unsetenv("VANTOR_KNOWLEDGE_TEXT_LIMIT");
  const auto started = std::chrono::steady_clock::now();
  Json status = source.wait_for_build("bombword", std::chrono::seconds(90));
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_LT(took, std::chrono::seconds(20));
  const long peak_kib = child_peak_kib();
  EXPECT_GT(peak_kib, 0);
  EXPECT_LT(peak_kib, 400L * 1024) << "peak resident memory in KiB";

  ASSERT_TRUE(status["truncatedFiles"].is_array()) << status;
  ASSERT_EQ(status["truncatedFiles"].size(), 1u) << status;
  EXPECT_EQ(status["truncatedFiles"][0].value("path", ""), (docs / "bomb.docx").string());
  EXPECT_EQ(status["failedFiles"], Json::array()) << status;

  for (const char* word : {"bombword", "smallmarker"}) {
    Json found = source.invoke("knowledge:grep", Json{{"sourceId", source.source_id}, {"query", word}});
    ASSERT_FALSE(found["ok"]["hits"].empty()) << word << found;
  }
  // Every block stays small, however long the one line of extracted text.
  Json filler = source.invoke("knowledge:grep",
                              Json{{"sourceId", source.source_id}, {"query", "filler"}, {"limit", 5}});
  ASSERT_FALSE(filler["ok"]["hits"].empty()) << filler.dump().substr(0, 2000);
  for (const auto& hit : filler["ok"]["hits"]) {
    Json read = source.invoke("knowledge:read", Json{{"sourceId", source.source_id}, {"blockId", hit["blockId"]}});
    ASSERT_TRUE(read.contains("ok")) << read.dump().substr(0, 2000);
    EXPECT_LT(read["ok"]["content"].get<std::string>().size(), 8u * 1024);
  }
  EXPECT_EQ(source.child->finish(), 0);
}

// A folder of many text files is read and parsed several files at a time; what each file
// gives is still taken in walk order, and a file cut at the text limit is reported as such.
TEST(KnowledgeBuildHeadless, ManyTextFilesAreAllIndexedAndTheLongOnesReportedTruncated) {
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  fs::create_directories(docs);
  std::set<std::string> long_files;
  for (int index = 0; index < 40; ++index) {
    std::string text = "# File " + std::to_string(index) + "\n\nown" + std::to_string(index) + "word text\n";
    if (index % 13 == 0) {
      text.append(20000, 'x');
      text += '\n';
      long_files.insert((docs / ("file-" + std::to_string(index) + ".md")).string());
    }
    write_text(docs / ("file-" + std::to_string(index) + ".md"), text);
  }
  ::setenv("VANTOR_KNOWLEDGE_TEXT_LIMIT", "8192", 1);
  BuiltSource source(docs);
  ::unsetenv("VANTOR_KNOWLEDGE_TEXT_LIMIT");
  Json status = source.wait_for_build("own39word", std::chrono::seconds(90));

  ASSERT_TRUE(status["truncatedFiles"].is_array()) << status;
  std::set<std::string> truncated;
  for (const auto& file : status["truncatedFiles"]) truncated.insert(file.value("path", ""));
  EXPECT_EQ(truncated, long_files) << status;
  EXPECT_EQ(status["failedFiles"], Json::array()) << status;
  for (int index = 0; index < 40; ++index) {
    Json hits = source.grep("own" + std::to_string(index) + "word");
    ASSERT_EQ(hits.size(), 1u) << index << hits;
    EXPECT_EQ(hits[0].value("path", ""), "file-" + std::to_string(index) + ".md");
  }
  EXPECT_EQ(source.child->finish(), 0);
}

// A small workbook whose one sheet inflates to tens of megabytes of cells is read while
// it inflates, only up to the text limit, and reported as truncated.
TEST(KnowledgeBuildHeadless, SpreadsheetBombIsReadUpToTheLimitAndReportedTruncated) {
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  fs::create_directories(docs);
  std::string row = "<row>";
  for (int cell = 0; cell < 10; ++cell) row += "<c t=\"s\"><v>0</v></c>";
  row += "</row>";
  std::string sheet = "<worksheet><sheetData>";
  sheet.reserve(49u << 20);
  while (sheet.size() < (48u << 20)) sheet += row;
  sheet += "</sheetData></worksheet>";
  write_zip(docs / "bomb.xlsx",
            {{"xl/workbook.xml", "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
             {"xl/_rels/workbook.xml.rels",
              "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
             {"xl/sharedStrings.xml", "<sst><si><t>sheetbombword</t></si></sst>"},
             {"xl/worksheets/sheet1.xml", sheet}});
  sheet.clear();
  sheet.shrink_to_fit();
  ASSERT_LT(fs::file_size(docs / "bomb.xlsx"), 1u << 20);

  ::setenv("VANTOR_KNOWLEDGE_TEXT_LIMIT", "1048576", 1);
  BuiltSource source(docs);
  ::unsetenv("VANTOR_KNOWLEDGE_TEXT_LIMIT");
  Json status = source.wait_for_build("sheetbombword", std::chrono::seconds(90));

  const long peak_kib = child_peak_kib();
  EXPECT_GT(peak_kib, 0);
  EXPECT_LT(peak_kib, 250L * 1024) << "peak resident memory in KiB";
  ASSERT_TRUE(status["truncatedFiles"].is_array()) << status;
  ASSERT_EQ(status["truncatedFiles"].size(), 1u) << status;
  EXPECT_EQ(status["truncatedFiles"][0].value("path", ""), (docs / "bomb.xlsx").string());
  EXPECT_FALSE(source.grep("sheetbombword").empty());
  EXPECT_EQ(source.child->finish(), 0);
}

// Words of every script are found, not only ASCII and Chinese ideographs; in lexical and
// hybrid searches alike, and with the case the user types.
TEST(KnowledgeBuildHeadless, WordsOfEveryScriptAreFound) {
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  fs::create_directories(docs);
  write_text(docs / "world.md",
             "# Notes\n\nlatinmarker\nПривет мир\nΚαλημέρα κόσμε\n안녕하세요 세계\nمرحبا بالعالم\n"
             "ひらがな カタカナ\nनमस्ते दुनिया\n");

  BuiltSource source(docs);
  source.wait_for_build("latinmarker", std::chrono::seconds(90));
  const std::pair<const char*, const char*> cases[] = {
      {"Привет", "Привет мир"}, {"мир", "Привет мир"},          {"ΚΑΛΗΜΈΡΑ", "Καλημέρα κόσμε"},
      {"안녕하세요", "안녕하세요 세계"}, {"بالعالم", "مرحبا بالعالم"}, {"カタカナ", "ひらがな カタカナ"},
      {"नमस्ते", "नमस्ते दुनिया"}};
  for (const auto& [word, line] : cases) {
    for (const char* mode : {"lexical", "hybrid"}) {
      Json found = source.invoke("knowledge:grep", Json{{"sourceId", source.source_id}, {"query", word},
                                                        {"retrievalMode", mode}});
      ASSERT_TRUE(found.contains("ok")) << word << found;
      const Json& hits = found["ok"]["hits"];
      ASSERT_FALSE(hits.empty()) << word << " " << mode;
      EXPECT_NE(hits[0].value("snippet", "").find(line), std::string::npos) << word << " " << mode << hits[0];
    }
  }
  EXPECT_EQ(source.child->finish(), 0);
}

}  // namespace
}  // namespace vantor::knowledge_index
