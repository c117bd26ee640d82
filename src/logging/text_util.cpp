/*
 * Walks UTF-8 text byte by byte to trim it, count its characters or cut it without splitting one.
 * Trimming decodes whole characters, while counting and cutting only look for bytes that start
 * one. Malformed bytes never cause a failure.
 */
#include "logging/text_util.h"

#include <cstdint>

namespace vantor::logging::text_util {

namespace {

// Continuation bytes have the top bits 10: 0xA9 & 0xC0 is 0x80, while the lead byte 0xC3 gives
// 0xC0.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool is_space_code_point(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85:
    case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the character that starts at `pos`; its length in `length` (1 for bytes
// that are not valid UTF-8, which never count as white space).
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
  auto byte = static_cast<unsigned char>(text[pos]);
  length = 1;
  if (byte < 0x80) return byte;
  std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
  if (needed == 0 || pos + needed > text.size()) return 0xFFFD;
  // Keeps the lead byte's payload bits. For U+3000, bytes E3 80 80, needed is 3, the mask is 0x0F
  // and c starts as 3; two steps of six bits make it 0x3000.
  char32_t c = byte & (0x3F >> (needed - 1));
  for (std::size_t i = 1; i < needed; ++i) {
    auto next = static_cast<unsigned char>(text[pos + i]);
    if (!is_continuation(next)) return 0xFFFD;
    c = (c << 6) | (next & 0x3F);
  }
  length = needed;
  return c;
}

}  // namespace

// The result is a view into the caller's text and is valid only as long as that text.
std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length = 0;
    char32_t c = decode_at(text, start, length);
    if (!is_space_code_point(c)) break;
    start += length;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t begin = end - 1;
    while (begin > start && is_continuation(static_cast<unsigned char>(text[begin]))) --begin;
    std::size_t length = 0;
    char32_t c = decode_at(text, begin, length);
    // The length check stops at stray continuation bytes: for a space followed by a lone 0x80, the
    // space decodes to one byte but two remain, so both are kept.
    if (begin + length != end || !is_space_code_point(c)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if (!is_continuation(static_cast<unsigned char>(c))) ++count;
  }
  return count;
}

// The cut falls where character limit + 1 starts: "héllo" with limit 2 stops at byte 3 and gives
// "hé...". The dots are added on top of the limit.
std::string truncate_chars(std::string_view text, std::size_t limit) {
  // A text has no more characters than bytes.
  if (text.size() <= limit) return std::string(text);
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
    if (count == limit) {
      std::string out(text.substr(0, i));
      out += "...";
      return out;
    }
    ++count;
  }
  return std::string(text);
}

}  // namespace vantor::logging::text_util
