/*
 * Pins the JSON text a SubAgentOutput is written as and read from, and how spawner::snippet
 * shortens text. The record goes from mostly default to fully filled, then through a round trip
 * compared field for field by its own equality.
 */
#include "runtime/subagents/output_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "record_io/codec.h"

namespace vantor::runtime::subagents {
namespace {

using types::SubAgentOutput;

TEST(SubagentOutputRecord, WritesEveryKeyInDeclarationOrder) {
  SubAgentOutput bare;
  bare.role_id = "planner";
  bare.summary = "done";
  bare.status = "completed";
  EXPECT_EQ(record_io::to_text(bare),
            R"({"roleId":"planner","summary":"done","artifact":null,"handoff":null,"risks":[],"issues":[],)"
            R"("learningCandidates":[],"approved":false,"childTaskId":null,"childSessionId":null,"status":"completed"})");

  SubAgentOutput full = bare;
  full.artifact = R"({"title":"t"})";
  full.handoff = "next";
  full.risks = {Json("r")};
  full.issues = {Json{{"message", "m"}}};
  full.learning_candidates = {Json{{"b", 1}, {"a", 2}}};
  full.approved = true;
  full.child_task_id = "task-2";
  full.child_session_id = "session-2";
  // With an indent of 2 inside a vector, the fields sit four spaces deep. The artifact is a string
  // field, so JSON text put in it comes out escaped, not nested.
  const std::string pretty = record_io::to_text(std::vector<SubAgentOutput>{full}, 2);
  EXPECT_NE(pretty.find("\n    \"roleId\": \"planner\",\n    \"summary\": \"done\",\n    \"artifact\": "
                        "\"{\\\"title\\\":\\\"t\\\"}\",\n    \"handoff\": \"next\""),
            std::string::npos)
      << pretty;
  EXPECT_NE(pretty.find("\"childSessionId\": \"session-2\",\n    \"status\": \"completed\"\n  }\n]"),
            std::string::npos)
      << pretty;

  // Read back whole.
  const auto again = record_io::from_text<SubAgentOutput>(record_io::to_text(full));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, full);
}

TEST(SubagentSnippet, OneLineCutByCharacters) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  // The limit applies after a newline has become a backslash and an n: "a\nb" counts as four
  // characters, so 4 keeps it whole and 2 cuts between those two. The dots come on top of the
  // limit, and a Chinese character counts as one.
  const std::vector<Case> cases = {
      {"abcde", 5, "abcde"},
      {"abcdef", 5, "abcde..."},
      {"a\nb", 4, "a\\nb"},
      {"a\nb", 3, "a\\n..."},
      {"a\nb", 2, "a\\..."},
      {"  spaced \r\t", 20, "  spaced \r\t"},
      {"你好世界", 4, "你好世界"},
      {"你好世界和平", 3, "你好世..."},
      {"", 0, ""},
      {"x", 0, "..."},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(spawner::snippet(item.text, item.max), item.expected) << item.text;
  }
  const std::string long_text(1500, 'x');
  EXPECT_EQ(spawner::snippet(long_text, 1200), std::string(1200, 'x') + "...");
}

}  // namespace
}  // namespace vantor::runtime::subagents
