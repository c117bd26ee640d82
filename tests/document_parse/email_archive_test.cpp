/*
 * Checks how e-mail messages and zip archives become lists of ParsedSection. Input is written to a
 * temporary folder or passed as bytes, then the sections are compared by path, text, strategy and
 * attachment path. The file parsers answer in two layers: the outer result is false on failure,
 * and the inner one is empty when the input was readable but gave nothing, so `**sections` needs
 * both to hold. For an archive, the sections of a member are placed under "attachment" and the
 * member's name.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "base/text_helpers.h"
#include "document_parse/email_archive.h"
#include "document_parse/encoded_text.h"
#include "document_parse/mod.h"
#include "document_parse/zip_fixture.h"
#include "support/temp_home.h"

namespace vantor::document_parse {
namespace {

namespace fs = std::filesystem;
using testing::ZipMember;
using testing::write_zip;

// Reduces sections to their paths, so one comparison covers their number, order and nesting.
std::vector<std::vector<std::string>> paths_of(const std::vector<ParsedSection>& sections) {
  std::vector<std::vector<std::string>> paths;
  for (const auto& section : sections) paths.push_back(section.section_path);
  return paths;
}

TEST(HeaderValue, PrefixTakesTheRestAndSearchStopsAtSemicolon) {
  // The line starts with the name, so everything after it is the value, semicolon included.
  EXPECT_EQ(extract_header_value("Subject: a; b", "Subject:"), "a; b");
  // Here the name is found inside the line, so the value ends at the next semicolon and loses its
  // quotes.
  EXPECT_EQ(extract_header_value("Content-Disposition: attachment; filename=\"a.pdf\"; size=3",
                                 "filename="),
            "a.pdf");
  // A header without a value gives an empty string, which differs from no match; the next check
  // gets no value because case counts.
  EXPECT_EQ(extract_header_value("Subject:", "Subject:"), "");
  EXPECT_FALSE(extract_header_value("subject: lower", "Subject:"));
}

// A message that is itself an attachment (its top-level headers say so) is listed by
// its name, its contents never read; the headers a reader sees stay searchable.
TEST(EmailMessages, HeadersBodyPartsAndAttachmentNames) {
  vantor::testing::TempHome home;
  fs::path mail = home.tmp() / "m.eml";
  testing::write_text(mail,
                      "From: a@b.c\r\nSubject: Hello; there\r\n"
                      "Content-Disposition: attachment; filename=\"a.pdf\"\r\n\r\n"
                      "Write to <me@x.org> soon\r\nbye\r\n");
  auto sections = parse_eml(mail);
  ASSERT_TRUE(sections && *sections);
  ASSERT_EQ((*sections)->size(), 2u);
  EXPECT_EQ(paths_of(**sections), (std::vector<std::vector<std::string>>{
                                      {"Hello; there", "body"}, {"attachment", "a.pdf"}}));
  // Subject comes before From although the message has them the other way round.
  EXPECT_EQ((**sections)[0].text, "Subject: Hello; there\nFrom: a@b.c\n");
  EXPECT_EQ((**sections)[0].block_type, "email-body");
  EXPECT_EQ((**sections)[0].strategy, "eml-mime");
  EXPECT_EQ((**sections)[1].text, "Attachment: a.pdf");
  EXPECT_EQ((**sections)[1].attachment_path, "a.pdf");
  EXPECT_FALSE((**sections)[1].language);

  // Only the Subject header names the message; an alternative is read once, as plain text.
  testing::write_text(mail,
                      "X-Old-Subject: old\nSubject: new\nContent-Type: multipart/alternative; boundary=b\n\n"
                      "--b\nContent-Type: text/html\n\n<p>html copy</p>\n--b\nContent-Type: text/plain\n\n"
                      "plain copy\n--b--\n");
  // "X-Old-Subject:" comes first and contains "Subject:", so a plain substring search would
  // wrongly give "old".
  EXPECT_EQ((**parse_eml(mail))[0].section_path[0], "new");
  EXPECT_EQ((**parse_eml(mail))[0].text, "Subject: new\n\nplain copy");
  testing::write_text(mail, "From: a\n\nbody text\n");
  // A message without a subject is filed under "Email".
  EXPECT_EQ((**parse_eml(mail))[0].section_path[0], "Email");
  // A character set the message does not declare reads with a replacement character.
  testing::write_text(mail, "From: a\n\ncaf\xe9\n");
  // The byte E9 followed by a newline is not valid UTF-8, so it cannot be passed through as it
  // stands.
  EXPECT_TRUE(is_valid_utf8((**parse_eml(mail))[0].text));
  testing::write_text(mail, "\n\n  \n");
  auto nothing = parse_eml(mail);
  ASSERT_TRUE(nothing);
  // A blank message is no failure: the outer result holds and the inner one is empty.
  EXPECT_FALSE(*nothing);
}

// A forged message of thousands of nested parts fails at once instead of running the
// reader past the end of its stack.
TEST(EmailMessages, DeeplyNestedPartsAreRefused) {
  std::string mail = "Subject: deep\n";
  // Each round opens a multipart with its own boundary and starts its first part, which the next
  // round's headers then fill. Nothing is closed, so the nesting reaches 5000 levels.
  for (int depth = 0; depth < 5000; ++depth) {
    mail += "Content-Type: multipart/mixed; boundary=b" + std::to_string(depth) + "\n\n--b" +
            std::to_string(depth) + "\n";
  }
  EXPECT_FALSE(parse_eml_bytes("deep.eml", mail));
}

// GoogleTest builds a new fixture for each test, so the bundle.zip they all write never carries
// over between them.
class Archives : public ::testing::Test {
 protected:
  fs::path archive_path() const { return home_.tmp() / "bundle.zip"; }
  vantor::testing::TempHome home_;
};

TEST_F(Archives, MembersAreFiledUnderTheirNames) {
  fs::path docx = home_.tmp() / "inner.docx";
  write_zip(docx, {{"word/document.xml", "<w:t>inner words</w:t>"}});
  // Eleven members give six sections. The backslash in docs\a.md becomes a slash, and a member
  // named just "md" counts as Markdown. README, nested.zip, scan.pdf, blank.txt and the directory
  // give none, without failing the archive.
  write_zip(archive_path(),
            {{"docs\\a.md", "alpha\n"},
             {"Notes.TXT", "notes\n"},
             {"md", "bare md\n"},
             {"README", "skipped\n"},
             {"page.html", "<p>hi</p>"},
             {"inner.docx", testing::read_bytes(docx)},
             {"mail/Re: hi.eml", "Subject: Hey\n\nmail body\n"},
             {"nested.zip", testing::read_bytes(docx)},
             {"scan.pdf", "%PDF"},
             {"blank.txt", "   \n"},
             {"dir/", ""}});
  auto sections = parse_zip(archive_path());
  ASSERT_TRUE(sections && *sections) << (sections ? "nothing" : sections.error());
  EXPECT_EQ(paths_of(**sections),
            (std::vector<std::vector<std::string>>{
                {"attachment", "docs/a.md", "body"},
                {"attachment", "Notes.TXT", "body"},
                {"attachment", "md", "body"},
                {"attachment", "page.html", "body"},
                {"attachment", "inner.docx", "body", "inner.docx"},
                {"attachment", "mail/Re: hi.eml", "Hey", "body"}}));
  // The block type is in lower case though the member is named Notes.TXT.
  EXPECT_EQ((**sections)[1].block_type, "txt");
  EXPECT_EQ((**sections)[3].text, "hi\n");
  EXPECT_EQ((**sections)[3].strategy, "zip-html");
  for (const auto& section : **sections) {
    EXPECT_EQ(section.attachment_path, section.section_path[1]);
  }
  // Members of e-mail type are parsed in memory: nothing is left in the temporary folder.
  for (const auto& entry : fs::directory_iterator(home_.tmp())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("vantor-eml-")) << entry.path();
  }
  auto document = parse_path("s1", home_.tmp(), archive_path(), {}, {});
  ASSERT_TRUE(document && *document);
  // The six sections become six attachments. The first takes its type from docs/a.md and its title
  // from the last path element.
  ASSERT_EQ((*document)->attachments.size(), 6u);
  EXPECT_EQ((*document)->attachments[0].source_type, "md");
  EXPECT_EQ((*document)->attachments[0].title, "body");
}

// Text members are read in their own encoding; one that is no text is passed over.
TEST_F(Archives, TextMembersAreDecodedAndUnreadableOnesPassedOver) {
  // The explicit length of 11 keeps the bytes after the embedded zero, where a string built from
  // the bare literal would end.
  write_zip(archive_path(), {{"gbk.txt", testing::encoded("会议纪要\n", "GBK")},
                             {"page.html", testing::encoded("<p>西湖游记</p>", "GBK")},
                             {"binary.md", std::string("\x89PNG\x00\x01\x02\x03\xff\xfe\xfd", 11)}});
  auto sections = parse_zip(archive_path());
  ASSERT_TRUE(sections && *sections) << (sections ? "nothing" : sections.error());
  ASSERT_EQ((*sections)->size(), 2u);
  EXPECT_EQ((**sections)[0].text, "会议纪要\n");
  EXPECT_EQ((**sections)[1].text, "西湖游记\n");
}

TEST_F(Archives, AtMostThirtyTwoProductiveMembers) {
  std::vector<ZipMember> members;
  // A blank member must not use up the limit. With it and m1 to m40 in the archive, the last
  // section is "member 32"; had it counted, that would be "member 31".
  members.push_back({"blank.txt", "\n"});
  for (int i = 1; i <= 40; ++i) members.push_back({"m" + std::to_string(i) + ".txt", "member " + std::to_string(i)});
  write_zip(archive_path(), members);
  auto sections = parse_zip(archive_path());
  ASSERT_TRUE(sections && *sections);
  ASSERT_EQ((*sections)->size(), 32u);
  EXPECT_EQ((**sections).back().text, "member 32");
}

TEST_F(Archives, SizeLimitsAndUnreadableMembers) {
  // The limit is inclusive: a member of exactly this size is read, and one byte more is passed
  // over while the archive still succeeds.
  std::string exact(kArchiveMemberMaxBytes, 'a');
  write_zip(archive_path(), {{"exact.txt", exact}, {"over.txt", exact + "a"}});
  auto sections = parse_zip(archive_path());
  ASSERT_TRUE(sections && *sections);
  ASSERT_EQ((*sections)->size(), 1u);
  EXPECT_EQ((**sections)[0].section_path[1], "exact.txt");

  write_zip(archive_path(), {{"ok.txt", "readable"}, {"locked.txt", "secret text", true}});
  auto locked = parse_zip(archive_path());
  ASSERT_FALSE(locked) << "one encrypted member fails the whole archive";
  // Leaving out the first letter matches both "Password" and "password".
  EXPECT_NE(locked.error().message().find("assword"), std::string::npos) << locked.error();

  write_zip(archive_path(), {{"big.txt", std::string(100000, 'b')}});
  // The member holds 100000 bytes but now claims 10. A false size fails the whole archive, unlike
  // an honest oversized member, which is merely skipped.
  testing::forge_declared_sizes(archive_path(), 10);
  auto forged = parse_zip(archive_path());
  ASSERT_FALSE(forged) << "a member inflating past its declared size is a read failure";
  EXPECT_NE(forged.error().message().find("declared size"), std::string::npos) << forged.error();

  write_zip(archive_path(), {{"a.png", "x"}});
  // An archive with no usable member succeeds with an empty inner result, while a file that is no
  // zip fails in the outer one.
  EXPECT_FALSE(*parse_zip(archive_path()));
  testing::write_text(archive_path(), "not a zip");
  EXPECT_FALSE(parse_zip(archive_path()));
}

}  // namespace
}  // namespace vantor::document_parse
