#include "base/json_text.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"

namespace vantor {

namespace {

// What each byte becomes inside a JSON string: 0 kept as it is, 1 a short escape, 2 a
// \u escape. Bytes from 0x80 on are kept: the text was checked to be valid UTF-8 first.
constexpr std::array<std::uint8_t, 256> kEscapeKind = [] {
  std::array<std::uint8_t, 256> kinds{};
  for (int c = 0; c < 0x20; ++c) kinds[c] = 2;
  for (unsigned char c : {'\b', '\t', '\n', '\f', '\r', '"', '\\'}) kinds[c] = 1;
  return kinds;
}();

char short_escape(unsigned char c) {
  switch (c) {
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    case '\r': return 'r';
    default: return static_cast<char>(c);  // '"' and '\\' are escaped as themselves
  }
}

// A string this long gets its room at once rather than by doubling as it is copied.
constexpr std::size_t kReserveFrom = std::size_t{4} << 10;

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

std::uint64_t load_word(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The high bit of each byte of `word` that is below 0x20, a quote or a backslash (bytes
// from 0x80 on are left out): the bytes a JSON string cannot hold as they are.
std::uint64_t special_bytes(std::uint64_t word) {
  const std::uint64_t low = word & ~kHighBits;
  const std::uint64_t below_space = ((low + (0x80 - 0x20) * kOnes) & kHighBits) ^ kHighBits;
  const std::uint64_t quote = low ^ ('"' * kOnes);
  const std::uint64_t backslash = low ^ ('\\' * kOnes);
  const std::uint64_t is_quote = ((quote + 0x7F * kOnes) & kHighBits) ^ kHighBits;
  const std::uint64_t is_backslash = ((backslash + 0x7F * kOnes) & kHighBits) ^ kHighBits;
  return (below_space | is_quote | is_backslash) & ~(word & kHighBits);
}

// Where the first byte at or after `at` that needs an escape is, or `size`: sixteen or
// eight bytes at a time, as most of a long text needs no escape.
std::size_t next_special(const char* data, std::size_t at, std::size_t size) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  for (; at + 16 <= size; at += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(chunk, last_control), chunk);
    const __m128i marked = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)), control);
    const int mask = _mm_movemask_epi8(marked);
    if (mask != 0) return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; at + 8 <= size; at += 8) {
    const std::uint64_t marked = special_bytes(load_word(data + at));
    if (marked != 0) return at + static_cast<std::size_t>(__builtin_ctzll(marked) >> 3);
  }
  for (; at < size; ++at) {
    if (kEscapeKind[static_cast<unsigned char>(data[at])] != 0) return at;
  }
  return size;
}

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* data = text.data();
  const std::size_t size = text.size();
  if (size >= kReserveFrom) out.reserve(out.size() + size + size / 8);
  for (std::size_t at = 0;;) {
    const std::size_t special = next_special(data, at, size);
    out.append(data + at, special - at);
    if (special == size) return;
    const auto c = static_cast<unsigned char>(data[special]);
    if (kEscapeKind[c] == 1) {
      const char escaped[2] = {'\\', short_escape(c)};
      out.append(escaped, 2);
    } else {
      const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
      out.append(escaped, 6);
    }
    at = special + 1;
  }
}

template <class Number>
void append_number(std::string& out, Number number) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) {
    // Malformed text is rare; the library's own replacement keeps its exact bytes.
    out += Json(std::string(text)).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    return;
  }
  out.push_back('"');
  append_escaped(out, text);
  out.push_back('"');
}

namespace {

void append_indent(std::string& out, int indent, int depth) {
  if (indent >= 0) out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(depth), ' ');
}

template <class J>
void append_value(std::string& out, const J& value, int indent, int depth) {
  const bool pretty = indent >= 0;
  switch (value.type()) {
    case J::value_t::object: {
      const auto& members = value.template get_ref<const typename J::object_t&>();
      if (members.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : members) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) out.push_back('\n');
        append_indent(out, indent, depth + 1);
        append_json_string(out, key);
        out += pretty ? ": " : ":";
        append_value(out, member, indent, depth + 1);
      }
      if (pretty) out.push_back('\n');
      append_indent(out, indent, depth);
      out.push_back('}');
      return;
    }
    case J::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const J& element : value) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) out.push_back('\n');
        append_indent(out, indent, depth + 1);
        append_value(out, element, indent, depth + 1);
      }
      if (pretty) out.push_back('\n');
      append_indent(out, indent, depth);
      out.push_back(']');
      return;
    }
    case J::value_t::string:
      append_json_string(out, value.template get_ref<const std::string&>());
      return;
    case J::value_t::null:
      out += "null";
      return;
    case J::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case J::value_t::number_integer:
      append_number(out, value.template get<std::int64_t>());
      return;
    case J::value_t::number_unsigned:
      append_number(out, value.template get<std::uint64_t>());
      return;
    default:
      // Floats (the library's own shortest round-trip form) and binary values.
      out += value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
      return;
  }
}

}  // namespace

void append_json_text(std::string& out, const Json& value, int indent) { append_value(out, value, indent, 0); }

void append_json_text(std::string& out, const OrderedJson& value, int indent) {
  append_value(out, value, indent, 0);
}

}  // namespace vantor
