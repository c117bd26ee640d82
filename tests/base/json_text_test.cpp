#include "base/json_text.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor {
namespace {

// The library's own text, as every dump wrote it before.
template <class J>
std::string library_text(const J& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

template <class J>
std::string appended(const J& value, int indent, int depth = 0) {
  std::string out = "prefix:";
  append_json_text(out, value, indent, depth);
  return out.substr(7);
}

// The library's serializer for a value standing `depth` containers deep in a larger
// indented text, as the record writers had it write their JSON fields.
template <class J>
std::string library_text_at(const J& value, int indent, int depth) {
  std::string text;
  nlohmann::detail::serializer<J> serializer(nlohmann::detail::output_adapter<char, std::string>(text), ' ',
                                             nlohmann::detail::error_handler_t::replace);
  const unsigned step = indent >= 0 ? static_cast<unsigned>(indent) : 0U;
  serializer.dump(value, indent >= 0, false, step, step * static_cast<unsigned>(indent >= 0 ? depth : 0));
  return text;
}

// Stored files, event lines and answers are read byte for byte; the quick writer must give
// exactly the library's text, malformed UTF-8 included.
TEST(JsonText, WritesWhatTheLibraryWritesCompactAndIndented) {
  const std::string long_text = [] {
    std::string text;
    for (int line = 0; line < 2000; ++line) text += "line " + std::to_string(line) + " \"quoted\" \\ tab\t\n";
    return text;
  }();
  const std::vector<Json> cases = {
      Json(nullptr),
      Json(true),
      Json(false),
      Json(0),
      Json(-9223372036854775807LL - 1),
      Json(18446744073709551615ULL),
      Json(0.1),
      Json(-1.5e300),
      Json(1e-7),
      Json(3.0),
      Json(std::numeric_limits<double>::quiet_NaN()),
      Json(std::numeric_limits<double>::infinity()),
      Json(""),
      Json(std::string("\x00\x01\x1f\x7f \b\f\n\r\t\"\\/", 13)),
      Json("中文，「引号」 and emoji 😀 and U+2028 \xE2\x80\xA8"),
      Json(std::string("bad \xFF byte, cut \xE4\xB8 and a surrogate \xED\xA0\x80 end")),
      Json(std::string("overlong \xC0\xAF and beyond \xF4\x90\x80\x80")),
      Json(long_text),
      Json([] {
        // Escapes and multi-byte characters at every offset of the eight-byte steps.
        std::string text;
        for (int offset = 0; offset < 9; ++offset) {
          text += std::string(static_cast<std::size_t>(offset), 'x') + "\"\x1f\\\n\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\x7f";
        }
        return text;
      }()),
      Json(std::string(17, 'a') + "\xE4\xB8"),
      Json::array(),
      Json::object(),
      Json::array({1, "two", nullptr, Json::array({Json::object()}), 2.5}),
      Json{{"zeta", 1}, {"alpha", Json{{"b", "x\ny"}, {"a", Json::array({false})}}}, {"k\xFFy", "v"}, {"", ""}},
      Json::array({Json::array(), Json::object(), Json::array({Json::array({1})})}),
  };
  for (const Json& value : cases) {
    for (const int indent : {-1, 0, 2, 4}) {
      EXPECT_EQ(appended(value, indent), library_text(value, indent)) << library_text(value, -1).substr(0, 200);
      const OrderedJson ordered = OrderedJson::parse(library_text(value, -1), nullptr, false);
      if (!ordered.is_discarded()) {
        EXPECT_EQ(appended(ordered, indent), library_text(ordered, indent));
      }
    }
    EXPECT_EQ(dump_compact(value), library_text(value, -1));
    EXPECT_EQ(dump_pretty(value), library_text(value, 2));
    for (const int indent : {-1, 0, 2, 4}) {
      for (const int depth : {1, 3}) {
        EXPECT_EQ(appended(value, indent, depth), library_text_at(value, indent, depth))
            << indent << " " << depth << " " << library_text(value, -1).substr(0, 200);
      }
    }
  }
  const Json binary = Json{{"data", Json::binary({1, 2, 3}, 7)}, {"list", Json::array({Json::binary({})})}};
  for (const int indent : {-1, 0, 2}) {
    for (const int depth : {0, 2}) EXPECT_EQ(appended(binary, indent, depth), library_text_at(binary, indent, depth));
  }
  // One byte to escape (or a character of several bytes) at every place of texts of every
  // length around the sixteen- and eight-byte steps.
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const std::string_view odd : {"\"", "\\", "\x01", "\x1f", " ", "\x7f", "\xC3\xA9", "\xFF"}) {
        std::string text(length, 'a');
        text.replace(at, 1, odd);
        EXPECT_EQ(appended(Json(text), -1), library_text(Json(text), -1)) << length << " " << at;
      }
    }
  }
  // Keys in the order they were set, as the store's writers keep them.
  OrderedJson ordered;
  ordered["zeta"] = "first";
  ordered["alpha"] = OrderedJson::array({1, "x\ty"});
  EXPECT_EQ(appended(ordered, -1), library_text(ordered, -1));
  EXPECT_EQ(appended(ordered, 2), library_text(ordered, 2));
  EXPECT_EQ(appended(Json::binary({1, 2, 3}), -1), library_text(Json::binary({1, 2, 3}), -1));
}

// A number written alone is the library's text of that float: the shortest form that
// reads back, "null" for what JSON cannot hold.
TEST(JsonText, NumbersWriteAsTheLibraryWritesFloats) {
  std::vector<double> numbers = {0.0, -0.0, 1.0, -1.0, 3.0, 0.1, 1.0 / 3.0, 1e-7, 1e21, 1e22, 123456789012345678.0,
                                 -1.5e300, 5e-324, std::numeric_limits<double>::max(),
                                 std::numeric_limits<double>::min(), 4.098360655737705, 0.016393442622950821,
                                 std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity()};
  // And doubles of every exponent, from their bits.
  std::uint64_t bits = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 4000; ++i) {
    bits ^= bits << 13;
    bits ^= bits >> 7;
    bits ^= bits << 17;
    double number;
    std::memcpy(&number, &bits, sizeof number);
    numbers.push_back(number);
  }
  for (const double number : numbers) {
    std::string out = "prefix:";
    append_json_number(out, number);
    EXPECT_EQ(out.substr(7), library_text(Json(number), -1)) << bits;
  }
}

// Every byte value, and every kind of multi-byte character whole, cut or malformed, at
// every place of texts around the sixteen- and eight-byte steps; and long texts whose
// escapes take up more room than the writer makes ahead, so that a run of characters is
// cut where the room ends (in the middle of a character too).
TEST(JsonText, StringsOfEveryByteAtEveryPlaceWriteAsTheLibraryWrites) {
  const auto check = [](const std::string& text, std::string_view what) {
    std::string out = "prefix:";
    append_json_string(out, text);
    const std::string expected = library_text(Json(text), -1);
    ASSERT_TRUE(out.compare(7, std::string::npos, expected) == 0) << what << " of " << text.size() << " bytes";
  };
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(byte);
        check(text, "byte " + std::to_string(byte) + " at " + std::to_string(at));
      }
    }
  }
  const std::string_view characters[] = {
      "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",
      "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
      "\xC3", "\xE4\xB8", "\xF0\x9F\x98", "\x80", "\xBF", "\xE4\x41\xAD", "\xF0\x9F\x41\x80"};
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const std::string_view character : characters) {
        std::string text(length, 'b');
        text.insert(at, character);
        check(text, "a character at " + std::to_string(at));
        text.insert(0, "\xE4\xB8\xAD");
        check(text, "after a character, one at " + std::to_string(at));
      }
    }
  }
  std::string escapes_then_characters(3000, '\x01');
  for (int i = 0; i < 20000; ++i) escapes_then_characters += "中";
  check(escapes_then_characters, "escapes then characters");
  std::string mixed;
  for (int i = 0; i < 30000; ++i) mixed += i % 3 == 0 ? "\x02\"" : i % 3 == 1 ? "é中😀" : "plain text \n";
  check(mixed, "mixed");
  check(std::string(100000, '\x1f'), "all escapes");
  check(mixed + "\xFF", "malformed at the very end");
  check(escapes_then_characters + "\xE4\xB8", "cut at the very end");
}

}  // namespace
}  // namespace vantor
