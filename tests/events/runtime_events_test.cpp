/*
 * Calls the runtime event emitters and reads back what reached an in-memory handle. Most tests
 * build a Fixture, emit through its app handle and then compare up to three views of the same
 * calls: the "runtime:event" envelopes, the names of all events in order, and the debug log lines
 * kept in the store. Tests that read log lines turn on debug_log_enabled through the settings
 * given at construction. One test uses a handle that keeps raw text instead, because a streamed
 * fragment is emitted as finished JSON text and its exact bytes matter.
 */
#include "events/runtime_events.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::events {
namespace {

// Members are destroyed in reverse order, so home outlives the state and the app, whose state file
// path lies under it. The recorder is shared with the app, which lets a test read what the app
// passed on.
struct Fixture {
  testing::TempHome home;
  std::shared_ptr<testing::EventRecorder> recorder = std::make_shared<testing::EventRecorder>();
  std::shared_ptr<AppState> state;
  std::shared_ptr<state::ManagedAppHandle> app;

  // The store gets its settings before it is moved into AppState, and the state exists before the
  // handle that is built on it. With the default empty object no debug flag is set.
  explicit Fixture(Json settings = Json::object()) {
    store::AppStore store;
    store.settings = std::move(settings);
    state = std::make_shared<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
    app = std::make_shared<state::ManagedAppHandle>(recorder, state);
  }

  // Legacy events are left out here, so index n is the nth runtime event sent, not the nth event
  // recorded.
  std::vector<Json> envelopes() const { return recorder->payloads_of("runtime:event"); }
  // Keeps envelopes and legacy events in one sequence, which is what shows how they interleave.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& event : recorder->events()) out.push_back(event.name);
    return out;
  }
  // The lines are copied out inside the callback, so a test holds its own vector while it goes on
  // using the state.
  std::vector<std::string> debug_logs() const {
    return *persistence::with_store(*state, [](const store::AppStore& s) { return s.debug_logs; });
  }
};

TEST(RuntimeEvents, EnvelopeCarriesKindLineageAndPayload) {
  Fixture f;
  emit_runtime_tool_request(*f.app, "s1", "call-1", "read", Json{{"path", "a.md"}}, std::nullopt);
  emit_runtime_tool_partial(*f.app, "s1", "call-1", "read", "  half way  ");
  emit_runtime_tool_result(*f.app, "s1", "call-1", "read", false, "boom");
  emit_runtime_done(*f.app, "s1", "completed", std::nullopt, std::nullopt, std::nullopt);

  auto envelopes = f.envelopes();
  // A fatal assertion, since the lines below index into the vector and must not run on a shorter
  // one.
  ASSERT_EQ(envelopes.size(), 4u);
  // Bound as const, so a lookup cannot insert a null for a missing key: the null ids checked below
  // have to be present in the envelope.
  const Json& start = envelopes[0];
  EXPECT_EQ(start["eventType"], "runtime:tool-start");
  EXPECT_EQ(start["sessionId"], "s1");
  EXPECT_TRUE(start["taskId"].is_null());
  EXPECT_TRUE(start["runtimeId"].is_null());
  EXPECT_TRUE(start["parentRuntimeId"].is_null());
  EXPECT_TRUE(start["timestamp"].is_number_integer());
  EXPECT_GT(start["timestamp"].get<std::int64_t>(), 0);
  // The absent description arrives as an empty string, while the absent ids above arrive as null.
  EXPECT_EQ(start["payload"], (Json{{"callId", "call-1"}, {"description", ""},
                                    {"input", {{"path", "a.md"}}}, {"name", "read"}}));
  // Partial output keeps its outer spaces and counts as a success, even though this call ends in
  // failure.
  EXPECT_EQ(envelopes[1]["payload"]["output"],
            (Json{{"content", "  half way  "}, {"partial", true}, {"success", true}}));
  // Whole objects are compared, so a "partial" key in the final output would fail here.
  EXPECT_EQ(envelopes[2]["payload"]["output"], (Json{{"content", "boom"}, {"success", false}}));
  // Absent arguments stay in the payload as null keys; they are not dropped.
  EXPECT_EQ(envelopes[3]["payload"], (Json{{"content", nullptr}, {"reason", nullptr},
                                           {"runtimeMode", nullptr}, {"status", "completed"}}));
  // Each runtime event is followed by its legacy event; "runtime:done" has none.
  EXPECT_EQ(f.names(), (std::vector<std::string>{"runtime:event", "chat:tool-start", "runtime:event",
                                                 "chat:tool-update", "runtime:event", "chat:tool-end",
                                                 "runtime:event"}));
}

TEST(RuntimeEvents, SubagentAndNodeEventsPlaceTheirLineage) {
  Fixture f;
  // Filled by position, so the field order matters: "rt-child" arrives as the envelope's
  // runtimeId, "rt-parent" as its parentRuntimeId, and the empty seventh value leaves
  // childSessionId null.
  SubagentLineage lineage{"task-1", "s1", "writer", "team", "rt-child", "task-child",
                          std::nullopt, "rt-parent"};
  emit_runtime_subagent_spawned(*f.app, lineage);
  emit_runtime_subagent_finished(*f.app, lineage, "failed", std::nullopt, "no model");
  // No session is given, so the envelope's sessionId is null; the node's own id travels in the
  // payload.
  emit_runtime_task_node_changed(*f.app, "task-1", std::nullopt, "node-2", "running",
                                 "subagent child runtime running", std::nullopt);
  auto envelopes = f.envelopes();
  ASSERT_EQ(envelopes.size(), 3u);
  EXPECT_EQ(envelopes[0]["eventType"], "runtime:subagent-started");
  EXPECT_EQ(envelopes[0]["taskId"], "task-1");
  EXPECT_EQ(envelopes[0]["runtimeId"], "rt-child");
  EXPECT_EQ(envelopes[0]["parentRuntimeId"], "rt-parent");
  // The start event has no status yet; the finished event below carries the one passed in.
  EXPECT_TRUE(envelopes[0]["payload"]["status"].is_null());
  EXPECT_TRUE(envelopes[0]["payload"]["childSessionId"].is_null());
  EXPECT_EQ(envelopes[1]["payload"]["status"], "failed");
  EXPECT_EQ(envelopes[1]["payload"]["error"], "no model");
  EXPECT_TRUE(envelopes[1]["payload"]["summary"].is_null());
  EXPECT_TRUE(envelopes[2]["sessionId"].is_null());
  EXPECT_EQ(envelopes[2]["payload"], (Json{{"error", nullptr}, {"nodeId", "node-2"}, {"status", "running"},
                                           {"summary", "subagent child runtime running"}}));
  EXPECT_EQ(f.names().size(), 3u) << "no legacy events for sub-agent and node kinds";
}

// A chat turn's end names no content (the answer's end checkpoint carried it), while
// its trace line still counts the answer.
TEST(RuntimeEvents, AnAnswersEndLeavesItsTextToTheCheckpointAndCountsItInTheTrace) {
  Fixture f(Json{{"debug_log_enabled", true}});
  emit_runtime_answer_done(*f.app, "s1", "team", " \u4f60\u597d done ");
  auto envelopes = f.envelopes();
  ASSERT_EQ(envelopes.size(), 1u);
  EXPECT_EQ(envelopes[0]["eventType"], "runtime:done");
  // The caller passes neither a status nor a reason: the emitter supplies "completed" and
  // "response_end" itself.
  EXPECT_EQ(envelopes[0]["payload"], (Json{{"content", nullptr}, {"reason", "response_end"},
                                           {"runtimeMode", "team"}, {"status", "completed"}}));
  auto logs = f.debug_logs();
  ASSERT_EQ(logs.size(), 1u);
  // Cuts off everything up to and including the first " | ", leaving the message. The count is
  // taken after trimming and in characters, not bytes: two Chinese characters, a space and "done"
  // make 7, where UTF-8 bytes would make 11.
  EXPECT_EQ(logs[0].substr(logs[0].find(" | ") + 3),
            "[runtime][emit] event=runtime:done session=s1 task= status=completed "
            "reason=response_end content_chars=7");
}

// Eight emissions leave five lines: the stream start, both deltas, the chat.error checkpoint and
// the end. The task.enqueued checkpoint, the tool result and the tool start leave none, so being a
// checkpoint is not enough to be traced.
TEST(RuntimeEvents, TraceLinesForTheFourKindsOnly) {
  Fixture f(Json{{"debug_log_enabled", true}});
  emit_runtime_stream_start(*f.app, "s1", "thinking", "team");
  // Traced as content_chars=2: the outer spaces are trimmed and each Chinese character counts
  // once, not as its three bytes.
  emit_runtime_text_delta(*f.app, "s1", "thought", "  \u4f60\u597d  ");
  // Blank after trimming, yet still traced, with a count of 0.
  emit_runtime_text_delta(*f.app, "s1", "response", "   ");
  // With no session or task the trace line keeps both labels with nothing after the equals sign.
  // The count of 3 comes from "content" in the payload.
  emit_runtime_task_checkpoint_saved(*f.app, std::nullopt, std::nullopt, "chat.error", "failed",
                                     Json{{"content", "abc"}});
  emit_runtime_task_checkpoint_saved(*f.app, "t1", "s1", "task.enqueued", "queued", std::nullopt);
  emit_runtime_done(*f.app, "s1", "completed", "team", " done ", "response_end");
  emit_runtime_tool_result(*f.app, "s1", "c", "read", true, "x");
  emit_runtime_event_with_lineage(*f.app, "runtime:mcp-tool-start", "s1", std::nullopt,
                                  std::nullopt, std::nullopt, Json{{"tool", "x"}});

  auto logs = f.debug_logs();
  ASSERT_EQ(logs.size(), 5u);
  // Drops the part before the separator, so that the comparisons cover the message alone.
  auto message = [](const std::string& line) { return line.substr(line.find(" | ") + 3); };
  // Newest first.
  EXPECT_EQ(message(logs[0]),
            "[runtime][emit] event=runtime:done session=s1 task= status=completed "
            "reason=response_end content_chars=4");
  EXPECT_EQ(message(logs[1]),
            "[runtime][emit] event=runtime:checkpoint session= task= checkpointType=chat.error "
            "summary=failed content_chars=3");
  EXPECT_EQ(message(logs[2]),
            "[runtime][emit] event=runtime:text-delta session=s1 task= stream=response content_chars=0");
  EXPECT_EQ(message(logs[3]),
            "[runtime][emit] event=runtime:text-delta session=s1 task= stream=thought content_chars=2");
  EXPECT_EQ(message(logs[4]),
            "[runtime][emit] event=runtime:stream-start session=s1 task= phase=thinking runtimeMode=team");

  // The blank delta is still sent, unchanged; the session-less chat.error has no legacy event.
  auto envelopes = f.envelopes();
  EXPECT_EQ(envelopes[2]["payload"]["content"], "   ");
  EXPECT_TRUE(envelopes[3]["sessionId"].is_null());
  EXPECT_TRUE(f.recorder->payloads_of("chat:error").empty());
}

// Fragments of two sessions and two streams sent in turn from one thread: each envelope,
// trace line and legacy event names its own session and stream.
TEST(RuntimeEvents, TextDeltasOfSessionsInTurnEachNameTheirOwn) {
  Fixture f(Json{{"debug_log_enabled", true}});
  struct Case { std::string session, stream, content; };
  // The order changes the session first, then the stream within one session, then both, so a name
  // carried over from the previous call would show. The last case adds a quote that JSON must
  // escape and a stream name with outer spaces.
  const std::vector<Case> cases = {{"s1", "response", "a "},  {"s2", "response", "bb"},
                                   {"s2", "thought", " ccc"}, {"s1", "response", "dddd"},
                                   {"s\"3", " thought ", "e"}};
  for (const Case& c : cases) emit_runtime_text_delta(*f.app, c.session, c.stream, c.content);

  auto envelopes = f.envelopes();
  auto logs = f.debug_logs();
  ASSERT_EQ(envelopes.size(), cases.size());
  ASSERT_EQ(logs.size(), cases.size());
  for (std::size_t at = 0; at < cases.size(); ++at) {
    const Case& c = cases[at];
    EXPECT_EQ(envelopes[at]["sessionId"], c.session) << at;
    // The envelope carries content and stream exactly as sent, outer spaces included.
    EXPECT_EQ(envelopes[at]["payload"], (Json{{"content", c.content}, {"stream", c.stream}})) << at;
    // The log runs newest first, so the index is mirrored: with five cases, the first one is found
    // at logs[4].
    const std::string& line = logs[cases.size() - 1 - at];
    // The trace trims both the stream name and the content. Comparing with a byte size works
    // because the contents here are plain ASCII: "a " counts as 1.
    EXPECT_EQ(line.substr(line.find(" | ") + 3),
              "[runtime][emit] event=runtime:text-delta session=" + c.session + " task= stream=" +
                  std::string(trim_text(c.stream)) + " content_chars=" + std::to_string(trim_text(c.content).size()))
        << at;
  }
  // The legacy events carry trimmed text, so "a " arrives as "a", in the order sent across both
  // sessions.
  EXPECT_EQ(f.recorder->payloads_of("chat:response-chunk"),
            (std::vector<Json>{{{"content", "a"}}, {{"content", "bb"}}, {{"content", "dddd"}}}));
  // The fragment sent to " thought " arrives here too, so the stream name is trimmed before the
  // legacy event is chosen.
  EXPECT_EQ(f.recorder->payloads_of("chat:thought-delta"), (std::vector<Json>{{{"content", "ccc"}}, {{"content", "e"}}}));
}

TEST(RuntimeEvents, EventsOutsideTheEnvelope) {
  Fixture f;
  emit_kestrix_task_event(*f.app, "task_completed", "k1", "Daily post", "scheduled", "success",
                          std::nullopt, "s1", std::nullopt, 2);
  emit_manuscript_write_proposal_changed(*f.app, "drafts/a.md", std::nullopt);
  auto kestrix = f.recorder->payloads_of("kestrix:task-event");
  ASSERT_EQ(kestrix.size(), 1u);
  EXPECT_EQ(kestrix[0]["artifactCount"], 2);
  // This event's time is text, while the proposal event below carries an integer timestamp.
  EXPECT_TRUE(kestrix[0]["createdAt"].is_string());
  EXPECT_TRUE(kestrix[0]["summary"].is_null());
  EXPECT_EQ(kestrix[0]["result"], "success");
  auto proposal = f.recorder->payloads_of("manuscripts:write-proposal");
  ASSERT_EQ(proposal.size(), 1u);
  // An absent proposal is still announced, as null.
  EXPECT_TRUE(proposal[0]["proposal"].is_null());
  EXPECT_TRUE(proposal[0]["timestamp"].is_number_integer());
  // Neither emitter also sends its event as a "runtime:event".
  EXPECT_TRUE(f.envelopes().empty());
}

}  // namespace
}  // namespace vantor::events

namespace vantor::events {
namespace {

// Keeps each event's payload as the text the shell would write.
class TextRecorder : public state::AppHandle {
 public:
  // Payloads given as values are dumped compactly, so they can be compared with those given as
  // text.
  void emit(std::string_view name, const Json& payload) const override {
    sent.emplace_back(std::string(name), dump_compact(payload));
  }
  // Stored byte for byte without parsing, so the test sees exactly what the emitter wrote.
  void emit_json_text(std::string_view name, std::string_view payload_text) const override {
    sent.emplace_back(std::string(name), std::string(payload_text));
  }
  // Mutable because the interface's emit methods are const.
  mutable std::vector<std::pair<std::string, std::string>> sent;
};

// A streamed fragment's events are written as text without a value; the text must be
// the compact text of the value the other events are built as, escapes included.
TEST(RuntimeEvents, AStreamedFragmentIsWrittenAsTheCompactTextOfItsEvent) {
  // Mixes a quote, a backslash, a newline, a tab, multi-byte characters and a control character,
  // which JSON text treats differently. The outer spaces tell the untrimmed envelope from the
  // trimmed legacy event.
  const std::string fragment = " \"quoted\" \\ line\nnext\t中文 \x01 ";
  TextRecorder recorder;
  emit_runtime_text_delta(recorder, "session-\"1\"", "response", fragment);
  ASSERT_EQ(recorder.sent.size(), 2u);
  EXPECT_EQ(recorder.sent[0].first, "runtime:event");
  auto envelope = parse_json(recorder.sent[0].second);
  ASSERT_TRUE(envelope) << recorder.sent[0].second;
  // Parsing and dumping again must give the same bytes, so a difference in spacing, key order or
  // escaping fails even where the value is equal.
  EXPECT_EQ(recorder.sent[0].second, dump_compact(*envelope));
  // Starts as a copy to take over the timestamp, which changes from run to run; the other fields
  // are then set to fixed values.
  Json expected = *envelope;
  expected["eventType"] = "runtime:text-delta";
  expected["parentRuntimeId"] = nullptr;
  expected["payload"] = Json{{"content", fragment}, {"stream", "response"}};
  expected["runtimeId"] = nullptr;
  expected["sessionId"] = "session-\"1\"";
  expected["taskId"] = nullptr;
  EXPECT_EQ(*envelope, expected);
  EXPECT_TRUE((*envelope)["timestamp"].is_number_integer());
  // Only the outer spaces go: the control character at the end is kept and escaped.
  EXPECT_EQ(recorder.sent[1], (std::pair<std::string, std::string>{"chat:response-chunk",
                                                                    dump_compact(Json{{"content", "\"quoted\" \\ line\nnext\t中文 \x01"}})}));

  // Through a recorder that keeps values, the text is read back into the same value.
  Fixture f;
  emit_runtime_text_delta(*f.app, "s1", "thought", fragment);
  ASSERT_EQ(f.envelopes().size(), 1u);
  EXPECT_EQ(f.envelopes()[0]["payload"], (Json{{"content", fragment}, {"stream", "thought"}}));
  // A thought fragment raises two legacy events, where the response fragment above raised one.
  EXPECT_EQ(f.names(), (std::vector<std::string>{"runtime:event", "chat:thought-delta", "chat:thinking"}));
}

}  // namespace
}  // namespace vantor::events
