/*
 * Checks html_to_text by comparing whole outputs, so spacing and line ends count as much as the
 * words.
 */
#include <string>

#include <gtest/gtest.h>

#include "document_parse/html_text.h"

namespace vantor::document_parse {
namespace {

TEST(HtmlText, ReadsAsABrowserShowsIt) {
  struct Case {
    std::string html, text;
  };
  // Blocks and table rows end in a newline, cells are parted by a tab, and whitespace runs shrink
  // to one space except inside pre.
  for (const auto& [html, text] : {
           Case{"<p>Tom &amp; Jerry</p><p>caf&eacute; &lt;b&gt;</p>", "Tom & Jerry\ncafé <b>\n"},
           Case{"<div>  a \n <b>bold</b>\tword </div>", "a bold word\n"},
           Case{"<table><tr><td>x</td><td>y</td></tr><tr><th>1</th><td>2</td></tr></table>", "x\ty\n1\t2\n"},
           Case{"<pre>  two\n  lines</pre>", "  two\n  lines\n"},
           Case{"<head><title>T</title><style>p{}</style><script>var s;</script></head><body>b<br>c</body>",
                "T\nb\nc\n"},
           Case{"", ""},
       }) {
    EXPECT_EQ(html_to_text(html), text) << html;
  }
}

// Nesting as deep as a page can be is read without recursion.
TEST(HtmlText, DeepNestingIsRead) {
  // The spans are never closed, yet the text inside them must still come out.
  std::string html;
  for (int i = 0; i < 200000; ++i) html += "<span>";
  html += "deep";
  EXPECT_EQ(html_to_text(html), "deep\n");
}

}  // namespace
}  // namespace vantor::document_parse
