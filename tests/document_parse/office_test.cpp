/*
 * Checks how Word, PowerPoint and Excel files become sections of plain text, using small zip
 * archives that each test writes into a temporary home. The parsers are called directly, except in
 * the last test, which goes through the path dispatcher. Their results have three outcomes that
 * the tests keep apart: an error for a file that cannot be read, success holding nothing for a
 * readable file without text, and success holding sections. Hence the double check before sections
 * are used and the double dereference after it.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/text_helpers.h"
#include "document_parse/mod.h"
#include "document_parse/office.h"
#include "document_parse/zip_archive.h"
#include "document_parse/zip_fixture.h"
#include "support/temp_home.h"

namespace vantor::document_parse {
namespace {

namespace fs = std::filesystem;
using testing::ZipMember;
using testing::write_zip;

// Puts the text in unescaped, so callers must pass text that is valid inside XML. The prefixes are
// not declared, and the slide parser is expected to accept that.
std::string slide_xml(const std::string& text) {
  return "<p:sld><p:txBody><a:t>" + text + "</a:t></p:txBody></p:sld>";
}

TEST(StripXmlTags, EachTagBecomesOneSpaceAndEntitiesStay) {
  EXPECT_EQ(strip_xml_tags("<w:t>Tom &amp; Jerry</w:t>"), " Tom &amp; Jerry ");
  // A lone > also turns into a space, so with the two around it three spaces remain. In the next
  // case an opening < without its end drops everything after it.
  EXPECT_EQ(strip_xml_tags("a > b"), "a   b");
  EXPECT_EQ(strip_xml_tags("keep <unclosed tail"), "keep ");
  EXPECT_EQ(strip_xml_tags("中<b>文</b>"), "中 文 ");
}

TEST(OfficeDocuments, DocxBodyIsOneSectionOfParagraphLinesOrNothing) {
  vantor::testing::TempHome home;
  fs::path docx = home.tmp() / "a.docx";
  // Traced by paragraph: the first gives \"Tom & Jerry\" and a break. The second skips PAGE, turns
  // the tab element into a tab and joins the runs to \"a\\tbc\". The third holds a text box whose
  // own paragraph gives \"box\" and a break, and then the outer paragraph ends with a second
  // break, hence the blank line at the end.
  write_zip(docx, {{"word/document.xml",
                    "<w:body><w:p><w:t>Tom &amp; Jerry</w:t></w:p><w:p><w:r><w:instrText>PAGE</w:instrText></w:r>"
                    "<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r><w:r><w:t>c</w:t></w:r></w:p>"
                    "<w:p><w:r><mc:AlternateContent><mc:Choice><w:p><w:r><w:t>box</w:t></w:r></w:p></mc:Choice>"
                    "<mc:Fallback><w:p><w:r><w:t>box</w:t></w:r></w:p></mc:Fallback></mc:AlternateContent></w:r>"
                    "</w:p></w:body>"}});
  auto sections = parse_docx(docx);
  ASSERT_TRUE(sections && *sections) << (sections ? "nothing" : sections.error());
  ASSERT_EQ((*sections)->size(), 1u);
  const ParsedSection& section = (**sections)[0];
  // Only the text runs, references decoded, one line per paragraph; field codes and the
  // second copy of alternate content left out.
  EXPECT_EQ(section.text, "Tom & Jerry\na\tbc\nbox\n\n");
  EXPECT_EQ(section.strategy, "docx-zip-xml");
  EXPECT_EQ(section.block_type, "docx-body");
  EXPECT_EQ(section.page, 1);
  EXPECT_EQ(section.language, "en");

  // The same bytes read as a member of another archive: the member's name joins the section path
  // and becomes the attachment path, and the strategy differs from that of a file on disk.
  auto member = parse_docx_bytes("in/b.docx", testing::read_bytes(docx));
  ASSERT_TRUE(member && *member);
  EXPECT_EQ((**member)[0].section_path, (std::vector<std::string>{"body", "in/b.docx"}));
  EXPECT_EQ((**member)[0].attachment_path, "in/b.docx");
  EXPECT_EQ((**member)[0].strategy, "zip-docx");

  // Paragraphs without text, and next an archive without the document part, are successes holding
  // nothing. Only a file that is no zip, or is not there, is an error.
  write_zip(docx, {{"word/document.xml", "<w:p></w:p><w:p/>"}});
  EXPECT_FALSE(*parse_docx(docx));
  write_zip(docx, {{"other.txt", "hello"}});
  EXPECT_FALSE(*parse_docx(docx));
  testing::write_text(docx, "not a zip");
  EXPECT_FALSE(parse_docx(docx));
  EXPECT_FALSE(parse_docx(home.tmp() / "missing.docx"));
}

TEST(OfficeDocuments, SlidesWithoutTheDeckListGoByTheNumberInTheirNames) {
  vantor::testing::TempHome home;
  std::vector<ZipMember> members;
  // Eleven slides are needed to tell the orders apart: sorted as text, slide10 and slide11 would
  // come before slide2.
  for (int n = 1; n <= 11; ++n) {
    std::string name = "ppt/slides/slide" + std::to_string(n) + ".xml";
    members.push_back({name, n == 3 ? slide_xml("") : slide_xml("slide " + std::to_string(n))});
  }
  // Lies under the slides folder and has slide1.xml in its name, yet must not be taken for a
  // slide.
  members.push_back({"ppt/slides/_rels/slide1.xml.rels", "<r>ignored</r>"});
  fs::path pptx = home.tmp() / "deck.pptx";
  write_zip(pptx, members);
  auto sections = parse_pptx(pptx);
  ASSERT_TRUE(sections && *sections);
  std::vector<std::string> order;
  std::vector<std::int64_t> pages;
  for (const auto& section : **sections) {
    order.push_back(std::string(trim_text(section.text)));
    pages.push_back(*section.page);
    EXPECT_EQ(section.section_path[1], std::to_string(*section.page));
  }
  // slide3 is blank and still uses up its number.
  EXPECT_EQ(order, (std::vector<std::string>{"slide 1", "slide 2", "slide 4", "slide 5", "slide 6",
                                             "slide 7", "slide 8", "slide 9", "slide 10", "slide 11"}));
  EXPECT_EQ(pages, (std::vector<std::int64_t>{1, 2, 4, 5, 6, 7, 8, 9, 10, 11}));

  // One slide that is not valid UTF-8 fails the whole deck; the good first slide is not returned
  // alone.
  write_zip(pptx, {{"ppt/slides/slide1.xml", slide_xml("ok")},
                   {"ppt/slides/slide2.xml", "\xff\xfe broken"}});
  EXPECT_FALSE(parse_pptx(pptx));
}

// The deck's slide list decides the order: through its relationships, with targets
// relative to the presentation part or from the root; an entry whose slide is missing
// keeps its place, a slide the list does not name is not part of the deck.
TEST(OfficeDocuments, SlidesGoInTheDeckListsOrder) {
  vantor::testing::TempHome home;
  fs::path pptx = home.tmp() / "deck.pptx";
  // The list names rId9, rId4, rId5. The first leads through ../ppt to slide2, which becomes page
  // 1. The second points at a part that does not exist and uses up page 2. The third starts at the
  // archive root and gives slide1 as page 3. No entry names slide3, so its text must not appear.
  write_zip(pptx,
            {{"ppt/slides/slide1.xml", slide_xml("one")},
             {"ppt/slides/slide2.xml", slide_xml("two")},
             {"ppt/slides/slide3.xml", slide_xml("orphan")},
             {"ppt/presentation.xml",
              "<p:presentation xmlns:p=\"p\" xmlns:r=\"r\"><p:sldIdLst><p:sldId id=\"300\" r:id=\"rId9\"/>"
              "<p:sldId id=\"301\" r:id=\"rId4\"/><p:sldId id=\"302\" r:id=\"rId5\"/></p:sldIdLst>"
              "</p:presentation>"},
             {"ppt/_rels/presentation.xml.rels",
              "<Relationships><Relationship Id=\"rId4\" Target=\"slides/gone.xml\"/>"
              "<Relationship Id=\"rId5\" Target=\"/ppt/slides/slide1.xml\"/>"
              "<Relationship Id=\"rId9\" Target=\"../ppt/slides/slide2.xml\"/></Relationships>"}});
  auto sections = parse_pptx(pptx);
  ASSERT_TRUE(sections && *sections) << (sections ? "nothing" : sections.error());
  ASSERT_EQ((*sections)->size(), 2u);
  EXPECT_EQ((**sections)[0].text, "two");
  EXPECT_EQ((**sections)[0].page, 1);
  EXPECT_EQ((**sections)[1].text, "one");
  EXPECT_EQ((**sections)[1].page, 3);
  EXPECT_EQ((**sections)[1].section_path, (std::vector<std::string>{"slide", "3"}));
}

TEST(OfficeDocuments, PartsThatInflatePastTheirDeclaredSizeOrTheCapFail) {
  vantor::testing::TempHome home;
  fs::path docx = home.tmp() / "bomb.docx";
  write_zip(docx, {{"word/document.xml", "<w:t>" + std::string(100000, 'a') + "</w:t>"}});
  // The part really inflates to 100,011 bytes, the text plus its two tags, while the archive now
  // declares 100. Reading has to stop on the mismatch instead of trusting the declared number.
  testing::forge_declared_sizes(docx, 100);
  auto small = parse_docx(docx);
  ASSERT_FALSE(small) << "a member larger than declared must not be read whole";
  EXPECT_NE(small.error().message().find("declared size"), std::string::npos) << small.error();

  write_zip(docx, {{"word/document.xml", "<w:t>tiny</w:t>"}});
  // The reverse case: the content is tiny but 300 MiB are declared, so the part is refused for its
  // declared size alone.
  testing::forge_declared_sizes(docx, 300u * 1024 * 1024);
  auto huge = parse_docx(docx);
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().message().find("larger than"), std::string::npos) << huge.error();
}

TEST(CellText, NumbersErrorsAndOtherKinds) {
  struct Case {
    CellValue value;
    std::string text;
  };
  // Numbers come out in their shortest form without an exponent, negative zero keeps its sign, and
  // a date stays the serial number it is stored as. Errors give the name of the enumerator, not
  // the sign a spreadsheet shows, and an empty cell gives empty text.
  for (const auto& c : std::vector<Case>{{0.1, "0.1"},
                                         {1e21, "1000000000000000000000"},
                                         {2.50, "2.5"},
                                         {3.0, "3"},
                                         {-0.0, "-0"},
                                         {std::numeric_limits<double>::quiet_NaN(), "NaN"},
                                         {-std::numeric_limits<double>::infinity(), "-inf"},
                                         {std::int64_t{-42}, "-42"},
                                         {CellDateTime{44197.5}, "44197.5"},
                                         {CellError::Div0, "Div0"},
                                         {CellError::GettingData, "GettingData"},
                                         {true, "true"},
                                         {std::string("x"), "x"},
                                         {std::monostate(), ""}}) {
    EXPECT_EQ(data_to_string(c.value), c.text) << c.text;
  }
}

// Lists four sheets, of which callers fill the first and third. The second has no rows, and the
// fourth uses rId9, which has no relationship and so leads nowhere. Shared string 0 is \"x\";
// string 1 is split into two runs that must be joined to \"rich text\".
void write_workbook(const fs::path& path, const std::string& sheet1, const std::string& sheet3) {
  write_zip(path,
            {{"xl/workbook.xml",
              R"(<workbook xmlns:r="rel"><sheets><sheet name="First" sheetId="1" r:id="rId1"/>)"
              R"(<sheet name="Empty" sheetId="2" r:id="rId2"/><sheet name="Third" sheetId="3" r:id="rId3"/>)"
              R"(<sheet name="Lost" sheetId="4" r:id="rId9"/></sheets></workbook>)"},
             {"xl/_rels/workbook.xml.rels",
              R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/>)"
              R"(<Relationship Id="rId2" Target="worksheets/sheet2.xml"/>)"
              R"(<Relationship Id="rId3" Target="/xl/worksheets/sheet3.xml"/></Relationships>)"},
             {"xl/sharedStrings.xml", R"(<sst><si><t>x</t></si><si><r><t>rich </t></r><r><t>text</t></r></si></sst>)"},
             {"xl/worksheets/sheet1.xml", sheet1},
             {"xl/worksheets/sheet2.xml", "<worksheet><sheetData/></worksheet>"},
             {"xl/worksheets/sheet3.xml", sheet3}});
}

TEST(OfficeDocuments, SpreadsheetRowsAsTabSeparatedLines) {
  vantor::testing::TempHome home;
  fs::path xlsx = home.tmp() / "book.xlsx";
  write_workbook(xlsx,
                 R"(<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c><c r="B1"/>)"
                 R"(<c r="C1" t="s"><v>0</v></c></row><row r="2"><c r="A2"/><c r="B2"/><c r="C2"/></row>)"
                 R"(</sheetData></worksheet>)",
                 R"(<worksheet><sheetData><row r="1"><c r="B1" t="e"><v>#DIV/0!</v></c>)"
                 R"(<c r="C1"><v>44197.5</v></c><c r="D1" t="b"><v>1</v></c></row>)"
                 R"(<row r="3"><c r="B3" t="s"><v>1</v></c><c r="C3" t="inlineStr"><is><t>in</t></is></c></row>)"
                 R"(</sheetData></worksheet>)");
  auto sections = parse_xlsx(xlsx);
  ASSERT_TRUE(sections && *sections) << (sections ? "nothing" : sections.error());
  // Two sections from four listed sheets: the one without rows and the one without a part are
  // passed over without an error.
  ASSERT_EQ((*sections)->size(), 2u);
  // B1 is empty but keeps its place between the tabs. Row 2 has only empty cells and leaves no
  // line.
  EXPECT_EQ((**sections)[0].text, "1\t\tx");
  EXPECT_EQ((**sections)[0].section_path, (std::vector<std::string>{"sheet", "First"}));
  EXPECT_EQ((**sections)[0].strategy, "xlsx-vantor");
  EXPECT_EQ((**sections)[0].block_type, "xlsx-sheet");
  EXPECT_FALSE((**sections)[0].page);
  // The sheet's text starts at column B, the first one used, so there is no leading tab. Row 2 is
  // absent and adds no line. Row 3 has nothing in column D, which the first row uses, so it is
  // padded with a final tab.
  EXPECT_EQ((**sections)[1].text, "Div0\t44197.5\ttrue\nrich text\tin\t");

  // A reference past the widest column the format allows makes the sheet unreadable.
  write_workbook(xlsx, R"(<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c><c r="ZZZZZ1"><v>2</v></c></row></sheetData></worksheet>)",
                 "<worksheet><broken");
  // Both filled sheets are unreadable now, yet the workbook itself opens: the result is a success
  // holding nothing, not an error.
  auto wide = parse_xlsx(xlsx);
  ASSERT_TRUE(wide);
  EXPECT_FALSE(*wide);
  write_workbook(xlsx, "<worksheet><sheetData/></worksheet>", "<worksheet><broken");
  auto empty = parse_xlsx(xlsx);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);
  testing::write_text(xlsx, "not a workbook");
  EXPECT_FALSE(parse_xlsx(xlsx));
}

TEST(OfficeDocuments, DispatcherRoutesOfficeFiles) {
  vantor::testing::TempHome home;
  fs::path docx = home.tmp() / "劳动合同.docx";
  // No other parts are present, so the word/document.xml member alone is enough for the body. The
  // contract type is found with 合同 in both the file name and the text, so this test does not tell
  // which of them decides.
  write_zip(docx, {{"word/document.xml", "<w:t>甲方与乙方签订本合同</w:t>"}});
  auto document = parse_path("s1", home.tmp(), docx, VisualIndexConfig{}, ParserProviderConfig{});
  ASSERT_TRUE(document && *document);
  EXPECT_EQ((*document)->parser_info.strategy, "docx-zip-xml");
  EXPECT_EQ((*document)->language, "zh");
  EXPECT_EQ((*document)->legal_metadata.document_type, "contract");
}

}  // namespace
}  // namespace vantor::document_parse
