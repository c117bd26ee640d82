#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

// True for the characters of the Unicode White_Space property (spaces, tabs, line
// breaks, no-break and ideographic spaces and the like).
bool is_unicode_white_space(char32_t code_point);

// True for the letters and digits of every script: the Unicode general categories L*
// (Lu, Ll, Lt, Lm, Lo) and N* (Nd, Nl, No).
bool is_unicode_letter_or_number(char32_t code_point);

// True for the combining marks that belong to the letter before them (Mn, Mc): vowel
// signs of Indic scripts, Arabic vowels, combining accents.
bool is_unicode_combining_mark(char32_t code_point);

// The text without White_Space characters at either end. Bytes that are not valid
// UTF-8 count as ordinary characters and stop the trimming.
std::string_view trim_text(std::string_view text);

// True when the text is empty after trimming.
bool is_blank(std::string_view text);

// The text split at runs of Unicode white space; no empty pieces.
std::vector<std::string_view> split_unicode_white_space(std::string_view text);

// The number of characters (Unicode scalar values); each byte of an invalid UTF-8
// sequence counts as one character.
std::size_t char_count(std::string_view text);

// The first `count` characters of the text (the whole text when it is shorter).
std::string_view take_chars(std::string_view text, std::size_t count);

// A one-line preview: line feeds become blanks, the ends are trimmed, and at most
// `max_chars` characters are kept (no ellipsis).
std::string text_snippet(std::string_view text, std::size_t max_chars);

// The text unchanged when it has at most `limit` characters; otherwise its first
// limit-1 characters followed by "…", so the result has exactly `limit` characters.
// A limit of 0 turns a non-empty text into "…" alone.
std::string truncate_chars(std::string_view text, std::size_t limit);

// True when the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// How a well-formed UTF-8 character that begins with the byte `lead` goes on: its
// length and the range of its second byte (any further bytes are 0x80-0xBF), which
// rules out overlong forms, surrogates and code points past U+10FFFF. Length 0 for a
// byte that begins no character.
struct Utf8Lead {
  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
};
constexpr Utf8Lead utf8_lead(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2};
  if (lead >= 0xE0 && lead <= 0xEF) {
    return {3, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
            static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return {4, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
            static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
  }
  return {};
}

// The byte length of the UTF-8 character that starts at `at`, judged by its lead byte
// and checked continuation bytes; 1 for a byte that starts no complete character, so a
// walk over any bytes always moves on.
std::size_t utf8_char_length(std::string_view text, std::size_t at);

// The bytes as UTF-8 text, each maximal invalid sequence replaced by U+FFFD (the usual
// "lossy" decoding of file names and file contents).
std::string utf8_lossy(std::string_view bytes);

// A signed decimal integer: an optional "+" or "-", then one or more ASCII digits and
// nothing else, within the signed 64-bit range.
std::optional<std::int64_t> parse_i64_decimal(std::string_view text);

// ASCII lower case of the text; other bytes are kept.
std::string ascii_lower(std::string_view text);

// True when the two texts are equal ignoring ASCII case.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// True when the text begins with the prefix, ignoring ASCII case.
bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix);

// The target of a Markdown link to a saved file: the trimmed path with every ">" as
// "%3E", enclosed in "<" and ">", so paths with spaces or parentheses stay one target.
std::string markdown_angle_link_href(std::string_view path);

}  // namespace vantor
