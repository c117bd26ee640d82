/*
 * Checks the helpers that shape tool arguments, tool errors and runtime records into JSON. Most
 * tests are tables of inputs with the exact JSON expected, including blank text, values of the
 * wrong type and keys that are already set. The last two tests look at side effects instead: the
 * checkpoint event sent to a recorder, and the ids given to transcript records appended in quick
 * succession.
 */
#include "interactive_runtime_shared/tool_results.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chat_turn/chat_turn_services.h"
#include "support/event_recorder.h"

namespace vantor::interactive_runtime_shared {
namespace {

TEST(ToolActionName, ActionThenCompatTranslation) {
  struct Case {
    Json arguments;
    std::optional<std::string> name;
  };
  // A usable action comes first and is trimmed. If it is blank, not a string or absent, the
  // translated action is taken as it stands, so " notes.read " keeps its blanks. A blank
  // translation, a __compat that is no object, or arguments that are an array give no name.
  const Case cases[] = {
      {Json{{"action", "  memory.search  "}}, "memory.search"},
      {Json{{"action", "  "}, {"__compat", {{"translatedAction", " notes.read "}}}}, " notes.read "},
      {Json{{"action", 5}, {"__compat", {{"translatedAction", "a.b"}}}}, "a.b"},
      {Json{{"__compat", {{"translatedAction", "   "}}}}, std::nullopt},
      {Json{{"__compat", "a.b"}}, std::nullopt},
      {Json::array({Json{{"action", "memory.search"}}}), std::nullopt},
      {Json::object(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(tool_action_name(c.arguments), c.name) << c.arguments.dump();
}

TEST(EditorToolPayload, CopiesListedKeysThatArePresent) {
  const std::string_view keys[] = {"content", "filePath", "missing"};
  // The filePath in the arguments wins over the path parameter, extra is dropped because it is not
  // a listed key, and missing is copied because a null value still counts as present.
  const Json arguments = {{"content", "x"}, {"filePath", "other.md"}, {"extra", 1}, {"missing", nullptr}};
  EXPECT_EQ(editor_tool_payload("a.md", arguments, keys),
            Json({{"content", "x"}, {"filePath", "other.md"}, {"missing", nullptr}}));
  EXPECT_EQ(editor_tool_payload("a.md", Json{{"content", "x"}}, keys), Json({{"content", "x"}, {"filePath", "a.md"}}));
  // Arguments that are not an object contribute nothing, which leaves only the path.
  EXPECT_EQ(editor_tool_payload("a.md", Json("text"), keys), Json({{"filePath", "a.md"}}));
}

TEST(InsertToolPlanMeta, AddsTheFingerprintOnlyWhereItFits) {
  struct Case {
    Json object;
    std::string fingerprint;
    Json expected;
  };
  // A blank fingerprint adds nothing, not even an empty meta object. An existing fingerprint is
  // never replaced, other meta keys are kept, and a meta that is not an object is left as it is.
  const Case cases[] = {
      {Json::object(), "abc", Json{{"meta", {{"toolPlanFingerprint", "abc"}}}}},
      {Json::object(), "   ", Json::object()},
      {Json{{"meta", {{"toolPlanFingerprint", "old"}}}}, "new", Json{{"meta", {{"toolPlanFingerprint", "old"}}}}},
      {Json{{"meta", {{"x", 1}}}}, "f", Json{{"meta", {{"toolPlanFingerprint", "f"}, {"x", 1}}}}},
      {Json{{"meta", "text"}}, "f", Json{{"meta", "text"}}},
  };
  // Each case is copied because the function changes its argument in place and the table is const.
  for (Case c : cases) {
    insert_tool_plan_meta(c.object, c.fingerprint);
    EXPECT_EQ(c.object, c.expected) << c.fingerprint;
  }
}

TEST(EnsureStructuredToolError, EnvelopeOrCompletedObject) {
  struct Case {
    std::string content;
    std::optional<std::string_view> action;
    std::optional<std::string_view> fingerprint;
    Json expected;
  };
  // Plain text content is wrapped in this error object, with the text itself as the message.
  const Json failed = {{"code", "ACTION_FAILED"}, {"message", "磁盘已满"}, {"retryable", false}};
  // Content that parses to a JSON object is only completed: an own tool name such as mine stays,
  // and no ok or error is added to {}. Anything else becomes an error envelope, even valid JSON
  // such as an array, whose source text is then the message. A blank action or fingerprint counts
  // as absent.
  const Case cases[] = {
      {"磁盘已满", std::nullopt, std::nullopt, Json{{"error", failed}, {"ok", false}, {"tool", "workflow"}}},
      {"磁盘已满", "memory.add", "f1",
       Json{{"action", "memory.add"}, {"error", failed}, {"meta", {{"toolPlanFingerprint", "f1"}}}, {"ok", false},
            {"tool", "workflow"}}},
      {"磁盘已满", "  ", "   ", Json{{"error", failed}, {"ok", false}, {"tool", "workflow"}}},
      {R"({"tool":"mine","ok":false})", "a.b", std::nullopt, Json{{"action", "a.b"}, {"ok", false}, {"tool", "mine"}}},
      {"{}", "a.b", "f", Json{{"action", "a.b"}, {"meta", {{"toolPlanFingerprint", "f"}}}, {"tool", "workflow"}}},
      {"{}", std::nullopt, std::nullopt, Json{{"tool", "workflow"}}},
      {R"(["not", "an object"])", std::nullopt, std::nullopt,
       Json{{"error", {{"code", "ACTION_FAILED"}, {"message", R"(["not", "an object"])"}, {"retryable", false}}},
            {"ok", false},
            {"tool", "workflow"}}},
  };
  for (const Case& c : cases) {
    const std::string text = ensure_structured_tool_error("workflow", c.action, c.content, c.fingerprint);
    EXPECT_EQ(Json::parse(text), c.expected) << c.content;
    // Comparing parsed values would miss indentation and escaping, so the text itself is checked
    // too.
    EXPECT_EQ(text, c.expected.dump(2)) << c.content;  // pretty, sorted, UTF-8 unescaped
  }
}

TEST(LoopGuardCheckpoint, EmittedOnlyInASession) {
  testing::EventRecorder events;
  const runtime::interactive_loop::InteractiveToolOutcomeDigest outcomes[] = {
      {"resource", Json{{"action", "workspace.read"}}, true, "ok"}, {"shell", Json::object(), false, "boom"}};
  // Without a session id nothing at all may be sent, not even an event with a null session.
  emit_loop_guard_checkpoint(events, std::nullopt, "repeat", outcomes);
  EXPECT_TRUE(events.events().empty());

  emit_loop_guard_checkpoint(events, "s1", "repeat", outcomes);
  const auto envelopes = events.payloads_of("runtime:event");
  ASSERT_EQ(envelopes.size(), 1u);
  EXPECT_EQ(envelopes[0]["eventType"], "runtime:checkpoint");
  EXPECT_EQ(envelopes[0]["sessionId"], "s1");
  EXPECT_EQ(envelopes[0]["taskId"], nullptr);
  const Json& checkpoint = envelopes[0]["payload"];
  EXPECT_EQ(checkpoint["checkpointType"], "chat.loop_guard");
  EXPECT_EQ(checkpoint["summary"], "loop guard forced finalization");
  // The outcomes keep the order in which they were passed, since JSON arrays compare by position.
  EXPECT_EQ(checkpoint["payload"],
            Json({{"outcomes",
                   {{{"arguments", {{"action", "workspace.read"}}}, {"name", "resource"}, {"success", true}, {"summary", "ok"}},
                    {{"arguments", Json::object()}, {"name", "shell"}, {"success", false}, {"summary", "boom"}}}},
                  {"reason", "repeat"}}));
}

TEST(AppendSessionTranscript, RecordsOfOneMillisecondKeepDistinctIds) {
  store::AppStore store;
  // Many of these appends fall within the same millisecond, so the clock alone could not give each
  // record its own id.
  for (int i = 0; i < 200; ++i) {
    chat_turn::append_session_transcript(store, "s1", "mcp.tool.end", "tool", "x", Json{{"i", i}});
  }
  ASSERT_EQ(store.session_transcript_records.size(), 200u);
  std::set<std::string> ids;
  std::int64_t previous = 0;
  for (const auto& record : store.session_transcript_records) {
    ASSERT_TRUE(record.id.starts_with("transcript-")) << record.id;
    const std::string digits = record.id.substr(std::string_view("transcript-").size());
    ASSERT_FALSE(digits.empty());
    // Checked before the conversion, because stoll would stop quietly at a trailing letter and
    // throw on text without a leading number.
    ASSERT_TRUE(std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) << record.id;
    const std::int64_t ms = std::stoll(digits);
    // The number must rise strictly from record to record, so a repeated value fails here as well
    // as in the set count below.
    EXPECT_GT(ms, previous) << record.id;
    previous = ms;
    ids.insert(record.id);
    EXPECT_GT(record.created_at, 0);
  }
  EXPECT_EQ(ids.size(), 200u);
  // Record 7 holds i = 7, which shows that records are stored in the order they were appended.
  EXPECT_EQ(store.session_transcript_records[7].payload.value_or(Json()), Json({{"i", 7}}));
  EXPECT_EQ(store.session_transcript_records[7].record_type, "mcp.tool.end");
}

}  // namespace
}  // namespace vantor::interactive_runtime_shared
