/*
 * Pins down how canonical chat messages are converted to the form of the Anthropic Messages API,
 * with its content blocks, tool calls and tool results. The main test is a table whose rows each
 * convert one message alone and compare the whole list that comes back, so a dropped message shows
 * as an empty list. The second test converts several messages at once and checks that neighbours
 * are not merged.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "interactive_runtime/messages/anthropic_messages.h"
#include "interactive_runtime/messages/message_bundle.h"

namespace vantor::interactive_runtime {
namespace {

// Builds a tool call in the canonical function shape. The arguments are Json, so a row can pass a
// string, as a model would send it, or an object.
Json anthropic_call(std::string id, std::string name, Json arguments) {
  return Json{{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments}}}};
}

// A user message without payloads keeps its content as a plain string, blanks included. With a
// payload the content becomes a list of blocks and the text is trimmed, so "  hi  " turns into
// "hi", and blank text adds no block. Blank payloads are skipped, which can leave an empty list,
// yet the user message itself stays. System messages and unknown roles give nothing.
TEST(AnthropicMessages, ConvertsEachMessageOnItsOwn) {
  struct Case {
    std::string label;
    Json message;
    // A list, because a message may convert to nothing.
    std::vector<Json> converted;
  };
  // A call's input is filled from a string that holds JSON. The text "not json", an empty string
  // and a ready-made object each give an empty input object, and a numeric id or a missing
  // function gives empty strings instead of an error. A tool result becomes a user message whose
  // is_error is true for the boolean false alone: the string "false" does not count as a failure.
  // Its id and content are passed on untrimmed.
  const std::vector<Case> cases = {
      {"blank assistant without calls", Json{{"role", "assistant"}, {"content", "  "}}, {}},
      {"assistant with text keeps it untrimmed", Json{{"role", "assistant"}, {"content", " ok "}},
       {Json{{"role", "assistant"}, {"content", Json::array({Json{{"type", "text"}, {"text", " ok "}}})}}}},
      {"blank assistant with two calls",
       Json{{"role", "assistant"},
            {"content", ""},
            {"tool_calls", Json::array({anthropic_call("c1", "Read", R"({"path":"a.md"})"), anthropic_call("c2", "List", "not json")})}},
       {Json{{"role", "assistant"},
             {"content", Json::array({Json{{"type", "tool_use"}, {"id", "c1"}, {"name", "Read"}, {"input", {{"path", "a.md"}}}},
                                      Json{{"type", "tool_use"}, {"id", "c2"}, {"name", "List"}, {"input", Json::object()}}})}}}},
      {"arguments empty or already an object, call without function",
       Json{{"role", "assistant"},
            {"tool_calls", Json::array({anthropic_call("c3", "X", ""), anthropic_call("c4", "Y", {{"a", 1}}), Json{{"id", 5}}})}},
       {Json{{"role", "assistant"},
             {"content", Json::array({Json{{"type", "tool_use"}, {"id", "c3"}, {"name", "X"}, {"input", Json::object()}},
                                      Json{{"type", "tool_use"}, {"id", "c4"}, {"name", "Y"}, {"input", Json::object()}},
                                      Json{{"type", "tool_use"}, {"id", ""}, {"name", ""}, {"input", Json::object()}}})}}}},
      {"user without payloads keeps its blanks", Json{{"role", "user"}, {"content", "  hi  "}},
       {Json{{"role", "user"}, {"content", "  hi  "}}}},
      {"user without content", Json{{"role", "user"}}, {Json{{"role", "user"}, {"content", ""}}}},
      {"user with one payload",
       Json{{"role", "user"},
            {"content", "  hi  "},
            {"input_attachments", Json::array({Json{{"base64Data", "AAAA"}, {"mimeType", "application/pdf"}}})}},
       {Json{{"role", "user"},
             {"content", Json::array({Json{{"type", "text"}, {"text", "hi"}},
                                      Json{{"type", "image"},
                                           {"source", {{"type", "base64"}, {"media_type", "application/pdf"}, {"data", "AAAA"}}}}})}}}},
      {"payload without mime, blank payload skipped",
       Json{{"role", "user"},
            {"content", ""},
            {"input_attachments", Json::array({Json{{"base64Data", "BB"}}, Json{{"base64Data", "  "}}})}},
       {Json{{"role", "user"},
             {"content", Json::array({Json{{"type", "image"},
                                           {"source", {{"type", "base64"}, {"media_type", "application/octet-stream"}, {"data", "BB"}}}}})}}}},
      {"only a blank payload and blank content",
       Json{{"role", "user"}, {"content", " "}, {"input_attachment", {{"base64Data", " "}}}},
       {Json{{"role", "user"}, {"content", Json::array()}}}},
      {"failed tool result", canonical_tool_result_message("c1", "Read", " boom ", false),
       {Json{{"role", "user"},
             {"content", Json::array({Json{{"type", "tool_result"}, {"tool_use_id", "c1"}, {"content", " boom "}, {"is_error", true}}})}}}},
      {"tool result with success missing or a string",
       Json{{"role", "tool"}, {"tool_call_id", " c2 "}, {"content", "r"}, {"success", "false"}},
       {Json{{"role", "user"},
             {"content", Json::array({Json{{"type", "tool_result"}, {"tool_use_id", " c2 "}, {"content", "r"}, {"is_error", false}}})}}}},
      {"system message", Json{{"role", "system"}, {"content", "rules"}}, {}},
      {"other role", Json{{"role", "developer"}, {"content", "x"}}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical_messages_to_anthropic_messages({c.message}), c.converted) << c.label;
  }
}

TEST(AnthropicMessages, NeighboursStaySeparate) {
  // Two pairs with the same role in a row, the second being tool results, which also turn into
  // user messages.
  const std::vector<Json> converted = canonical_messages_to_anthropic_messages(
      {Json{{"role", "user"}, {"content", "a"}}, Json{{"role", "user"}, {"content", "b"}},
       canonical_tool_result_message("c1", "Read", "r1", true), canonical_tool_result_message("c2", "Read", "r2", true)});
  // Four in and four out: each tool result keeps a user message of its own.
  ASSERT_EQ(converted.size(), 4u);
  // The two user messages take indexes 0 and 1, so the tool results start at 2.
  EXPECT_EQ(converted[2]["content"][0]["tool_use_id"], "c1");
  EXPECT_EQ(converted[3]["content"][0]["tool_use_id"], "c2");
  // Two keys means role and content alone, with no canonical field such as tool_call_id or success
  // left over.
  for (const Json& message : converted) EXPECT_EQ(message.size(), 2u);
}

}  // namespace
}  // namespace vantor::interactive_runtime
