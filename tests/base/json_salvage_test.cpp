#include "base/json_salvage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor {
namespace {

TEST(SalvageJsonPrefix, KeepsWhatStandsWholeUpToTheDamage) {
  struct Case {
    std::string_view text;
    std::string_view salvaged;  // compact JSON, or "" for nothing
  };
  for (auto [text, salvaged] : {
           Case{R"({"a": 1, "b": [1, 2]})", R"({"a":1,"b":[1,2]})"},
           // Cut inside the third entry: the two before it stand, the torn one has lost a key.
           Case{R"({"memories": [{"id": "m1"}, {"id": "m2"}, {"id": "m3", "content": "住)",
                R"({"memories":[{"id":"m1"},{"id":"m2"},{"id":"m3"}]})"},
           Case{R"({"settings": {"x": true}, "memories": [)", R"({"memories":[],"settings":{"x":true}})"},
           // A scalar cut short is dropped, a key without its value too.
           Case{R"({"a": "whole", "b": "cut)", R"({"a":"whole"})"},
           Case{R"({"a": 1, "b")", R"({"a":1})"},
           // Garbage part way ends the reading there.
           Case{"{\"a\": 1, \"b\": \x01\x02, \"c\": 3}", R"({"a":1})"},
           Case{"[1, 2, {\"x\": [3, ]}, 4]", R"([1,2,{"x":[3]}])"},
           Case{"", ""},
           Case{"garbage", ""},
       }) {
    auto value = salvage_json_prefix(text);
    if (salvaged.empty()) {
      EXPECT_FALSE(value) << text;
    } else {
      ASSERT_TRUE(value) << text;
      EXPECT_EQ(dump_compact(*value), salvaged) << text;
    }
  }
}

}  // namespace
}  // namespace vantor
