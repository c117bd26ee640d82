// Documents indexed through the program as a user adds them: what their text says
// (mail headers and bodies, HTML entities) and where a hit is cited (slide, page,
// paragraph line).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "document_parse/visual_fixture.h"
#include "document_parse/zip_fixture.h"
#include "knowledge_index/built_source.h"

namespace vantor::knowledge_index {
namespace {

namespace fs = std::filesystem;
using document_parse::testing::pdf_from_objects;
using document_parse::testing::pdf_stream;
using document_parse::testing::write_bytes;
using document_parse::testing::write_text;
using document_parse::testing::write_zip;
using document_parse::testing::ZipMember;
using testing::BuiltSource;

// The word goes into the XML unescaped, so it must not contain characters such as "&" or "<".
std::string slide_xml(const std::string& word) {
  return "<p:sld xmlns:a=\"a\" xmlns:p=\"p\"><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>" + word +
         "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

// Eleven slides whose member names are numbered in another order than the deck shows
// them: the deck's list puts slide3.xml first, slide10.xml fourth.
void write_deck(const fs::path& path, const std::vector<std::string>& words) {
  // Maps a place in the deck to the number in the member's name: index 0 holds 3, so slide3.xml is
  // shown first, and index 3 holds 10, so slide10.xml is shown fourth. An index that numbered
  // slides by file name would cite 3 and 10 instead of 1 and 4. The loop reads one word for each
  // of the eleven places, so `words` must have at least eleven entries.
  const int members[] = {3, 1, 2, 10, 4, 5, 6, 7, 8, 9, 11};
  std::string ids, rels;
  std::vector<ZipMember> zip;
  for (int position = 0; position < 11; ++position) {
    // The relationship id is the only link between the deck's list and a slide's file: the list
    // names the id, and the relationships part maps that id to the member. Both strings must
    // therefore use the same id for the same position.
    const std::string rid = "rId" + std::to_string(20 + position);
    ids += "<p:sldId id=\"" + std::to_string(256 + position) + "\" r:id=\"" + rid + "\"/>";
    rels += "<Relationship Id=\"" + rid + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
            "relationships/slide\" Target=\"slides/slide" + std::to_string(members[position]) + ".xml\"/>";
    // The word follows the place in the deck while the name follows `members`, so words[3] ends up
    // in slide10.xml and should be cited as slide 4.
    zip.push_back({"ppt/slides/slide" + std::to_string(members[position]) + ".xml", slide_xml(words[position])});
  }
  zip.push_back({"ppt/presentation.xml", "<p:presentation xmlns:p=\"p\" xmlns:r=\"r\"><p:sldIdLst>" + ids +
                                             "</p:sldIdLst></p:presentation>"});
  zip.push_back({"ppt/_rels/presentation.xml.rels", "<?xml version=\"1.0\"?><Relationships xmlns=\"rels\">" +
                                                         rels + "</Relationships>"});
  write_zip(path, zip);
}

// A PDF whose pages each carry one word as their text layer.
void write_pages_pdf(const fs::path& path, const std::vector<std::string>& words) {
  // The first three places are kept for the catalog, the page tree and the font, which the pages
  // refer to as objects 2 and 3 before these are filled in. The page tree can only be written
  // after the loop, when the list of pages is complete.
  std::vector<std::string> objects(3);
  std::string kids;
  for (const std::string& word : words) {
    // Object numbers start at one, so the next object to be added has number size + 1. Each word
    // adds a page and then its content stream: the first page is object 4 with its text in 5, the
    // second is 6 with 7. Three words give the list "4 0 R 6 0 R 8 0 R". Adding anything between
    // the two push_back calls would break the page + 1 reference.
    const std::size_t page = objects.size() + 1;
    kids += std::to_string(page) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Resources << /Font << /F1 3 0 R >> "
                      ">> /Contents " + std::to_string(page + 1) + " 0 R >>");
    // The word is written as a PDF literal string, so a backslash or an unpaired parenthesis in it
    // would need escaping.
    objects.push_back(pdf_stream("", "BT /F1 12 Tf 20 50 Td (" + word + ") Tj ET"));
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(words.size()) + " >>";
  objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  write_bytes(path, pdf_from_objects(objects));
}

// The one hit of `word`, or null.
Json only_hit(BuiltSource& source, const std::string& word) {
  Json hits = source.grep(word);
  // A wrong count is recorded as a failure but does not stop the test. With no hit the caller gets
  // null, whose fields then compare unequal to the expected values; with several it goes on with
  // the first.
  EXPECT_EQ(hits.size(), 1u) << word << hits;
  return hits.empty() ? Json() : hits[0];
}

// Whether the child has the image library mapped.
bool maps_image_library(const vantor::testing::HeadlessChild& child) {
  // Linux lists the files mapped into a running process here, so the child must still be alive
  // when this is called.
  std::ifstream in("/proc/" + std::to_string(child.pid()) + "/maps");
  const std::string maps((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An unreadable or empty list would otherwise pass for "the library is not mapped".
  EXPECT_FALSE(maps.empty());
  return maps.find("libvips") != std::string::npos;
}

// Slides are cited by their place in the deck, PDF pages by their page, and a word
// document's paragraphs by their line, one line per paragraph.
TEST(KnowledgeDocumentsHeadless, HitsCiteTheSlidePageAndParagraphLine) {
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  fs::create_directories(docs);
  // The word at index i is expected on slide i + 1. Eleven slides bring in two-digit member names,
  // where order by name, order by number and order in the deck all differ.
  const std::vector<std::string> slides = {"deckalpha", "deckbravo", "deckcharlie", "deckdelta",
                                           "deckecho",  "deckfoxtrot", "deckgolf", "deckhotel",
                                           "deckindia", "deckjuliet",  "deckkilo"};
  write_deck(docs / "deck.pptx", slides);
  write_pages_pdf(docs / "report.pdf", {"pdfalpha", "pdfbravo", "pdfcharlie"});
  // A word split over two runs, empty paragraphs between the others and an entity.
  write_zip(docs / "memo.docx",
            {{"word/document.xml",
              "<?xml version=\"1.0\"?><w:document xmlns:w=\"w\"><w:body>"
              "<w:p><w:r><w:t>docxfirst</w:t></w:r></w:p><w:p/>"
              "<w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr><w:r><w:t>docxsec</w:t></w:r><w:r><w:t>ond</w:t></w:r>"
              "</w:p><w:p></w:p>"
              "<w:p><w:r><w:t xml:space=\"preserve\">Tom &amp; docxfifth</w:t></w:r></w:p>"
              "</w:body></w:document>"}});

  // The folder is complete before it is handed over, so the first build finds all three documents.
  BuiltSource source(docs);
  source.wait_for_build("deckalpha", std::chrono::seconds(90));

  // One pair serves both loops below: `page` holds the slide or page number in the first and the
  // paragraph's line in the second.
  struct Case {
    const char* word;
    std::int64_t page;
  };
  // deckcharlie sits in slide2.xml but is third in the deck, and deckdelta sits in slide10.xml but
  // is fourth, so these two tell the deck's order from the file names.
  for (const auto& [word, page] : {Case{"deckalpha", 1}, Case{"deckcharlie", 3}, Case{"deckdelta", 4},
                                   Case{"deckkilo", 11}, Case{"pdfalpha", 1}, Case{"pdfbravo", 2},
                                   Case{"pdfcharlie", 3}}) {
    Json hit = only_hit(source, word);
    EXPECT_EQ(hit["page"], page) << word << hit;
  }
  for (const auto& [word, line] : {Case{"docxfirst", 1}, Case{"docxsecond", 3}, Case{"docxfifth", 5}}) {
    Json hit = only_hit(source, word);
    EXPECT_EQ(hit["lineStart"], line) << word << hit;
    EXPECT_EQ(hit["lineEnd"], line) << word << hit;
  }
  Json fifth = only_hit(source, "docxfifth");
  Json read = source.invoke("knowledge:read", Json{{"sourceId", source.source_id}, {"blockId", fifth["blockId"]}});
  // The whole content is compared, so the block must hold this paragraph alone, with the entity
  // decoded.
  EXPECT_EQ(read["ok"].value("content", ""), "Tom & docxfifth") << read;
  EXPECT_EQ(source.child->finish(), 0);
}

// A mail's subject and sender are searchable, its parts are decoded, and neither the
// part boundaries nor an attachment's Base64 become text; HTML is read as a browser
// shows it, entities decoded and scripts left out.
TEST(KnowledgeDocumentsHeadless, MailAndHtmlAreIndexedAsTheirReadersSeeThem) {
  vantor::testing::TempHome scratch;
  const fs::path docs = scratch.root() / "docs";
  fs::create_directories(docs);
  write_text(docs / "letter.eml",
             "From: Alice Sender <alicesender@example.com>\r\n"
             "To: bob@example.com\r\n"
             "Subject: =?UTF-8?Q?Quarterly_zebraword_r=C3=A9view?=\r\n"
             "Date: Tue, 1 Dec 2026 10:00:00 +0000\r\n"
             "MIME-Version: 1.0\r\n"
             "Content-Type: multipart/mixed; boundary=\"mixedboundarymarker\"\r\n"
             "\r\n"
             "--mixedboundarymarker\r\n"
             "Content-Type: text/plain; charset=utf-8\r\n"
             "Content-Transfer-Encoding: quoted-printable\r\n"
             "\r\n"
             "plainbodymarker caf=C3=A9 <alicesender@example.com>\r\n"
             "--mixedboundarymarker\r\n"
             "Content-Type: application/octet-stream; name=\"budget.bin\"\r\n"
             "Content-Disposition: attachment; filename=\"budget.bin\"\r\n"
             "Content-Transfer-Encoding: base64\r\n"
             "\r\n"
             "YXR0YWNobWVudHNlY3JldHBheWxvYWQ=\r\n"
             "--mixedboundarymarker--\r\n");
  // "<p>htmlmailmarker &amp; friends</p>" as Base64.
  write_text(docs / "note.eml",
             "Subject: plain note\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n"
             "Content-Transfer-Encoding: base64\r\n\r\nPHA+aHRtbG1haWxtYXJrZXIgJmFtcDsgZnJpZW5kczwvcD4=\r\n");
  // Holds a script that must vanish, a named entity for an accented letter, and an escaped tag
  // that must survive as text.
  write_text(docs / "page.html",
             "<html><head><title>Page</title><script>var scriptmarker = 1;</script></head>"
             "<body><p>Tom &amp; Jerry htmlfilemarker</p><p>caf&eacute; &lt;tag&gt;</p></body></html>");

  // The tags and attributes are in Latin letters and only the paragraph is Chinese, so the
  // language has to be judged from the text and not from the markup.
  write_text(docs / "chinese.html",
             "<html><body><div class=\"article-content\"><p style=\"margin:0\">劳动合同由甲方与乙方签订</p>"
             "</div></body></html>");

  BuiltSource source(docs);
  source.wait_for_build("htmlfilemarker", std::chrono::seconds(90));
  Json chinese = only_hit(source, "劳动合同");
  EXPECT_EQ(chinese["language"], "zh") << chinese;

  // "budget" occurs only in the attachment's file name, so that name is searchable even though the
  // attachment's data is not.
  for (const char* word : {"zebraword", "alicesender", "plainbodymarker", "htmlmailmarker", "budget"}) {
    EXPECT_FALSE(source.grep(word).empty()) << word;
  }
  // "quoted" stands only in the transfer encoding line of a mail part, so a hit would mean that
  // the headers of parts leak into the text.
  for (const char* word : {"mixedboundarymarker", "YXR0YWNobWVudHNlY3JldHBheWxvYWQ", "scriptmarker",
                           "quoted"}) {
    EXPECT_TRUE(source.grep(word).empty()) << word << source.grep(word);
  }
  // Reads the full block behind the first hit of a word. Without a hit it returns an empty string,
  // so the searches below fail as ordinary expectations instead of indexing an empty list.
  auto content_of = [&](const std::string& word) {
    Json hits = source.grep(word);
    if (hits.empty()) return std::string();
    Json read = source.invoke("knowledge:read", Json{{"sourceId", source.source_id}, {"blockId", hits[0]["blockId"]}});
    return read["ok"].value("content", "");
  };
  const std::string headers = content_of("zebraword");
  // In the encoded subject an underscore stands for a space and =C3=A9 for the two UTF-8 bytes of
  // "é".
  EXPECT_NE(headers.find("Subject: Quarterly zebraword réview"), std::string::npos) << headers;
  EXPECT_NE(headers.find("From: Alice Sender <alicesender@example.com>"), std::string::npos) << headers;
  const std::string letter = content_of("plainbodymarker");
  // In a plain text body the address in angle brackets must stay; treating the body as HTML would
  // drop it as a tag.
  EXPECT_NE(letter.find("plainbodymarker café <alicesender@example.com>"), std::string::npos) << letter;
  EXPECT_NE(content_of("htmlmailmarker").find("htmlmailmarker & friends"), std::string::npos);
  const std::string page = content_of("htmlfilemarker");
  EXPECT_NE(page.find("Tom & Jerry htmlfilemarker"), std::string::npos) << page;
  // The escaped tag shows the order of work: markup is removed first and entities are decoded
  // after. The other way round, "<tag>" would be taken for markup and lost.
  EXPECT_NE(page.find("café <tag>"), std::string::npos) << page;
  EXPECT_EQ(source.child->finish(), 0);
}

// With a vision model set up, adding a folder that holds pictures asks first, as a full
// rebuild does: nothing reaches the model until the add is confirmed. A folder without
// pictures is added as before.
TEST(KnowledgeDocumentsHeadless, PhotosReachTheVisionModelOnlyAfterTheUserConfirms) {
  // Declared before the source and so destroyed after it, which keeps the stub in place for as
  // long as the child may call it.
  document_parse::testing::VisionStub vision;
  vantor::testing::TempHome scratch;
  const fs::path notes = scratch.root() / "notes";
  const fs::path photos = scratch.root() / "photos";
  fs::create_directories(notes);
  // The picture lies one level down, so the check for pictures has to look into subfolders.
  fs::create_directories(photos / "trip");
  write_text(notes / "a.md", "consentmarker text\n");
  write_text(photos / "b.md", "photomarker text\n");
  document_parse::testing::write_png(photos / "trip" / "cat.png", 200, 160);

  // No folder is passed here, so the test adds one itself and takes over the source id from the
  // reply.
  BuiltSource source(std::nullopt, Json{{"visual_index_endpoint", vision.endpoint("ok")},
                                        {"visual_index_model", "vision-test"}});
  Json added = source.invoke("knowledge:ingest-document-source",
                             Json{{"kind", "tracked-folder"}, {"rootPath", notes.string()}});
  ASSERT_TRUE(added.contains("ok")) << added;
  source.source_id = added["ok"]["source"].value("id", "");
  source.wait_for_build("consentmarker", std::chrono::seconds(90));
  // The image library (and the codecs it pulls in) is loaded by the first picture, not
  // by the start or by a build of text.
  EXPECT_FALSE(maps_image_library(*source.child));

  // Three requests that lack consent: the option left out, the option set to false, and a single
  // picture given as a copied file instead of a folder.
  for (const Json& options : {Json{{"kind", "tracked-folder"}, {"rootPath", photos.string()}},
                              Json{{"kind", "tracked-folder"}, {"rootPath", photos.string()},
                                   {"includeVisualIndex", false}},
                              Json{{"kind", "copied-file"}, {"paths", {(photos / "trip" / "cat.png").string()}}}}) {
    Json refused = source.invoke("knowledge:ingest-document-source", options);
    ASSERT_TRUE(refused.contains("error")) << options << refused;
    // The error has to name the option, which tells the caller how to confirm.
    EXPECT_NE(refused["error"].get<std::string>().find("includeVisualIndex=true"), std::string::npos) << refused;
  }
  Json sources = source.invoke("knowledge:get-index-status", Json::object());
  // The folder's path must not appear anywhere in the status, so a refused add leaves no source
  // behind that a later build could pick up.
  EXPECT_EQ(sources.dump().find(photos.string()), std::string::npos) << sources;
  EXPECT_EQ(vision.calls, 0);

  Json confirmed = source.invoke("knowledge:ingest-document-source",
                                 Json{{"kind", "tracked-folder"}, {"rootPath", photos.string()},
                                      {"includeVisualIndex", true}});
  ASSERT_TRUE(confirmed.contains("ok")) << confirmed;
  EXPECT_EQ(confirmed["ok"]["visualIndexIncluded"], true) << confirmed;
  // The reply to the add does not wait for the picture to be read, so the first call is polled
  // for. The loop ends at a call or at the deadline, and the check after it tells which.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (vision.calls == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GT(vision.calls, 0);
  // Counterpart of the earlier check: the same probe now finds the library, which shows that its
  // "not mapped" answer was meaningful. It has to come before finish(), while the process still
  // exists.
  EXPECT_TRUE(maps_image_library(*source.child));
  EXPECT_EQ(source.child->finish(), 0);
}

}  // namespace
}  // namespace vantor::knowledge_index
