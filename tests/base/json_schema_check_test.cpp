/*
 * Checks which violations check_json_schema reports, in what order and with what wording. Most
 * tests go through one helper that flattens the violations to text, so a case compares path,
 * reason and order together. Later tests call the checker directly to pass a limit or narrower
 * rules, or to read a violation's separate fields.
 */
#include "base/json_schema_check.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor {
namespace {

// The label "input" becomes the root of each path, so a nested value shows up as "input.ids[1]".
std::vector<std::string> reasons(const Json& value, const Json& schema) {
  std::vector<std::string> lines;
  for (const SchemaViolation& violation : check_json_schema(value, schema, "input")) {
    lines.push_back(violation.path + " " + violation.reason);
  }
  return lines;
}

// Lengths count characters, not UTF-8 bytes: the three-character title in the first case takes
// nine bytes and still fits maxLength 4. Integer goes by how the number is stored, so 1.0 is
// refused as a number. Order is part of the contract: a missing field comes before a wrong type,
// and an array's size before its items. Accepted names are listed alphabetically, not in the
// schema's order.
TEST(JsonSchemaCheck, EachKeywordNamesThePlaceAndTheReason) {
  const Json schema = Json::parse(R"({
    "type": "object", "required": ["title"], "additionalProperties": false,
    "properties": {
      "title": {"type": "string", "minLength": 2, "maxLength": 4},
      "priority": {"type": "integer", "minimum": 0, "maximum": 100},
      "mode": {"type": "string", "enum": ["a", "b"]},
      "ids": {"type": "array", "items": {"type": "string"}, "maxItems": 2},
      "summary": {"type": ["object", "string"]},
      "labels": {"type": "object", "additionalProperties": {"type": "string"}}
    }})");
  struct Case {
    Json value;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {Json{{"title", "写脚本"}, {"priority", 5}, {"ids", {"t-1"}}, {"summary", "s"}, {"labels", {{"k", "v"}}}}, {}},
      {Json::array(), {"input expected object, got array"}},
      {Json{{"priority", "urgent"}}, {"input.title is required", "input.priority expected integer, got string"}},
      {Json{{"title", "ab"}, {"priority", 1.0}}, {"input.priority expected integer, got number"}},
      {Json{{"title", "ab"}, {"priority", 101}}, {"input.priority must be at most 100, got 101"}},
      {Json{{"title", "a"}}, {"input.title must be at least 2 characters long"}},
      {Json{{"title", "写脚本写脚本"}}, {"input.title must be at most 4 characters long"}},
      {Json{{"title", "ab"}, {"mode", "c"}}, {R"(input.mode must be one of ["a","b"])"}},
      {Json{{"title", "ab"}, {"ids", "t-1"}}, {"input.ids expected array, got string"}},
      {Json{{"title", "ab"}, {"ids", {"t-1", 2, "t-3"}}},
       {"input.ids must hold at most 2 items, holds 3", "input.ids[1] expected string, got integer"}},
      {Json{{"title", "ab"}, {"summary", 3}}, {"input.summary expected object or string, got integer"}},
      {Json{{"title", "ab"}, {"labels", {{"k", 1}}}}, {"input.labels.k expected string, got integer"}},
      {Json{{"title", "ab"}, {"start", true}},
       {"input.start is not an accepted field (accepted: ids, labels, mode, priority, summary, title)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(reasons(c.value, schema), c.expected) << c.value.dump();

  // An empty property list has its own wording, as there are no accepted names to offer.
  EXPECT_EQ(reasons(Json{{"x", 1}}, Json{{"type", "object"}, {"properties", Json::object()},
                                        {"additionalProperties", false}}),
            std::vector<std::string>{"input.x is not an accepted field (this input takes no fields)"});
  // An open object and a schema that is not an object take anything.
  EXPECT_TRUE(reasons(Json{{"x", 1}}, Json{{"type", "object"}, {"additionalProperties", true}}).empty());
  EXPECT_TRUE(reasons(Json{{"x", 1}}, Json(true)).empty());
}

// All 50 keys are unaccepted and would each give a violation; the limit cuts the list at exactly
// 20.
TEST(JsonSchemaCheck, StopsAtTheLimit) {
  Json value = Json::object();
  for (int i = 0; i < 50; ++i) value["k" + std::to_string(i)] = i;
  const Json schema = {{"type", "object"}, {"properties", Json::object()}, {"additionalProperties", false}};
  EXPECT_EQ(check_json_schema(value, schema, "input", 20).size(), 20u);
}

// The library's own == treats 1 and 1.0 as equal, so a plain comparison would accept the refused
// values that differ only in number kind, including those nested in the array and the object.
TEST(JsonSchemaCheck, EnumMembersMatchByJsonTypeAtAnyDepth) {
  const Json schema = {{"enum", {1, Json::array({1, "a"}), Json{{"n", 2}}}}};
  for (const Json& accepted : {Json(1), Json::array({1, "a"}), Json{{"n", 2}}}) {
    EXPECT_TRUE(reasons(accepted, schema).empty()) << accepted.dump();
  }
  for (const Json& refused : {Json(1.0), Json::array({1.0, "a"}), Json{{"n", 2.0}}, Json(true)}) {
    EXPECT_EQ(reasons(refused, schema).size(), 1u) << refused.dump();
  }
}

// The narrower rules leave out exactly what they name and keep the rest of the check.
TEST(JsonSchemaCheck, NarrowerRulesDropOnlyWhatTheyName) {
  const Json schema = Json::parse(R"({
    "required": ["title"], "additionalProperties": false,
    "properties": {
      "title": {}, "note": {"type": "null"},
      "either": {"type": ["string", "null"]},
      "ids": {"type": "array", "maxItems": 1, "items": {"type": "string", "maxLength": 1}}
    }})");
  // Under the full rules this breaks six things: the type of note, the type of either, the item
  // count of ids, the length of "ab", the type of 3, and the unknown key extra.
  const Json value = {{"title", "t"}, {"note", 1}, {"either", 2}, {"ids", {"ab", "c", 3}}, {"extra", true}};
  SchemaRules narrow;
  narrow.null_type = false;
  narrow.type_lists = false;
  // Unlike the other switches, turning this one off makes the check stricter: a value that is not
  // an object can then fail "required". It changes nothing for the object above, which has its
  // title.
  narrow.required_only_on_objects = false;
  narrow.limits = false;
  std::vector<std::string> lines;
  for (const SchemaViolation& violation : check_json_schema(value, schema, "v", narrow)) {
    lines.push_back(violation.path + " " + violation.reason);
  }
  // Plain single types are still checked inside arrays, so the 3 among the strings is what remains
  // of the six.
  EXPECT_EQ(lines, std::vector<std::string>{"v.ids[2] expected string, got integer"});
  EXPECT_EQ(reasons(value, schema).size(), 6u);

  // "required" on a value that is not an object: JSON Schema's rule passes it.
  const Json needs_title = {{"required", {"title"}}};
  EXPECT_TRUE(reasons(Json("text"), needs_title).empty());
  // The same string that passed above now counts as lacking the key, and the path names the
  // missing field, not the string itself.
  const auto missing = check_json_schema(Json("text"), needs_title, "v", narrow);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].path, "v.title");
  EXPECT_EQ(missing[0].rule, SchemaRule::required);
}

}  // namespace
}  // namespace vantor
