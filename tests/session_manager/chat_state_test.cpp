#include "session_manager/chat_state.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantor::session_manager::chat_state_test {
namespace {

store::ChatSessionRecord session(std::string id, std::string updated_at, std::optional<Json> metadata = {}) {
  store::ChatSessionRecord record;
  record.id = std::move(id);
  record.title = "t";
  record.created_at = "1";
  record.updated_at = std::move(updated_at);
  record.metadata = std::move(metadata);
  return record;
}

TEST(ChatStateSessionIds, InferContextTypeAndId) {
  struct Case {
    std::string_view id;
    std::optional<std::string> type, context_id;
  };
  const std::vector<Case> cases = {
      {"context-session:note:a:b", "note", "a:b"},
      {"context-session: note : x ", "note", "x"},
      {"context-session:note", "note", std::nullopt},
      {"context-session::x", std::nullopt, "x"},
      {"file-session:", "file", std::nullopt},
      {"file-session: a", "file", " a"},
      {"file-session:   ", "file", std::nullopt},
      {"session-1", std::nullopt, std::nullopt},
      {"Context-session:note:x", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(infer_context_type_from_session_id(c.id), c.type) << c.id;
    EXPECT_EQ(infer_context_id_from_session_id(c.id), c.context_id) << c.id;
  }
}

TEST(ChatStateSessions, LatestSessionIsTheGreatestUpdatedAtTextAndTheLaterOnTies) {
  store::AppStore store;
  EXPECT_EQ(latest_session_id(store), "tool-confirmation");
  store.chat_sessions = {session("a", "2000"), session("b", "9"), session("c", "2000")};
  EXPECT_EQ(latest_session_id(store), "b");  // text order: "9" > "2000"
  store.chat_sessions[1].updated_at = "1000";
  EXPECT_EQ(latest_session_id(store), "c");
}

TEST(ChatStateSessions, EnsureFindsOrAppendsAndHandsBackTheStoredRecord) {
  std::vector<store::ChatSessionRecord> sessions = {session("s1", "5")};
  auto [found, found_created] = ensure_chat_session(sessions, "s1", "ignored");
  EXPECT_FALSE(found_created);
  found.title = "changed";
  EXPECT_EQ(sessions[0].title, "changed");

  auto [created, is_new] = ensure_chat_session(sessions, "context-session:advisor-discussion:x", "   ");
  EXPECT_TRUE(is_new);
  EXPECT_EQ(created.title, "New Chat");
  EXPECT_EQ(created.created_at, created.updated_at);
  EXPECT_EQ(*created.metadata,
            (Json{{"contextType", "advisor-discussion"}, {"contextId", "x"}, {"isContextBound", true}}));
  EXPECT_EQ(&created, &sessions.back());

  auto [no_id, _] = ensure_chat_session(sessions, "context-session:note", std::nullopt);
  EXPECT_EQ((*no_id.metadata)["contextId"], Json(nullptr));
  auto [fresh, fresh_created] = ensure_chat_session(sessions, std::nullopt, " Title ");
  EXPECT_TRUE(fresh_created);
  EXPECT_TRUE(fresh.id.starts_with("session-"));
  EXPECT_EQ(fresh.title, " Title ");
  EXPECT_FALSE(fresh.metadata);
}

TEST(ChatStateSessions, ContextBindingWritesAndMatchesTrimmedTexts) {
  auto plain = session("s", "1", Json("not an object"));
  apply_context_binding_metadata(plain, " advisor-discussion ", "adv-1", std::string_view("  hello  "));
  EXPECT_EQ(*plain.metadata, (Json{{"contextType", " advisor-discussion "},
                                   {"contextId", "adv-1"},
                                   {"advisorId", "adv-1"},
                                   {"isContextBound", true},
                                   {"initialContext", "hello"}}));
  EXPECT_EQ(plain.updated_at, "1");
  EXPECT_TRUE(session_matches_context_binding(plain, "advisor-discussion", " adv-1"));
  EXPECT_FALSE(session_matches_context_binding(plain, "advisor-discussion", "adv-2"));

  auto kept = session("s", "1", Json{{"keep", 1}, {"initialContext", "old"}});
  apply_context_binding_metadata(kept, "note", "n", std::string_view("   "));
  EXPECT_EQ((*kept.metadata)["keep"], 1);
  EXPECT_EQ((*kept.metadata)["initialContext"], "old");
  EXPECT_FALSE(kept.metadata->contains("advisorId"));

  auto numeric = session("s", "1", Json{{"contextType", "note"}, {"contextId", 5}});
  EXPECT_FALSE(session_matches_context_binding(numeric, "note", "5"));
}

TEST(ChatStateSessions, RuntimeModePrefersEditorProfilesThenTheContextType) {
  store::AppStore store;
  store.chat_sessions = {
      session("s1", "1", Json{{"agentProfile", "video-editor"}, {"contextType", "manuscript"}}),
      session("context-session:advisor-discussion:a", "1"),
      session("s3", "1", Json{{"agentProfile", "other"}, {"contextType", 5}}),
  };
  EXPECT_EQ(resolve_runtime_mode_for_session(store, "s1"), "video-editor");
  EXPECT_EQ(resolve_runtime_mode_for_session(store, "context-session:advisor-discussion:a"),
            "advisor-discussion");
  EXPECT_EQ(resolve_runtime_mode_for_session(store, "s3"),
            resolve_runtime_mode_for_session(store, "unknown-id"));
}

}  // namespace
}  // namespace vantor::session_manager::chat_state_test
