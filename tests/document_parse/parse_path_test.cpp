/*
 * Runs whole files through the path dispatcher and checks the finished documents: how text is cut
 * into blocks, how much is kept, which files give a document, nothing or an error, and how
 * identity, language and origin are derived. The last group adds a loopback server that plays the
 * external parsers. There a request goes to the configured services first and reaches the built-in
 * parser when their answers have no usable text. The server's routes record what they receive, so
 * the tests can check the request as well as the resulting document.
 */
#include <atomic>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "document_parse/mod.h"
#include "document_parse/zip_fixture.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::document_parse {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

// Fixes the source id to s1 and leaves the visual settings at their defaults. Without a config no
// service endpoint is passed, so the built-in parsers do the work.
Result<std::optional<CanonicalDocument>> parse(const fs::path& root, const fs::path& path,
                                               const ParserProviderConfig& config = {}) {
  return parse_path("s1", root, path, VisualIndexConfig{}, config);
}

// Keeps only the first and last line of each block, counted from 1 with both ends included.
std::vector<std::pair<std::int64_t, std::int64_t>> ranges(const CanonicalDocument& document) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const auto& block : document.blocks) out.emplace_back(block.line_start, block.line_end);
  return out;
}

std::string repeat_lines(int count, const std::string& line, const std::string& ending = "\n") {
  std::string text;
  for (int i = 0; i < count; ++i) text += line + ending;
  return text;
}

TEST(ParsePath, CutsTextIntoLineRangedBlocks) {
  vantor::testing::TempHome home;
  using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;
  struct Case {
    std::string name, text;
    Ranges expected;
  };
  std::string hundred(100, 'a');
  for (const auto& c : std::vector<Case>{
           {"paras.md", "a\nb\n\nc\nd\ne\n\nf\n", {{1, 2}, {4, 6}, {8, 8}}},
           {"thirty.txt", repeat_lines(30, "line"), {{1, 24}, {25, 30}}},
           {"wide.txt", repeat_lines(30, hundred), {{1, 15}, {16, 30}}},
           {"crlf.md", "a\r\nb\r\n\r\nc\r\nd\r\ne\r\n\r\nf\r\n", {{1, 2}, {4, 6}, {8, 8}}},
           // A line longer than a block is cut into blocks under the block limit.
           {"long.txt", std::string(5000, 'x'), {{1, 1}, {1, 1}, {1, 1}, {1, 1}}}}) {
    fs::path path = home.tmp() / c.name;
    write_text(path, c.text);
    auto parsed = parse(home.tmp(), path);
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
    ASSERT_TRUE(*parsed) << c.name;
    EXPECT_EQ(ranges(**parsed), c.expected) << c.name;
  }
  // The space after the first a must be gone from the block's text, while the break between the
  // lines stays.
  write_text(home.tmp() / "paras.md", "a \nb\n\nc\n");
  auto document = **parse(home.tmp(), home.tmp() / "paras.md");
  EXPECT_EQ(document.blocks[0].text, "a\nb");
  EXPECT_EQ(document.blocks[0].section_path, std::vector<std::string>{"body"});
  EXPECT_EQ(document.blocks[0].page, 1);
  EXPECT_EQ(document.blocks[0].block_type, "plain-text");
  EXPECT_EQ(document.document_id, "s1:paras.md");
  EXPECT_EQ(document.source_type, "md");
  EXPECT_EQ(document.title, "paras");
}

// Text past the per-file limit is dropped at a character boundary and the document says
// so; a file within the limit is whole and unmarked. Office bodies stop inflating there.
TEST(ParsePath, TextPastTheLimitIsCutAndMarked) {
  vantor::testing::TempHome home;
  const std::size_t limit = extracted_text_limit();
  // Each line has 1,001 bytes: 997 letters, the 3-byte character and the break. A cut at a fixed
  // byte count can therefore fall inside a character, which the UTF-8 check below would notice.
  const std::string line = std::string(997, 'a') + "\xE4\xB8\xAD\n";  // a 3-byte character before the break
  std::string big;
  while (big.size() <= limit + 4096) big += line;
  // The same oversized text as a Word body, so the limit is tested both on a plain file and on a
  // part that has to be inflated.
  std::string xml = "<w:t>" + big + "</w:t>";
  write_text(home.tmp() / "big.txt", big);
  testing::write_zip(home.tmp() / "big.docx", {{"word/document.xml", xml}});
  write_text(home.tmp() / "small.txt", line);
  for (const char* name : {"big.txt", "big.docx", "small.txt"}) {
    auto parsed = parse(home.tmp(), home.tmp() / name);
    ASSERT_TRUE(parsed && *parsed) << name;
    const auto& document = **parsed;
    std::size_t total = 0;
    for (const auto& block : document.blocks) {
      total += block.text.size();
      EXPECT_TRUE(is_valid_utf8(block.text)) << name;
      EXPECT_LT(char_count(block.text), 1600u) << name;
    }
    const bool big_file = std::string_view(name).starts_with("big");
    EXPECT_EQ(text_was_truncated(document), big_file) << name << " " << document.parser_info.strategy;
    EXPECT_LE(total, limit) << name;
    if (big_file) {
      // A line has 998 characters, so two do not fit into one block and each line's break is lost
      // between blocks. That is one byte in 1,001, well inside the one percent allowed here.
      EXPECT_GT(total, limit - limit / 100) << name;  // the line breaks are not in blocks
    }
  }
}

// A text file whose bytes are no text in any encoding is the file's failure; a file of
// no known type that is not text gives no document, like one without a non-blank line.
TEST(ParsePath, FilesWithoutTextGiveNoDocumentAndMissingOrUnreadableTextFilesFail) {
  vantor::testing::TempHome home;
  // The length is given because the bytes contain zeros; without it the string would end at the
  // first one.
  const std::string binary("GIF89a\x01\x00\xff\xfe\x00\x00\x03", 13);
  for (auto [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"empty.txt", ""}, {"blank.md", "  \n\n\t\n"}, {"pic.gif", binary}}) {
    write_text(home.tmp() / name, bytes);
    auto parsed = parse(home.tmp(), home.tmp() / name);
    ASSERT_TRUE(parsed) << name;
    // The message reads the first block of a document that should not exist. That is sound because
    // the streamed part is evaluated only when the check fails, and then the document is there.
    EXPECT_FALSE(*parsed) << name << ": " << (*parsed)->blocks[0].text;
  }
  // The byte E9 is not valid UTF-8 here, so the file is read in a single-byte encoding and the
  // block holds é as UTF-8.
  write_text(home.tmp() / "latin1.txt", "caf\xe9\n");
  auto latin = parse(home.tmp(), home.tmp() / "latin1.txt");
  ASSERT_TRUE(latin && *latin);
  EXPECT_EQ((*latin)->blocks[0].text, "café");
  // The same bytes that gave no document under .gif are an error here, because these extensions
  // promise text. The error kind must be unsupported, which sets it apart from a missing file.
  for (const char* name : {"pic.md", "pic.csv", "pic.html"}) {
    write_text(home.tmp() / name, binary);
    auto unreadable = parse(home.tmp(), home.tmp() / name);
    ASSERT_FALSE(unreadable) << name;
    EXPECT_TRUE(unreadable.error().is(ErrorKind::unsupported)) << name << ": " << unreadable.error();
  }
  auto missing = parse(home.tmp(), home.tmp() / "gone.md");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("No such file or directory"), std::string::npos) << missing.error();
}

TEST(ParsePath, IdentityAndFormatRoutes) {
  vantor::testing::TempHome home;
  fs::create_directories(home.tmp() / "docs");
  write_text(home.tmp() / "docs" / "DATA.CSV", "a,b\n1,2\n");
  // The extension is matched without regard to case and stored in lower case, while the relative
  // path keeps the name as written.
  auto csv = **parse(home.tmp(), home.tmp() / "docs" / "DATA.CSV");
  EXPECT_EQ(csv.parser_info.strategy, "CSV");
  EXPECT_EQ(csv.blocks[0].block_type, "CSV");
  EXPECT_EQ(csv.blocks[0].section_path, (std::vector<std::string>{"sheet", "Sheet1"}));
  EXPECT_EQ(csv.source_type, "csv");
  EXPECT_EQ(csv.relative_path, "docs/DATA.CSV");

  write_text(home.tmp() / "page.html", "<p>Tom &amp; Jerry</p>");
  auto html = **parse(home.tmp(), home.tmp() / "page.html");
  EXPECT_EQ(html.blocks[0].text, "Tom & Jerry");
  EXPECT_EQ(html.parser_info.strategy, "html");

  struct Case {
    std::string name, source_type;
    std::optional<std::string> title;
  };
  // Only the last extension counts, so archive.tar.gz has type gz and title archive.tar. A leading
  // dot starts no extension: .env has an empty type and keeps its full name as title. None of the
  // three has a known type, but all hold readable text, hence the fallback strategy.
  for (const auto& c : std::vector<Case>{{"README", "", "README"},
                                         {".env", "", ".env"},
                                         {"archive.tar.gz", "gz", "archive.tar"}}) {
    write_text(home.tmp() / c.name, "some words here\n");
    auto document = **parse(home.tmp(), home.tmp() / c.name);
    EXPECT_EQ(document.source_type, c.source_type) << c.name;
    EXPECT_EQ(document.title, c.title) << c.name;
    EXPECT_EQ(document.parser_info.strategy, "plain-text-fallback") << c.name;
  }
  // Lies outside the root passed to the parser, so there is no path relative to it. The full path
  // then stands in as the relative path and goes into the document id.
  fs::path outside = home.root() / "elsewhere" / "back\\slash.md";
  fs::create_directories(outside.parent_path());
  write_text(outside, "x\n");
  auto foreign = **parse(home.tmp(), outside);
  EXPECT_EQ(foreign.relative_path, outside.string()) << "a backslash is part of the name, not a folder";
  EXPECT_EQ(foreign.absolute_path, outside.string());
  EXPECT_EQ(foreign.document_id, "s1:" + foreign.relative_path);

  // A PDF that neither reads nor renders is a failure of its own, not an empty document.
  write_text(home.tmp() / "scan.pdf", "%PDF-1.4");
  auto pdf = parse(home.tmp(), home.tmp() / "scan.pdf");
  ASSERT_FALSE(pdf);
  EXPECT_NE(pdf.error().message().find("PDF"), std::string::npos) << pdf.error();
}

TEST(ParsePath, LanguageOriginAndConfidenceOfTheDocument) {
  // Chinese characters against Latin letters: 5 to 5 gives zh, 3 to 100 gives en, and 4 to 12 lies
  // between and gives multilingual. Without either kind there is no language at all.
  EXPECT_EQ(detect_language("中文字符串abcde"), "zh");
  EXPECT_EQ(detect_language("中文字" + std::string(100, 'a')), "en");
  EXPECT_EQ(detect_language("中文字符abcdefghijkl"), "multilingual");
  EXPECT_FALSE(detect_language("123 !!"));

  auto section = [](std::string text, std::optional<std::string> language, std::string origin,
                    std::optional<double> confidence = std::nullopt) {
    ParsedSection s;
    s.strategy = "test";
    s.block_type = "test";
    s.text = std::move(text);
    s.language = std::move(language);
    s.content_origin = std::move(origin);
    s.ocr_confidence = confidence;
    return s;
  };
  DocumentIdentity identity{"s1", "/a.txt", "a.txt", "txt", "a"};
  // Two of three sections in zh are not enough to name one language, so the document is
  // multilingual. Native next to ocr makes the origin mixed. The confidence is (0.5 + 1.0) / 2 =
  // 0.75: the section without a value is left out, not counted as zero.
  auto mixed = assemble_document(identity,
                                 {section("a", "zh", "native", 0.5), section("b", "zh", "ocr", 1.0),
                                  section("c", "en", "native")},
                                 std::nullopt);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->language, "multilingual");
  EXPECT_EQ(mixed->content_origin, "mixed");
  EXPECT_EQ(mixed->ocr_average_confidence, 0.75);
  // Three of four sections are enough for zh. The origin x is neither of the two used above, and
  // the document then counts as native.
  auto chinese = assemble_document(
      identity,
      {section("a", "zh", "x"), section("b", "zh", "x"), section("c", "zh", "x"), section("d", "en", "x")},
      std::nullopt);
  EXPECT_EQ(chinese->language, "zh");
  EXPECT_EQ(chinese->content_origin, "native");
  EXPECT_FALSE(chinese->ocr_average_confidence);
}

TEST(ParsePath, MimeTypesAndResponseText) {
  EXPECT_EQ(mime_type_for_path("a/B.HTML"), "text/html");
  EXPECT_EQ(mime_type_for_path("x.xlsx"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(mime_type_for_path("x.yaml"), "application/octet-stream");
  EXPECT_EQ(mime_type_for_path("README"), "application/octet-stream");
  // The number under text is skipped rather than converted, and content is taken before markdown.
  // An answer that is not an object gives nothing, even if it contains the word text.
  EXPECT_EQ(extract_response_text(Json::parse(R"({"text":5,"content":"c","markdown":"m"})")), "c");
  EXPECT_FALSE(extract_response_text(Json::parse(R"(["text"])")));
}

// The parser services, played by a loopback server.
class ParserServices : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client keeps connections open; a short keep-alive lets the server stop quickly.
    stub_.server().set_keep_alive_timeout(0);
    // Runs on the server's thread. It counts the call and keeps the body and authorization for the
    // test to compare, and it sends whatever tika_answer_ holds at that moment, so a test can
    // change the answer between parses.
    stub_.server().Post("/tika", [this](const httplib::Request& request, httplib::Response& response) {
      ++tika_calls_;
      last_request_ = request.body;
      last_authorization_ = request.get_header_value("Authorization");
      response.set_content(tika_answer_, "application/json");
    });
    // Answers with a success status but a body that is not JSON, so the failure must be found in
    // the body and not in the status.
    stub_.server().Post("/broken", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<html>gateway down</html>", "text/html");
    });
    // The opposite mix: an error status with a usable JSON body.
    stub_.server().Post("/status500", [](const httplib::Request&, httplib::Response& response) {
      response.status = 500;
      response.set_content(R"({"text":"one line"})", "application/json");
    });
    stub_.start();
  }

  vantor::testing::TempHome home_;
  vantor::testing::StubServer stub_;
  // Atomic because the handler raises it on the server's thread while the test reads it on its
  // own.
  std::atomic<int> tika_calls_{0};
  std::string last_request_;
  std::string last_authorization_;
  std::string tika_answer_ = R"({"blocks":[{"text":"hello from tika","type":"table"}]})";
};

TEST_F(ParserServices, DoclingFailingFallsToTikaWithTheFallbackMark) {
  fs::path path = home_.tmp() / "notes.md";
  write_text(path, "local text\n");
  ParserProviderConfig config;
  config.docling_endpoint = stub_.base_url() + "/broken";
  // The spaces around the address are deliberate: they have to be trimmed before the request, or
  // the call would not reach the route.
  config.tika_endpoint = "  " + stub_.base_url() + "/tika ";
  config.api_key = "k1";
  ::testing::internal::CaptureStderr();
  auto parsed = parse(home_.tmp(), path, config);
  std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("[Vantor document parser] docling failed: "), std::string::npos) << errors;
  ASSERT_TRUE(parsed && *parsed);
  const CanonicalDocument& document = **parsed;
  EXPECT_EQ(document.parser_info.strategy, "tika");
  // Marks that an earlier service was tried and failed. The strategy names the one whose answer
  // was used.
  EXPECT_TRUE(document.parser_info.fallback_used);
  EXPECT_EQ(document.blocks[0].text, "hello from tika");
  EXPECT_EQ(document.blocks[0].block_type, "table");
  // The answer gave no section path, so the provider's name takes its place.
  EXPECT_EQ(document.blocks[0].section_path, std::vector<std::string>{"tika"});
  EXPECT_EQ(last_authorization_, "Bearer k1");
  Json body = Json::parse(last_request_);
  // The exact bytes of the file, final line break included: 11 bytes become 16 characters with one
  // padding sign.
  EXPECT_EQ(body["dataBase64"], "bG9jYWwgdGV4dAo=");
  EXPECT_EQ(body["fileName"], "notes.md");
  EXPECT_EQ(body["mimeType"], "text/plain");
  EXPECT_EQ(body["provider"], "tika");
  EXPECT_EQ(body["sourceType"], "md");
}

TEST_F(ParserServices, AnswerShapes) {
  fs::path path = home_.tmp() / "a.txt";
  write_text(path, "local\n");
  ParserProviderConfig config;
  config.tika_endpoint = stub_.base_url() + "/tika";
  {  // pages, the second without text; positions count the skipped one
    // The empty block list does not end the search; the pages are used next. The section path
    // takes the position in the list and the page number takes the page field if there is one, so
    // the third entry has path 3 but page 9.
    tika_answer_ = R"({"blocks":[],"pages":[{"text":"p1"},{"x":1},{"text":"p3","page":9}]})";
    auto document = **parse(home_.tmp(), path, config);
    ASSERT_EQ(document.blocks.size(), 2u);
    EXPECT_EQ(document.blocks[0].section_path, (std::vector<std::string>{"page", "1"}));
    EXPECT_EQ(document.blocks[1].section_path, (std::vector<std::string>{"page", "3"}));
    EXPECT_EQ(document.blocks[1].page, 9);
  }
  {  // a non-string blockType does not fall back to type; ocrConfidence shadows confidence
    // The first key that is present decides, even if its value is unusable. blockType is a number,
    // so the default name is used and not t; ocrConfidence is a string, so the 0.9 is ignored and
    // no confidence is set.
    tika_answer_ =
        R"({"blocks":[{"text":"a","blockType":5,"type":"t","ocrConfidence":"x","confidence":0.9}]})";
    auto document = **parse(home_.tmp(), path, config);
    EXPECT_EQ(document.blocks[0].block_type, "document-block");
    EXPECT_FALSE(document.blocks[0].ocr_confidence);
  }
  {  // blank service blocks end the parse without a document and without the local route
    // Differs from the next case: blocks were returned, only blank ones, and that counts as an
    // answer. The local file has text, but it is not read instead.
    tika_answer_ = R"({"blocks":[{"text":"  "}]})";
    auto parsed = parse(home_.tmp(), path, config);
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(*parsed);
  }
  {  // an answer without usable text passes to the built-in parser
    tika_answer_ = R"({"other":1})";
    auto document = **parse(home_.tmp(), path, config);
    EXPECT_EQ(document.parser_info.strategy, "plain-text");
  }
  // Tika has to be unset so that docling is the only service left. Its answer has status 500, yet
  // the JSON body is used, and since it was the first service tried there is no fallback mark.
  config.tika_endpoint.reset();
  config.docling_endpoint = stub_.base_url() + "/status500";
  auto document = **parse(home_.tmp(), path, config);
  EXPECT_EQ(document.parser_info.strategy, "docling");
  EXPECT_FALSE(document.parser_info.fallback_used);
  EXPECT_EQ(document.blocks.size(), 1u);
}

TEST_F(ParserServices, PdfsNeverReachTheServices) {
  fs::path path = home_.tmp() / "report.PDF";
  write_text(path, "%PDF-1.4");
  ParserProviderConfig config;
  // All three endpoints lead to the counting route, so a call to any of the services would show in
  // the counter. The upper-case extension checks that the PDF rule ignores case too.
  config.docling_endpoint = stub_.base_url() + "/tika";
  config.tika_endpoint = stub_.base_url() + "/tika";
  config.unstructured_endpoint = stub_.base_url() + "/tika";
  // Damaged, it fails on its own rather than going to a service.
  auto parsed = parse(home_.tmp(), path, config);
  EXPECT_FALSE(parsed);
  EXPECT_EQ(tika_calls_.load(), 0);
}

}  // namespace
}  // namespace vantor::document_parse
