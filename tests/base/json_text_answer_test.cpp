#include "base/json_text_answer.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

std::shared_ptr<const WrittenJson> written(Json value) { return std::make_shared<const WrittenJson>(std::move(value)); }

// Whatever members are written, the answer reads as the object with them in it and
// writes exactly that object's compact text.
TEST(JsonAnswer, ReadsAndWritesAsTheWholeValue) {
  const Json big{{"list", {1, 2.5, "x\"y", nullptr}}, {"nested", {{"b", true}, {"a", "\u00e9\n"}}}};
  struct Case {
    const char* name;
    Json plain;
    std::vector<JsonAnswer::WrittenMember> members;
    Json whole;
  };
  const Case cases[] = {
      {"first key", Json{{"b", 1}, {"c", 2}}, {{"a", written(big)}}, Json{{"a", big}, {"b", 1}, {"c", 2}}},
      {"between and last", Json{{"b", 1}, {"d", 2}},
       {{"e", written("last")}, {"c", written(big)}},
       Json{{"b", 1}, {"c", big}, {"d", 2}, {"e", "last"}}},
      {"takes the plain key's place", Json{{"a", 1}, {"b", 2}}, {{"a", written(big)}}, Json{{"a", big}, {"b", 2}}},
      {"the last of one key stands", Json::object(), {{"k", written(1)}, {"k", written(2)}}, Json{{"k", 2}}},
      {"only written", Json::object(), {{"\u00e9", written(Json::array())}, {"A\"", written(Json::object())}},
       Json{{"A\"", Json::object()}, {"\u00e9", Json::array()}}},
      {"byte order of keys", Json{{"Z", 1}, {"a", 2}}, {{"_", written(3)}}, Json{{"Z", 1}, {"_", 3}, {"a", 2}}},
      {"no value left out", Json{{"a", 1}}, {{"b", nullptr}}, Json{{"a", 1}}},
      {"not an object takes none", Json::array({1}), {{"a", written(1)}}, Json::array({1})},
  };
  for (const Case& test : cases) {
    JsonAnswer answer(test.plain, test.members);
    std::string text;
    answer.append_text(text);
    EXPECT_EQ(text, dump_compact(test.whole)) << test.name;
    EXPECT_EQ(answer.value(), test.whole) << test.name;
    // Read once, it still writes the same text.
    std::string again;
    answer.append_text(again);
    EXPECT_EQ(again, text) << test.name;
    EXPECT_EQ(JsonAnswer(test.plain, test.members).into_value(), test.whole) << test.name;
  }
  // A plain value writes as it always did.
  std::string plain;
  JsonAnswer(big).append_text(plain);
  EXPECT_EQ(plain, dump_compact(big));
}

// Members held as text pieces, some shared between members, write as those pieces and
// read back as the values they are the text of; with written members beside them they
// keep the keys' order, and a text member takes the place of a written one of its key.
TEST(JsonAnswer, TextMembersWriteTheirPiecesAndReadAsTheirValues) {
  const std::string long_text = std::string(5000, 'x') + "\"\\\n\t\x01\x1f\u2028\u00e9中文" + std::string(3, '\0');
  auto escaped = std::make_shared<const std::string>(dump_compact(Json(long_text)));
  const auto piece = [](std::string text) { return std::make_shared<const std::string>(std::move(text)); };
  const Json approval{{"confirmedAt", nullptr}, {"lastScriptUpdateSource", " "}, {"status", "pending"}};
  std::vector<JsonAnswer::TextMember> text{
      {"script", {piece("{\"approval\":" + dump_compact(approval) + ",\"body\":"), escaped, piece("}")}},
      {"content", {escaped}},
      {"a", {piece("[1,-2,null,true]")}}};
  const Json whole{{"a", Json::array({1, -2, nullptr, true})},
                   {"content", long_text},
                   {"newPath", "p"},
                   {"script", {{"approval", approval}, {"body", long_text}}},
                   {"state", {{"k", 1}}},
                   {"title", nullptr}};
  JsonAnswer answer(Json{{"newPath", "p"}, {"title", nullptr}, {"a", 0}},
                    {{"state", written(Json{{"k", 1}})}, {"content", written("replaced")}}, text);
  std::string line = "{\"id\":1,\"ok\":";
  answer.append_text(line);
  EXPECT_EQ(line, "{\"id\":1,\"ok\":" + dump_compact(whole));
  EXPECT_EQ(answer.value(), whole);
  std::string again;
  answer.append_text(again);
  EXPECT_EQ(again, dump_compact(whole));
  EXPECT_EQ(JsonAnswer(Json::object(), {}, text).into_value(),
            (Json{{"a", whole["a"]}, {"content", long_text}, {"script", whole["script"]}}));
}

// A whole answer held as its text writes that text and reads as the value it is the
// text of, also after a read and when copied.
TEST(JsonAnswer, WholeTextWritesItselfAndReadsAsItsValue) {
  const Json list = Json::array({Json{{"content", "x\"y\u00e9\n"}, {"id", "a"}, {"n", -1.5}}, nullptr, Json::array()});
  const std::string text = dump_compact(list);
  JsonAnswer answer = JsonAnswer::from_text(text);
  const JsonAnswer copy = answer;
  std::string line = "{\"ok\":";
  answer.append_text(line);
  EXPECT_EQ(line, "{\"ok\":" + text);
  EXPECT_EQ(answer.value(), list);
  std::string again;
  answer.append_text(again);
  EXPECT_EQ(again, text);
  EXPECT_EQ(JsonAnswer(copy).into_value(), list);
}

}  // namespace
}  // namespace vantor
