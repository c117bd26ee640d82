/*
 * Turns JSON payloads into plain structs with record_io::read_request and checks the values or the
 * exact error text. The reading is driven by the Schema specialisations for the two local structs,
 * which between them use required, optional and defaulted fields, a second accepted key, a nested
 * record, a raw object and free JSON. Unknown keys do not fail a read; their paths go to a sink
 * that is installed before the read and reset afterwards.
 */
#include "record_io/request.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

struct Inner {
  std::string name;
  std::optional<bool> pinned;
};

struct Sample {
  std::string id;
  std::optional<std::string> title;
  // The initialiser is the value a payload without limit, or with a null one, ends up with.
  std::uint32_t limit = 20;
  std::vector<std::string> tags;
  std::optional<Inner> inner;
  std::optional<record_io::JsonObject> hints;
  std::optional<Json> extra;
};

}  // namespace

// The anonymous namespace is closed before this point because a specialisation has to be declared
// in a namespace that encloses the primary template. It also has to come before the first
// read_request<Sample>, which instantiates it.
template <>
struct record_io::Schema<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::make_tuple(required("name", &Inner::name), optional("pinned", &Inner::pinned));
};

template <>
struct record_io::Schema<Sample> {
  using R = Sample;
  static constexpr std::string_view name = "Sample";
  // Either `title` or `name` fills title. A payload with both is refused as a duplicate, reported
  // under the main key.
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), optional("title", &R::title).also_accepts("name"), defaulted("limit", &R::limit),
      defaulted("tags", &R::tags), optional("inner", &R::inner), optional("hints", &R::hints),
      optional("extra", &R::extra));
};

namespace {

TEST(ReadRequest, RefusesWrongTypedFieldsNamingThem) {
  struct Case {
    Json payload;
    std::string error;
  };
  // 5000000000 is a non-negative integer but exceeds 4294967295, the largest uint32_t, so it gets
  // the range message, while "5", -1 and 1.5 get the wrong-kind message. Paths grow from the
  // outside in: the second tag is `tags[1]`, a nested field `inner.pinned`.
  for (const auto& c : std::vector<Case>{
           {Json::array({1}), "请求参数应为 JSON 对象"},
           {Json("s"), "请求参数应为 JSON 对象"},
           {Json(nullptr), "请求参数缺少 `id`"},  // null is an object without keys
           {Json{{"id", 5}}, "请求参数 `id` 应为文本"},
           {Json{{"title", "t"}}, "请求参数缺少 `id`"},
           {Json{{"id", "a"}, {"limit", "5"}}, "请求参数 `limit` 应为非负整数"},
           {Json{{"id", "a"}, {"limit", -1}}, "请求参数 `limit` 应为非负整数"},
           {Json{{"id", "a"}, {"limit", 1.5}}, "请求参数 `limit` 应为非负整数"},
           {Json{{"id", "a"}, {"limit", 5000000000}}, "请求参数 `limit` 无效：超出范围"},
           {Json{{"id", "a"}, {"tags", "x"}}, "请求参数 `tags` 应为列表"},
           {Json{{"id", "a"}, {"tags", Json::array({"x", 2})}}, "请求参数 `tags[1]` 应为文本"},
           {Json{{"id", "a"}, {"inner", {{"name", "n"}, {"pinned", "yes"}}}}, "请求参数 `inner.pinned` 应为布尔值"},
           {Json{{"id", "a"}, {"inner", {{"pinned", true}}}}, "请求参数缺少 `inner.name`"},
           {Json{{"id", "a"}, {"inner", 3}}, "请求参数 `inner` 应为对象"},
           {Json{{"id", "a"}, {"hints", Json::array()}}, "请求参数 `hints` 应为对象"},
           {Json{{"id", "a"}, {"title", "t"}, {"name", "u"}}, "请求参数 `title` 重复"},
       }) {
    auto read = record_io::read_request<Sample>(c.payload);
    ASSERT_FALSE(read) << c.payload;
    EXPECT_EQ(read.error().message(), c.error) << c.payload;
  }
}

TEST(ReadRequest, ReadsEveryKindAndTakesNullAsAbsent) {
  auto read = record_io::read_request<Sample>(
      Json{{"id", "a"}, {"name", "t"}, {"tags", {"x"}}, {"inner", {{"name", "n"}}}, {"hints", {{"free", {1, 2}}}},
           {"extra", "anything"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->title, "t");
  EXPECT_EQ(read->limit, 20u);
  EXPECT_EQ(read->tags, std::vector<std::string>{"x"});
  ASSERT_TRUE(read->inner);
  EXPECT_EQ(read->inner->name, "n");
  EXPECT_FALSE(read->inner->pinned);
  EXPECT_EQ(read->hints->value, (Json{{"free", {1, 2}}}));
  EXPECT_EQ(read->extra, Json("anything"));

  // Null counts as a missing key. Even extra, whose Json type could hold a null, stays empty, and
  // a null id fails because it is required.
  auto nulls = record_io::read_request<Sample>(Json{
      {"id", "a"}, {"title", nullptr}, {"limit", nullptr}, {"inner", nullptr}, {"hints", nullptr}, {"extra", nullptr}});
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_FALSE(nulls->title || nulls->inner || nulls->hints || nulls->extra);
  EXPECT_EQ(nulls->limit, 20u);
  EXPECT_FALSE(record_io::read_request<Sample>(Json{{"id", nullptr}}));
}

// Kept at namespace scope so that the sink lambda can reach it without a capture.
std::vector<std::vector<std::string>> g_told;

TEST(ReadRequest, PassesOverUnknownKeysAndTellsThemOncePerRequest) {
  g_told.clear();
  record_io::set_passed_over_keys_sink([](const std::vector<std::string>& paths) { g_told.push_back(paths); });
  auto read = record_io::read_request<Sample>(
      Json{{"id", "a"}, {"titel", "x"}, {"inner", {{"name", "n"}, {"colour", 1}, {"pinned", true}}}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->id, "a");
  EXPECT_FALSE(read->title);
  EXPECT_EQ(read->inner->pinned, true);
  // A request without such keys is not told; a wrong kind beside an unknown key still fails.
  ASSERT_TRUE(record_io::read_request<Sample>(Json{{"id", "b"}}));
  auto refused = record_io::read_request<Sample>(Json{{"id", 5}, {"other", 1}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "请求参数 `id` 应为文本");
  // Later reads must not reach this lambda any more.
  record_io::set_passed_over_keys_sink(nullptr);
  ASSERT_GE(g_told.size(), 1u);
  // One read gives one list holding both paths, the nested one with its parent as prefix.
  EXPECT_EQ(g_told[0], (std::vector<std::string>{"inner.colour", "titel"}));
}

}  // namespace
}  // namespace vantor
