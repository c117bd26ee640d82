/*
 * Checks a table-driven codec that maps C++ records to and from JSON. Sample records are declared
 * first, their Schema and EnumNames tables are specialised next, and the codec functions are
 * defined after that; the tests then read and write those records. Reading works from raw text,
 * where errors carry a line and column, or from a parsed value, where they do not. Writing has a
 * form in table order and one with sorted keys, and the writers that go straight to text must
 * match the dump of the matching tree.
 */
#include "record_io/codec.h"

#include <gtest/gtest.h>

namespace vantor::record_io_test {

enum class Mood { calm, busy };

struct Inner {
  std::string label;
  std::int64_t weight = 7;
};
VANTOR_DECLARE_RECORD_IO(Inner);

struct Sample {
  std::string id;
  std::optional<std::string> note;
  std::optional<Json> metadata;
  bool starred = false;
  std::int64_t count = 0;
  std::vector<Inner> items;
  Mood mood = Mood::calm;
  std::map<std::string, std::string> tags;
};
VANTOR_DECLARE_RECORD_IO(Sample);

// The schema marks both fields as required, yet its whole_default lets them be left out; the
// values here are then used.
struct AllDefaults {
  std::string name = "none";
  std::int64_t size = 3;
};
VANTOR_DECLARE_RECORD_IO(AllDefaults);

}  // namespace vantor::record_io_test

namespace vantor {

// A specialisation has to sit in a namespace that encloses record_io, which is why record_io_test
// is closed and reopened around these tables.
template <>
struct record_io::EnumNames<record_io_test::Mood> {
  static constexpr std::string_view name = "Mood";
  // The unknown variant error lists the names in this order: calm, then busy.
  static constexpr std::array values{std::pair{record_io_test::Mood::calm, std::string_view("calm")},
                                     std::pair{record_io_test::Mood::busy, std::string_view("busy")}};
};

template <>
struct record_io::Schema<record_io_test::Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields =
      std::make_tuple(required("label", &record_io_test::Inner::label),
                      defaulted("weight", &record_io_test::Inner::weight));
};

template <>
struct record_io::Schema<record_io_test::Sample> {
  using S = record_io_test::Sample;
  static constexpr std::string_view name = "Sample";
  // Order matters: it is the order of elements in the array form and of keys in the file form, so
  // a field inserted in the middle changes what existing arrays mean. note disappears from the
  // output when absent, while metadata, without that mark, is written as null. total is a second
  // name for count, and using both in one object is a duplicate.
  static constexpr auto fields = std::make_tuple(
      required("id", &S::id), optional("note", &S::note).skip_if_absent(),
      optional("metadata", &S::metadata), defaulted("starred", &S::starred),
      defaulted("count", &S::count).also_accepts("total"), defaulted("items", &S::items),
      defaulted("mood", &S::mood), defaulted("tags", &S::tags).skip_if_empty());
};

template <>
struct record_io::Schema<record_io_test::AllDefaults> {
  static constexpr std::string_view name = "AllDefaults";
  static constexpr bool whole_default = true;
  static constexpr auto fields =
      std::make_tuple(required("name", &record_io_test::AllDefaults::name),
                      required("size", &record_io_test::AllDefaults::size));
};

namespace record_io_test {
// Placed after the tables, as a template must be specialised before a use that would instantiate
// the general one.
VANTOR_DEFINE_RECORD_IO(Inner)
VANTOR_DEFINE_RECORD_IO(Sample)
VANTOR_DEFINE_RECORD_IO(AllDefaults)

namespace {

using record_io::from_text;
using record_io::from_value;

TEST(RecordText, ReadsObjectAndArrayFormsWithDefaults) {
  // The input mixes an escape in id, an unknown key with nested content, Inner in object and array
  // form, and count under its second name. The repeated k in tags is allowed and the last one
  // wins, unlike a repeated record field.
  auto sample = from_text<Sample>(
      R"({"id":"s\u002d1","unknown":[[{"deep":1}]],"metadata":{"b":1,"a":2},)"
      R"("items":[{"label":"x"},["y",2]],"mood":"busy","total":4,"tags":{"k":"1","k":"2"}})");
  ASSERT_TRUE(sample) << sample.error();
  EXPECT_EQ(sample->id, "s-1");
  EXPECT_FALSE(sample->note);
  EXPECT_EQ(sample->metadata, (Json{{"a", 2}, {"b", 1}}));
  EXPECT_EQ(sample->count, 4);
  ASSERT_EQ(sample->items.size(), 2u);
  EXPECT_EQ(sample->items[0].weight, 7);
  EXPECT_EQ(sample->items[1].weight, 2);
  EXPECT_EQ(sample->mood, Mood::busy);
  EXPECT_EQ(sample->tags.at("k"), "2");

  // A variant may also be written as a one-key object with null inside.
  auto object_form = from_text<Sample>(R"({"id":"a","mood":{"busy":null}})");
  ASSERT_TRUE(object_form) << object_form.error();
  EXPECT_EQ(object_form->mood, Mood::busy);
  EXPECT_EQ(from_value<Sample>(Json{{"id", "a"}, {"mood", {{"busy", nullptr}}}})->mood, Mood::busy);

  // Array elements can be left off from the fourth on, where the defaulted fields begin. The first
  // three must be there, so a two-element array fails in the error test below.
  auto short_array = from_text<Sample>(R"(["a", null, null])");
  ASSERT_TRUE(short_array) << short_array.error();
  EXPECT_FALSE(short_array->metadata);
  EXPECT_EQ(short_array->count, 0);
  auto defaults = from_text<AllDefaults>("[]");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->name, "none");
  EXPECT_EQ(from_text<AllDefaults>("{}")->size, 3);
}

TEST(RecordText, ErrorsNameTheFaultAndWhereReadingStopped) {
  struct Case {
    std::string_view input, error;
  };
  // The column is where the reader stood when it gave up. For {"id":5} that is 7, the digit
  // itself; for null it is 10, the last letter; a repeated id is caught at 14, the closing quote
  // of the second key. A wrong container is reported at its opening brace. An integer one past the
  // i64 maximum is an invalid value, whereas 1.0 and -0 count as floating point and are an invalid
  // type.
  for (auto [input, error] : {
           Case{"{}", "missing field `id` at line 1 column 2"},
           Case{R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
           Case{R"({"id":"a","count":1,"total":2})", "duplicate field `count` at line 1 column 27"},
           Case{R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
           Case{R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
           Case{R"({"id":"a","count":1.0})", "invalid type: floating point `1.0`, expected i64 at line 1 column 21"},
           Case{R"({"id":"a","count":-0})", "invalid type: floating point `-0.0`, expected i64 at line 1 column 20"},
           Case{R"({"id":"a","count":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 37"},
           Case{R"({"id":"a","starred":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 26"},
           Case{R"({"id":"a","items":{}})", "invalid type: map, expected a sequence at line 1 column 19"},
           Case{R"({"id":"a","items":[{}]})", "missing field `label` at line 1 column 21"},
           Case{R"({"id":"a","mood":"sad"})", "unknown variant `sad`, expected `calm` or `busy` at line 1 column 22"},
           Case{R"("text")", "invalid type: string \"text\", expected struct Sample at line 1 column 6"},
           Case{"[]", "invalid length 0, expected struct Sample with 8 elements at line 1 column 2"},
           Case{R"(["a",null])", "invalid length 2, expected struct Sample with 8 elements at line 1 column 10"},
           Case{R"([{"label":"x"}])", "invalid type: map, expected a string at line 1 column 2"},
           Case{R"(["x",1,2])", "trailing characters at line 1 column 8"},
           Case{R"({"id":"a",})", "trailing comma at line 1 column 11"},
           Case{R"({"id":"a")", "EOF while parsing an object at line 1 column 9"},
       }) {
    // The three-element array is checked against the two-key Inner.
    auto inner = from_text<Inner>(input);
    auto sample = from_text<Sample>(input);
    bool inner_case = input.starts_with("[\"x\"");
    ASSERT_FALSE(inner_case ? inner.has_value() : sample.has_value()) << input;
    EXPECT_EQ(inner_case ? inner.error().message() : sample.error().message(), error) << input;
  }
}

TEST(RecordText, UnknownKeysAreSkippedWithoutCountingDepth) {
  // These 500 levels are skipped and pass; the 200 levels below go into metadata, which is kept,
  // and hit the limit.
  std::string deep = R"({"id":"a","skip":)" + std::string(500, '[') + std::string(500, ']') + "}";
  EXPECT_TRUE(from_text<Sample>(deep));
  std::string nested = R"({"id":"a","metadata":)" + std::string(200, '[') + std::string(200, ']') + "}";
  auto read = from_text<Sample>(nested);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().message().starts_with("recursion limit exceeded")) << read.error();
}

TEST(RecordValue, ReadsFromParsedValuesWithoutPositions) {
  struct Case {
    Json input;
    std::string_view error;
  };
  // The second row has two wrong fields and reports count, not id, because a parsed object is
  // walked in sorted key order. An array that is too long gets a length error here, where the text
  // reader says trailing characters.
  for (const auto& [input, error] : std::vector<Case>{
           {Json::object(), "missing field `id`"},
           {Json{{"id", 1}, {"count", "x"}}, "invalid type: string \"x\", expected i64"},
           {Json::array({"a", nullptr, nullptr, false, 0, Json::array(), "calm", Json::object(), 9}),
            "invalid length 9, expected fewer elements in array"},
           {Json(true), "invalid type: boolean `true`, expected struct Sample"},
           {Json{{"id", "a"}, {"mood", 3}}, "invalid type: integer `3`, expected string or map"},
       }) {
    auto read = from_value<Sample>(input);
    ASSERT_FALSE(read) << input.dump();
    EXPECT_EQ(read.error().message(), error) << input.dump();
  }
  // The nested braces build an array holding one object, and a null note reads as absent.
  auto ok = from_value<Sample>(Json{{"id", "a"}, {"note", nullptr}, {"items", {{{"label", "z"}}}}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->items[0].label, "z");
}

TEST(RecordWrite, FileFormKeepsTableOrderAndValueFormSortsKeys) {
  Sample sample;
  sample.id = "s";
  sample.items = {Inner{"x", 1}};
  EXPECT_EQ(dump_compact(record_io::to_ordered(sample)),
            R"({"id":"s","metadata":null,"starred":false,"count":0,"items":[{"label":"x","weight":1}],"mood":"calm"})");
  sample.note = "n";
  sample.tags = {{"k", "v"}};
  EXPECT_EQ(dump_compact(record_io::to_value(sample)),
            R"({"count":0,"id":"s","items":[{"label":"x","weight":1}],"metadata":null,"mood":"calm","note":"n","starred":false,"tags":{"k":"v"}})");
  // The value form's text, written without the tree, nested records and free values too.
  sample.metadata = Json{{"b", {{"y", 2}, {"x", 1}}}, {"a", {1.25, "é\n", nullptr}}};
  sample.items.push_back(Inner{"w", -3});
  sample.mood = Mood::busy;
  // The direct writer must match the tree's dump byte for byte, including sorted keys inside
  // metadata.
  EXPECT_EQ(record_io::to_value_text(sample), dump_compact(record_io::to_value(sample)));
  // A free value inside indented text is indented from where it stands, as the library
  // indents it inside the whole record.
  for (const int indent : {0, 2, 4}) {
    // An indent of 0 still breaks lines in the library's dump. The replace handler substitutes a
    // character for broken UTF-8 where the default would throw.
    EXPECT_EQ(record_io::to_text(sample, indent),
              record_io::to_ordered(sample).dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace));
  }
  auto back = from_text<Sample>(dump_pretty(record_io::to_ordered(sample)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->note, "n");
  EXPECT_EQ(back->tags, sample.tags);
}

TEST(RecordErrors, FloatsAreShownInPlainDecimal) {
  struct Case {
    double value;
    std::string_view text;
  };
  // Exponents are written out, so 1e-7 becomes 0.0000001 and 1.25e21 gets 22 digits before the
  // point. Whole numbers end in .0, and negative zero keeps its sign.
  for (auto [value, text] : {Case{1.0, "1.0"}, Case{1.5, "1.5"}, Case{-0.0, "-0.0"},
                             Case{1e3, "1000.0"}, Case{1e-7, "0.0000001"},
                             Case{1.25e21, "1250000000000000000000.0"}, Case{0.1, "0.1"}}) {
    EXPECT_EQ(record_io::float_display(value), text) << value;
  }
}

TEST(RecordErrors, StringsShowTheirControlCharactersEscaped) {
  // The length of 11 is given because the text contains a zero byte, which would otherwise end it.
  // U+0085 is a control character and is escaped; U+00A0 is not and stays as it is.
  EXPECT_EQ(record_io::describe(Json(std::string("a\0b\x1b\"\\\n\xc2\x85\xc2\xa0", 11))),
            "string \"a\\0b\\u{1b}\\\"\\\\\\n\\u{85}\xc2\xa0\"");
}

}  // namespace
}  // namespace record_io_test
}  // namespace vantor

namespace vantor::record_io_test {
namespace {

// Strings are copied in runs, eight plain bytes at a time; whatever sits at any offset of
// a long string (escapes, multi-byte characters, a stray control or broken byte) must
// read exactly as the one-byte-at-a-time rules say.
TEST(RecordText, LongStringsReadTheSameAtEveryOffset) {
  const std::vector<std::string> pieces{"\"", "\\", "\n", "\x01", "中", "\xF0\x9F\x98\x80", "/", "a"};
  // Offsets 0 to 23 put the piece at each position within three eight-byte runs.
  for (std::size_t offset = 0; offset < 24; ++offset) {
    for (const std::string& piece : pieces) {
      // The second copy follows 17 plain bytes, two full runs and one more, so it is met at a
      // different alignment from the first.
      std::string value = std::string(offset, 'x') + piece + std::string(17, 'y') + piece;
      // dump escapes quotes, backslashes and control characters and leaves multi-byte characters
      // raw, so the reader meets both kinds.
      auto read = record_io::from_text<std::string>(Json(value).dump());
      ASSERT_TRUE(read) << offset << ": " << read.error();
      EXPECT_EQ(*read, value) << offset;
    }
    const std::string head = "\"" + std::string(offset, 'x');
    auto control = record_io::from_text<std::string>(head + "\x02yyyyyyyyyy\"");
    ASSERT_FALSE(control);
    // The opening quote is column 1 and the x bytes follow, so the bad byte stands at offset + 2.
    EXPECT_EQ(control.error().message(), fmt::format("control character (\\u0000-\\u001F) found while parsing a string at "
                                           "line 1 column {}", offset + 2));
    auto broken = record_io::from_text<std::string>(head + "\xFFyyyyyyyyyy\"");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(), fmt::format("invalid unicode code point at line 1 column {}", offset + 2));
    auto open = record_io::from_text<std::string>(head + "\\\"yyyyyyyy");
    ASSERT_FALSE(open);
    // The escaped quote does not close the string. One quote, the x bytes, two bytes for the
    // escape and eight y make offset + 11, the end of the input.
    EXPECT_EQ(open.error().message(), fmt::format("EOF while parsing a string at line 1 column {}", offset + 11));
  }
}

}  // namespace
}  // namespace vantor::record_io_test
