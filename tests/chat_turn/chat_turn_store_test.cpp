/*
 * Checks the reads a chat turn makes from the application store, against small stores built by
 * hand. Helpers fill records with fixed values so that a case spells out just the fields it
 * depends on; each test then calls a read with a session id and compares the answer. The reads
 * come in two layers: the last test goes through AppState, where a lock stands in front of the
 * data, and the other tests pass a plain AppStore. That last test must finish its good reads
 * before it damages the lock, because later reads on the same state report the damage.
 */
#include "chat_turn/chat_turn_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/store_access.h"

namespace vantor {
namespace {

store::ChatSessionRecord session(std::string id, std::optional<Json> metadata,
                          std::string updated_at = "1") {
  store::ChatSessionRecord record;
  record.id = std::move(id);
  record.title = "t";
  record.created_at = "1";
  record.updated_at = std::move(updated_at);
  // Absent metadata and a JSON null stay distinct: a Json argument, even Json(nullptr), fills the
  // optional, while std::nullopt leaves it empty, so cases can cover both.
  record.metadata = std::move(metadata);
  return record;
}

store::ChatMessageRecord message(std::string session_id, std::string role, std::string content,
                          std::string created_at, std::optional<Json> metadata = std::nullopt) {
  store::ChatMessageRecord record;
  // The id follows from the content, so "early" becomes "m-early". Give messages in one store
  // different contents, or they share an id.
  record.id = "m-" + content;
  record.session_id = std::move(session_id);
  record.role = std::move(role);
  record.content = std::move(content);
  record.created_at = std::move(created_at);
  record.metadata = std::move(metadata);
  return record;
}

store::ChatSessionContextRecord context(std::string session_id, std::int64_t compacted,
                                 std::string summary) {
  store::ChatSessionContextRecord record;
  record.session_id = std::move(session_id);
  record.compacted_message_count = compacted;
  record.summary = std::move(summary);
  return record;
}

// An application state whose store lock an exception has damaged.
void poison(AppState& state) {
  // The exception has to leave the callback while the store is held for writing; that is what
  // damages the lock. EXPECT_THROW also shows that it reaches the caller unchanged. The lambda
  // names int as its return type because its body returns nothing to deduce one from.
  EXPECT_THROW(persistence::with_store_mut(state, [](store::AppStore&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
}

// The second "s" carries both a true hint and a file path, so a lookup that went on past the first
// match, which has no metadata, would turn both answers around.
TEST(ChatTurnStoreReads, OnlyTheFirstSessionWithAnIdIsConsulted) {
  store::AppStore store;
  store.chat_sessions = {session("s", std::nullopt),
                         session("s", Json{{"taskHints", {{"requireSave", true}}},
                                           {"associatedFilePath", "/p"}})};
  EXPECT_FALSE(chat_turn::session_has_execution_contract(store, "s"));
  EXPECT_EQ(chat_turn::editor_file_path_for_session(store, "s").error().message(),
            "editor session is not bound to a manuscript package");
  EXPECT_FALSE(chat_turn::session_has_execution_contract(store, "S"));  // exact, case-sensitive
}

// One hint that is the JSON boolean true is enough, even beside a false one. The text "true", the
// number 1 and a requireSave outside taskHints do not count. The other way in is the pair
// generation-agent and audio, compared exactly: a capital or a leading space defeats it, unlike
// the paths below, which are trimmed.
TEST(ChatTurnStoreReads, ExecutionContractNeedsTrueHintsOrASpeechAgent) {
  struct Case {
    Json metadata;
    bool contract;
  };
  for (const auto& [metadata, contract] : {
           Case{Json{{"taskHints", {{"requireSave", true}}}}, true},
           Case{Json{{"taskHints", {{"requireSourceRead", false}, {"requireVoiceSpeech", true}}}}, true},
           Case{Json{{"taskHints", {{"requireSave", "true"}}}}, false},
           Case{Json{{"taskHints", {{"requireProfileRead", 1}}}}, false},
           Case{Json{{"requireSave", true}}, false},
           Case{Json{{"contextType", "generation-agent"}, {"generationTarget", "audio"}}, true},
           Case{Json{{"contextType", "generation-agent"}, {"generationTarget", "Audio"}}, false},
           Case{Json{{"contextType", " generation-agent"}, {"generationTarget", "audio"}}, false},
           Case{Json::array({"taskHints"}), false},
           Case{Json(nullptr), false},
       }) {
    store::AppStore store;
    store.chat_sessions = {session("s", metadata)};
    EXPECT_EQ(chat_turn::session_has_execution_contract(store, "s"), contract) << metadata.dump();
  }
  EXPECT_FALSE(chat_turn::session_has_execution_contract(store::AppStore{}, "s"));
}

// associatedFilePath wins if it is text with something left after trimming; a blank or a number
// falls through to contextId, which is trimmed as well. So "   " with " ctx-1 " gives "ctx-1".
// Metadata that is absent or not an object ends in the same error as metadata without either key.
TEST(ChatTurnStoreReads, EditorPathPrefersTheBoundFileThenTheContextId) {
  struct Case {
    std::optional<Json> metadata;
    std::string path;  // empty: not bound
  };
  for (const auto& [metadata, path] : {
           Case{Json{{"associatedFilePath", "  /a/b.pkg \n"}, {"contextId", "c"}}, "/a/b.pkg"},
           Case{Json{{"associatedFilePath", "   "}, {"contextId", " ctx-1 "}}, "ctx-1"},
           Case{Json{{"associatedFilePath", 5}, {"contextId", "ctx-2"}}, "ctx-2"},
           Case{Json{{"contextId", ""}}, ""},
           Case{Json::object(), ""},
           Case{Json("text"), ""},
           Case{std::nullopt, ""},
       }) {
    store::AppStore store;
    store.chat_sessions = {session("s", metadata)};
    auto found = chat_turn::editor_file_path_for_session(store, "s");
    if (path.empty()) {
      ASSERT_FALSE(found) << (metadata ? metadata->dump() : "none");
      EXPECT_EQ(found.error().message(), "editor session is not bound to a manuscript package");
    } else {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(*found, path);
    }
  }
  EXPECT_FALSE(chat_turn::editor_file_path_for_session(store::AppStore{}, "s"));
}

// The intent is trimmed but stays case-sensitive, and the intent inside taskHints counts when the
// top-level one is blank. A top-level "chat" is not blank, so it shuts the hint out. The content
// path is required but not returned: the answer is the project path, with " /proj " trimmed to
// "/proj".
TEST(ChatTurnStoreReads, AuthoringProjectNeedsTheManuscriptIntentAndBothPaths) {
  const Json paths = {{"currentAuthoringProjectPath", " /proj "},
                      {"currentAuthoringContentPath", "/proj/a.md"}};
  // Lays the case's keys over the two valid paths, so that the intent alone decides the outcome.
  // The blank content path case writes its metadata in full instead.
  auto with = [&](Json extra) {
    Json metadata = paths;
    metadata.update(extra);
    return metadata;
  };
  struct Case {
    std::string name;
    Json metadata;
    std::optional<std::string> project;
  };
  for (const auto& [name, metadata, project] : {
           Case{"top-level intent", with({{"intent", "manuscript_creation"}}), "/proj"},
           Case{"spaces around", with({{"intent", " manuscript_creation "}}), "/proj"},
           Case{"capitals", with({{"intent", "Manuscript_Creation"}}), std::nullopt},
           Case{"hint only read without intent",
                with({{"intent", "chat"}, {"taskHints", {{"intent", "manuscript_creation"}}}}),
                std::nullopt},
           Case{"blank intent falls to hints",
                with({{"intent", "  "}, {"taskHints", {{"intent", "manuscript_creation"}}}}), "/proj"},
           Case{"hints not an object", with({{"taskHints", "manuscript_creation"}}), std::nullopt},
           Case{"no intent anywhere", paths, std::nullopt},
           Case{"content path blank",
                Json{{"intent", "manuscript_creation"},
                     {"currentAuthoringProjectPath", "/proj"},
                     {"currentAuthoringContentPath", " "}},
                std::nullopt},
       }) {
    store::AppStore store;
    store.chat_sessions = {session("s", metadata)};
    EXPECT_EQ(chat_turn::authoring_project_path_for_session(store, "s"), project) << name;
  }
}

// Records of other sessions and those with a compacted count of 0 are passed over, and the first
// one left wins by position: the count 2 record is used although a count 5 record follows it.
TEST(ChatTurnStoreReads, ResumeSummaryComesFromTheFirstCompactedRecord) {
  store::AppStore store;
  store.session_context_records = {context("s", 0, "ignored"), context("other", 3, "x"),
                                   context("s", 2, ""), context("s", 5, "later")};
  EXPECT_EQ(chat_turn::resume_summary_for_session(store, "s"),
            "[Session resume summary]\n\n\nUse this archived context together with the recent "
            "messages below.");
  store.session_context_records = {context("s", 0, "only uncompacted")};
  EXPECT_EQ(chat_turn::resume_summary_for_session(store, "s"), std::nullopt);
  // The summary is inserted untrimmed: its leading space stays, and its own newline adds to the
  // two that separate it from the closing sentence.
  store.session_context_records = {context("s", 1, " as stored\n")};
  EXPECT_EQ(chat_turn::resume_summary_for_session(store, "s"),
            "[Session resume summary]\n as stored\n\n\nUse this archived context together with "
            "the recent messages below.");
}

// System and tool messages and those of other sessions are dropped, and so is the metadata of the
// kept ones. Times are ordered as numbers: 999 comes before 1700000000000, although as text
// "1700000000000" would sort first.
TEST(ChatTurnStoreReads, HistoryKeepsUserAndAssistantTextInTimeOrder) {
  store::AppStore store;
  store.chat_messages = {
      message("s", "user", "late", "1700000000000", Json{{"k", 1}}),
      message("s", "assistant", "early", "999"),
      message("s", "system", "sys", "1"),
      message("s", "tool", "tool", "2"),
      message("other", "user", "elsewhere", "3"),
  };
  EXPECT_EQ(Json(chat_turn::history_messages_for_session(store, "s")),
            Json::parse(R"([{"content":"early","role":"assistant"},{"content":"late","role":"user"}])"));

  // A time that is no number goes last, and equal times keep their stored order: 5, 5, 1000, then
  // "abc". An unstable sort could swap same-a and same-b.
  store.chat_messages = {message("s", "user", "text-time", "abc"),
                         message("s", "user", "number-time", "1000"),
                         message("s", "user", "same-a", "5"), message("s", "user", "same-b", "5")};
  std::vector<std::string> order;
  for (const Json& entry : chat_turn::history_messages_for_session(store, "s")) order.push_back(entry["content"]);
  EXPECT_EQ(order, (std::vector<std::string>{"same-a", "same-b", "number-time", "text-time"}));

  store.chat_messages = {message("s", "system", "a", "1"), message("s", "tool", "b", "2")};
  EXPECT_TRUE(chat_turn::history_messages_for_session(store, "s").empty());
}

// With three messages and a limit of 2, message "1" is cut and the resume summary stands in for
// it. The trimmed initial context goes ahead of both and does not use up the limit. Unlike the
// history read, this one passes message metadata on.
TEST(ChatTurnStoreReads, ContextMessagesKeepTheRecentOnesAfterTheSummary) {
  store::AppStore store;
  store.chat_sessions = {session("s", Json{{"initialContext", "  brief  "}})};
  store.session_context_records = {context("s", 4, "sum")};
  store.chat_messages = {message("s", "user", "1", "1"), message("s", "assistant", "2", "2"),
                         message("s", "user", "3", "3", Json{{"attachment", true}})};
  const Json expected = Json::parse(R"([
      {"content":"[Session initial context]\nbrief","role":"user"},
      {"content":"[Session resume summary]\nsum\n\nUse this archived context together with the recent messages below.","role":"user"},
      {"content":"2","role":"assistant"},
      {"content":"3","metadata":{"attachment":true},"role":"user"}])");
  EXPECT_EQ(Json(chat_turn::store_context_messages_for_turn(store, "s", 2)), expected);
  // Within the limit the messages come unchanged and the summary is not used.
  EXPECT_EQ(chat_turn::store_context_messages_for_turn(store, "s", 10).size(), 4u);
  EXPECT_TRUE(chat_turn::store_context_messages_for_turn(store, "none", 10).empty());
  EXPECT_EQ(chat_turn::resources_section_for_turn(store, "s"), std::nullopt);
}

// Reads through AppState hand back values of their own or an error. The good reads come first,
// since the damage done by poison lasts for the rest of the test.
TEST(ChatTurnStoreReads, StateVersionsCopyOutAndReportADamagedLock) {
  store::AppStore initial;
  initial.settings = Json{{"workspace_dir", "/w"}};
  initial.chat_sessions = {session("s", Json{{"associatedFilePath", "/p"}})};
  AppState state("/nonexistent/vantor-state.json", initial);

  auto snapshot = chat_turn::workspace_snapshot_from_store(state);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->settings, initial.settings);
  EXPECT_EQ(snapshot->active_space_id, "");  // empty, not absent
  EXPECT_EQ(chat_turn::editor_file_path_for_session(state, "s"), "/p");
  EXPECT_EQ(chat_turn::session_has_execution_contract(state, "s"), false);

  poison(state);
  // The expected text says that the state lock is damaged. Each of these reads must pass on this
  // same message rather than answer as if the session were missing or had no data.
  EXPECT_EQ(chat_turn::workspace_snapshot_from_store(state).error().message(), "状态锁已损坏");
  EXPECT_EQ(chat_turn::editor_file_path_for_session(state, "s").error().message(), "状态锁已损坏");
  EXPECT_EQ(chat_turn::history_messages_for_session(state, "s").error().message(), "状态锁已损坏");
  EXPECT_EQ(chat_turn::resume_summary_for_session(state, "s").error().message(), "状态锁已损坏");
  EXPECT_EQ(chat_turn::store_context_messages_for_turn(state, "s", 10).error().message(), "状态锁已损坏");
  EXPECT_EQ(chat_turn::authoring_project_path_for_session(state, "s").error().message(), "状态锁已损坏");
  EXPECT_EQ(chat_turn::resources_section_for_turn(state, "s").error().message(), "状态锁已损坏");
}

}  // namespace
}  // namespace vantor
