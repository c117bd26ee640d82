#include "base/json_text.h"

#include <array>
#include <cmath>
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
// \u escape. Bytes from 0x80 on are kept once their character is checked well-formed.
constexpr std::array<std::uint8_t, 256> kEscapeKind = [] {
  std::array<std::uint8_t, 256> kinds{};
  for (int c = 0; c < 0x20; ++c) kinds[c] = 2;
  for (unsigned char c : {'\b', '\t', '\n', '\f', '\r', '"', '\\'}) kinds[c] = 1;
  return kinds;
}();

// The letter after the backslash of each short escape ('"' and '\\' are escaped as
// themselves).
constexpr std::array<char, 256> kShortEscape = [] {
  std::array<char, 256> letters{};
  letters['\b'] = 'b';
  letters['\t'] = 't';
  letters['\n'] = 'n';
  letters['\f'] = 'f';
  letters['\r'] = 'r';
  letters['"'] = '"';
  letters['\\'] = '\\';
  return letters;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

std::uint64_t load_word(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The high bit of each byte of `word` that is below 0x20, a quote, a backslash or from
// 0x80 on: the bytes that cannot be copied as they are without a look.
std::uint64_t stop_bytes(std::uint64_t word) {
  const std::uint64_t low = word & ~kHighBits;
  const std::uint64_t below_space = ((low + (0x80 - 0x20) * kOnes) & kHighBits) ^ kHighBits;
  const std::uint64_t quote = low ^ ('"' * kOnes);
  const std::uint64_t backslash = low ^ ('\\' * kOnes);
  const std::uint64_t is_quote = ((quote + 0x7F * kOnes) & kHighBits) ^ kHighBits;
  const std::uint64_t is_backslash = ((backslash + 0x7F * kOnes) & kHighBits) ^ kHighBits;
  return below_space | is_quote | is_backslash | (word & kHighBits);
}

#ifdef __SSE2__
// The stops (see stop_bytes) among sixteen bytes, one bit each.
int stop_mask(__m128i chunk) {
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(chunk, _mm_set1_epi8(0x1F)), chunk);
  const __m128i marked = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'))), control);
  return _mm_movemask_epi8(marked) | _mm_movemask_epi8(chunk);
}
#endif

// Where the first stop at or after `at` is, or `size`: the end of a run that is copied
// as it is.
std::size_t next_stop(const char* data, std::size_t at, std::size_t size) {
#ifdef __SSE2__
  for (; at + 16 <= size; at += 16) {
    const int mask = stop_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)));
    if (mask != 0) return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; at + 8 <= size; at += 8) {
    const std::uint64_t marked = stop_bytes(load_word(data + at));
    if (marked != 0) return at + static_cast<std::size_t>(__builtin_ctzll(marked) >> 3);
  }
  for (; at < size; ++at) {
    const auto c = static_cast<unsigned char>(data[at]);
    if (c >= 0x80 || kEscapeKind[c] != 0) return at;
  }
  return size;
}

// The length of the well-formed UTF-8 character at `at` (a byte from 0x80 on), or 0:
// no overlong forms, surrogates or code points past U+10FFFF.
std::size_t utf8_character_length(const char* data, std::size_t at, std::size_t size) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  const auto [length, low, high] = utf8_lead(byte(at));
  if (length == 0 || size - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

// Appends `text` escaped, checking on the way that it is well-formed UTF-8; false, with
// `out` as it was, at the first malformed byte. The bytes go straight into room made
// ahead (the text's length and an eighth, more when escapes take it up): plain ASCII
// sixteen bytes at a time, stored whole before looking where the first byte that needs
// a look is, and a run of multi-byte characters checked and then copied at once. A long
// manuscript is escaped in one pass, without a call per run.
bool append_escaped_checked(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Kept free beyond what the rest of the text takes unescaped: one block of sixteen
  // bytes stored whole, or one \u escape.
  constexpr std::size_t kSlack = 32;
  const char* data = text.data();
  const std::size_t size = text.size();
  const std::size_t start = out.size();
  std::size_t at = 0;
  bool malformed = false;
  while (at < size && !malformed) {
    const std::size_t remaining = size - at;
    const std::size_t base = out.size();
    const std::size_t room = remaining + remaining / 8 + kSlack;
    out.resize_and_overwrite(base + room, [&](char* buffer, std::size_t) {
      char* write = buffer + base;
      char* const end = buffer + base + room;
      while (at < size) {
        // Escapes have used up the room made beyond the text: make more.
        if (static_cast<std::size_t>(end - write) < (size - at) + kSlack) break;
#ifdef __SSE2__
        if (at + 16 <= size) {
          // Stored whole before looking: a short run costs no call. A run longer than
          // the block is found to its end first and copied at once.
          const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(write), chunk);
          const int mask = stop_mask(chunk);
          std::size_t plain;
          if (mask != 0) {
            plain = static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
          } else {
            plain = next_stop(data, at + 16, size) - at;
            std::memcpy(write + 16, data + at + 16, plain - 16);
          }
          write += plain;
          at += plain;
          if (at == size) break;
        } else
#endif
        {
          const std::size_t run_end = next_stop(data, at, size);
          std::memcpy(write, data + at, run_end - at);
          write += run_end - at;
          at = run_end;
          if (at == size) break;
        }
        const auto c = static_cast<unsigned char>(data[at]);
        if (c >= 0x80) {
          std::size_t run_end = at;
          do {
            const std::size_t length = utf8_character_length(data, run_end, size);
            if (length == 0) {
              malformed = true;
              return static_cast<std::size_t>(write - buffer);
            }
            run_end += length;
          } while (run_end < size && static_cast<unsigned char>(data[run_end]) >= 0x80);
          std::memcpy(write, data + at, run_end - at);
          write += run_end - at;
          at = run_end;
          continue;
        }
        write[0] = '\\';
        if (kEscapeKind[c] == 1) {
          write[1] = kShortEscape[c];
          write += 2;
        } else {
          write[1] = 'u';
          write[2] = '0';
          write[3] = '0';
          write[4] = kHex[c >> 4];
          write[5] = kHex[c & 0x0F];
          write += 6;
        }
        ++at;
      }
      return static_cast<std::size_t>(write - buffer);
    });
  }
  if (malformed) {
    out.resize(start);
    return false;
  }
  return true;
}

template <class Number>
void append_number(std::string& out, Number number) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace

void append_json_number(std::string& out, double number) {
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  // The library's own shortest round-trip form, as its dump writes a float.
  std::array<char, 64> buffer;
  const char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
  out.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

bool append_json_string_if_valid(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.push_back('"');
  if (!append_escaped_checked(out, text)) {
    out.resize(start);
    return false;
  }
  out.push_back('"');
  return true;
}

void append_json_string(std::string& out, std::string_view text) {
  if (append_json_string_if_valid(out, text)) return;
  // Malformed text is rare; the library's own replacement keeps its exact bytes.
  out += Json(std::string(text)).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

void append_json_strings(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, texts[i]);
  }
  out += ']';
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
    case J::value_t::number_float:
      append_json_number(out, value.template get<double>());
      return;
    default: {
      // Binary values, as the library writes them that deep.
      nlohmann::detail::serializer<J> serializer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                                 nlohmann::detail::error_handler_t::replace);
      const unsigned step = pretty ? static_cast<unsigned>(indent) : 0U;
      serializer.dump(value, pretty, false, step, step * static_cast<unsigned>(pretty ? depth : 0));
      return;
    }
  }
}

}  // namespace

void append_json_text(std::string& out, const Json& value, int indent, int depth) {
  append_value(out, value, indent, depth);
}

void append_json_text(std::string& out, const OrderedJson& value, int indent, int depth) {
  append_value(out, value, indent, depth);
}

}  // namespace vantor
