#include "json.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vantor {

std::string JsonParseError::text() const {
  return fmt::format("{} at line {} column {}", message, line, column);
}

namespace {

// A recursive-descent reader. It is our own rather than the JSON library's so that the
// errors carry the wording and positions callers and stored-file readers rely on, and
// so that duplicate keys and the nesting limit are decided in one place.
class Parser {
 public:
  Parser(std::string_view text, const JsonParseOptions& options)
      : text_(text), options_(options) {}

  std::expected<Json, JsonParseError> parse_document() {
    Json value;
    if (!parse_value(value)) return std::unexpected(error_);
    skip_whitespace();
    if (pos_ < text_.size()) {
      fail_at_peek("trailing characters");
      return std::unexpected(error_);
    }
    return value;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_whitespace() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++pos_;
    }
  }

  // Records an error whose position ends `end` bytes into the text.
  bool fail_at(std::size_t end, std::string message) {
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
  // The character under the cursor was looked at and refused: it counts.
  bool fail_at_peek(std::string message) { return fail_at(pos_ + 1, std::move(message)); }
  bool fail_at_end(std::string message) { return fail_at(text_.size(), std::move(message)); }

  bool parse_value(Json& out) {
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
        return parse_array(out);
      case '{':
        return parse_object(out);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number(out);
        return fail_at_peek("expected value");
    }
  }

  bool parse_ident(std::string_view word) {
    ++pos_;  // first letter already matched
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (at_end()) return fail_at_end("EOF while parsing a value");
      if (peek() != word[i]) return fail_at_peek("expected ident");
      ++pos_;
    }
    return true;
  }

  bool enter() {
    ++pos_;
    if (++depth_ >= options_.max_depth) return fail_at(pos_, "recursion limit exceeded");
    return true;
  }

  bool parse_array(Json& out) {
    if (!enter()) return false;
    out = Json::array();
    skip_whitespace();
    if (at_end()) return fail_at_end("EOF while parsing a list");
    if (peek() == ']') {
      ++pos_;
      --depth_;
      return true;
    }
    while (true) {
      Json element;
      if (!parse_value(element)) return false;
      out.push_back(std::move(element));
      skip_whitespace();
      if (at_end()) return fail_at_end("EOF while parsing a list");
      if (peek() == ']') {
        ++pos_;
        --depth_;
        return true;
      }
      if (peek() != ',') return fail_at_peek("expected `,` or `]`");
      ++pos_;
      skip_whitespace();
      if (at_end()) return fail_at_end("EOF while parsing a value");
      if (peek() == ']') return fail_at_peek("trailing comma");
    }
  }

  bool parse_object(Json& out) {
    if (!enter()) return false;
    out = Json::object();
    skip_whitespace();
    if (at_end()) return fail_at_end("EOF while parsing an object");
    if (peek() == '}') {
      ++pos_;
      --depth_;
      return true;
    }
    while (true) {
      if (peek() != '"') return fail_at_peek("key must be a string");
      std::string key;
      if (!parse_string(key)) return false;
      if (options_.reject_duplicate_keys && out.contains(key)) {
        return fail_at(pos_, fmt::format("duplicate field `{}`", key));
      }
      skip_whitespace();
      if (at_end()) return fail_at_end("EOF while parsing an object");
      if (peek() != ':') return fail_at_peek("expected `:`");
      ++pos_;
      Json value;
      if (!parse_value(value)) return false;
      out[key] = std::move(value);
      skip_whitespace();
      if (at_end()) return fail_at_end("EOF while parsing an object");
      if (peek() == '}') {
        ++pos_;
        --depth_;
        return true;
      }
      if (peek() != ',') return fail_at_peek("expected `,` or `}`");
      ++pos_;
      skip_whitespace();
      if (at_end()) return fail_at_end("EOF while parsing a value");
      if (peek() == '}') return fail_at_peek("trailing comma");
    }
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads the four hex digits after "\u".
  bool parse_hex4(std::uint32_t& unit) {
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

  static void append_utf8(std::string& out, std::uint32_t cp) {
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

  // Length of the valid UTF-8 sequence starting at `pos_`, or 0 when it is not one.
  std::size_t utf8_sequence_length() const {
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

  bool parse_string(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      // Copy the run of plain bytes in one go.
      std::size_t run_start = pos_;
      while (pos_ < text_.size()) {
        unsigned char c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
      out.append(text_.data() + run_start, pos_ - run_start);
      if (at_end()) return fail_at_end("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) {
        return fail_at_peek("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c >= 0x80) {
        std::size_t length = utf8_sequence_length();
        if (length == 0) return fail_at_peek("invalid unicode code point");
        out.append(text_.data() + pos_, length);
        pos_ += length;
        continue;
      }
      // Escape sequence.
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
            return fail_at(pos_, "lone leading surrogate in hex escape");
          }
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            for (char expected : {'\\', 'u'}) {
              if (at_end()) return fail_at_end("EOF while parsing a string");
              if (peek() != expected) return fail_at_peek("unexpected end of hex escape");
              ++pos_;
            }
            std::uint32_t low;
            if (!parse_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) {
              return fail_at(pos_, "lone leading surrogate in hex escape");
            }
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, unit);
          break;
        }
        default:
          return fail_at(pos_, "invalid escape");
      }
    }
  }

  bool is_digit_at(std::size_t i) const {
    return i < text_.size() && text_[i] >= '0' && text_[i] <= '9';
  }

  bool parse_number(Json& out) {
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
    errno = 0;
    double value = std::strtod(literal.c_str(), nullptr);
    if (std::isinf(value)) return fail_at(pos_, "number out of range");
    out = value;
    return true;
  }

  std::string_view text_;
  const JsonParseOptions& options_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  JsonParseError error_;
};

template <class J>
std::string dump_with(const J& value, int indent) {
  try {
    return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
  } catch (const std::exception&) {
    // Only an allocation failure can land here; an empty document is the safe answer.
    return std::string();
  }
}

}  // namespace

std::expected<Json, JsonParseError> parse_json_detailed(std::string_view text,
                                                        const JsonParseOptions& options) {
  Parser parser(text, options);
  return parser.parse_document();
}

Result<Json> parse_json(std::string_view text, const JsonParseOptions& options) {
  auto parsed = parse_json_detailed(text, options);
  if (!parsed) return fail(parsed.error().text());
  return std::move(*parsed);
}

std::string dump_pretty(const Json& value) { return dump_with(value, 2); }
std::string dump_pretty(const OrderedJson& value) { return dump_with(value, 2); }
std::string dump_compact(const Json& value) { return dump_with(value, -1); }
std::string dump_compact(const OrderedJson& value) { return dump_with(value, -1); }

}  // namespace vantor
