/*
 * Checks how runtime events are turned into the older chat:* events. Most tests pass one runtime
 * event to emit_legacy_chat_compat_event and compare the names and payloads an EventRecorder has
 * kept. The last two run emit_chat_sequence, which replays a finished answer as runtime:event
 * envelopes with the older events beside them, so they split the two streams before comparing.
 * Each recorder is fresh for its test or case, so recorded order and counts can be checked
 * exactly.
 */
#include "events/legacy_chat.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "events/runtime_events.h"
#include "support/event_recorder.h"

namespace vantor::events {
namespace {

// Drops the runtime:event envelopes and keeps the rest in recorded order, so a test can compare
// the older events alone.
std::vector<testing::RecordedEvent> legacy_only(const testing::EventRecorder& recorder) {
  std::vector<testing::RecordedEvent> out;
  for (auto& event : recorder.events()) {
    if (event.name != "runtime:event") out.push_back(event);
  }
  return out;
}

TEST(LegacyChatEvents, SessionIdsThatGetNoLegacyEvents) {
  struct Case {
    std::optional<std::string_view> session;
    bool sends;
  };
  // The id is trimmed before it is judged: an absent or blank one sends nothing, and neither does
  // one starting with "session_wander_". The trailing underscore matters, since plain
  // "session_wander" still sends.
  for (auto [session, sends] : {Case{std::nullopt, false}, Case{"   ", false},
                                Case{"session_wander_1", false}, Case{"  session_wander_x", false},
                                Case{"session_wander", true}, Case{"session-1712", true}}) {
    testing::EventRecorder recorder;
    emit_legacy_chat_compat_event(recorder, "runtime:text-delta", session,
                                  Json{{"content", "hi"}, {"stream", "response"}});
    EXPECT_EQ(recorder.events().size(), sends ? 1u : 0u) << session.value_or("<none>");
  }
}

TEST(LegacyChatEvents, TextDeltasAndStreamStarts) {
  testing::EventRecorder recorder;
  // One thought delta gives two events, both with the trimmed content "idea".
  emit_legacy_chat_compat_event(recorder, "runtime:text-delta", "s",
                                Json{{"content", " idea "}, {"stream", "thought"}});
  // The stream name is matched by case: "Thought" is not "thought", so this goes out as a response
  // chunk. The type is accepted without its "runtime:" prefix too.
  emit_legacy_chat_compat_event(recorder, "text_delta", "s",
                                Json{{"content", "x"}, {"stream", "Thought"}});
  // Blank content sends nothing.
  emit_legacy_chat_compat_event(recorder, "runtime:text-delta", "s", Json{{"content", "  "}});
  emit_legacy_chat_compat_event(recorder, "runtime:stream-start", "s", Json{{"phase", "thinking"}});
  emit_legacy_chat_compat_event(recorder, "stream_start", "s", Json{{"phase", "responding"}});
  // With no phase given, a stream start sends nothing, and the done event below has no older
  // counterpart here either. The seven calls therefore give 2 + 1 + 0 + 2 + 1 + 0 + 0 = 6 events.
  emit_legacy_chat_compat_event(recorder, "runtime:stream-start", "s", Json{{"runtimeMode", "team"}});
  emit_legacy_chat_compat_event(recorder, "runtime:done", "s", Json{{"status", "completed"}});

  auto events = recorder.events();
  std::vector<std::pair<std::string, Json>> expected = {
      {"chat:thought-delta", {{"content", "idea"}}},
      {"chat:thinking", {{"content", "idea"}}},
      {"chat:response-chunk", {{"content", "x"}}},
      {"chat:phase-start", {{"name", "thinking"}}},
      {"chat:thought-start", Json::object()},
      {"chat:phase-start", {{"name", "responding"}}}};
  // Stops the test on a count mismatch, because the loop indexes both lists by the same i.
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(events[i].name, expected[i].first) << i;
    EXPECT_EQ(events[i].payload, expected[i].second) << i;
  }
}

TEST(LegacyChatEvents, ToolEvents) {
  testing::EventRecorder recorder;
  emit_legacy_chat_compat_event(recorder, "runtime:tool-start", "s", Json{{"callId", "c1"}, {"name", "read"}});
  // An update is flattened: the trimmed output content becomes the string `partial`, and the flags
  // inside `output` are left out. The end event below keeps `output` as an object, so there
  // `partial` is still a boolean.
  emit_legacy_chat_compat_event(
      recorder, "runtime:tool-update", "s",
      Json{{"callId", "c1"}, {"name", "read"}, {"output", {{"content", " 50% "}, {"partial", true}, {"success", true}}}});
  emit_legacy_chat_compat_event(
      recorder, "runtime:tool-end", "s",
      Json{{"callId", "c1"}, {"name", "read"}, {"output", {{"content", "ok"}, {"partial", false}, {"success", true}}}});
  // Missing fields are filled in rather than left out: the name becomes an empty string and the
  // output an empty object.
  emit_legacy_chat_compat_event(recorder, "tool_result", "s", Json{{"callId", "c2"}});

  auto events = recorder.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].name, "chat:tool-start");
  EXPECT_EQ(events[0].payload,
            (Json{{"callId", "c1"}, {"description", ""}, {"input", Json::object()}, {"name", "read"}}));
  EXPECT_EQ(events[1].name, "chat:tool-update");
  EXPECT_EQ(events[1].payload, (Json{{"callId", "c1"}, {"name", "read"}, {"partial", "50%"}}));
  EXPECT_EQ(events[2].name, "chat:tool-end");
  EXPECT_EQ(events[2].payload["output"]["partial"], false);
  EXPECT_EQ(events[3].payload, (Json{{"callId", "c2"}, {"name", ""}, {"output", Json::object()}}));
}

TEST(LegacyChatEvents, Checkpoints) {
  struct Case {
    std::string type;
    Json runtime_payload;
    std::string legacy_name;  // empty: no event
    Json legacy_payload;
  };
  // The type is trimmed before matching, and a null payload still yields an event with defaults. A
  // missing `steps` becomes an empty array, while an explicit null is passed on as null. The title
  // event takes its sessionId from the session argument, "s9", since its payload has none. The
  // last two types have no older event.
  std::vector<Case> cases = {
      {"chat.error", Json{{"message", "执行异常"}}, "chat:error", Json{{"message", "执行异常"}}},
      {" chat.thought_end ", nullptr, "chat:thought-end", Json::object()},
      {"chat.plan_updated", nullptr, "chat:plan-updated", Json{{"steps", Json::array()}}},
      {"chat.plan_updated", Json{{"steps", nullptr}}, "chat:plan-updated", Json{{"steps", nullptr}}},
      {"chat.response_end", Json{{"content", " all "}}, "chat:response-end", Json{{"content", "all"}}},
      {"chat.skill_activated", Json{{"name", "seo"}}, "chat:skill-activated",
       Json{{"description", ""}, {"name", "seo"}}},
      {"chat.tool_confirm_request", Json{{"callId", "c"}}, "chat:tool-confirm-request", Json{{"callId", "c"}}},
      {"chat.session_title_updated", Json{{"title", "New"}}, "chat:session-title-updated",
       Json{{"sessionId", "s9"}, {"title", "New"}}},
      {"chat.stream_retry", Json::object(), "", nullptr},
      {"task.enqueued", Json::object(), "", nullptr},
  };
  for (const auto& c : cases) {
    testing::EventRecorder recorder;
    // The summary is given in every case but appears in none of the expected payloads.
    emit_legacy_chat_compat_event(recorder, "runtime:checkpoint", "s9",
                                  Json{{"checkpointType", c.type}, {"payload", c.runtime_payload}, {"summary", "x"}});
    auto events = recorder.events();
    if (c.legacy_name.empty()) {
      EXPECT_TRUE(events.empty()) << c.type;
      continue;
    }
    ASSERT_EQ(events.size(), 1u) << c.type;
    EXPECT_EQ(events[0].name, c.legacy_name) << c.type;
    EXPECT_EQ(events[0].payload, c.legacy_payload) << c.type;
  }
}

TEST(LegacyChatEvents, ReplayPieces) {
  auto repeat = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  // 170 characters whose 165th is an ideographic full stop.
  std::string content = repeat("\u5b57", 164) + "\u3002" + repeat("a", 5);
  // The first piece closes at the full stop, the first break after the minimum length, and keeps
  // it. The five letters left over form a piece of their own though they are short.
  auto pieces = split_replay_pieces(content);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], repeat("\u5b57", 164) + "\u3002");
  EXPECT_EQ(pieces[1], "aaaaa");
  // A break before the 160th character does not close a piece.
  EXPECT_EQ(split_replay_pieces("a\nb").size(), 1u);
  // Length alone does not cut: 500 characters with no break stay whole.
  EXPECT_EQ(split_replay_pieces(repeat("b", 500)).size(), 1u);
  EXPECT_TRUE(split_replay_pieces("").empty());
  // Each newline is the 160th character of its piece, which is just enough to close it. The text
  // ends on a break, and no empty fourth piece follows.
  auto three = split_replay_pieces(repeat(repeat("c", 159) + "\n", 3));
  EXPECT_EQ(three.size(), 3u);
}

TEST(LegacyChatEvents, ChatSequenceReplaysAnAnswer) {
  testing::EventRecorder recorder;
  // The thought is blank, so its start and end are still sent but no chat:thought-delta or
  // chat:thinking comes between them. The title update goes out before the response end.
  emit_chat_sequence(recorder, "s1", "Hello.", "   ", "team", TitleUpdate{"s1", "Greeting"});
  std::vector<std::string> names;
  for (auto& event : legacy_only(recorder)) names.push_back(event.name);
  EXPECT_EQ(names, (std::vector<std::string>{"chat:phase-start", "chat:thought-start", "chat:plan-updated",
                                             "chat:thought-end", "chat:phase-start", "chat:response-chunk",
                                             "chat:session-title-updated", "chat:response-end"}));
  auto envelopes = recorder.payloads_of("runtime:event");
  // The checks below use back(), which needs at least one envelope.
  ASSERT_FALSE(envelopes.empty());
  EXPECT_EQ(envelopes.back()["eventType"], "runtime:done");
  EXPECT_EQ(envelopes.back()["payload"]["reason"], "response_end");
  // The whole answer went in the checkpoint just before; the end does not repeat it.
  EXPECT_TRUE(envelopes.back()["payload"]["content"].is_null());
  // The outer payload is the checkpoint's envelope payload; the inner one is the checkpoint's own,
  // which carries the answer.
  EXPECT_EQ(envelopes[envelopes.size() - 2]["payload"]["payload"]["content"], "Hello.");
  EXPECT_EQ(recorder.payloads_of("chat:session-title-updated")[0],
            (Json{{"sessionId", "s1"}, {"title", "Greeting"}}));
}

// Older events go only to a listener: a shell whose page takes none of them gets
// none built, while the runtime envelopes still come.
TEST(LegacyChatEvents, OnlyTheOlderEventsSomeoneListensForAreSent) {
  struct Case {
    std::vector<std::string> listened;
    std::vector<std::string> legacy;
  };
  // The recorder is told which names have a listener. The last case shows that names are checked
  // one by one: chat:thinking arrives without chat:thought-delta, though one thought produces
  // both.
  const Case cases[] = {
      {{"runtime:event"}, {}},
      {{"runtime:event", "chat:session-title-updated"}, {"chat:session-title-updated"}},
      {{"runtime:event", "chat:response-chunk", "chat:response-end"}, {"chat:response-chunk", "chat:response-end"}},
      {{"runtime:event", "chat:thinking"}, {"chat:thinking"}},
  };
  for (const Case& c : cases) {
    testing::EventRecorder recorder(c.listened);
    // The thought has text this time, so the thought events would be sent if they were listened
    // for.
    emit_chat_sequence(recorder, "s1", "Hello.", "a thought", "team", TitleUpdate{"s1", "Greeting"});
    std::vector<std::string> names;
    for (auto& event : legacy_only(recorder)) names.push_back(event.name);
    EXPECT_EQ(names, c.legacy) << c.listened.back();
    // The count stays at nine in every case, so the listener check on older events does not thin
    // out the envelopes.
    EXPECT_EQ(recorder.payloads_of("runtime:event").size(), 9u) << c.listened.back();
  }
}

}  // namespace
}  // namespace vantor::events
