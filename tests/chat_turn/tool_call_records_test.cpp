/*
 * Checks how the outcome of a tool call is written into the store's session records. A plain tool
 * result adds one result entry; a success, failure or abort adds a result entry, a transcript
 * record and a checkpoint together. The writers take the session from the input, or choose one if
 * it is missing, and copy the runtime lineage from that session's metadata. Most tests call the
 * writers on a bare AppStore and inspect its lists; the last two go through AppState, which adds
 * the lock and a revision counter.
 */
#include "chat_turn/tool_call_records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/store_access.h"

namespace vantor {
namespace {

store::ChatSessionRecord recorded_session(std::string id, std::string updated_at, std::optional<Json> metadata = {}) {
  store::ChatSessionRecord record;
  record.id = std::move(id);
  record.title = "t";
  record.created_at = "1";
  record.updated_at = std::move(updated_at);
  record.metadata = std::move(metadata);
  return record;
}

// The requested and effective tool names differ on purpose, so an assertion can tell which of them
// a record field was filled from.
chat_turn::ToolCallSuccessInput success_input(std::optional<std::string> session_id, Json arguments) {
  chat_turn::ToolCallSuccessInput input;
  input.session_id = std::move(session_id);
  input.call_id = "call-1";
  input.requested_tool_name = "legacy_read";
  input.effective_tool_name = "workflow";
  input.budgeted_text = "done";
  input.truncated = true;
  input.effective_arguments = std::move(arguments);
  input.result = Json{{"ok", true}};
  return input;
}

// Uses the same pair of names as the success input, but another call id. The session is preset to
// "s"; a test that needs none has to reset it.
chat_turn::ToolCallFailureInput failure_input(std::string error_text, Json arguments = Json::object()) {
  chat_turn::ToolCallFailureInput input;
  input.session_id = "s";
  input.call_id = "call-2";
  input.requested_tool_name = "legacy_read";
  input.effective_tool_name = "workflow";
  input.error_text = std::move(error_text);
  input.effective_arguments = std::move(arguments);
  return input;
}

TEST(ToolCallRecords, GeminiResultKeepsTheBudgetedTextAndCounts) {
  store::AppStore store;
  store.chat_sessions = {recorded_session("s", "5", Json{{"runtimeId", 7}, {"sourceTaskId", "task-9"}})};
  chat_turn::ToolResultInput input;
  input.session_id = "s";
  input.call_id = "c";
  input.tool_name = "search";
  // This text has 22 code points: 16 ASCII characters, counting two newlines and three spaces,
  // plus 6 Chinese ones. In UTF-8 it takes 34 bytes, so a byte count would fail below. The
  // budgeted text has 15: three Chinese characters, the ellipsis and the 11 of "[truncated]".
  input.full_text = "{\n  \"text\": \"长文本长文本\"\n}";
  input.budgeted_text = "长文本…[truncated]";
  input.truncated = true;
  input.snippet = "长文本…";
  input.result = Json{{"text", "长文本长文本"}};
  chat_turn::record_tool_result(store, input);
  chat_turn::record_tool_result(store, input);  // the same call twice: two entries

  ASSERT_EQ(store.session_tool_results.size(), 2u);
  EXPECT_TRUE(store.session_transcript_records.empty());
  EXPECT_TRUE(store.session_checkpoints.empty());
  const auto& entry = store.session_tool_results[0];
  EXPECT_TRUE(entry.id.starts_with("tool-result-"));
  EXPECT_EQ(entry.session_id, "s");
  EXPECT_EQ(entry.runtime_id, std::nullopt);  // a number is no lineage text
  EXPECT_EQ(entry.parent_runtime_id, std::nullopt);
  EXPECT_EQ(entry.source_task_id, "task-9");
  EXPECT_EQ(entry.call_id, "c");
  EXPECT_EQ(entry.tool_name, "search");
  EXPECT_EQ(entry.command, std::nullopt);
  EXPECT_TRUE(entry.success);
  // The stored text is the budgeted one; the full text leaves just its length behind, in
  // original_chars. The summary is the snippet, and the payload is the result as given, without
  // the wrapper that a recorded success puts around it.
  EXPECT_EQ(entry.result_text, input.budgeted_text);
  EXPECT_EQ(entry.summary_text, "长文本…");
  EXPECT_EQ(entry.prompt_text, std::nullopt);
  EXPECT_EQ(entry.original_chars, 22);  // code points, not bytes
  EXPECT_EQ(entry.prompt_chars, 15);
  EXPECT_TRUE(entry.truncated);
  EXPECT_EQ(entry.payload, input.result);
  EXPECT_GT(entry.created_at, 0);
  EXPECT_GE(entry.updated_at, entry.created_at);
  EXPECT_EQ(store.session_tool_results[1].call_id, "c");
}

TEST(ToolCallRecords, OpenAiSuccessWritesEntryTranscriptAndCheckpoint) {
  store::AppStore store;
  store.chat_sessions = {recorded_session("s", "5", Json{{"runtimeId", "rt"}, {"parentRuntimeId", "prt"}})};
  // The action appears twice in the payload: trimmed under "action", and with its spaces inside
  // "arguments", which are kept as they came. The __compat object is likewise copied out to
  // "compat" and left in place.
  chat_turn::record_tool_call_success(
      store, success_input("s", Json{{"action", "  manuscripts.writeCurrent "},
                                     {"__compat", {{"legacyTool", "legacy_read"}}}}));

  ASSERT_EQ(store.session_tool_results.size(), 1u);
  const auto& entry = store.session_tool_results[0];
  EXPECT_EQ(entry.tool_name, "workflow");
  EXPECT_EQ(entry.summary_text, "workflow succeeded");
  EXPECT_EQ(entry.result_text, "done");
  // This input carries no full text to measure, so both counts stay absent even though the
  // truncated flag is set.
  EXPECT_EQ(entry.original_chars, std::nullopt);
  EXPECT_EQ(entry.prompt_chars, std::nullopt);
  EXPECT_TRUE(entry.truncated);
  EXPECT_EQ(entry.runtime_id, "rt");
  EXPECT_EQ(entry.parent_runtime_id, "prt");
  // Comparing dumped text works because object keys come out sorted by byte: "__compat" precedes
  // "action", since an underscore sorts before lower-case letters, although the input listed them
  // the other way round.
  EXPECT_EQ(dump_compact(*entry.payload),
            R"({"action":"manuscripts.writeCurrent","arguments":{"__compat":{"legacyTool":"legacy_read"},)"
            R"("action":"  manuscripts.writeCurrent "},"compat":{"legacyTool":"legacy_read"},)"
            R"("requestedToolName":"legacy_read","result":{"ok":true}})");

  ASSERT_EQ(store.session_transcript_records.size(), 1u);
  const auto& transcript = store.session_transcript_records[0];
  EXPECT_TRUE(transcript.id.starts_with("transcript-"));
  EXPECT_EQ(transcript.session_id, "s");
  EXPECT_EQ(transcript.record_type, "tool.result");
  EXPECT_EQ(transcript.role, "tool");
  EXPECT_EQ(transcript.content, "done");
  // On success the transcript and the checkpoint both name the effective tool, "workflow"; the
  // name the model asked for survives in the entry's payload as requestedToolName.
  EXPECT_EQ(dump_compact(*transcript.payload), R"({"callId":"call-1","toolName":"workflow"})");

  ASSERT_EQ(store.session_checkpoints.size(), 1u);
  const auto& checkpoint = store.session_checkpoints[0];
  EXPECT_EQ(checkpoint.checkpoint_type, "tool.call");
  EXPECT_EQ(checkpoint.summary, "tool workflow completed");
  EXPECT_EQ(checkpoint.runtime_id, "rt");
  EXPECT_EQ(dump_compact(*checkpoint.payload), R"({"callId":"call-1"})");
  EXPECT_EQ(store.chat_sessions[0].updated_at, "5");  // no session is touched
}

// An action counts if the arguments are an object and it is text that is not blank after trimming;
// otherwise it is recorded as null. The compat value may have any JSON type, as the plain text
// "legacy" shows. An object inside an array is not searched.
TEST(ToolCallRecords, ActionAndCompatComeOnlyFromUsableArguments) {
  struct Case {
    Json arguments;
    std::string action_and_compat;
  };
  for (const auto& [arguments, expected] : {
           Case{Json{{"action", "   "}}, R"([null,null])"},
           Case{Json{{"action", 5}, {"__compat", nullptr}}, R"([null,null])"},
           Case{Json{{"__compat", "legacy"}}, R"([null,"legacy"])"},
           Case{Json::array({Json{{"action", "x"}}}), R"([null,null])"},
           Case{Json("action"), R"([null,null])"},
       }) {
    // The store holds no session "s", yet the records are written under the id given; a missing
    // session costs just the lineage.
    store::AppStore store;
    chat_turn::record_tool_call_success(store, success_input("s", arguments));
    // Through a const reference operator[] cannot add a key, so reading both here relies on the
    // writer storing an explicit null when there is no value.
    const Json& payload = *store.session_tool_results[0].payload;
    EXPECT_EQ(dump_compact(Json::array({payload["action"], payload["compat"]})), expected)
        << arguments.dump();
    EXPECT_EQ(payload["arguments"], arguments);
  }
}

// The error text is parsed as JSON, and the result is kept if the whole text is one object. Spaces
// around it are fine, but words after it, an array or plain prose give null. Whatever the parse
// says, the summary, transcript and checkpoint hold the error text untouched, including those
// outer spaces.
TEST(ToolCallRecords, FailureKeepsAnErrorObjectAsStructuredError) {
  struct Case {
    std::string error_text;
    std::string structured;
  };
  for (const auto& [error_text, structured] : {
           Case{R"( {"code":"E1","detail":{"a":1}} )", R"({"code":"E1","detail":{"a":1}})"},
           Case{R"([1,2])", "null"},
           Case{"plain words", "null"},
           Case{R"({"a":1} trailing)", "null"},
           Case{"", "null"},
       }) {
    store::AppStore store;
    store.chat_sessions = {recorded_session("s", "1")};
    chat_turn::record_tool_call_failure(store, failure_input(error_text, Json{{"action", "ship"}}));
    ASSERT_EQ(store.session_tool_results.size(), 1u);
    const auto& entry = store.session_tool_results[0];
    EXPECT_FALSE(entry.success);
    EXPECT_EQ(entry.tool_name, "workflow");
    EXPECT_EQ(entry.summary_text, error_text);
    EXPECT_EQ(entry.result_text, std::nullopt);
    EXPECT_FALSE(entry.truncated);
    EXPECT_EQ(dump_compact((*entry.payload)["structuredError"]), structured) << error_text;
    EXPECT_EQ((*entry.payload)["action"], "ship");
    EXPECT_FALSE(entry.payload->contains("result"));

    const auto& transcript = store.session_transcript_records.at(0);
    EXPECT_EQ(transcript.content, error_text);
    // A failure splits the two names: the result entry has the effective "workflow", while the
    // transcript and checkpoint have the requested "legacy_read". A success uses the effective
    // name in all three.
    EXPECT_EQ(dump_compact(*transcript.payload),
              R"({"callId":"call-2","success":false,"toolName":"legacy_read"})");
    const auto& checkpoint = store.session_checkpoints.at(0);
    EXPECT_EQ(checkpoint.summary, "tool legacy_read failed");
    EXPECT_EQ(*checkpoint.payload, (Json{{"callId", "call-2"}, {"error", error_text}}));
  }
}

// Without a session id the writers take the session with the greatest updated_at, and with no
// sessions at all the fixed id "tool-confirmation". The choice is made once for all records of a
// call, and the lineage comes from the chosen session, here "rt-b".
TEST(ToolCallRecords, WithoutASessionTheRecordsGoToTheLatestOrToolConfirmation) {
  store::AppStore empty;
  chat_turn::record_tool_call_success(empty, success_input(std::nullopt, Json::object()));
  EXPECT_EQ(empty.session_tool_results.at(0).session_id, "tool-confirmation");
  EXPECT_EQ(empty.session_transcript_records.at(0).session_id, "tool-confirmation");
  EXPECT_EQ(empty.session_checkpoints.at(0).session_id, "tool-confirmation");
  EXPECT_EQ(empty.session_tool_results.at(0).runtime_id, std::nullopt);

  store::AppStore store;
  // Texts compare byte by byte ("9" is greater than "10"); equal texts: the later one.
  store.chat_sessions = {recorded_session("a", "10"), recorded_session("b", "9", Json{{"runtimeId", "rt-b"}}),
                         recorded_session("c", "8")};
  chat_turn::ToolCallFailureInput failure = failure_input("boom");
  failure.session_id.reset();
  chat_turn::record_tool_call_failure(store, failure);
  EXPECT_EQ(store.session_tool_results.at(0).session_id, "b");
  EXPECT_EQ(store.session_tool_results.at(0).runtime_id, "rt-b");
  EXPECT_EQ(store.session_checkpoints.at(0).runtime_id, "rt-b");

  // "d" ties with "b" at "9" and wins by standing later in the list. Its record is at index 1
  // because the failure above already filled index 0.
  store.chat_sessions.push_back(recorded_session("d", "9"));
  chat_turn::record_tool_call_success(store, success_input(std::nullopt, Json::object()));
  EXPECT_EQ(store.session_tool_results.at(1).session_id, "d");
}

// An abort has no result or error of its own, so the message is fixed; it says that the call was
// aborted because the run ended before returning a result.
TEST(ToolCallRecords, PendingCallsAreRecordedAsAbortedInOrder) {
  AppState state("/nonexistent/vantor-state.json", store::AppStore{});
  for (const char* call : {"call-a", "call-b"}) {
    ASSERT_TRUE(chat_turn::record_tool_call_abort(state, "s", call, std::string("tool-") + call));
  }
  // Two aborts raise the revision to 2, although six records were added: the three records of one
  // call go in as a single change.
  EXPECT_EQ(state.store_revision->load(), 2u);
  // The callback returns a copy of the store, so the checks below work on their own data after the
  // access has ended.
  auto store = persistence::with_store(state, [](const store::AppStore& current) { return current; });
  ASSERT_TRUE(store);
  ASSERT_EQ(store->session_tool_results.size(), 2u);
  ASSERT_EQ(store->session_transcript_records.size(), 2u);
  ASSERT_EQ(store->session_checkpoints.size(), 2u);
  const std::string message = "工具调用已中止：本轮运行在返回结果前结束。";
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string call = i == 0 ? "call-a" : "call-b";
    const std::string tool = "tool-" + call;
    const auto& entry = store->session_tool_results[i];
    EXPECT_EQ(entry.call_id, call);
    EXPECT_EQ(entry.tool_name, tool);
    EXPECT_FALSE(entry.success);
    EXPECT_EQ(entry.summary_text, message);
    EXPECT_EQ(entry.result_text, std::nullopt);
    // All three payloads carry the aborted mark, the call id and the tool name. The transcript
    // adds success false and the checkpoint adds the message as its error, so the mark is what
    // tells an abort from an ordinary failure.
    EXPECT_EQ(*entry.payload, (Json{{"aborted", true}, {"callId", call}, {"toolName", tool}}));
    const auto& transcript = store->session_transcript_records[i];
    EXPECT_EQ(transcript.content, message);
    EXPECT_EQ(transcript.record_type, "tool.result");
    EXPECT_EQ(*transcript.payload,
              (Json{{"aborted", true}, {"callId", call}, {"success", false}, {"toolName", tool}}));
    const auto& checkpoint = store->session_checkpoints[i];
    EXPECT_EQ(checkpoint.summary, "tool " + tool + " aborted");
    EXPECT_EQ(*checkpoint.payload, (Json{{"aborted", true},
                                         {"callId", call},
                                         {"error", message},
                                         {"toolName", tool}}));
  }
}

// Each writer must report the damaged lock, whatever its input holds; even an empty
// ToolResultInput gets this error. The revision still being 0 shows that neither the callback that
// threw nor the refused writes counted as a change.
TEST(ToolCallRecords, ADamagedLockWritesNothingAndSaysSo) {
  AppState state("/nonexistent/vantor-state.json", store::AppStore{});
  EXPECT_THROW(persistence::with_store_mut(state, [](store::AppStore&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(chat_turn::record_tool_call_success(state, success_input("s", Json::object())).error().message(), "状态锁已损坏");
  EXPECT_EQ(chat_turn::record_tool_call_failure(state, failure_input("e")).error().message(), "状态锁已损坏");
  EXPECT_EQ(chat_turn::record_tool_call_abort(state, "s", "c", "t").error().message(), "状态锁已损坏");
  EXPECT_EQ(chat_turn::record_tool_result(state, chat_turn::ToolResultInput{}).error().message(), "状态锁已损坏");
  EXPECT_EQ(state.store_revision->load(), 0u);
}

}  // namespace
}  // namespace vantor
