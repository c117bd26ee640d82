#include "base/text_helpers.h"

#include <cstdint>
#include <cstring>

#include <utf8proc.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vantor {

namespace {

struct Decoded {
  char32_t code_point;  // meaningful only when valid
  std::size_t length;   // bytes taken, at least 1
  bool valid;
};

// Length of the maximal prefix of an ill-formed sequence that could still begin a
// well-formed one: the unit the lossy decoding replaces with one U+FFFD.
std::size_t maximal_invalid_subpart(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto [character_length, second_low, second_high] = utf8_lead(byte(pos));
  if (character_length == 0) return 1;
  const std::size_t needed = character_length - 1;
  std::size_t length = 1;
  for (std::size_t k = 0; k < needed && pos + length < text.size(); ++k) {
    const unsigned char next = byte(pos + length);
    const unsigned char low = k == 0 ? second_low : 0x80;
    const unsigned char high = k == 0 ? second_high : 0xBF;
    if (next < low || next > high) break;
    ++length;
  }
  return length;
}

Decoded decode_one(std::string_view text, std::size_t pos) {
  utf8proc_int32_t code_point = 0;
  const auto* start = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos);
  const utf8proc_ssize_t taken =
      utf8proc_iterate(start, static_cast<utf8proc_ssize_t>(text.size() - pos), &code_point);
  if (taken > 0 && code_point >= 0) {
    return {static_cast<char32_t>(code_point), static_cast<std::size_t>(taken), true};
  }
  return {0, maximal_invalid_subpart(text, pos), false};
}

void append_utf8(std::string& out, char32_t code_point) {
  utf8proc_uint8_t buffer[4];
  const auto length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(code_point), buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

// The length of the well-formed UTF-8 sequence that starts at `at` with a byte from
// 0x80 on, or 0 when none starts there: no overlong forms, no surrogates, nothing past
// U+10FFFF (what the JSON library accepts too).
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

// Well-formed UTF-8, runs of ASCII taken sixteen bytes at a time: long texts (a whole
// streamed answer, a manuscript) are checked before each JSON write.
bool valid_utf8_fast(std::string_view text) {
  const char* data = text.data();
  const std::size_t size = text.size();
  for (std::size_t at = 0; at < size;) {
#ifdef __SSE2__
    if (at + 16 <= size && _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at))) == 0) {
      at += 16;
      continue;
    }
#endif
    if (static_cast<unsigned char>(data[at]) < 0x80) {
      ++at;
      continue;
    }
    const std::size_t length = utf8_sequence(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_unicode_letter_or_number(char32_t code_point) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(code_point))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool is_unicode_combining_mark(char32_t code_point) {
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(code_point));
  return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC;
}

std::string_view trim_text(std::string_view text) {
  // The front is found by decoding forward. The back is stepped over byte by byte while
  // it is ASCII white space, which is where long texts nearly always end; only a
  // non-ASCII last byte needs the forward pass over the rest to find its character.
  std::size_t begin = text.size();
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded decoded = decode_one(text, pos);
    if (!decoded.valid || !is_unicode_white_space(decoded.code_point)) {
      begin = pos;
      break;
    }
    pos += decoded.length;
  }
  if (begin == text.size()) return text.substr(0, 0);

  std::size_t end = text.size();
  while (end > begin && static_cast<unsigned char>(text[end - 1]) < 0x80 &&
         is_unicode_white_space(static_cast<unsigned char>(text[end - 1]))) {
    --end;
  }
  if (static_cast<unsigned char>(text[end - 1]) >= 0x80) {
    end = begin;
    for (std::size_t pos = begin; pos < text.size();) {
      const Decoded decoded = decode_one(text, pos);
      if (!decoded.valid || !is_unicode_white_space(decoded.code_point)) end = pos + decoded.length;
      pos += decoded.length;
    }
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_text(text).empty(); }

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded decoded = decode_one(text, pos);
    const bool white = decoded.valid && is_unicode_white_space(decoded.code_point);
    if (white && start != std::string_view::npos) {
      pieces.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!white && start == std::string_view::npos) {
      start = pos;
    }
    pos += decoded.length;
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

std::size_t char_count(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    // ASCII, the bulk of most text, is counted eight bytes at a time.
    std::uint64_t word;
    while (pos + 8 <= text.size() && (std::memcpy(&word, text.data() + pos, 8), (word & kHighBits) == 0)) {
      pos += 8;
      count += 8;
    }
    if (pos >= text.size()) break;
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Decoded decoded = decode_one(text, pos);
    pos += decoded.valid ? decoded.length : 1;
  }
  return count;
}

std::string_view take_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
    const Decoded decoded = decode_one(text, pos);
    pos += decoded.valid ? decoded.length : 1;
  }
  return text.substr(0, pos);
}

std::string truncate_chars(std::string_view text, std::size_t limit) {
  if (char_count(text) <= limit) return std::string(text);
  if (limit == 0) return "…";
  std::string out(take_chars(text, limit - 1));
  out += "…";
  return out;
}

std::size_t utf8_char_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (at + length > text.size()) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

bool is_valid_utf8(std::string_view bytes) { return valid_utf8_fast(bytes); }

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    // Runs of ASCII, the bulk of most text, are copied without decoding.
    std::size_t ascii_end = pos;
    while (ascii_end < bytes.size() && static_cast<unsigned char>(bytes[ascii_end]) < 0x80) ++ascii_end;
    if (ascii_end > pos) {
      out.append(bytes.substr(pos, ascii_end - pos));
      pos = ascii_end;
      continue;
    }
    const Decoded decoded = decode_one(bytes, pos);
    if (decoded.valid) {
      out.append(bytes.substr(pos, decoded.length));
    } else {
      append_utf8(out, 0xFFFD);
    }
    pos += decoded.length;
  }
  return out;
}

std::optional<std::int64_t> parse_i64_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // The magnitude may reach 2^63 for the most negative value.
  const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  return magnitude == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower_char(c);
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  }
  return true;
}

bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

std::string markdown_angle_link_href(std::string_view path) {
  std::string out = "<";
  for (char c : trim_text(path)) {
    if (c == '>') {
      out += "%3E";
    } else {
      out += c;
    }
  }
  out += '>';
  return out;
}

std::string text_snippet(std::string_view text, std::size_t max_chars) {
  std::string one_line(text);
  for (char& c : one_line) {
    if (c == '\n') c = ' ';
  }
  return std::string(take_chars(trim_text(one_line), max_chars));
}

}  // namespace vantor
