#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "manuscripts/block_html.h"

namespace vantor::manuscripts {
namespace {

TEST(BlockHtml, HeadingsHoldTheirLevelAndLoseTheParagraphWrapper) {
  struct Case {
    std::optional<std::uint8_t> level;
    std::string_view text;
    std::string_view html;
  };
  for (const auto& c : {
           Case{2, "Trip *plan*",
                R"(<section class="vn-block vn-heading vn-heading-level-2"><h2>Trip <em>plan</em></h2></section>)"},
           Case{std::nullopt, "Plain",
                R"(<section class="vn-block vn-heading vn-heading-level-2"><h2>Plain</h2></section>)"},
           Case{9, "Deep", R"(<section class="vn-block vn-heading vn-heading-level-6"><h6>Deep</h6></section>)"},
           Case{0, "Top", R"(<section class="vn-block vn-heading vn-heading-level-1"><h1>Top</h1></section>)"},
           Case{3, "", R"(<section class="vn-block vn-heading vn-heading-level-3"><h3></h3></section>)"},
           // Markup that is not one paragraph stays as the renderer wrote it.
           Case{4, "# Big", R"(<section class="vn-block vn-heading vn-heading-level-4"><h4><h1>Big</h1></h4></section>)"},
       }) {
    EXPECT_EQ(render_package_block_fragment_parts("heading", c.level, c.text), c.html) << c.text;
  }
}

TEST(BlockHtml, ParagraphsAndOtherKindsRenderAsParagraphSections) {
  struct Case {
    std::string_view kind;
    std::string_view text;
    std::string_view html;
  };
  for (const auto& c : {
           Case{"paragraph", "line one\nline two",
                "<section class=\"vn-block vn-paragraph\"><p>line one\nline two</p></section>"},
           Case{"quote", "> said", "<section class=\"vn-block vn-paragraph\"><blockquote>\n<p>said</p>\n</blockquote></section>"},
           Case{"Heading", "Not a heading kind", "<section class=\"vn-block vn-paragraph\"><p>Not a heading kind</p></section>"},
           // White space renders to nothing, so the text itself stands, escaped, LF as <br />.
           Case{"paragraph", " \n\n", "<section class=\"vn-block vn-paragraph\"> <br /><br /></section>"},
           Case{"page-break", "ignored", ""},
           Case{"page-break", "", ""},
       }) {
    EXPECT_EQ(render_package_block_fragment_parts(c.kind, std::nullopt, c.text), c.html) << c.kind << ": " << c.text;
  }
}

TEST(BlockHtml, MarkdownThatRendersToNothingFallsBackToItsEscapedText) {
  // A lone link reference definition produces no HTML at all.
  EXPECT_EQ(render_markdown_fragment_html("[ref]: https://example.com/a?b=1&c=2 \"T'it\"\n[x]: /y"),
            "[ref]: https://example.com/a?b=1&amp;c=2 &quot;T&#39;it&quot;<br />[x]: /y");
  EXPECT_EQ(render_markdown_fragment_html(""), "");
  EXPECT_EQ(render_markdown_fragment_html("para\n"), "<p>para</p>");
  // Broken byte sequences become U+FFFD instead of reaching the page file.
  EXPECT_EQ(render_markdown_fragment_html("a\xff" "b"), "<p>a\xEF\xBF\xBD" "b</p>");
}

TEST(BlockHtml, OnlyTablesAndStrikethroughExtendCommonMark) {
  const std::string table = render_markdown_fragment_html("| a | b |\n|---|---|\n| 1 | 2 |");
  EXPECT_NE(table.find("<table>"), std::string::npos) << table;
  EXPECT_NE(table.find("<th>a</th>"), std::string::npos) << table;
  EXPECT_NE(table.find("<td>2</td>"), std::string::npos) << table;
  EXPECT_EQ(render_markdown_fragment_html("~~old~~ new"), "<p><del>old</del> new</p>");

  // No footnotes, task lists, autolinks of bare addresses or smart punctuation.
  EXPECT_EQ(render_markdown_fragment_html("note[^1]"), "<p>note[^1]</p>");
  EXPECT_EQ(render_markdown_fragment_html("- [ ] todo"), "<ul>\n<li>[ ] todo</li>\n</ul>");
  EXPECT_EQ(render_markdown_fragment_html("see www.example.com"), "<p>see www.example.com</p>");
  EXPECT_EQ(render_markdown_fragment_html("\"quoted\" -- it's"), "<p>&quot;quoted&quot; -- it's</p>");
}

TEST(BlockHtml, RawHtmlAndScriptLinksNeverReachThePage) {
  struct Case {
    std::string_view markdown;
    std::string_view forbidden;
  };
  for (const auto& c : {
           Case{"<script>alert(1)</script>", "<script"},
           Case{"text <img src=x onerror=alert(1)> more", "onerror"},
           Case{"[go](javascript:alert(1))", "javascript:"},
           Case{"![pic](vbscript:msgbox)", "vbscript:"},
           Case{"<iframe src=\"https://example.com\"></iframe>", "<iframe"},
       }) {
    const std::string html = render_package_block_fragment_parts("paragraph", std::nullopt, c.markdown);
    EXPECT_EQ(html.find(c.forbidden), std::string::npos) << c.markdown << " -> " << html;
    EXPECT_TRUE(html.starts_with("<section class=\"vn-block vn-paragraph\">")) << html;
  }
  // Ordinary links keep their target.
  EXPECT_EQ(render_markdown_fragment_html("[site](https://example.com/?a=1&b=2)"),
            "<p><a href=\"https://example.com/?a=1&amp;b=2\">site</a></p>");
}

TEST(BlockHtml, RendersTheSameFromManyThreadsAtOnce) {
  // The threads start before any rendering on this one, so the first use of the
  // extensions may happen on several threads together.
  const std::string markdown = "| a |\n|---|\n| ~~x~~ |";
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 50; ++round) results[i] = render_markdown_fragment_html(markdown);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_NE(results[0].find("<td><del>x</del></td>"), std::string::npos) << results[0];
  for (const auto& result : results) EXPECT_EQ(result, results[0]);
}

}  // namespace
}  // namespace vantor::manuscripts
