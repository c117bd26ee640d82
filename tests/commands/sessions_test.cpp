/*
 * Drives the session channels in-process against an AppState over a temporary home, then checks
 * both the JSON answers and what the store holds afterwards. Each channel test builds its own
 * SessionsFixture, so sessions, messages and recorded events do not carry over between tests.
 * Requests go to handle_channel through the fixture, while state the tests need beforehand, such
 * as messages, index entries, session files and chat rooms, is written directly. The archive test
 * calls its functions without a channel, and the last test calls the editor binding reader on its
 * own, with no fixture. Within a test the order of calls matters, as later checks count what
 * earlier calls left behind.
 */
#include "commands/sessions/sessions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/chat_binding.h"
#include "commands/dispatcher.h"
#include "persistence/session_file.h"
#include "persistence/store_access.h"
#include "persistence/store_save.h"
#include "session_runtime/transcript_index.h"
#include "session_manager/chat_state.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::commands::sessions {
namespace {

// Members are built in declaration order and destroyed in reverse: `state` takes its paths from
// `home`, so `home` must stay above it, and the temporary folder then outlives the state that uses
// it.
struct SessionsFixture {
  testing::TempHome home;
  testing::EventRecorder events;
  // The store is handed over in memory rather than read from the state file. The lambda runs while
  // the fixture is still being constructed and reads `home` through `this`.
  AppState state{home.root() / "Vantor" / "vantor-state.json", [this] {
                   store::AppStore store;
                   store.settings = Json{{"workspace_dir", (home.root() / "ws").string()}};
                   return store;
                 }()};

  // Leaves the Result unopened so that a test can inspect the error. The defaults stand for a
  // request with a null payload sent by the user's own front end; tests of refusals pass another
  // caller.
  Result<Json> call(std::string channel, Json payload = nullptr, ChannelCaller caller = ChannelCaller::front_end) {
    return handle_channel(events, ChannelCall(std::move(channel), std::move(payload), caller), state);
  }

  // `channel` is copied into the call, not moved, because the failure message still needs it. A
  // failure is recorded without stopping the test and gives null, so converting a field of that
  // answer to a string would then throw.
  Json ok(std::string channel, Json payload = nullptr, ChannelCaller caller = ChannelCaller::front_end) {
    auto answer = call(channel, std::move(payload), caller);
    EXPECT_TRUE(answer) << channel << ": " << answer.error();
    return answer ? *answer : Json();
  }

  // Gives a copy, so a test can hold it while later calls change the state; call it again to see
  // those changes.
  store::AppStore store() { return *persistence::with_store(state, [](const store::AppStore& s) { return s; }); }

  // Appends straight to the store, bypassing the channels. A count of 2 gives `<id>-m0` from the
  // user at "100" and `<id>-m1` from the assistant at "101". Numbering restarts at 0 on each call,
  // so a second call for the same session would repeat ids.
  void add_messages(const std::string& session_id, int count) {
    ASSERT_TRUE(persistence::with_store_mut(state, [&](store::AppStore& s) {
      for (int i = 0; i < count; ++i) {
        s.chat_messages.push_back(store::ChatMessageRecord{.id = session_id + "-m" + std::to_string(i),
                                                    .session_id = session_id,
                                                    .role = i % 2 == 0 ? "user" : "assistant",
                                                    .content = "text " + std::to_string(i),
                                                    .display_content = {},
                                                    .attachment = {},
                                                    .metadata = {},
                                                    .created_at = std::to_string(100 + i)});
      }
    }));
  }
};

// The names differ from served ones by a capital, a trailing space or a plural, so any trimming,
// case folding or prefix matching in the gate would show up here.
TEST(SessionsChannels, GateServesExactNamesOnly) {
  SessionsFixture f;
  for (std::string name : {"Sessions:list", "sessions:list ", "chat:unarchive-sessions"}) {
    auto answer = f.call(name);
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error().message(), unknown_channel_error(name).message());
  }
  EXPECT_EQ(f.ok("wander:list-history"), Json::array());
}

// With nothing stored, views of one session answer null and list views answer an empty array;
// neither is an error, whether the payload is null, an empty object or holds a negative limit.
TEST(SessionsChannels, ViewsOfAnEmptyStoreAnswerNullOrEmpty) {
  SessionsFixture f;
  EXPECT_EQ(f.ok("sessions:list"), Json::array());
  EXPECT_EQ(f.ok("sessions:get"), nullptr);
  EXPECT_EQ(f.ok("sessions:resume", Json::object()), nullptr);
  EXPECT_EQ(f.ok("chat:get-messages"), Json::array());
  EXPECT_EQ(f.ok("sessions:get-transcript", Json{{"limit", -1}}), Json::array());
  EXPECT_EQ(f.ok("sessions:get-tool-results"), Json::array());
  EXPECT_EQ(f.ok("chat:get-sessions"), Json::array());
  // A chat room prefix with no room id after it is still answered as an empty transcript.
  EXPECT_EQ(f.ok("sessions:get-transcript", Json{{"sessionId", "chatroom:"}}), Json::array());
  EXPECT_EQ(f.ok("chat:get-context-usage")["totalMessages"], 0);
}

TEST(SessionsChannels, ResumeFallsBackToTheTranscriptIndexAndViewsHydrateSessionFiles) {
  SessionsFixture f;
  session_runtime::SessionTranscriptFileMeta entry;
  entry.session_id = "indexed-only";
  entry.title = "From index";
  entry.created_at = "10";
  entry.updated_at = "20";
  entry.summary = "sum";
  entry.message_count = 3;
  // This index entry is the only trace of the session: no record of it is in the store's
  // chat_sessions, so resume has to build its answer from the index.
  ASSERT_TRUE(session_runtime::persist_session_transcript_file_index(f.state, {entry}));
  const Json resumed = f.ok("sessions:resume", Json{{"sessionId", "indexed-only"}});
  EXPECT_EQ(resumed["chatSession"],
            (Json{{"createdAt", "10"}, {"id", "indexed-only"}, {"title", "From index"}, {"updatedAt", "20"}}));
  EXPECT_EQ(resumed["summary"], "sum");
  EXPECT_EQ(resumed["messageCount"], 3);
  // The index entry supplies no context or checkpoint, so both keys are present but null.
  EXPECT_EQ(resumed["context"], nullptr);
  EXPECT_EQ(resumed["lastCheckpoint"], nullptr);
  EXPECT_EQ(f.ok("sessions:list")[0]["id"], "indexed-only");

  store::ChatSessionRecord stored{.id = "filed",
                           .title = "F",
                           .created_at = "1",
                           .updated_at = "1",
                           .metadata = {},
                           .deleted_at = {},
                           .archived_at = {}};
  // The store gets the session without its message, which goes only into the session file below.
  // That lets the checks tell a read of the file from a load into the store.
  ASSERT_TRUE(persistence::with_store_mut(f.state, [&](store::AppStore& s) { s.chat_sessions.push_back(stored); }));
  ASSERT_TRUE(persistence::write_session_file_entries(
      f.state.store_path, "filed",
      {stored, store::ChatMessageRecord{.id = "m",
                                 .session_id = "filed",
                                 .role = "user",
                                 .content = "hi",
                                 .display_content = {},
                                 .attachment = {},
                                 .metadata = {},
                                 .created_at = "2"}}));
  EXPECT_EQ(f.ok("chat:get-messages", "filed").size(), 1u);  // streamed from the file
  // Must come before the sessions:get call: reading messages leaves the store untouched, while
  // sessions:get loads them into it, taking the count from 0 to 1.
  EXPECT_TRUE(f.store().chat_messages.empty());
  EXPECT_EQ(f.ok("sessions:get", Json{{"sessionId", "filed"}})["session"]["messageCount"], 1);
  EXPECT_EQ(f.store().chat_messages.size(), 1u);
}

TEST(SessionsChannels, CreateRenameForkAndDelete) {
  SessionsFixture f;
  // Blank text is trimmed to nothing, so the default title is used.
  EXPECT_EQ(f.ok("chat:create-session", "   ")["title"], "New Chat");
  // The title is the bare text itself: an object carries none, so the title is the default.
  EXPECT_EQ(f.ok("chat:create-session", Json{{"title", "x"}})["title"], "New Chat");
  const Json created = f.ok("chat:create-session", " Plans ");
  const std::string id = created["id"];
  EXPECT_TRUE(id.starts_with("session-"));
  EXPECT_EQ(created["title"], "Plans");
  f.add_messages(id, 2);

  // The checks run in order: an empty object lacks both keys but is told only about sessionId, and
  // the session is looked up once both are there.
  EXPECT_EQ(f.call("chat:rename-session", Json::object()).error().message(), "missing sessionId");
  EXPECT_EQ(f.call("chat:rename-session", Json{{"sessionId", id}}).error().message(), "missing title");
  EXPECT_EQ(f.call("chat:rename-session", Json{{"sessionId", "nope"}, {"title", "t"}}).error().message(), "session not found");
  const Json renamed = f.ok("chat:rename-session", Json{{"sessionId", id}, {"title", "Trip"}});
  EXPECT_EQ(renamed["success"], true);
  EXPECT_EQ(renamed["session"]["title"], "Trip");
  // Exactly one event: the three refused renames above sent none.
  EXPECT_EQ(f.events.payloads_of("chat:session-title-updated"),
            std::vector<Json>{(Json{{"sessionId", id}, {"title", "Trip"}})});

  // "latest" and a missing id both pick the most recently changed session.
  EXPECT_EQ(f.ok("sessions:get", Json{{"sessionId", "latest"}})["chatSession"]["id"], id);
  EXPECT_EQ(f.ok("chat:get-messages", nullptr).size(), 2u);

  // Fork reports an unknown session inside a successful answer, unlike rename, which returns an
  // error.
  EXPECT_EQ(f.ok("sessions:fork", Json{{"sessionId", "nope"}}), (Json{{"error", "会话不存在"}, {"success", false}}));
  const Json fork = f.ok("sessions:fork", Json{{"sessionId", id}});
  EXPECT_EQ(fork["success"], true);
  EXPECT_EQ(fork["session"]["title"], "Trip (Fork)");
  // The source's two chat messages do not count as transcript entries, so this is 0 even though
  // the fork has both messages.
  EXPECT_EQ(fork["session"]["transcriptCount"], 0);
  EXPECT_EQ(fork["checkpointCount"], 0);
  const std::string fork_id = fork["session"]["id"];
  EXPECT_NE(fork_id, id);
  EXPECT_EQ(f.ok("chat:get-messages", fork_id).size(), 2u);

  // Deleting an unknown id succeeds and removes nothing, so a repeated delete is harmless to the
  // caller.
  EXPECT_EQ(f.ok("chat:delete-session", "missing"), (Json{{"success", true}}));
  EXPECT_EQ(f.ok("chat:delete-session", id), (Json{{"success", true}}));
  const store::AppStore after = f.store();
  // Three sessions created plus one fork, less the one deleted, leaves 3.
  ASSERT_EQ(after.chat_sessions.size(), 3u);
  for (const auto& message : after.chat_messages) EXPECT_NE(message.session_id, id);
}

TEST(SessionsChannels, ContextFileDiagnosticsAndEditorSessions) {
  SessionsFixture f;
  // With neither a type nor an id given, the type falls back to "context" and an id is generated.
  const Json plain = f.ok("chat:create-context-session", Json{{"title", "T"}});
  EXPECT_TRUE(plain["metadata"]["contextId"].get<std::string>().starts_with("context-"));
  EXPECT_EQ(plain["metadata"]["contextType"], "context");

  // The request's own metadata wins over the derived values, so contextType ends as "override",
  // while its `skills` key is dropped. For this context type the contextId is also stored as
  // advisorId.
  const Json advisor = f.ok("chat:create-context-session",
                            Json{{"contextType", "advisor-discussion"}, {"contextId", "adv-1"},
                                 {"metadata", {{"skills", {"x"}}, {"contextType", "override"}}}});
  EXPECT_EQ(advisor["metadata"]["advisorId"], "adv-1");
  EXPECT_EQ(advisor["metadata"]["contextType"], "override");
  EXPECT_FALSE(advisor["metadata"].contains("skills"));

  // The id is derived from type and context id, with "/" and "." turned into "-": "a/b.md" gives
  // "a-b-md". The second call therefore finds the first session and its new title is ignored.
  const Json first = f.ok("chat:getOrCreateContextSession", Json{{"contextType", "doc"}, {"contextId", "a/b.md"}, {"title", "One"}});
  const Json second = f.ok("chat:getOrCreateContextSession", Json{{"contextType", "doc"}, {"contextId", "a/b.md"}, {"title", "Two"}});
  EXPECT_EQ(first["id"], "context-session:doc:a-b-md");
  EXPECT_EQ(second["id"], first["id"]);
  EXPECT_EQ(second["title"], "One");
  EXPECT_EQ(f.ok("chat:list-context-sessions", Json{{"contextType", "doc"}, {"contextId", "a/b.md"}}).size(), 1u);

  const Json file = f.ok("chat:getOrCreateFileSession", Json{{"filePath", "notes/plan.md"}});
  EXPECT_EQ(file["id"], "file-session:notes-plan-md");
  EXPECT_EQ(file["title"], "plan");
  EXPECT_EQ(f.ok("chat:getOrCreateFileSession", Json{{"filePath", "notes/plan.md"}})["id"], file["id"]);
  // The title is the file name without its extension; a path ending in a slash has no file name,
  // hence the fallback.
  EXPECT_EQ(f.ok("chat:getOrCreateFileSession", Json{{"filePath", "notes/"}})["title"], "Untitled");

  const Json diagnostics = f.ok("chat:create-diagnostics-session", Json::object());
  EXPECT_EQ(diagnostics["id"], "context-session:diagnostics:developer-diagnostics");
  EXPECT_EQ(diagnostics["title"], "Developer Diagnostics");

  EXPECT_TRUE(f.call("chat:bind-editor-session", "x").error().message().starts_with("invalid editor chat binding payload: "));
  // The channel puts its own prefix before the reader's message, which the reader's test below
  // checks without the prefix.
  EXPECT_EQ(f.call("chat:bind-editor-session", Json::array()).error().message(),
            "invalid editor chat binding payload: invalid length 0, expected struct EditorChatBindingRequest with 2 elements");
  // A binding with file scope lands on the same kind of id as chat:getOrCreateFileSession, built
  // from the path: "a.md" gives "a-md".
  const Json bound = f.ok("chat:bind-editor-session",
                          Json{{"session", {{"scope", "file"}, {"filePath", "a.md"}, {"contextType", "file"}, {"contextId", "a.md"}}}});
  EXPECT_EQ(bound["id"], "file-session:a-md");
}

TEST(SessionsChannels, OnlyTheUserChangesAWorkingDirectory) {
  SessionsFixture f;
  const std::string id = f.ok("chat:create-session", "S")["id"];
  const Json with_root{{"sessionId", id}, {"metadata", {{"workingDirectory", "/"}, {"note", 1}}}};
  for (ChannelCaller caller : {ChannelCaller::agent, ChannelCaller::local_listener}) {
    EXPECT_EQ(f.call("chat:update-session-metadata", with_root, caller).error().message(), kNeedsTheUser);
  }
  // A refusal writes nothing at all: the harmless `note` key sent along with the directory is not
  // stored either.
  EXPECT_FALSE(f.store().chat_sessions[0].metadata);
  EXPECT_EQ(f.ok("chat:update-session-metadata", with_root), (Json{{"success", true}}));

  // The agent may rewrite other keys while the root stays; dropping or changing it is
  // refused.
  EXPECT_TRUE(f.call("chat:update-session-metadata",
                     Json{{"sessionId", id}, {"metadata", {{"workingDirectory", "/"}, {"note", 2}}}}, ChannelCaller::agent));
  // An update replaces the metadata as a whole, so leaving workingDirectory out would remove it,
  // and that counts as a change only the user may make.
  EXPECT_EQ(f.call("chat:update-session-metadata", Json{{"sessionId", id}, {"metadata", {{"note", 3}}}},
                   ChannelCaller::agent).error().message(), kNeedsTheUser);
  EXPECT_EQ(f.store().chat_sessions[0].metadata, (Json{{"workingDirectory", "/"}, {"note", 2}}));

  // Counted before the refused calls, so that the comparison after them shows none left a session
  // behind.
  const std::size_t sessions = f.store().chat_sessions.size();
  EXPECT_EQ(f.call("chat:create-context-session", Json{{"contextId", "c"}, {"workingDirectory", "/"}}, ChannelCaller::agent)
                .error().message(),
            kNeedsTheUser);
  // The directory is refused inside `metadata` as well as at the top level of the payload.
  EXPECT_EQ(f.call("chat:getOrCreateContextSession",
                   Json{{"contextId", "c"}, {"metadata", {{"workingDirectory", "/etc"}}}}, ChannelCaller::agent)
                .error().message(),
            kNeedsTheUser);
  EXPECT_EQ(f.call("chat:bind-editor-session",
                   Json{{"session", {{"scope", "file"}, {"filePath", "a.md"}, {"contextType", "file"}, {"contextId", "a.md"}}},
                        {"metadata", {{"workingDirectory", "/"}}}},
                   ChannelCaller::agent)
                .error().message(),
            kNeedsTheUser);
  EXPECT_EQ(f.store().chat_sessions.size(), sessions);
  // The same agent call succeeds without a directory, so the refusals above hang on that key and
  // not on the channel.
  EXPECT_TRUE(f.call("chat:getOrCreateContextSession", Json{{"contextId", "c"}}, ChannelCaller::agent));
  EXPECT_EQ(f.ok("chat:create-context-session", Json{{"contextId", "d"}, {"workingDirectory", "/w"}})["metadata"]
                ["workingDirectory"],
            "/w");
}

TEST(SessionsArchive, ArchivingMovesTheSessionOutOfTheStoreIntoTheArchivedList) {
  SessionsFixture f;
  const std::string id = f.ok("chat:create-session", "Old")["id"];
  f.add_messages(id, 2);
  EXPECT_EQ(chat_list_archived_sessions(f.state), Json::array());
  // Puts the session and its two messages into the state file first, so that archiving starts with
  // memory and disk in agreement.
  ASSERT_TRUE(persistence::persist_store(f.state.store_path, f.store()));
  EXPECT_EQ(*chat_archive_session(f.state, id), (Json{{"success", true}}));
  EXPECT_TRUE(f.store().chat_sessions.empty());
  EXPECT_TRUE(f.store().chat_messages.empty());
  const Json archived = chat_list_archived_sessions(f.state);
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0]["id"], id);
  EXPECT_EQ(archived[0]["title"], "Old");
}

TEST(SessionsChannels, CompactClearAndChatRoomViews) {
  SessionsFixture f;
  const std::string id = f.ok("chat:create-session", "S")["id"];
  // Compacting keeps the latest 8 messages, so 9 is the smallest count that archives anything: 9 -
  // 8 = 1, the number in the message and in the usage below.
  f.add_messages(id, 9);
  const Json compacted = f.ok("chat:compact-context", id);
  EXPECT_EQ(compacted["compacted"], true);
  EXPECT_EQ(compacted["message"], "已归档 1 条历史消息，保留最近 8 条用于继续对话");
  EXPECT_EQ(f.ok("chat:get-context-usage", id)["compactedMessageCount"], 1);

  // Seeds a runtime state so that clearing can be seen to drop it along with the messages; the
  // session record itself stays.
  ASSERT_TRUE(f.state.chat_runtime_states.with([&](auto& states) { states[id].session_id = id; }, "lock"));
  EXPECT_EQ(f.ok("chat:clear-messages", id), (Json{{"success", true}}));
  EXPECT_EQ(*f.state.chat_runtime_states.with([&](auto& states) { return states.count(id); }, "lock"), 0u);
  EXPECT_EQ(f.ok("chat:get-messages", id), Json::array());
  EXPECT_EQ(f.store().chat_sessions.size(), 1u);

  // The room's message has a timestamp far in the future, which puts the room ahead of the session
  // in the list. Sessions and rooms share that list, with rooms marked by the "chatroom:" prefix.
  ASSERT_TRUE(persistence::with_store_mut(f.state, [](store::AppStore& s) {
    s.chat_rooms.push_back(store::ChatRoomRecord{
        .id = "r", .name = "Room", .advisor_ids = {}, .created_at = "1", .is_system = {}, .system_type = {}});
    s.chatroom_messages.push_back(store::ChatRoomMessageRecord{.id = "m",
                                                        .room_id = "r",
                                                        .role = "user",
                                                        .advisor_id = {},
                                                        .advisor_name = {},
                                                        .advisor_avatar = {},
                                                        .content = "hey",
                                                        .timestamp = "9999999999999",
                                                        .is_streaming = {},
                                                        .phase = {}});
  }));
  const Json list = f.ok("sessions:list");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "chatroom:r");
  const Json transcript = f.ok("sessions:get-transcript", Json{{"sessionId", "chatroom:r"}, {"limit", 5}});
  ASSERT_EQ(transcript.size(), 1u);
  EXPECT_EQ(transcript[0]["content"], "hey");
}

}  // namespace
}  // namespace vantor::commands::sessions

namespace vantor::agent {
namespace {

TEST(EditorBindingRequestReader, ReadsObjectsAndArraysWithTheReadersErrors) {
  const Json binding{{"scope", "file"}, {"contextType", "file"}, {"contextId", "a.md"}};
  // Unknown keys are ignored, and missing metadata is not an error.
  auto plain = read_editor_chat_binding_request(Json{{"session", binding}, {"extra", true}});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(plain->metadata && !plain->metadata->is_null());
  EXPECT_FALSE(plain->session.title);
  // Metadata is kept as whatever JSON value was sent, even a bare number.
  EXPECT_EQ(read_editor_chat_binding_request(Json{{"session", binding}, {"metadata", 5}})->metadata, Json(5));
  Json titled = binding;
  // A null title reads as no title, but one of the wrong type fails the whole request.
  titled["title"] = nullptr;
  EXPECT_FALSE(read_editor_chat_binding_request(Json{{"session", titled}})->session.title);
  titled["title"] = 3;
  EXPECT_FALSE(read_editor_chat_binding_request(Json{{"session", titled}}));

  struct Case {
    Json payload;
    std::string error;
  };
  // The first missing field is the one named, in the order scope, contextType, contextId, so an
  // empty session reports scope. Key spelling is exact: `context_id` does not count as contextId.
  // An array is read by position, session then metadata, so 0 elements are too few and 3 too many.
  for (const auto& c : std::vector<Case>{
           {Json{{"session", {{"scope", "file"}, {"contextId", "a.md"}}}}, "missing field `contextType`"},
           {Json{{"session", Json::object()}}, "missing field `scope`"},
           {Json{{"session", {{"scope", "file"}, {"contextType", "file"}, {"context_id", "a.md"}}}},
            "missing field `contextId`"},
           {Json::array(), "invalid length 0, expected struct EditorChatBindingRequest with 2 elements"},
           {Json::array({binding, Json::object(), 1}), "invalid length 3, expected fewer elements in array"},
       }) {
    auto read = read_editor_chat_binding_request(c.payload);
    ASSERT_FALSE(read) << c.payload;
    EXPECT_EQ(read.error().message(), c.error);
  }
  // One element is enough: it is the session, and the metadata may be left off.
  auto from_array = read_editor_chat_binding_request(Json::array({binding}));
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(from_array->session.context_id, "a.md");
}

}  // namespace
}  // namespace vantor::agent
