/*
 * Checks the metadata that extract_legal_metadata derives from a title, path, extension and text:
 * document type, dates, authority, jurisdiction and a numeric authority level. Most cases use a
 * neutral name such as n.txt so that the text alone decides the result. The last test sends the
 * metadata through JSON and back.
 */
#include <gtest/gtest.h>

#include "document_parse/legal_metadata.h"

namespace vantor::document_parse {
namespace {

// The extension is what follows the last dot, so "report_v.2.pdf" gives "pdf"; a path without a
// dot gives an empty one.
LegalMetadata extract(std::optional<std::string> title, std::string path, std::string text = "") {
  std::string extension = path.substr(path.rfind('.') == std::string::npos ? path.size()
                                                                           : path.rfind('.') + 1);
  return extract_legal_metadata(title, path, extension, text);
}

TEST(LegalMetadataExtraction, DocumentTypeRowsInOrder) {
  struct Case {
    std::string title, path, text, type;
  };
  // Order matters: the first title contains the word that makes the second a contract, yet it must
  // come out as law.
  for (const auto& c : std::vector<Case>{
           {"合同法", "合同法.pdf", "", "law"},
           {"劳动合同", "劳动合同.docx", "", "contract"},
           {"案例评析", "案例评析.docx", "", "commentary"},
           {"contact-list", "contact-list.xlsx", "", "law"},
           {"report_v.2", "report_v.2.pdf", "", "case"},
           {"mail", "mail.eml", "hello there", "internal-policy"},
           {"notes", "notes.txt", "the law of the land", "law"},
           {"a", "a.txt", "just a note", "general"}}) {
    EXPECT_EQ(extract(c.title, c.path, c.text).document_type, c.type) << c.path;
  }
}

TEST(LegalMetadataExtraction, PlainNoteHasOnlyTheBaseScore) {
  LegalMetadata metadata = extract("a", "a.txt", "just a note");
  LegalMetadata expected;
  // Comparing the whole struct also proves that every other field keeps its default.
  expected.document_type = "general";
  expected.authority_level = 20;
  EXPECT_EQ(metadata, expected);
}

TEST(LegalMetadataExtraction, Dates) {
  EXPECT_EQ(extract("n", "n.txt", "本办法自2023年1月5日起施行。").effective_date, "2023-01-05");
  LegalMetadata single = extract("n", "n.txt", "dated 2023-07-01 only");
  // A lone date serves as both the effective and the expiry date.
  EXPECT_EQ(single.effective_date, "2023-07-01");
  EXPECT_EQ(single.expiry_date, "2023-07-01");
  LegalMetadata invalid_first = extract("n", "n.txt", "x 2023-13-01 then 2023-05-01");
  // Month 13 is rejected, and the effective date stays empty instead of moving on to the later
  // valid date, which only the expiry date takes.
  EXPECT_FALSE(invalid_first.effective_date);
  EXPECT_EQ(invalid_first.expiry_date, "2023-05-01");
  // The day is not checked against the length of the month.
  EXPECT_EQ(extract_first_date("2023年2月31日"), "2023-02-31");
  // Full-width digits match the pattern but are not read as a date.
  EXPECT_FALSE(extract_first_date("２０２３-01-05"));
  EXPECT_FALSE(capture_to_date("２０２３", "1", "5"));
  EXPECT_EQ(capture_to_date("1999", "12", "31"), "1999-12-31");
}

TEST(LegalMetadataExtraction, AuthorityJurisdictionAndScore) {
  LegalMetadata state = extract("n", "n.txt", "司法部 条例 经国务院批准");
  // The ministry stands first in the text, but the State Council is chosen, so position does not
  // decide.
  EXPECT_EQ(state.authority, "国务院");
  EXPECT_EQ(state.jurisdiction, "CN-national");
  EXPECT_EQ(state.document_type, "regulation");
  EXPECT_EQ(state.authority_level, 130);

  EXPECT_EQ(extract("n", "n.txt", "The Supreme Court held that").authority, "Court");
  LegalMetadata department = extract("n", "n.txt", "issued by the department of labor standards.");
  EXPECT_EQ(department.authority, "Department Of Labor Standards");
  LegalMetadata california = extract("n", "n.txt", "the state of california.");
  EXPECT_EQ(california.jurisdiction, "US-California");
  // The base score of 20 from the plain note, plus 5 once a state is recognised.
  EXPECT_EQ(california.authority_level, 20 + 5);
  // Federal wins when the text names both.
  EXPECT_EQ(extract("n", "n.txt", "federal rule, state of california.").jurisdiction, "US-federal");
  EXPECT_TRUE(extract("n", "n.txt", "本规定已废止").is_superseded);
  // Runs of spaces shrink to one and the trailing space is dropped.
  EXPECT_EQ(title_case("ministry of  justice "), "Ministry Of Justice");
}

TEST(LegalMetadataJson, WritesAllKeysAndReadsLeniently) {
  LegalMetadata metadata = extract("合同法", "合同法.pdf");
  auto read = read_legal_metadata(Json::parse(dump_compact(legal_metadata_to_json(metadata))));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, metadata);
  // Missing keys take their defaults and unknown ones are ignored.
  auto sparse = read_legal_metadata(Json::parse(R"({"authorityLevel":5,"other":1})"));
  ASSERT_TRUE(sparse);
  EXPECT_EQ(sparse->authority_level, 5);
  EXPECT_FALSE(sparse->is_superseded);
}

}  // namespace
}  // namespace vantor::document_parse
