/*
 * Builds the messages for values that do not fit while records are read, and appends JSON text
 * while they are written. On the reading side describe names a value, invalid_type puts it in a
 * sentence, and the cursor functions report that at the reading position. On the writing side the
 * functions append to out.text, with the layout taken from the TextOut, so callers must write keys
 * and values in document order.
 */
#include "record_io/codec.h"

#include <cmath>
#include <cstdlib>

#include "base/json_text.h"

namespace vantor::record_io {

// The digits are collected without the point, and the point is placed anew from the exponent. 1e-7
// gives digits "1" and position 1 - 7 = -6, so six zeros follow "0." and the result is 0.0000001.
// 1.5e20 gives "15" and position 21, so 19 zeros are appended.
std::string float_display(double value) {
  // These have no digits to move, so they leave before the parsing below.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest digits that read back exactly, then spelt out without an exponent.
  std::string shortest = fmt::format("{}", value);
  std::string sign;
  if (!shortest.empty() && shortest[0] == '-') {
    sign = "-";
    shortest.erase(0, 1);
  }
  std::string digits;
  int exponent = 0;
  auto e = shortest.find_first_of("eE");
  std::string mantissa = shortest.substr(0, e);
  if (e != std::string::npos) exponent = std::atoi(shortest.c_str() + e + 1);
  auto point = mantissa.find('.');
  int integer_digits = static_cast<int>(point == std::string::npos ? mantissa.size() : point);
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  int point_position = integer_digits + exponent;  // digits before the decimal point
  std::string text;
  if (point_position <= 0) {
    text = "0." + std::string(static_cast<std::size_t>(-point_position), '0') + digits;
  } else if (point_position >= static_cast<int>(digits.size())) {
    text = digits + std::string(static_cast<std::size_t>(point_position) - digits.size(), '0');
  } else {
    text = digits.substr(0, point_position) + "." + digits.substr(point_position);
  }
  // Leading zeros of the integer part ("00.5") cannot occur except for a single zero.
  while (text.size() > 1 && text[0] == '0' && text[1] != '.') text.erase(0, 1);
  // Keeps a whole number recognisable as floating point: 5 becomes 5.0, and negative zero -0.0.
  if (text.find('.') == std::string::npos) text += ".0";
  return sign + text;
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", float_display(value.get<double>()));
    case Json::value_t::string: {
      // Shown the way a debugging print shows a string: quoted, with escapes.
      std::string text = "string \"";
      const std::string& bytes = value.get_ref<const std::string&>();
      for (std::size_t at = 0; at < bytes.size(); ++at) {
        const auto c = static_cast<unsigned char>(bytes[at]);
        switch (c) {
          case '"': text += "\\\""; break;
          case '\\': text += "\\\\"; break;
          case '\0': text += "\\0"; break;
          case '\n': text += "\\n"; break;
          case '\r': text += "\\r"; break;
          case '\t': text += "\\t"; break;
          default:
            if (c < 0x20 || c == 0x7F) {
              text += fmt::format("\\u{{{:x}}}", c);
            } else if (c == 0xC2 && at + 1 < bytes.size() && static_cast<unsigned char>(bytes[at + 1]) >= 0x80 &&
                       static_cast<unsigned char>(bytes[at + 1]) <= 0x9F) {
              // The C1 control characters U+0080 to U+009F are escaped like the C0 ones.
              text += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(bytes[++at]));
            } else {
              text.push_back(static_cast<char>(c));
            }
        }
      }
      return text + "\"";
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

// Separates input that ends before a value from a value of the wrong type; callers peek only after
// it returned true.
bool expect_value_start(JsonCursor& cursor) {
  cursor.skip_whitespace();
  if (cursor.at_end()) return cursor.fail_at_end("EOF while parsing a value");
  return true;
}

bool fail_invalid_type(JsonCursor& cursor, std::string_view expected) {
  if (!expect_value_start(cursor)) return false;
  char c = cursor.peek();
  // A container is described by its kind alone, so an empty one serves for the message and the
  // real contents are not parsed.
  if (c == '[') return cursor.fail_at_peek(invalid_type(Json::array(), expected));
  if (c == '{') return cursor.fail_at_peek(invalid_type(Json::object(), expected));
  Json found;
  // Other values are parsed first because the message quotes them; if that fails, no type error is
  // added.
  if (!cursor.parse_value(found)) return false;
  return cursor.fail_here(invalid_type(found, expected));
}

// number must hold a JSON number, since get throws on other types; error is written only on
// failure. With word "u8" and max 255, 300 gives "invalid value: integer `300`, expected u8". A
// float is refused even when whole, such as 3.0.
bool check_integer(const Json& number, std::string_view word, std::int64_t min,
                   std::uint64_t max, std::string& error) {
  if (number.is_number_float()) {
    error = invalid_type(number, word);
    return false;
  }
  if (number.is_number_unsigned()) {
    std::uint64_t value = number.get<std::uint64_t>();
    if (value > max) {
      error = fmt::format("invalid value: integer `{}`, expected {}", value, word);
      return false;
    }
    return true;
  }
  std::int64_t value = number.get<std::int64_t>();
  // The value > 0 test guards the cast: -1 turned into unsigned would be 18446744073709551615 and
  // exceed a smaller max.
  if (value < min || (value > 0 && static_cast<std::uint64_t>(value) > max)) {
    error = fmt::format("invalid value: integer `{}`, expected {}", value, word);
    return false;
  }
  return true;
}

// Names keep the caller's order: x against a, b and c gives "unknown variant `x`, expected one of
// `a`, `b`, `c`".
std::string unknown_variant(std::string_view found, const std::vector<std::string_view>& names) {
  std::string expected;
  if (names.empty()) {
    expected = "there are no variants";
  } else if (names.size() == 1) {
    expected = fmt::format("expected `{}`", names[0]);
  } else if (names.size() == 2) {
    expected = fmt::format("expected `{}` or `{}`", names[0], names[1]);
  } else {
    expected = "expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) expected += ", ";
      expected += fmt::format("`{}`", names[i]);
    }
  }
  return fmt::format("unknown variant `{}`, {}", found, expected);
}

}  // namespace vantor::record_io

namespace vantor::record_io {

namespace {

// The library's bytes for the value where it stands, from the quick writer: a stored
// checkpoint's payload is a tree of short texts, which the library's serializer escapes
// one byte at a time.
template <class J>
void write_json_where_it_stands(TextOut& out, const J& value) {
  // Passing the depth lets the inner lines of a nested value line up with the text around it; -1
  // asks for the compact form.
  append_json_text(out.text, value, out.pretty() ? out.indent_step : -1, out.pretty() ? out.depth : 0);
}

}  // namespace

void write_text_string(TextOut& out, std::string_view value) {
  // The library's bytes, broken UTF-8 replaced, escaped a run of plain bytes at a time:
  // a stored message may hold a whole long answer.
  append_json_string(out.text, value);
}

void write_text_key(TextOut& out, std::string_view key) {
  write_text_string(out, key);
  out.text += out.pretty() ? ": " : ":";
}

void write_text_integer(TextOut& out, std::int64_t value) {
  fmt::format_to(std::back_inserter(out.text), "{}", value);
}

void write_text_unsigned(TextOut& out, std::uint64_t value) {
  fmt::format_to(std::back_inserter(out.text), "{}", value);
}

// Goes through the JSON number writer and not float_display, whose NaN and inf are not valid JSON.
void write_text_double(TextOut& out, double value) { append_json_number(out.text, value); }

void write_text_value(TextOut& out, const Json& value) { write_json_where_it_stands(out, value); }

void write_text_value(TextOut& out, const OrderedJson& value) {
  if (out.sorted) {
    // Converting to Json rebuilds the whole tree with sorted keys at each level; the other branch
    // keeps the insertion order and needs no copy.
    write_json_where_it_stands(out, Json(value));
  } else {
    write_json_where_it_stands(out, value);
  }
}

}  // namespace vantor::record_io
