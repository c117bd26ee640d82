/*
 * Pins how MCP server, skill and hook records are read from and written to JSON. Text goes through
 * from_text, whose errors carry a line and column, while already parsed values go through
 * from_value, whose errors carry none. On the way out, to_ordered keeps the record's own key order
 * and to_value gives a Json sorted by key. Both directions are compared with exact texts, so
 * renaming or reordering a key shows up here.
 */
#include "runtime_records/mcp_skill_hook.h"

#include <gtest/gtest.h>

#include "record_io/codec.h"

namespace vantor::runtime_records {
namespace {

using record_io::from_text;
using record_io::from_value;
using record_io::to_ordered;
using record_io::to_value;

TEST(McpServerRecord, MinimalServerReadsAndIsWrittenWithAllTenKeys) {
  // The four known keys given are the required ones; their order doesn't matter, and an unknown
  // key is ignored. Written back, the six optional ones appear as null.
  auto server = from_text<McpServerRecord>(
      R"({"transport":"stdio","enabled":true,"name":"fs","id":"mcp-1","unknown":[1]})");
  ASSERT_TRUE(server) << server.error();
  EXPECT_EQ(dump_compact(to_ordered(*server)),
            R"({"id":"mcp-1","name":"fs","enabled":true,"transport":"stdio","command":null,)"
            R"("args":null,"env":null,"cwd":null,"url":null,"oauth":null})");

  McpServerRecord full = *server;
  full.command = "npx";
  full.args = std::vector<std::string>{};
  // env is a std::map, so A is written before TOKEN_FILE whatever the insertion order. The set but
  // empty args above is written as [] and not as null.
  full.env = std::map<std::string, std::string>{{"TOKEN_FILE", "/x"}, {"A", "1"}};
  full.url = "http://127.0.0.1:9/mcp";
  full.oauth = Json{{"vantor", {{"timeoutMs", 5000}}}};
  EXPECT_EQ(dump_compact(to_ordered(full)),
            R"({"id":"mcp-1","name":"fs","enabled":true,"transport":"stdio","command":"npx",)"
            R"("args":[],"env":{"A":"1","TOKEN_FILE":"/x"},"cwd":null,)"
            R"("url":"http://127.0.0.1:9/mcp","oauth":{"vantor":{"timeoutMs":5000}}})");
  EXPECT_EQ(from_text<McpServerRecord>(dump_pretty(to_ordered(full))).value(), full);
  Json value = to_value(full);
  // args and url are the first and last of the ten keys alphabetically, which shows the sorting
  // without listing the whole value.
  EXPECT_EQ(value.begin().key(), "args");
  EXPECT_EQ(std::prev(value.end()).key(), "url");
  EXPECT_EQ(from_value<McpServerRecord>(value).value(), full);

  auto empty_env = from_text<McpServerRecord>(
      R"({"id":"a","name":"b","enabled":false,"transport":"sse","env":{},"args":null,"oauth":[1]})");
  ASSERT_TRUE(empty_env) << empty_env.error();
  // An empty env object reads as a set, empty map, while a null args reads as unset. oauth is
  // free-form JSON, so an array passes as well.
  EXPECT_EQ(empty_env->env, (std::map<std::string, std::string>{}));
  EXPECT_FALSE(empty_env->args);
  EXPECT_EQ(empty_env->oauth, Json::array({1}));
}

TEST(McpServerRecord, RejectsMissingRequiredKeysAndWrongKinds) {
  struct Case {
    std::string_view input, error;
  };
  // A missing key is noticed at the closing brace, column 41 of the 41-character first input,
  // whereas a wrong kind is reported at its value: the null ends at column 35, and the map given
  // for args is refused at its opening brace, column 64. An eleventh array element is trailing
  // characters in text but an invalid length in the parsed value further down.
  for (auto [input, error] : {
           Case{R"({"id":"a","name":"b","transport":"stdio"})", "missing field `enabled` at line 1 column 41"},
           Case{R"({"id":"a","name":"b","enabled":null,"transport":"stdio"})",
                "invalid type: null, expected a boolean at line 1 column 35"},
           Case{R"({"id":"a","name":"b","enabled":"true","transport":"stdio"})",
                "invalid type: string \"true\", expected a boolean at line 1 column 37"},
           Case{R"({"id":"a","name":"b","enabled":true,"transport":"stdio","env":{"A":5}})",
                "invalid type: integer `5`, expected a string at line 1 column 68"},
           Case{R"({"id":"a","name":"b","enabled":true,"transport":"stdio","args":{}})",
                "invalid type: map, expected a sequence at line 1 column 64"},
           Case{R"({})", "missing field `id` at line 1 column 2"},
           Case{R"(["a","b",true,"stdio",null,null,null,null,null])",
                "invalid length 9, expected struct McpServerRecord with 10 elements at line 1 column 47"},
           Case{R"(["a","b",true,"stdio",null,null,null,null,null,null,1])", "trailing characters at line 1 column 53"},
       }) {
    auto read = from_text<McpServerRecord>(input);
    ASSERT_FALSE(read) << input;
    EXPECT_EQ(read.error().message(), error) << input;
  }
  // A key given twice in an env object keeps its last value.
  auto repeated_env = from_text<McpServerRecord>(
      R"({"id":"a","name":"b","enabled":true,"transport":"stdio","env":{"A":"1","A":"2"}})");
  ASSERT_TRUE(repeated_env) << repeated_env.error();
  EXPECT_EQ(repeated_env->env->at("A"), "2");

  // Payload entries are read from parsed values, without positions.
  EXPECT_EQ(from_value<McpServerRecord>(Json::array({"a", "b", true, "stdio", nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, 1}))
                .error().message(),
            "invalid length 11, expected fewer elements in array");
  EXPECT_EQ(from_value<McpServerRecord>(Json(3)).error().message(),
            "invalid type: integer `3`, expected struct McpServerRecord");
  EXPECT_EQ(from_value<McpServerRecord>(Json{{"id", "a"}, {"name", "b"}, {"transport", "x"}}).error().message(),
            "missing field `enabled`");
}

TEST(SkillAndHookRecords, RequiredKeysAndAbsentOptionalsStayDistinctFromFalse) {
  auto skill = from_text<SkillRecord>(R"({"name":"n","description":"","location":"skills://n","body":"b"})");
  ASSERT_TRUE(skill) << skill.error();
  EXPECT_FALSE(skill->is_builtin);
  EXPECT_FALSE(skill->disabled);
  EXPECT_EQ(dump_compact(to_ordered(*skill)),
            R"({"name":"n","description":"","location":"skills://n","body":"b",)"
            R"("sourceScope":null,"isBuiltin":null,"disabled":null})")
      << "the keys that bind a skill to its text are left out while unset";
  // An explicit false must come back as false; reading it as unset would lose the difference from
  // a skill that doesn't state the flag.
  skill->is_builtin = false;
  skill->source_scope = "builtin";
  EXPECT_EQ(from_text<SkillRecord>(dump_pretty(to_ordered(*skill))).value(), *skill);

  auto hook = from_text<RuntimeHookRecord>(R"({"id":"hook-1","event":"tool","type":"log","extra":true})");
  ASSERT_TRUE(hook) << hook.error();
  EXPECT_FALSE(hook->enabled);
  EXPECT_EQ(dump_compact(to_ordered(*hook)),
            R"({"id":"hook-1","event":"tool","type":"log","matcher":null,"enabled":null})");

  struct Case {
    std::string_view input, error;
    bool skill;
  };
  // A skill array needs 12 elements although seven keys are written above, since the other five
  // are left out while unset. With name, description and location missing, name is reported
  // because it comes first in the record.
  for (auto [input, error, is_skill] : {
           Case{R"({"name":"n","description":"d","location":"l"})", "missing field `body` at line 1 column 45", true},
           Case{R"({"body":"b"})", "missing field `name` at line 1 column 12", true},
           Case{R"({"name":"n","description":"d","location":"l","body":"b","isBuiltin":"yes"})",
                "invalid type: string \"yes\", expected a boolean at line 1 column 73", true},
           Case{R"(["n","d","l","b"])", "invalid length 4, expected struct SkillRecord with 12 elements at line 1 column 17", true},
           Case{R"({"id":"h","type":"log"})", "missing field `event` at line 1 column 23", false},
           Case{R"({})", "missing field `id` at line 1 column 2", false},
           Case{R"(["h","tool","log",null])", "invalid length 4, expected struct RuntimeHookRecord with 5 elements at line 1 column 23", false},
       }) {
    // The record type is a template argument fixed at compile time, so the table carries a flag
    // and the branch picks the matching call.
    std::string actual = is_skill ? from_text<SkillRecord>(input).error().message()
                                  : from_text<RuntimeHookRecord>(input).error().message();
    EXPECT_EQ(actual, error) << input;
  }
  // Five places are needed even when matcher and enabled are unset; the same array with four was
  // refused above.
  EXPECT_TRUE(from_text<RuntimeHookRecord>(R"(["h","tool","log",null,null])"));
  // A null flag is accepted and reads as unset, just like an absent key.
  EXPECT_FALSE(from_text<SkillRecord>(R"({"name":"n","description":"d","location":"l","body":"b","disabled":null})")->disabled);
}

}  // namespace
}  // namespace vantor::runtime_records
