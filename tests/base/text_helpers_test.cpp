/*
 * Checks the text helpers: trimming by Unicode white space, shortening by characters, repairing
 * and validating UTF-8, building a Markdown link target, and parsing signed 64-bit decimals.
 * Lengths are counted in Unicode scalar values, not bytes, and bytes that are not valid UTF-8 must
 * pass through trimming unchanged.
 */
#include "base/text_helpers.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(TrimText, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view input, trimmed;
  };
  for (auto [input, trimmed] : {
           Case{"  name \t\n", "name"},
           Case{"\u3000\u00A0名字\u2003", "名字"},  // ideographic, no-break, em space
           Case{"\u0085a b\u2028", "a b"},
           Case{"   ", ""},
           Case{"", ""},
           Case{"\u200Bx", "\u200Bx"},  // zero-width space is not White_Space
       }) {
    EXPECT_EQ(trim_text(input), trimmed) << input;
  }
  EXPECT_TRUE(is_blank(" \u3000\r\n"));
  EXPECT_FALSE(is_blank(" . "));
}

TEST(TrimText, LeavesZeroWidthAndInvalidBytesAlone) {
  struct Case {
    std::string_view input, trimmed;
  };
  // Malformed bytes are not taken for the white space they resemble: c0 a0 is an overlong form of
  // a space, and a lone 85 is just the last byte of U+0085. In "a " followed by c2, the cut-off
  // byte also shields the space before it.
  for (auto [input, trimmed] : {Case{"  chat\t", "chat"}, Case{"\u3000\u00a0team\u2029", "team"},
                                Case{"\u200b x", "\u200b x"},  // zero-width space is not white space
                                Case{"", ""}, Case{" \n ", ""}, Case{"\xc0\xa0x", "\xc0\xa0x"},
                                Case{"a b", "a b"}, Case{"x\x85", "x\x85"},
                                // the back end: non-ASCII white space behind ASCII, a cut-off sequence
                                Case{"a\u3000 \n", "a"}, Case{"a \xc2", "a \xc2"}, Case{"x \u00a0", "x"}}) {
    EXPECT_EQ(trim_text(input), trimmed) << input;
  }
}

TEST(TruncateChars, CountsScalarValuesAndEndsWithEllipsis) {
  const std::string chinese = "一二三四五六七八九十";
  // The ellipsis counts towards the limit, so a limit of 5 keeps four characters; a text of
  // exactly the limit is left whole.
  EXPECT_EQ(truncate_chars(chinese, 5), "一二三四…");
  EXPECT_EQ(truncate_chars(chinese, 10), chinese);
  // With a limit of 0 a text that is not empty still becomes the ellipsis, one character over the
  // limit.
  EXPECT_EQ(truncate_chars("abc", 0), "…");
  EXPECT_EQ(truncate_chars("", 0), "");
  EXPECT_EQ(truncate_chars("abcdef", 3), "ab…");
  EXPECT_EQ(char_count(truncate_chars("😀😀😀😀", 2)), 2u);
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequenceOnce) {
  EXPECT_EQ(utf8_lossy("ok"), "ok");
  // The literal is split because a hex escape would otherwise take in the following b as another
  // digit.
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\uFFFD" "b");
  // A truncated four-byte sequence is one replacement, not three.
  EXPECT_EQ(utf8_lossy("a\xF0\x9F\x98"), "a\uFFFD");
  // A surrogate encoding is invalid byte by byte.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
  EXPECT_TRUE(is_valid_utf8("名字😀"));
}

TEST(MarkdownAngleLinkHref, TrimsEscapesClosingBracketAndEncloses) {
  // A bare closing bracket would end the link target early, so it becomes %3E; spaces may stay
  // because the brackets enclose them.
  EXPECT_EQ(markdown_angle_link_href(" /a/b c>d.md "), "</a/b c%3Ed.md>");
  EXPECT_EQ(markdown_angle_link_href("x (1).png"), "<x (1).png>");
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

TEST(ParseI64Decimal, SignedDigitsWithinRangeOnly) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> value;
  };
  for (const auto& [text, value] : {
           // One leading sign is allowed but needs digits after it, and surrounding space is not
           // trimmed. The lowest value has a magnitude one above INT64_MAX, so it cannot be read
           // as a positive number and then negated.
           Case{"+42", 42},
           Case{"-0", 0},
           Case{"9223372036854775807", INT64_MAX},
           Case{"-9223372036854775808", INT64_MIN},
           Case{"9223372036854775808", std::nullopt},
           Case{"+", std::nullopt},
           Case{"", std::nullopt},
           Case{" 1", std::nullopt},
           Case{"1.5", std::nullopt},
       }) {
    EXPECT_EQ(parse_i64_decimal(text), value) << text;
  }
}

}  // namespace
}  // namespace vantor
