#include "workspace/markdown.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::workspace {
namespace {

TEST(EscapeHtml, EscapesFiveCharactersAmpersandFirst) {
  EXPECT_EQ(escape_html("a<b & 'c'"), "a&lt;b &amp; &#39;c&#39;");
  EXPECT_EQ(escape_html("&amp;"), "&amp;amp;");
  EXPECT_EQ(escape_html("\"x\">"), "&quot;x&quot;&gt;");
}

TEST(MarkdownSummary, FlattensLinesDropsFencesAndCutsAt72Chars) {
  struct Case {
    std::string input, summary;
  };
  for (const auto& [input, summary] : {
           Case{"## Title\r\nFirst line\n\n```\ncode\n```", "Title First line code"},
           Case{"A\n##\nB", "A  B"},
           Case{"---\ntitle: X\n---\nBody", "title: X Body"},
           Case{std::string("a\rb\0c", 6), "a bc"},
           Case{"````x", "`x"},
           Case{"- item *em*", "- item *em*"},
           Case{"", ""},
       }) {
    EXPECT_EQ(markdown_summary(input), summary) << input;
  }
  const std::string seventy_two(72, 'x');
  EXPECT_EQ(markdown_summary(seventy_two), seventy_two);
  std::string long_chinese;
  for (int i = 0; i < 80; ++i) long_chinese += "字";
  std::string expected;
  for (int i = 0; i < 72; ++i) expected += "字";
  EXPECT_EQ(markdown_summary(long_chinese), expected);
}

TEST(MarkdownToHtml, OneParagraphPerNonBlankLine) {
  EXPECT_EQ(markdown_to_html("", "a\n\n b \n"), "<article><p>a</p><p>b</p></article>");
  EXPECT_EQ(markdown_to_html("  ", "# T"), "<article><h1>  </h1><p># T</p></article>");
  EXPECT_EQ(markdown_to_html("A&B", "<x>"),
            "<article><h1>A&amp;B</h1><p>&lt;x&gt;</p></article>");
}

TEST(ParseJsonValueFromText, WholeTextFenceOrObjectSpan) {
  struct Case {
    std::string input;
    std::optional<Json> value;
  };
  for (const auto& [input, value] : {
           Case{"[1,2]", Json({1, 2})},
           Case{"Here you go:\n```json\n[1,2]\n```", Json({1, 2})},
           Case{"```JSON\n{\"a\":1}\n``` trailing", Json({{"a", 1}})},
           Case{"result: {} done", Json::object()},
           Case{"x [1,2] y", std::nullopt},
           Case{"} {", std::nullopt},
           Case{"   ", std::nullopt},
           Case{"```\nnot json\n``` then {\"k\": true}", Json({{"k", true}})},
           Case{"{\"a\":1,}", std::nullopt},
           Case{" \"text\" ", Json("text")},
       }) {
    EXPECT_EQ(parse_json_value_from_text(input), value) << input;
  }
}

TEST(SplitMarkdownFrontmatter, BlockAndBodyWithLfLineEnds) {
  auto split = split_markdown_frontmatter("---\ntitle: A\n---\n\nBody\n");
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->first, "---\ntitle: A\n---");
  EXPECT_EQ(split->second, "Body");

  split = split_markdown_frontmatter("---\r\ntitle: A\r\n...\r\nBody");
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->first, "---\ntitle: A\n...");
  EXPECT_EQ(split->second, "Body");

  for (std::string_view none : {" ---\na\n---\n", "----\na\n---\n", "--- \na\n---\n",
                                "---\na: 1\nno close\n", "---"}) {
    EXPECT_EQ(split_markdown_frontmatter(none), std::nullopt) << none;
  }
}

TEST(StripExtractCompose, RoundTripFrontmatter) {
  EXPECT_EQ(strip_markdown_frontmatter("a\r\nb"), "a\nb");
  EXPECT_EQ(strip_markdown_frontmatter("---\nx: 1\n---\nBody"), "Body");
  EXPECT_EQ(extract_markdown_frontmatter_block("---\nx: 1\n---\nBody"), "---\nx: 1\n---");
  EXPECT_EQ(extract_markdown_frontmatter_block("Body"), std::nullopt);

  EXPECT_EQ(compose_markdown_with_frontmatter("\n\nBody", "---\na: 1\n---\n\n"),
            "---\na: 1\n---\n\nBody");
  EXPECT_EQ(compose_markdown_with_frontmatter("", "---\na: 1\n---"), "---\na: 1\n---\n");
  EXPECT_EQ(compose_markdown_with_frontmatter("a\r\nb", std::nullopt), "a\nb");

  // A rewrite keeps the current document's block and takes the new body.
  const std::string current = "---\ntitle: Old\n---\nold body";
  const std::string rewrite = "---\ntitle: New\n---\nnew body";
  EXPECT_EQ(compose_markdown_with_frontmatter(strip_markdown_frontmatter(rewrite),
                                              extract_markdown_frontmatter_block(current)),
            "---\ntitle: Old\n---\n\nnew body");
}

TEST(ReadMarkdownFrontmatterFields, ValuesByTheirLook) {
  const std::string block =
      "---\n"
      "title: \"Hello\"\n"
      "tags: [a, b]\n"
      "list: [1, 2]\n"
      "count: +42\n"
      "big: 99999999999999999999\n"
      "time: 12:30\n"
      "empty:\n"
      "flag: true\n"
      "ratio: 3.5\n"
      "quote: \"\n"
      "no colon line\n"
      ": no key\n"
      "- a: b\n"
      "title2: 'single'\n"
      "count: 7\n"
      "---\n"
      "after: ignored\n";
  const Json fields = read_markdown_frontmatter_fields(block);
  EXPECT_EQ(fields["title"], "Hello");
  EXPECT_EQ(fields["tags"], "[a, b]");
  EXPECT_EQ(fields["list"], Json({1, 2}));
  EXPECT_EQ(fields["count"], 7);  // a later line replaces an earlier one
  EXPECT_EQ(fields["big"], "99999999999999999999");
  EXPECT_EQ(fields["time"], "12:30");
  EXPECT_EQ(fields["empty"], "");
  EXPECT_EQ(fields["flag"], "true");
  EXPECT_EQ(fields["ratio"], "3.5");
  EXPECT_EQ(fields["quote"], "");
  EXPECT_EQ(fields["- a"], "b");
  EXPECT_EQ(fields["title2"], "'single'");
  EXPECT_FALSE(fields.contains("after"));
  EXPECT_FALSE(fields.contains(""));
  EXPECT_EQ(read_markdown_frontmatter_fields("---\ncount: +42\n---")["count"], 42);
}

}  // namespace
}  // namespace vantor::workspace
