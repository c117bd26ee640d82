#include "http_utils/text.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include <utf8proc.h>

#include <nlohmann/json.hpp>

#include "base/clock.h"

namespace vantor::http_utils::text {

namespace {

// Length of the white-space character at the start of `text`, or 0.
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(text[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0x80) return 0;
  utf8proc_int32_t cp = 0;
  auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                 static_cast<utf8proc_ssize_t>(text.size()), &cp);
  if (length <= 0) return 0;
  auto category = utf8proc_category(cp);
  bool space = category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
               category == UTF8PROC_CATEGORY_ZP || cp == 0x85;
  return space ? static_cast<std::size_t>(length) : 0;
}

// Length of the white-space character that ends `text`, or 0.
std::size_t trailing_space(std::string_view text) {
  if (text.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(text.back());
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0x80) return 0;
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
         text.size() - start < 4) {
    --start;
  }
  std::size_t length = leading_space(text.substr(start));
  return length == text.size() - start ? length : 0;
}

}  // namespace

std::string_view trim(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::string trim_copy(std::string_view text) { return std::string(trim(text)); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t cp = 0;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                   static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
    if (length <= 0) {
      out.push_back(text[pos++]);
      continue;
    }
    utf8proc_uint8_t buffer[4];
    auto written = utf8proc_encode_char(utf8proc_tolower(cp), buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(written));
    pos += static_cast<std::size_t>(length);
  }
  return out;
}

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}
bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[pos]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++pos;
      continue;
    }
    utf8proc_int32_t cp = 0;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(bytes.data() + pos),
                                   static_cast<utf8proc_ssize_t>(bytes.size() - pos), &cp);
    if (length <= 0) {
      // One replacement character per maximal invalid subpart, as the usual lossy
      // decoders do: the lead byte and the continuation bytes that could still have
      // belonged to it.
      out.append("\xEF\xBF\xBD");
      std::size_t expected = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3
                             : c >= 0xC2 && c <= 0xDF ? 2 : 1;
      unsigned char low = 0x80, high = 0xBF;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
      ++pos;
      for (std::size_t i = 1; i < expected && pos < bytes.size(); ++i) {
        unsigned char next = static_cast<unsigned char>(bytes[pos]);
        if (i == 1 ? (next < low || next > high) : (next & 0xC0) != 0x80) break;
        ++pos;
      }
      continue;
    }
    out.append(bytes.data() + pos, static_cast<std::size_t>(length));
    pos += static_cast<std::size_t>(length);
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  // The bytes that do not continue a character, looked at eight at a time: a long
  // answer is counted in a fraction of the time a byte loop takes.
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t continuations = 0;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    // A continuation byte (10xxxxxx) has its top bit set and the one below it clear.
    continuations += static_cast<std::size_t>(std::popcount(word & ~(word << 1) & kHighBits));
  }
  for (; at < text.size(); ++at) {
    continuations += (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80 ? 1 : 0;
  }
  return text.size() - continuations;
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == count) return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

std::string strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

std::string now_iso() {
  auto now = now_ms();
  return std::to_string(now < 0 ? 0 : now);
}

}  // namespace vantor::http_utils::text
