/*
 * Checks the rule that a tool result may only answer a call announced earlier in the message list.
 * Two helpers build the assistant messages with calls and the tool messages with results; a table
 * pairs lists of them with the exact error expected, or none, and one loop runs them through
 * validate_runtime_tool_message_sequence.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "interactive_runtime/messages/tool_message_validation.h"

namespace vantor::interactive_runtime {
namespace {

// The ids are raw Json, so a case can put a number or a blank string where a call id belongs.
Json assistant_calling(Json ids) {
  Json calls = Json::array();
  for (const Json& id : ids) calls.push_back(Json{{"id", id}, {"type", "function"}, {"function", {{"name", "Read"}}}});
  return Json{{"role", "assistant"}, {"content", ""}, {"tool_calls", calls}};
}

Json tool_answering(Json id) { return Json{{"role", "tool"}, {"tool_call_id", id}, {"content", "r"}}; }

TEST(ToolMessageSequence, ChecksEveryToolResultAgainstEarlierCalls) {
  // Both texts are prefixes. A case adds the zero-based index to this one and the trimmed id to
  // the one below, so " c9 " is reported as "c9".
  const std::string missing = "runtime protocol validation failed: tool message at index ";
  const std::string orphan = "runtime protocol validation failed: orphan tool result references unknown call_id ";
  struct Case {
    std::string label;
    std::vector<Json> messages;
    std::optional<std::string> error;
  };
  const Json user{{"role", "user"}, {"content", "hi"}};
  // An id isn't used up by its first answer, so c1 may be answered twice, and c2 may be answered
  // before c1. A blank or numeric id on a result counts as missing, even if a call carried the
  // same one.
  const std::vector<Case> cases = {
      {"empty list", {}, std::nullopt},
      {"no tools at all", {user, Json{{"role", "assistant"}, {"content", "ok"}}}, std::nullopt},
      {"answered calls, two ids in one message, answered twice",
       {user, assistant_calling({"c1", "c2"}), tool_answering("c2"), tool_answering("c1"), tool_answering("c1")},
       std::nullopt},
      {"orphan at index 0", {tool_answering(" c9 ")}, orphan + "c9"},
      {"blank id at index 0", {tool_answering("  ")}, missing + "0 is missing tool_call_id"},
      {"ids trimmed on both sides", {assistant_calling({" c1"}), tool_answering("c1 ")}, std::nullopt},
      {"numeric id counts as missing", {user, assistant_calling({1}), tool_answering(1)},
       missing + "2 is missing tool_call_id"},
      {"missing member", {user, Json{{"role", "tool"}, {"content", "r"}}}, missing + "1 is missing tool_call_id"},
      {"blank announced id announces nothing", {assistant_calling({"  "}), tool_answering("  ")},
       missing + "1 is missing tool_call_id"},
      {"result before its call", {tool_answering("c1"), assistant_calling({"c1"})}, orphan + "c1"},
      {"first fault wins", {tool_answering("a"), tool_answering("")}, orphan + "a"},
      {"role compared exactly",
       {Json{{"role", "Tool"}, {"content", "r"}}, Json{{"role", " tool"}}, Json{{"role", 3}}, Json("text"),
        Json{{"role", "Assistant"}, {"tool_calls", Json::array({Json{{"id", "c1"}}})}}, tool_answering("c1")},
       orphan + "c1"},
      {"assistant without a tool_calls array", {Json{{"role", "assistant"}, {"tool_calls", "c1"}}, tool_answering("c1")},
       orphan + "c1"},
  };
  for (const auto& c : cases) {
    auto result = validate_runtime_tool_message_sequence(c.messages);
    if (c.error) {
      // Has to end the test on failure, since error() may be read only when validation failed.
      ASSERT_FALSE(result.has_value()) << c.label;
      EXPECT_EQ(result.error().message(), *c.error) << c.label;
    } else {
      EXPECT_TRUE(result.has_value()) << c.label << ": " << result.error();
    }
  }
}

}  // namespace
}  // namespace vantor::interactive_runtime
