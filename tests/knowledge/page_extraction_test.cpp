/*
 * Checks the helpers that pull video and picture links out of a note page, from the smallest text
 * step up to a whole page. The first tests pin how escapes are decoded, how quoted values are
 * found by key and how an attribute is read near an anchor, and the next one pins which addresses
 * are accepted. The last test runs whole pages through extract_note_page_assets, whose results
 * have to agree with those rules. The inputs are literals and the tests share no state.
 */
#include "knowledge/page_extraction.h"

#include <gtest/gtest.h>

#include <string>

namespace vantor::knowledge {
namespace {

TEST(DecodeEmbeddedJsString, DecodesEscapesAndKeepsMalformedOnes) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"\\u4e2d\\u6587", "中文"},
      {"\\u0041BC", "ABC"},
      {"\\uD83D\\uDE00", "D83DDE00"},   // surrogate halves are not joined
      {"x\\u41", "x41"},                // too few digits
      {"\\uzzzz", "zzzz"},              // not hexadecimal
      {"end\\", "end\\"},               // trailing backslash stays
      {"\\q", "q"},
      {"\\\\n", "\\n"},
      {"a\\/b\\\"c\\n", "a/b\"c\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_embedded_js_string(c.input), c.expected) << c.input;
}

TEST(ExtractJsonStringValues, SkipsBlanksHonoursLimitAndStopsAtUnclosedValue) {
  const std::string page = R"({"k":"  ","k":"a\"b","k":"c"})";
  // The blank first value does not use up the limit, so a limit of 1 still yields a"b.
  EXPECT_EQ(extract_json_string_values(page, "k", 1), std::vector<std::string>{"a\"b"});
  EXPECT_EQ(extract_json_string_values(page, "k", 8), (std::vector<std::string>{"a\"b", "c"}));
  EXPECT_EQ(extract_json_string_values(R"("k":"one" "k":"two)", "k", 8), std::vector<std::string>{"one"});
  // The key matches only when colon and quote follow it directly.
  EXPECT_TRUE(extract_json_string_values(R"("k" : "spaced")", "k", 8).empty());
  EXPECT_TRUE(extract_json_string_values("", "k", 8).empty());
}

TEST(ExtractHtmlAttributeNear, ReadsTheNeedlesInOrderWithinTheWindow) {
  const std::string anchor = "property=\"og:image\"";
  // The entity &amp; comes back undecoded; normalize_xiaohongshu_asset_url turns it into a plain
  // ampersand.
  EXPECT_EQ(extract_html_attribute_near(R"(<meta property="og:image" content="https://a/b.jpg?x=1&amp;y=2">)", anchor),
            "https://a/b.jpg?x=1&amp;y=2");
  EXPECT_EQ(extract_html_attribute_near(R"(<meta property="og:image" content='//a/c.png'>)", anchor), "//a/c.png");
  // The search runs forward from the anchor, so a content attribute before it is not found.
  EXPECT_EQ(extract_html_attribute_near(R"(<meta content="https://a/d.png" property="og:image">)", anchor),
            std::nullopt);
  const std::string far = "<meta property=\"og:image\"" + std::string(1200, ' ') + "content=\"https://a/e.png\">";
  EXPECT_EQ(extract_html_attribute_near(far, anchor), std::nullopt);
}

TEST(NormalizeXiaohongshuAssetUrl, AcceptsOnlyWebAddresses) {
  EXPECT_EQ(normalize_xiaohongshu_asset_url("  //ci.example/a.jpg?x=1&amp;y=2 "), "https://ci.example/a.jpg?x=1&y=2");
  EXPECT_EQ(normalize_xiaohongshu_asset_url("http://a/b"), "http://a/b");
  // The scheme is compared case-sensitively, hence HTTPS is refused.
  for (const char* refused : {"ftp://a/b", "/a/b", "HTTPS://a/b", "x", ""}) {
    EXPECT_EQ(normalize_xiaohongshu_asset_url(refused), std::nullopt) << refused;
  }
}

TEST(ExtractNotePageAssets, PrefersPosterThenPicturesThenOpenGraph) {
  const std::string page =
      R"html(<div class="xgplayer-poster" style="background-image: url(&quot;//poster.example/p.jpg&quot;)"></div>)html"
      R"(<script>{"masterUrl":"ftp://no","masterUrl":"//v.example/v.mp4","urlDefault":"//i.example/1.jpg"}</script>)";
  // The ftp masterUrl is refused, and the next value under the same key is taken.
  const NotePageAssets assets = extract_note_page_assets(page);
  EXPECT_EQ(assets.video_url, "https://v.example/v.mp4");
  EXPECT_EQ(assets.cover_url, "https://poster.example/p.jpg");
  EXPECT_EQ(assets.image_urls, std::vector<std::string>{"https://i.example/1.jpg"});

  const NotePageAssets fallback = extract_note_page_assets(
      R"({"urlPre":"//i.example/pre.jpg"}<meta property="og:video" content="https://v.example/og.mp4">)");
  EXPECT_EQ(fallback.video_url, "https://v.example/og.mp4");
  EXPECT_EQ(fallback.cover_url, "https://i.example/pre.jpg");
}

}  // namespace
}  // namespace vantor::knowledge
