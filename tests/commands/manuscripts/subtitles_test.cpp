#include "commands/manuscripts/editor/subtitles.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::commands::manuscripts {
namespace {

struct SubtitlesCue {
  std::string text;
  std::int64_t start;
  std::int64_t end;
};

std::vector<SubtitlesCue> subtitles_cues_of(std::string_view srt) {
  std::vector<SubtitlesCue> cues;
  for (const SrtSegment& segment : parse_srt_segments(srt)) cues.push_back({segment.text, segment.start, segment.end});
  return cues;
}

bool operator==(const SubtitlesCue& a, const SubtitlesCue& b) {
  return a.text == b.text && a.start == b.start && a.end == b.end;
}

TEST(SubtitlesSrtParse, ReadsBlocksAndSkipsMalformedOnes) {
  struct Case {
    std::string_view name;
    std::string_view srt;
    std::vector<SubtitlesCue> cues;
  };
  for (const Case& c : std::vector<Case>{
           {"crlf", "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello\r\n\r\n", {{"Hello", 1000, 2500}}},
           {"equal times dropped", "1\n00:00:02,000 --> 00:00:02,000\nx", {}},
           {"reversed times dropped", "1\n00:00:03,000 --> 00:00:02,000\nx", {}},
           {"no cue number", "00:00:01,000 --> 00:00:02,000\nbare", {{"bare", 1000, 2000}}},
           {"two lines, blank-only line removed", "1\n00:00:01,000 --> 00:00:02,000\nline one\n   \nline two",
            {{"line one\nline two", 1000, 2000}}},
           {"dot stamp", "1\n00:00:01.5 --> 01:02:03,004\nx", {{"x", 1005, 3723004}}},
           {"two-part stamp rejects block", "1\n00:01,000 --> 00:00:02,000\nx", {}},
           {"stamp without comma rejects block", "1\n00:00:01 --> 00:00:02,000\nx", {}},
           {"no time line", "1\njust text", {}},
           {"no text", "1\n00:00:01,000 --> 00:00:02,000\n", {}},
           {"three cues, middle broken",
            "1\n00:00:00,000 --> 00:00:01,000\na\n\n2\nbroken --> line\nb\n\n\n3\n00:00:02,000 --> 00:00:03,000\nc",
            {{"a", 0, 1000}, {"c", 2000, 3000}}},
       }) {
    EXPECT_EQ(subtitles_cues_of(c.srt), c.cues) << c.name;
  }
}

TEST(SubtitlesSrtParse, TimestampsAreUncheckedPlainIntegers) {
  EXPECT_EQ(parse_srt_timestamp(" 00:75:75,5 "), (75 * 60 + 75) * 1000 + 5);
  EXPECT_EQ(parse_srt_timestamp("-00:00:01,000"), 1000);  // "-0" hours
  EXPECT_EQ(parse_srt_timestamp("+1:00:00,000"), 3600000);
  EXPECT_EQ(parse_srt_timestamp("00:00:1a,000"), std::nullopt);
  EXPECT_EQ(parse_srt_timestamp("99999999999999999:00:00,000"), std::nullopt);  // would overflow
}

TEST(SubtitlesSrtWrite, NumbersCuesAndClampsNegativeTimes) {
  EXPECT_EQ(serialize_srt_segments({{" text ", -5, 61001}}), "1\n00:00:00,000 --> 00:01:01,001\ntext");
  EXPECT_EQ(serialize_srt_segments({{"a", 0, 1000}, {"b", 3600000 * 100LL, 3600000 * 100LL + 1}}),
            "1\n00:00:00,000 --> 00:00:01,000\na\n\n2\n100:00:00,000 --> 100:00:00,001\nb");
  EXPECT_EQ(serialize_srt_segments({}), "");
  const std::string written = serialize_srt_segments({{"x", 1234, 5678}, {"y\nz", 7000, 8000}});
  EXPECT_EQ(subtitles_cues_of(written), (std::vector<SubtitlesCue>{{"x", 1234, 5678}, {"y\nz", 7000, 8000}}));
}

TEST(SubtitlesSrtFallback, OneCueOfAtLeast800Ms) {
  auto short_one = build_fallback_srt_segments("  hello  ", 300);
  ASSERT_EQ(short_one.size(), 1u);
  EXPECT_EQ(short_one[0].text, "hello");
  EXPECT_EQ(short_one[0].start, 0);
  EXPECT_EQ(short_one[0].end, 800);
  EXPECT_EQ(build_fallback_srt_segments("hello", 5000).at(0).end, 5000);
  EXPECT_TRUE(build_fallback_srt_segments(" \n\t", 5000).empty());
}

TEST(SubtitlesStyle, OverrideObjectReplacesMembersAndOthersAreIgnored) {
  const Json base = editor_default_subtitle_style("clip-1", "subtitles/clip-1.srt", std::nullopt);
  EXPECT_EQ(base.size(), 19u);
  EXPECT_EQ(base["presetId"], "classic-bottom");
  EXPECT_EQ(base["fontSize"], 34);
  EXPECT_TRUE(base["fontSize"].is_number_integer());
  EXPECT_EQ(base["backgroundColor"], "rgba(6, 8, 12, 0.58)");
  EXPECT_EQ(base["sourceItemId"], "clip-1");
  EXPECT_EQ(base["subtitleFile"], "subtitles/clip-1.srt");

  Json changed = editor_default_subtitle_style("clip-1", "f", Json{{"fontSize", 40}, {"presetId", "x"}});
  Json expected = editor_default_subtitle_style("clip-1", "f", std::nullopt);
  expected["fontSize"] = 40;
  expected["presetId"] = "x";
  EXPECT_EQ(changed, expected);
  EXPECT_EQ(editor_default_subtitle_style("clip-1", "f", Json::array({1, 2})),
            editor_default_subtitle_style("clip-1", "f", std::nullopt));
  EXPECT_EQ(editor_default_subtitle_style("a", "f", Json{{"sourceItemId", "b"}})["sourceItemId"], "b");
}

}  // namespace
}  // namespace vantor::commands::manuscripts
