/*
 * Checks the helpers that build canonical chat messages, read their attachments and map them to
 * the OpenAI shape, and the one that turns Anthropic tool-use blocks into tool calls. Most tests
 * walk a table of inputs with expected results and compare parsed JSON, so key order and spacing
 * in the expected literals do not matter. Nothing is shared between the tests, and each table row
 * prints its input when it fails.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "interactive_runtime_shared/canonical_messages.h"

namespace vantor::interactive_runtime_shared {
namespace {

using runtime_records::InteractiveToolCall;

TEST(CanonicalMessages, BuildersWriteTheCanonicalShape) {
  EXPECT_EQ(canonical_text_message("user", " hi "), Json::parse(R"({"role":"user","content":" hi "})"));
  EXPECT_EQ(canonical_assistant_message("done", {}), Json::parse(R"({"role":"assistant","content":"done","tool_calls":[]})"));
  // Arguments are stored as a string holding JSON, not as a nested object. The keys come out
  // sorted, so path and a are written as a, then path, and a null value becomes the text "null".
  const Json message = canonical_assistant_message(
      "", {InteractiveToolCall{"c1", "Read", Json{{"path", "notes/a.md"}, {"a", 1}}},
           InteractiveToolCall{"c2", "List", Json()}});
  EXPECT_EQ(message["tool_calls"],
            Json::parse(R"([{"id":"c1","type":"function","function":{"name":"Read","arguments":"{\"a\":1,\"path\":\"notes/a.md\"}"}},
                            {"id":"c2","type":"function","function":{"name":"List","arguments":"null"}}])"));
}

TEST(CanonicalMessages, ComposeUserMessageText) {
  struct Case {
    const char* text;
    const char* addition;
    const char* expected;
  };
  // Each side is trimmed first, and the blank line is put in only when both sides have text left:
  // " a " and " b " give "a\n\nb", while " " and "\n" give an empty string.
  for (auto [text, addition, expected] : {Case{"  hello  ", "", "hello"}, Case{"", "  notes ", "notes"},
                                          Case{" a ", " b ", "a\n\nb"}, Case{" ", "\n", ""}}) {
    EXPECT_EQ(compose_user_message_text(text, addition), expected) << text << "|" << addition;
  }
}

TEST(CanonicalMessages, AttachmentKindsAndLists) {
  struct Case {
    const char* attachment;
    const char* kind;
  };
  // The kind is trimmed and lowercased; a blank, missing or non-string kind, or an attachment that
  // is no object, counts as "binary".
  for (auto [attachment, kind] : {Case{R"({"kind":" IMAGE "})", "image"}, Case{R"({"kind":""})", "binary"},
                                  Case{R"({"kind":3})", "binary"}, Case{R"({})", "binary"},
                                  Case{R"("image")", "binary"}, Case{R"({"kind":"Pdf-Doc"})", "pdf-doc"}}) {
    EXPECT_EQ(interactive_attachment_kind(Json::parse(attachment)), kind) << attachment;
  }

  struct ListCase {
    const char* message;
    const char* expected;
  };
  // A filled list wins over the single attachment, and an empty list falls back to it. A single
  // attachment that is present but null still gives one entry, while a list field that is no array
  // gives none.
  for (auto [message, expected] : {
           ListCase{R"({"input_attachments":[{"a":1},{"b":2}],"input_attachment":{"c":3}})", R"([{"a":1},{"b":2}])"},
           ListCase{R"({"input_attachments":[],"input_attachment":{"c":3}})", R"([{"c":3}])"},
           ListCase{R"({"input_attachment":null})", R"([null])"},
           ListCase{R"({"input_attachments":{"a":1}})", R"([])"},
           ListCase{R"({"content":"x"})", R"([])"},
       }) {
    EXPECT_EQ(Json(input_attachments_for_message(Json::parse(message))), Json::parse(expected)) << message;
  }
}

TEST(CanonicalMessages, OpenAiMapping) {
  struct Case {
    const char* message;
    const char* mapped;  // nullptr: dropped
  };
  // Roles match by exact case. Plain user text keeps its spaces, but next to attachments it
  // becomes a trimmed text part, left out when blank. Attachments with blank data are skipped, and
  // a missing MIME type becomes application/octet-stream.
  for (auto [message, mapped] : {
           Case{R"({"role":"system","content":"x"})", nullptr},
           Case{R"({"content":"x"})", nullptr},
           Case{R"({"role":"User","content":"x"})", nullptr},
           Case{R"({"role":"assistant","content":"a","tool_calls":[]})", R"({"role":"assistant","content":"a"})"},
           Case{R"({"role":"assistant","tool_calls":[{"id":"c"}]})",
                R"({"role":"assistant","content":"","tool_calls":[{"id":"c"}]})"},
           Case{R"({"role":"tool","content":"r"})", R"({"role":"tool","tool_call_id":"","content":"r"})"},
           Case{R"({"role":"user","content":"  keep  "})", R"({"role":"user","content":"  keep  "})"},
           Case{R"({"role":"user","content":" ","input_attachment":{"kind":"image"}})", R"({"role":"user","content":[]})"},
           Case{R"({"role":"user","content":" look ","input_attachments":[
                  {"kind":"image","mimeType":"image/png","base64Data":" QUJD"},
                  {"kind":"pdf","base64Data":"WFla"},
                  {"kind":"image","base64Data":"  "}]})",
                R"({"role":"user","content":[{"type":"text","text":"look"},
                  {"type":"image_url","image_url":{"url":"data:image/png;base64, QUJD"}},
                  {"type":"image_url","image_url":{"url":"data:application/octet-stream;base64,WFla"}}]})"},
       }) {
    auto result = canonical_message_to_openai_message(Json::parse(message));
    if (mapped == nullptr) {
      EXPECT_FALSE(result) << message;
    } else {
      ASSERT_TRUE(result) << message;
      EXPECT_EQ(*result, Json::parse(mapped)) << message;
    }
  }
  // Dropped messages leave no gap: two go in and the user message moves to index 0.
  const auto list = canonical_messages_to_openai_messages(
      {Json::parse(R"({"role":"system","content":"s"})"), Json::parse(R"({"role":"user","content":"u"})")});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["content"], "u");
}

TEST(CanonicalMessages, AnthropicToolUseBlocksBecomeToolCalls) {
  EXPECT_FALSE(anthropic_tool_use_to_tool_call({"t1", "  ", "{}"}, 1, "s-1", "team"));

  // An empty or blank id is replaced by one built from the session id and the number passed in,
  // here "s-1" and 2; without a session the mode takes its place, as the next call shows.
  auto call = anthropic_tool_use_to_tool_call({"", "Read", R"( {"path":"a.md"} )"}, 2, "s-1", "team");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, "call-s-1-2");
  EXPECT_EQ(call->name, "Read");
  EXPECT_EQ(call->arguments, Json::parse(R"({"path":"a.md"})"));

  call = anthropic_tool_use_to_tool_call({" ", " List ", "[1,2]"}, 3, std::nullopt, "wander");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, "call-wander-3");
  EXPECT_EQ(call->name, " List ");
  EXPECT_EQ(call->arguments, Json::parse("[1,2]"));

  // Empty, blank or cut-off input still gives a call, with an empty object as arguments. An id
  // with any text is kept untrimmed.
  for (const char* input : {"", "   ", R"({"path":"a.m)"}) {
    call = anthropic_tool_use_to_tool_call({" tu_1 ", "Read", input}, 1, "s", "m");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, " tu_1 ");
    EXPECT_EQ(call->arguments, Json::object()) << input;
  }
}

}  // namespace
}  // namespace vantor::interactive_runtime_shared
