#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "tools/web_access/page_text.h"

namespace vantor::tools::web_access {
namespace {

TEST(WebPageText, HtmlIsRecognisedByTypeOrByItsOpening) {
  struct Case {
    std::string_view type, body;
    bool html;
  };
  for (const Case& c : {Case{"text/html; charset=utf-8", "plain", true}, Case{"application/xhtml+xml", "", true},
                        Case{"text/plain", "  \n<!DOCTYPE HTML><p>x", true}, Case{"", "<HTML>", true},
                        Case{"", "\xEF\xBB\xBF<html>", false}, Case{"text/plain", "hello <html>", false}}) {
    EXPECT_EQ(looks_like_html(c.type, c.body), c.html) << c.type << " | " << c.body;
  }
}

TEST(WebPageText, HtmlBecomesReadableText) {
  struct Case {
    std::string_view html, text;
  };
  for (const Case& c : {
           Case{"a<br>b", "a\nb"},
           Case{"a <span>b</span> c", "a b c"},
           Case{"x<script>if (a < b) { s = '<p>y</p>'; }</script>z", "x z"},
           Case{"<style>p{}</style><noscript>n</noscript><svg><text>t</text></svg>k", "k"},
           Case{"&amp;lt; &amp;nbsp; &#160;", "< &nbsp; &#160;"},
           Case{"a\t\t  b<p>c</p>\n\n\n\n\n<p>d</p>", "a b\nc\n\nd"},
           Case{"<pre>one</pre>two", "one\ntwo"},
       }) {
    EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
  }
}

TEST(WebPageText, NormalisingTidiesLinesAndTheWhole) {
  EXPECT_EQ(normalize_text("\r\n  a \t b \r c\u3000\n\n\n\n\nd \n"), "a b\nc\n\nd");
  // Lines of blanks only are emptied after the runs of line breaks were shrunk.
  EXPECT_EQ(normalize_text("a\n \n \n \nb"), "a\n\n\n\nb");
}

TEST(WebPageText, CutsAreMarked) {
  EXPECT_EQ(truncate_chars("héllo", 5), "héllo");
  EXPECT_EQ(truncate_chars("héllo!", 5), "héllo\n\n[truncated]");
  EXPECT_EQ(kTruncatedMarker.size(), 13u);
}

TEST(WebPageText, TitleIsTheFirstTitleElement) {
  EXPECT_EQ(extract_title("<TITLE lang=en> A &amp;\n B </title><title>x</title>"), "A &\nB");
  EXPECT_EQ(extract_title("<title><b>bold</b></title>"), "<b>bold</b>");
  EXPECT_EQ(extract_title("<title> \n </title>"), std::nullopt);
  EXPECT_EQ(extract_title("no title"), std::nullopt);
}

TEST(WebPageText, LinksResolveAgainstTheBaseAndSkipNonPublicAddresses) {
  auto base = http_utils::parse_web_url("https://site.example/dir/page.html");
  ASSERT_TRUE(base);
  const std::string long_text(170, 'x');
  const std::string html = "<a href=\"/root\">Root</a><A HREF = 'rel?q=1'>Rel</A>"
                           "<a href=\"mailto:a@b.c\">m</a><a href=\"javascript:x()\">j</a>"
                           "<a href=\"http://printer.local/\">p</a><a href=\"http://192.168.1.1/\">r</a>"
                           "<a class=x href=\"/root\">" + long_text + "</a>";
  const Json expected = {{{"text", "Root"}, {"url", "https://site.example/root"}},
                         {{"text", "Rel"}, {"url", "https://site.example/dir/rel?q=1"}},
                         {{"text", std::string(160, 'x') + "\n\n[truncated]"}, {"url", "https://site.example/root"}}};
  EXPECT_EQ(extract_links(html, &*base), expected);
  // Without a base only absolute addresses are kept.
  EXPECT_EQ(extract_links("<a href=\"/x\">x</a><a href=\"http://Example.com\">e</a>", nullptr),
            Json::parse(R"([{"text": "e", "url": "http://example.com/"}])"));

  // Only the first 80 anchors are looked at, rejected ones included.
  std::string many = "<a href=\"mailto:x@y.z\">m</a>";
  for (int i = 0; i < 100; ++i) many += "<a href=\"/n" + std::to_string(i) + "\">n</a>";
  const Json links = extract_links(many, &*base);
  ASSERT_EQ(links.size(), 79u);
  EXPECT_EQ(links.back()["url"], "https://site.example/n78");
}

TEST(WebPageText, LargePagesAreConvertedInLinearTime) {
  std::string html;
  while (html.size() < 2 * 1024 * 1024) html += "<div><a href=\"/x\">x</a> &amp; <script>s</script>";
  const auto start = std::chrono::steady_clock::now();
  const std::string text = html_to_text(html);
  const Json links = extract_links(html, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(text.starts_with("x &\nx &")) << text.substr(0, 20);
  EXPECT_TRUE(links.empty());
}

}  // namespace
}  // namespace vantor::tools::web_access
