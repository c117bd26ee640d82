#include "base/json_cursor.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vantor {

// Our own reader rather than the JSON library's, so that errors carry the wording and
// positions that callers and stored-file readers rely on, and so that duplicate keys,
// the nesting limit and reading records straight from the text share one tokenizer.

JsonCursor::JsonCursor(std::string_view text, std::size_t max_depth)
    : text_(text), max_depth_(max_depth) {}

void JsonCursor::skip_whitespace() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++pos_;
  }
}

bool JsonCursor::fail_at(std::size_t end, std::string message) {
  end = std::min(end, text_.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  error_ = JsonParseError{std::move(message), line, end - line_start};
  return false;
}

bool JsonCursor::expect_end() {
  skip_whitespace();
  if (!at_end()) return fail_at_peek("trailing characters");
  return true;
}

bool JsonCursor::parse_value(Json& out, bool reject_duplicate_keys) {
  skip_whitespace();
  if (at_end()) return fail_at_end("EOF while parsing a value");
  switch (peek()) {
    case 'n':
      if (!parse_ident("null")) return false;
      out = nullptr;
      return true;
    case 't':
      if (!parse_ident("true")) return false;
      out = true;
      return true;
    case 'f':
      if (!parse_ident("false")) return false;
      out = false;
      return true;
    case '"': {
      std::string text;
      if (!parse_string(text)) return false;
      out = std::move(text);
      return true;
    }
    case '[':
      return parse_array(out, reject_duplicate_keys);
    case '{':
      return parse_object(out, reject_duplicate_keys);
    default:
      if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number(out);
      return fail_at_peek("expected value");
  }
}

bool JsonCursor::parse_ident(std::string_view word) {
  ++pos_;  // first letter already matched
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (at_end()) return fail_at_end("EOF while parsing a value");
    if (peek() != word[i]) return fail_at_peek("expected ident");
    ++pos_;
  }
  return true;
}

bool JsonCursor::enter() {
  ++pos_;
  if (++depth_ >= max_depth_) return fail_here("recursion limit exceeded");
  return true;
}

bool JsonCursor::parse_array(Json& out, bool reject_duplicate_keys) {
  if (!enter()) return false;
  out = Json::array();
  skip_whitespace();
  if (at_end()) return fail_at_end("EOF while parsing a list");
  if (peek() == ']') {
    ++pos_;
    leave();
    return true;
  }
  while (true) {
    Json element;
    if (!parse_value(element, reject_duplicate_keys)) return false;
    out.push_back(std::move(element));
    skip_whitespace();
    if (at_end()) return fail_at_end("EOF while parsing a list");
    if (peek() == ']') {
      ++pos_;
      leave();
      return true;
    }
    if (peek() != ',') return fail_at_peek("expected `,` or `]`");
    ++pos_;
    skip_whitespace();
    if (at_end()) return fail_at_end("EOF while parsing a value");
    if (peek() == ']') return fail_at_peek("trailing comma");
  }
}

bool JsonCursor::parse_object(Json& out, bool reject_duplicate_keys) {
  if (!enter()) return false;
  out = Json::object();
  skip_whitespace();
  if (at_end()) return fail_at_end("EOF while parsing an object");
  if (peek() == '}') {
    ++pos_;
    leave();
    return true;
  }
  while (true) {
    if (peek() != '"') return fail_at_peek("key must be a string");
    std::string key;
    if (!parse_string(key)) return false;
    if (reject_duplicate_keys && out.contains(key)) {
      return fail_here(fmt::format("duplicate field `{}`", key));
    }
    skip_whitespace();
    if (at_end()) return fail_at_end("EOF while parsing an object");
    if (peek() != ':') return fail_at_peek("expected `:`");
    ++pos_;
    Json value;
    if (!parse_value(value, reject_duplicate_keys)) return false;
    out[key] = std::move(value);
    skip_whitespace();
    if (at_end()) return fail_at_end("EOF while parsing an object");
    if (peek() == '}') {
      ++pos_;
      leave();
      return true;
    }
    if (peek() != ',') return fail_at_peek("expected `,` or `}`");
    ++pos_;
    skip_whitespace();
    if (at_end()) return fail_at_end("EOF while parsing a value");
    if (peek() == '}') return fail_at_peek("trailing comma");
  }
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8_bytes(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

bool JsonCursor::parse_hex4(std::uint32_t& unit) {
  unit = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return fail_at_end("EOF while parsing a string");
    int digit = hex_digit(peek());
    if (digit < 0) return fail_at_peek("invalid escape");
    unit = unit * 16 + static_cast<std::uint32_t>(digit);
    ++pos_;
  }
  return true;
}

std::size_t JsonCursor::utf8_sequence_length() const {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[pos_ + i]); };
  unsigned char lead = byte(0);
  std::size_t length;
  std::uint32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (pos_ + length > text_.size()) return 0;
  std::uint32_t cp = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

namespace {

// Whether any of the eight bytes of `word` ends a plain run of a string: a quote, a
// backslash, a control character or a byte of a multi-byte character.
bool word_needs_attention(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  auto has_zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  const std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
  return ((word & highs) | below_space | has_zero_byte(word ^ (ones * '"')) |
          has_zero_byte(word ^ (ones * '\\'))) != 0;
}

}  // namespace

std::size_t JsonCursor::raw_string_length() const {
  // The closing quote is the first one after an even number of backslashes.
  std::size_t at = pos_;
  while (at < text_.size()) {
    const void* found = std::memchr(text_.data() + at, '"', text_.size() - at);
    if (!found) return text_.size() - pos_;
    const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(found) - text_.data());
    std::size_t backslashes = 0;
    while (quote - backslashes > pos_ && text_[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote - pos_;
    at = quote + 1;
  }
  return text_.size() - pos_;
}

bool JsonCursor::parse_string(std::string& out) {
  ++pos_;  // opening quote
  const char* data = text_.data();
  const std::size_t size = text_.size();
  bool reserved = false;
  while (true) {
    // Copy the run of plain bytes, well-formed multi-byte characters included, in one go;
    // ASCII is looked at eight bytes at a time.
    std::size_t run_start = pos_;
    while (pos_ < size) {
      if (pos_ + 8 <= size) {
        std::uint64_t word;
        std::memcpy(&word, data + pos_, 8);
        if (!word_needs_attention(word)) {
          pos_ += 8;
          continue;
        }
      }
      unsigned char c = static_cast<unsigned char>(data[pos_]);
      if (c >= 0x80) {
        std::size_t length = utf8_sequence_length();
        if (length == 0) break;
        pos_ += length;
        continue;
      }
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    out.append(data + run_start, pos_ - run_start);
    if (at_end()) return fail_at_end("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(peek());
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c < 0x20) {
      return fail_at_peek("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c >= 0x80) return fail_at_peek("invalid unicode code point");
    // Escape sequence. The first one of a string sizes the output for the whole string,
    // so that long escaped texts (captured HTML) are not copied again at every growth.
    if (!reserved) {
      reserved = true;
      out.reserve(out.size() + raw_string_length());
    }
    ++pos_;
    if (at_end()) return fail_at_end("EOF while parsing a string");
    char escape = peek();
    ++pos_;
    switch (escape) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        std::uint32_t unit;
        if (!parse_hex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
          return fail_here("lone leading surrogate in hex escape");
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          for (char expected : {'\\', 'u'}) {
            if (at_end()) return fail_at_end("EOF while parsing a string");
            if (peek() != expected) return fail_at_peek("unexpected end of hex escape");
            ++pos_;
          }
          std::uint32_t low;
          if (!parse_hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8_bytes(out, unit);
        break;
      }
      default:
        return fail_here("invalid escape");
    }
  }
}

bool JsonCursor::is_digit_at(std::size_t i) const {
  return i < text_.size() && text_[i] >= '0' && text_[i] <= '9';
}

bool JsonCursor::parse_number(Json& out) {
  std::size_t start = pos_;
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    ++pos_;
    if (at_end()) return fail_at_end("EOF while parsing a value");
  }
  if (!is_digit_at(pos_)) return fail_at_peek("invalid number");
  if (peek() == '0') {
    ++pos_;
    if (is_digit_at(pos_)) return fail_at_peek("invalid number");
  } else {
    while (is_digit_at(pos_)) ++pos_;
  }
  bool is_float = false;
  if (!at_end() && peek() == '.') {
    is_float = true;
    ++pos_;
    if (at_end()) return fail_at_end("EOF while parsing a value");
    if (!is_digit_at(pos_)) return fail_at_peek("invalid number");
    while (is_digit_at(pos_)) ++pos_;
  }
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    is_float = true;
    ++pos_;
    if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
    if (at_end()) return fail_at_end("EOF while parsing a value");
    if (!is_digit_at(pos_)) return fail_at_peek("invalid number");
    while (is_digit_at(pos_)) ++pos_;
  }
  std::string literal(text_.substr(start, pos_ - start));
  if (!is_float) {
    errno = 0;
    if (negative) {
      long long value = std::strtoll(literal.c_str(), nullptr, 10);
      if (errno == 0) {
        // "-0" is a float, as stored documents written by other tools expect.
        if (value == 0) {
          out = -0.0;
        } else {
          out = static_cast<std::int64_t>(value);
        }
        return true;
      }
    } else {
      unsigned long long value = std::strtoull(literal.c_str(), nullptr, 10);
      if (errno == 0) {
        out = static_cast<std::uint64_t>(value);
        return true;
      }
    }
    // Too large for 64 bits: fall through and keep it as a double.
  }
  double value = std::strtod(literal.c_str(), nullptr);
  if (std::isinf(value)) return fail_here("number out of range");
  out = value;
  return true;
}

bool JsonCursor::skip_string() {
  std::string ignored;
  return parse_string(ignored);
}

bool JsonCursor::skip_scalar() {
  switch (peek()) {
    case 'n': return parse_ident("null");
    case 't': return parse_ident("true");
    case 'f': return parse_ident("false");
    case '"': return skip_string();
    default: {
      if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
        Json ignored;
        return parse_number(ignored);
      }
      return fail_at_peek("expected value");
    }
  }
}

// Iterative, so that a skipped value of any depth neither counts against the nesting
// limit nor uses the stack.
bool JsonCursor::skip_value() {
  std::vector<char> open;  // ']' or '}' for each open container
  bool expect_value = true;
  while (true) {
    skip_whitespace();
    if (expect_value) {
      if (at_end()) return fail_at_end("EOF while parsing a value");
      char c = peek();
      if (c == '[' || c == '{') {
        ++pos_;
        open.push_back(c == '[' ? ']' : '}');
        skip_whitespace();
        if (at_end()) {
          return fail_at_end(c == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
        }
        if (peek() == open.back()) {
          ++pos_;
          open.pop_back();
          expect_value = false;
        } else if (c == '{') {
          if (peek() != '"') return fail_at_peek("key must be a string");
          if (!skip_string()) return false;
          skip_whitespace();
          if (at_end()) return fail_at_end("EOF while parsing an object");
          if (peek() != ':') return fail_at_peek("expected `:`");
          ++pos_;
        }
        continue;
      }
      if (!skip_scalar()) return false;
      expect_value = false;
    }
    if (open.empty()) return true;
    // After a value inside a container: ',' or the closing bracket.
    skip_whitespace();
    char close = open.back();
    if (at_end()) {
      return fail_at_end(close == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
    }
    if (peek() == close) {
      ++pos_;
      open.pop_back();
      continue;
    }
    if (peek() != ',') {
      return fail_at_peek(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
    }
    ++pos_;
    skip_whitespace();
    if (at_end()) return fail_at_end("EOF while parsing a value");
    if (peek() == close) return fail_at_peek("trailing comma");
    if (close == '}') {
      if (peek() != '"') return fail_at_peek("key must be a string");
      if (!skip_string()) return false;
      skip_whitespace();
      if (at_end()) return fail_at_end("EOF while parsing an object");
      if (peek() != ':') return fail_at_peek("expected `:`");
      ++pos_;
    }
    expect_value = true;
  }
}

}  // namespace vantor
