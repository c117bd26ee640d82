/*
 * Pins the conversion of canonical messages into the contents list of the Gemini API, where system
 * text and messages with nothing to say are left out. A table feeds single messages to
 * canonical_messages_to_gemini_contents and compares the complete JSON, so an extra or missing key
 * fails. A second test passes a short conversation to check order and that neighbours stay apart.
 * Some tool results come from canonical_tool_result_message and others are written by hand, which
 * covers both the regular shape and incomplete ones.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "interactive_runtime/messages/gemini_contents.h"
#include "interactive_runtime/messages/message_bundle.h"

namespace vantor::interactive_runtime {
namespace {

// Builds a tool call as it stands in a canonical assistant message, the input of the conversion. A
// null argument leaves its key out altogether, so the converter's defaults for absent fields can
// be tested.
Json gemini_call(Json id, Json function) {
  Json element{{"type", "function"}};
  if (!id.is_null()) element["id"] = id;
  if (!function.is_null()) element["function"] = function;
  return element;
}

TEST(GeminiContents, ConvertsEachMessageOnItsOwn) {
  struct Case {
    std::string label;
    Json message;
    // An empty array means that the message is dropped, not turned into an entry without parts.
    Json contents;  // the converted list for this one message
  };
  // Text is trimmed, but payload data and tool output are passed on unchanged, as " BBBB" and "
  // text " show. A payload with blank data is dropped; an empty mimeType is kept, while an absent
  // one becomes application/octet-stream. Call arguments count when they are a string that parses,
  // even to an array; "{oops" and a ready-made object both give {}. A tool result goes under
  // `error` when success is false; a success that is absent or not a boolean, such as "no", gives
  // `result`.
  const std::vector<Case> cases = {
      {"user text trimmed", Json{{"role", "user"}, {"content", "  hi  "}},
       Json::array({Json{{"role", "user"}, {"parts", Json::array({Json{{"text", "hi"}}})}}})},
      {"blank user without attachment", Json{{"role", "user"}, {"content", "  "}}, Json::array()},
      {"user with payloads",
       Json{{"role", "user"},
            {"content", ""},
            {"input_attachments", Json::array({Json{{"mimeType", ""}, {"base64Data", "AAAA"}},
                                               Json{{"base64Data", " BBBB"}},
                                               Json{{"mimeType", "image/png"}, {"base64Data", "   "}}})}},
       Json::array({Json{{"role", "user"},
                         {"parts", Json::array({Json{{"inlineData", {{"data", "AAAA"}, {"mimeType", ""}}}},
                                                Json{{"inlineData", {{"data", " BBBB"},
                                                                     {"mimeType", "application/octet-stream"}}}}})}}})},
      {"tool-result media message",
       Json{{"role", "user"}, {"content", "look"}, {"input_attachment", {{"mimeType", "image/png"}, {"base64Data", "AA"}}}},
       Json::array({Json{{"role", "user"},
                         {"parts", Json::array({Json{{"text", "look"}},
                                                Json{{"inlineData", {{"data", "AA"}, {"mimeType", "image/png"}}}}})}}})},
      {"blank assistant without calls", Json{{"role", "assistant"}, {"content", " "}, {"tool_calls", Json::array()}},
       Json::array()},
      {"assistant with two calls and no text",
       Json{{"role", "assistant"},
            {"content", ""},
            {"tool_calls", Json::array({gemini_call("c1", {{"name", "Read"}, {"arguments", R"({"path":"a.md"})"}}),
                                        gemini_call("c2", {{"name", "List"}, {"arguments", "[1,2]"}})})}},
       Json::array({Json{{"role", "model"},
                         {"parts", Json::array({Json{{"functionCall", {{"args", {{"path", "a.md"}}}, {"id", "c1"}, {"name", "Read"}}}},
                                                Json{{"functionCall", {{"args", Json::array({1, 2})}, {"id", "c2"}, {"name", "List"}}}}})}}})},
      {"calls without id and function, bad and object arguments, text kept",
       Json{{"role", "assistant"},
            {"content", " ok "},
            {"tool_calls", Json::array({gemini_call(nullptr, nullptr), gemini_call("c3", {{"name", "X"}, {"arguments", "{oops"}}),
                                        gemini_call("c4", {{"name", "Y"}, {"arguments", {{"a", 1}}}})})}},
       Json::array({Json{{"role", "model"},
                         {"parts", Json::array({Json{{"text", "ok"}},
                                                Json{{"functionCall", {{"args", Json::object()}, {"id", ""}, {"name", ""}}}},
                                                Json{{"functionCall", {{"args", Json::object()}, {"id", "c3"}, {"name", "X"}}}},
                                                Json{{"functionCall", {{"args", Json::object()}, {"id", "c4"}, {"name", "Y"}}}}})}}})},
      {"tool_calls not an array", Json{{"role", "assistant"}, {"content", ""}, {"tool_calls", "c1"}}, Json::array()},
      {"successful tool result", canonical_tool_result_message("c1", "Read", " text ", true),
       Json::array({Json{{"role", "user"},
                         {"parts", Json::array({Json{{"functionResponse",
                                                      {{"id", "c1"}, {"name", "Read"}, {"response", {{"result", " text "}}}}}}})}}})},
      {"failed tool result without name",
       Json{{"role", "tool"}, {"tool_call_id", "c2"}, {"content", "boom"}, {"success", false}},
       Json::array({Json{{"role", "user"},
                         {"parts", Json::array({Json{{"functionResponse",
                                                      {{"id", "c2"}, {"name", "tool"}, {"response", {{"error", "boom"}}}}}}})}}})},
      {"bare tool message", Json{{"role", "tool"}, {"success", "no"}},
       Json::array({Json{{"role", "user"},
                         {"parts", Json::array({Json{{"functionResponse",
                                                      {{"id", ""}, {"name", "tool"}, {"response", {{"result", ""}}}}}}})}}})},
      {"system message", Json{{"role", "system"}, {"content", "rules"}}, Json::array()},
      {"no role", Json{{"content", "x"}}, Json::array()},
  };
  // Messages are converted one at a time, so no row can lean on its neighbours, and the label
  // names the row that fails.
  for (const auto& c : cases) {
    EXPECT_EQ(canonical_messages_to_gemini_contents({c.message}), c.contents) << c.label;
  }
}

TEST(GeminiContents, KeepsOrderAndNeverMergesNeighbours) {
  // The entries expected from this list all have the role `user`: tool results are sent under it
  // too. That makes it the case where merging would be most tempting and where its effect would
  // show.
  const std::vector<Json> messages = {
      Json{{"role", "system"}, {"content", "rules"}},
      Json{{"role", "user"}, {"content", "a"}},
      Json{{"role", "user"}, {"content", "b"}},
      canonical_tool_result_message("c1", "Read", "r1", true),
      canonical_tool_result_message("c2", "Read", "r2", true),
  };
  const Json contents = canonical_messages_to_gemini_contents(messages);
  // Five messages minus the system one. Merging the two texts or the two results would give fewer.
  ASSERT_EQ(contents.size(), 4u);
  EXPECT_EQ(contents[0]["parts"][0]["text"], "a");
  EXPECT_EQ(contents[1]["parts"][0]["text"], "b");
  // Results keep the order of their messages, and the id ties each one to its call, which matters
  // because both have the name Read.
  EXPECT_EQ(contents[2]["parts"][0]["functionResponse"]["id"], "c1");
  EXPECT_EQ(contents[3]["parts"][0]["functionResponse"]["id"], "c2");
  // Searches the whole serialized output, so system text would be found even if it had been moved
  // into another message's parts.
  EXPECT_EQ(contents.dump().find("rules"), std::string::npos);
}

}  // namespace
}  // namespace vantor::interactive_runtime
