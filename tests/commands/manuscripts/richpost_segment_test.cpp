#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "commands/manuscripts/richpost_blocks_fixture.h"
#include "manuscripts/richpost_segment.h"

namespace vantor::manuscripts {
namespace {

namespace fx = richpost_blocks_fixture;

constexpr double kSegLineHeight = 34.4064;  // body line at scale 1

TEST(RichpostTextWidth, AddsUnitsPerCharacterClass) {
  struct Case {
    std::string text;
    double units;
  };
  for (const Case& c : std::vector<Case>{
           {"", 0.0},
           {"abc", 1.74},
           {"\n\r", 0.0},
           {" \t\u00A0\u3000\u2009", 5 * 0.32},
           {"!/:@[`{~", 8 * 0.38},
           {"09", 2 * 0.62},
           {"AZ", 2 * 0.74},
           {"\uFF01\uFF08\uFF09\uFF0C\uFF1A\uFF1B\uFF1F\u3001\u3002\u300A\u300B\u201C\u201D", 13 * 0.72},
           {"中文😀é\x01", 5.0},
           {"\xFF", 1.0},
       }) {
    EXPECT_NEAR(richpost_text_width_units(c.text), c.units, 1e-12) << c.text;
  }
}

TEST(RichpostWrappedLines, CountsNonBlankLinesWrappedToTheBudget) {
  struct Case {
    std::string text;
    double per_line;
    std::uint64_t lines;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : std::vector<Case>{
           {"", 10, 1},
           {"\n  \n\t\n", 10, 1},
           {"a\n\nb", 0.58, 2},
           {"a\r\nb\r\n", 10, 2},
           {"aaaaaaaaaa", 2, 3},     // 5.8 units
           {"aaaaaaaaaa", 0.5, 6},   // raised to one unit per line
           {"aaaaaaaaaa", nan, 6},
           {"   中中中   ", 1, 3},  // trimmed before measuring
       }) {
    EXPECT_EQ(richpost_estimated_wrapped_line_count(c.text, c.per_line), c.lines) << c.text << " @" << c.per_line;
  }
}

TEST(RichpostBlockHeight, MeasuresParagraphsAndHeadingsOnABodyCard) {
  EXPECT_NEAR(richpost_block_height_px_from_parts("paragraph", std::nullopt, "一行", 1, 1, 0.84), 38.535168, 1e-9);
  EXPECT_NEAR(richpost_block_height_px_from_parts("heading", 1, "标题", 1, 1, 0.84), 56.077056, 1e-9);
  EXPECT_EQ(richpost_block_height_px_from_parts("page-break", std::nullopt, "long text", 1, 1, 0.84), 0.0);

  const auto heading = [](std::optional<std::uint8_t> level, double line_scale = 1) {
    return richpost_block_height_px_from_parts("heading", level, "Title", 1, line_scale, 0.84);
  };
  EXPECT_DOUBLE_EQ(heading(std::nullopt), heading(2));
  EXPECT_DOUBLE_EQ(heading(0), heading(7));
  EXPECT_NEAR(heading(0), 16 * 1.22 * 1.24, 1e-9);
  EXPECT_NEAR(heading(4), 18 * 1.22 * 1.24, 1e-9);
  EXPECT_NEAR(heading(5), 17 * 1.22 * 1.24, 1e-9);
  EXPECT_DOUBLE_EQ(heading(3, 2.5), heading(3));

  const auto paragraph = [](double line_scale) {
    return richpost_block_height_px_from_parts("paragraph", std::nullopt, "line", 1, line_scale, 0.84);
  };
  EXPECT_NEAR(paragraph(2), 2 * 38.535168, 1e-9);
  EXPECT_DOUBLE_EQ(paragraph(0), paragraph(0.1));
  // 24 CJK characters fill one body line (25.7 units) but wrap on a narrower card.
  const std::string row = fx::repeated("中", 24);
  EXPECT_NEAR(richpost_block_height_px_from_parts("paragraph", std::nullopt, row, 1, 1, 0.84), 38.535168, 1e-9);
  EXPECT_NEAR(richpost_block_height_px_from_parts("paragraph", std::nullopt, row, 1, 1, 0.76), kSegLineHeight * 2.12,
              1e-9);
}

TEST(RichpostZoneFragment, WritesEveryKeyWithNullForNoLevel) {
  const Json fragment = richpost_zone_fragment_value(" p_1 ", "paragraph", std::nullopt, " text ", true, false);
  EXPECT_EQ(fragment, (Json{{"sourceBlockId", " p_1 "},
                            {"kind", "paragraph"},
                            {"level", nullptr},
                            {"text", " text "},
                            {"continuedFromPrevious", true},
                            {"continuesToNext", false}}));
  EXPECT_EQ(richpost_zone_fragment_value("h", "heading", 3, "t", false, true)["level"], 3);
}

// Which page kind a run puts its first block on, told apart by room and text width:
// 13 one-letter lines fit only a body page, 10 fit a cover but not an ending page, and 24
// CJK characters take one line only at the body width.
std::string seg_page_kind(const manuscript_package::theme::RichpostThemeSpec& theme_record, std::size_t start,
                          std::size_t total) {
  const auto first_draft = [&](const PackageContentBlock& block) {
    return richpost_default_segment_pages({block}, theme_record, start, total, 1, 1).front();
  };
  const bool body_capacity = first_draft(fx::paragraph("p", fx::repeated("a\n", 13))).fragments.size() == 1;
  const bool cover_capacity = first_draft(fx::paragraph("p", fx::repeated("a\n", 10))).fragments.size() == 1;
  const bool body_width =
      std::abs(first_draft(fx::paragraph("p", fx::repeated("中", 24))).body_height - 38.535168) < 1e-9;
  if (body_capacity && body_width) return "body";
  if (cover_capacity && !body_width) return "cover";
  if (!cover_capacity && !body_width) return "ending";
  return "mixed";
}

TEST(RichpostSegment, PicksPageKindFromPlanPositionOrTheme) {
  auto framed = fx::plain_theme();
  framed.cover_frame.y = 0.2;
  auto backed = fx::plain_theme();
  backed.cover_background_path = " bg.png ";
  auto blank_backed = fx::plain_theme();
  blank_backed.cover_background_path = "  ";
  auto unframed = fx::plain_theme();
  unframed.cover_frame.w = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    manuscript_package::theme::RichpostThemeSpec theme_record;
    std::size_t start, total;
    std::string kind;
  };
  for (const Case& c : std::vector<Case>{
           {"plain, one page", fx::plain_theme(), 0, 1, "body"},
           {"plain, no estimate", fx::plain_theme(), 3, 0, "body"},
           {"moved cover frame", framed, 0, 1, "cover"},
           {"frame not a number", unframed, 0, 1, "cover"},
           {"cover background", backed, 0, 1, "cover"},
           {"blank background", blank_backed, 0, 1, "body"},
           {"first of five", fx::plain_theme(), 0, 5, "cover"},
           {"third of five", fx::plain_theme(), 2, 5, "body"},
           {"last of five", fx::plain_theme(), 4, 5, "ending"},
           {"past the estimate", fx::plain_theme(), 7, 5, "body"},
       }) {
    EXPECT_EQ(seg_page_kind(c.theme_record, c.start, c.total), c.kind) << c.name;
  }
}

TEST(RichpostSegment, EmptyInputGivesOneEmptyPage) {
  const auto pages = richpost_default_segment_pages({}, fx::plain_theme(), 0, 1, 1, 1);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(pages[0].title_block_ids.empty() && pages[0].body_block_ids.empty() && pages[0].fragments.empty());
}

TEST(RichpostSegment, SplitsAChineseParagraphAfterFullStopsWithContinuationFlags) {
  const std::string sentence = "这是一个测试句子。";  // 8.72 units
  const std::string text = fx::repeated(sentence, 200);
  const auto pages =
      richpost_default_segment_pages({fx::paragraph("p_1", text)}, fx::plain_theme(), 0, 1, 1, 1);
  // A body page takes 15 lines of 25.7 units: 44 whole sentences before the cut.
  ASSERT_EQ(pages.size(), 5u);
  std::string joined;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    ASSERT_EQ(pages[i].fragments.size(), 1u) << i;
    const Json& fragment = pages[i].fragments[0];
    EXPECT_EQ(fragment["sourceBlockId"], "p_1");
    EXPECT_EQ(fragment["kind"], "paragraph");
    EXPECT_EQ(fragment["continuedFromPrevious"], i > 0) << i;
    EXPECT_EQ(fragment["continuesToNext"], i + 1 < pages.size()) << i;
    const std::string piece = fragment["text"];
    EXPECT_TRUE(piece.ends_with("。")) << i;
    if (i + 1 < pages.size()) {
      EXPECT_EQ(piece, fx::repeated(sentence, 44)) << i;
    }
    joined += piece;
  }
  EXPECT_EQ(joined, text);
}

TEST(RichpostSegment, CutsAtTheBudgetWhenNoBreakCoversHalfOfIt) {
  // An empty body page offers a budget of 15 x 25.735 = 386.03 units.
  struct Case {
    const char* name;
    std::string text;
    std::size_t head_chars;
    bool ends_at_stop;
  };
  for (const Case& c : std::vector<Case>{
           {"no break", fx::repeated("中", 1000), 387, false},
           {"stop too early", fx::repeated("中", 20) + "。" + fx::repeated("中", 1000), 387, false},
           {"stop past half", fx::repeated("中", 300) + "。" + fx::repeated("中", 1000), 301, true},
       }) {
    const auto pages = richpost_default_segment_pages({fx::paragraph("p", c.text)}, fx::plain_theme(), 0, 1, 1, 1);
    ASSERT_GE(pages.size(), 2u) << c.name;
    const std::string head = pages[0].fragments.at(0)["text"];
    EXPECT_EQ(char_count(head), c.head_chars) << c.name;
    EXPECT_EQ(head.ends_with("。"), c.ends_at_stop) << c.name;
  }
}

TEST(RichpostSegment, BreaksLatinTextBetweenWords) {
  const std::string text = fx::repeated("word ", 199) + "word";
  const auto pages = richpost_default_segment_pages({fx::paragraph("p", text)}, fx::plain_theme(), 0, 1, 1, 1);
  ASSERT_EQ(pages.size(), 2u);
  const std::string head = pages[0].fragments.at(0)["text"];
  const std::string tail = pages[1].fragments.at(0)["text"];
  EXPECT_TRUE(head.ends_with("word")) << head;
  EXPECT_TRUE(tail.starts_with("word")) << tail;
  EXPECT_EQ(head + " " + tail, text);
}

TEST(RichpostSegment, SplitParagraphKeepsItsFirstPageGeometry) {
  // Starting on a cover, every piece gets the cover's 11 lines of 23.28 units (257
  // characters) even on later pages; the block after it measures at body width.
  const std::string text = fx::repeated("中", 2000);
  const std::string row = fx::repeated("中", 24);
  const auto pages = richpost_default_segment_pages({fx::paragraph("long", text), fx::paragraph("next", row)},
                                                    fx::plain_theme(), 0, 20, 1, 1);
  ASSERT_EQ(pages.size(), 8u);
  for (std::size_t i = 0; i + 1 < pages.size(); ++i) {
    EXPECT_EQ(char_count(pages[i].fragments.at(0)["text"].get<std::string>()), 257u) << i;
  }
  const auto& last = pages.back();
  ASSERT_EQ(last.fragments.size(), 2u);
  EXPECT_EQ(last.fragments[0]["text"], fx::repeated("中", 2000 - 7 * 257));
  const double expected = richpost_block_height_px_from_parts("paragraph", std::nullopt, fx::repeated("中", 201), 1, 1,
                                                              0.76) +
                          14 + 38.535168;
  EXPECT_NEAR(last.body_height, expected, 1e-9);
}

TEST(RichpostSegment, PlacesHeadingsAsTitlesOrBodyFragments) {
  const auto h1 = fx::heading("h1", "Title", 1);
  const auto h2 = fx::heading("h2", "Sub", 2);
  const auto height = [](const PackageContentBlock& block) {
    return richpost_block_height_px_from_parts(block.kind, block.level, block.text, 1, 1, 0.84);
  };

  // Two headings opening a page are both titles, 14 px apart.
  auto pages = richpost_default_segment_pages({h1, h2, fx::paragraph("p", "text")}, fx::plain_theme(), 0, 1, 1, 1);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].title_block_ids, (std::vector<std::string>{"h1", "h2"}));
  EXPECT_NEAR(pages[0].title_height, height(h1) + 14 + height(h2), 1e-9);
  ASSERT_EQ(pages[0].fragments.size(), 1u);

  // After body text a heading is a body fragment, unless it would leave less than 1.35
  // body lines below it: 12 lines leave room, 14 do not.
  struct Case {
    std::size_t lines;
    std::size_t pages;
  };
  for (const Case& c : {Case{12, 1}, Case{14, 2}}) {
    pages = richpost_default_segment_pages({fx::paragraph("p", fx::repeated("a\n", c.lines)), h2}, fx::plain_theme(),
                                           0, 1, 1, 1);
    ASSERT_EQ(pages.size(), c.pages) << c.lines;
    if (c.pages == 1) {
      ASSERT_EQ(pages[0].fragments.size(), 2u);
      EXPECT_EQ(pages[0].fragments[1], richpost_zone_fragment_value("h2", "heading", 2, "Sub", false, false));
      EXPECT_TRUE(pages[0].title_block_ids.empty());
    } else {
      EXPECT_EQ(pages[1].title_block_ids, std::vector<std::string>{"h2"});
      EXPECT_TRUE(pages[1].fragments.empty());
    }
  }
}

TEST(RichpostSegment, KeepsUnsplittableBlocksWholeOnTheirOwnPage) {
  // Many short lines: taller than a page, yet narrower than the unit budget.
  const auto tall = fx::paragraph("tall", fx::repeated("a\n", 40));
  const auto pages =
      richpost_default_segment_pages({fx::paragraph("p", "intro"), tall, fx::paragraph("q", "after")},
                                     fx::plain_theme(), 0, 1, 1, 1);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].fragments.size(), 1u);
  EXPECT_EQ(pages[1].body_block_ids, std::vector<std::string>{"tall"});
  EXPECT_TRUE(pages[1].fragments.empty());
  EXPECT_EQ(pages[2].fragments.at(0)["sourceBlockId"], "q");
}

TEST(RichpostSegment, SurvivesScalesThatAreNotNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<PackageContentBlock> blocks = {fx::heading("h", "T", 1),
                                                   fx::paragraph("p", fx::repeated("中文。", 400))};
  for (const auto& [font, line] : std::vector<std::pair<double, double>>{{nan, 1}, {1, nan}, {inf, 1}, {0, 0}}) {
    const auto pages = richpost_default_segment_pages(blocks, fx::plain_theme(), 0, 1, font, line);
    EXPECT_FALSE(pages.empty()) << font << " " << line;
  }
}

TEST(RichpostZoneFragmentNormalize, KeepsKnownBlocksAndFallsBackPerKey) {
  const auto blocks = fx::by_id({fx::heading("h_1", "Title", 2), fx::paragraph("p_1", "text")});
  struct Case {
    const char* name;
    Json stored;
    std::optional<Json> result;
    std::set<std::string> used;
  };
  const auto fragment = [](const char* id, const char* kind, Json level, const char* text, bool from, bool to) {
    return Json{{"sourceBlockId", id}, {"kind", kind},           {"level", level},
                {"text", text},        {"continuedFromPrevious", from}, {"continuesToNext", to}};
  };
  for (const Case& c : std::vector<Case>{
           {"unknown block", Json{{"sourceBlockId", "x"}, {"text", "t"}}, std::nullopt, {}},
           {"id not text", Json{{"sourceBlockId", 1}, {"text", "t"}}, std::nullopt, {}},
           {"blank text", Json{{"sourceBlockId", "p_1"}, {"text", " \n"}}, std::nullopt, {"p_1"}},
           {"text missing", Json{{"sourceBlockId", "p_1"}}, std::nullopt, {"p_1"}},
           {"defaults from block",
            Json{{"sourceBlockId", " h_1 "}, {"text", " piece "}, {"extra", 1}, {"continuesToNext", "yes"}},
            fragment("h_1", "heading", 2, "piece", false, false),
            {"h_1"}},
           {"stored values",
            Json{{"sourceBlockId", "h_1"}, {"text", "t"}, {"kind", "quote"}, {"level", 255},
                 {"continuedFromPrevious", true}, {"continuesToNext", true}},
            fragment("h_1", "quote", 255, "t", true, true),
            {"h_1"}},
           {"level too large", Json{{"sourceBlockId", "h_1"}, {"text", "t"}, {"level", 300}},
            fragment("h_1", "heading", 2, "t", false, false), {"h_1"}},
           {"level negative", Json{{"sourceBlockId", "h_1"}, {"text", "t"}, {"level", -1}},
            fragment("h_1", "heading", 2, "t", false, false), {"h_1"}},
           {"level text", Json{{"sourceBlockId", "h_1"}, {"text", "t"}, {"level", "3"}},
            fragment("h_1", "heading", 2, "t", false, false), {"h_1"}},
           {"level written as decimal", Json{{"sourceBlockId", "h_1"}, {"text", "t"}, {"level", 3.0}},
            fragment("h_1", "heading", 2, "t", false, false), {"h_1"}},
           {"level zero", Json{{"sourceBlockId", "p_1"}, {"text", "t"}, {"level", 0}},
            fragment("p_1", "paragraph", 0, "t", false, false), {"p_1"}},
           {"paragraph keeps no level", Json{{"sourceBlockId", "p_1"}, {"text", "t"}},
            fragment("p_1", "paragraph", nullptr, "t", false, false), {"p_1"}},
       }) {
    std::set<std::string> used;
    EXPECT_EQ(normalize_richpost_zone_fragment(c.stored, blocks, used), c.result) << c.name;
    EXPECT_EQ(used, c.used) << c.name;
  }
}

}  // namespace
}  // namespace vantor::manuscripts
