#include "memory/maintenance_snapshot.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantor::memory::maintenance {
namespace {

vantor::store::UserMemoryRecord snapshot_memory(std::string id, std::optional<std::string> status) {
  vantor::store::UserMemoryRecord memory;
  memory.id = std::move(id);
  memory.status = std::move(status);
  return memory;
}

vantor::store::ChatSessionRecord snapshot_session(std::string id, std::string updated_at, Json metadata = nullptr) {
  vantor::store::ChatSessionRecord session;
  session.id = std::move(id);
  session.title = "title " + session.id;
  session.updated_at = std::move(updated_at);
  if (!metadata.is_null()) session.metadata = std::move(metadata);
  return session;
}

void add_messages(vantor::store::AppStore& store, const std::string& session_id, int count, std::string content = "hi") {
  for (int n = 0; n < count; ++n) {
    vantor::store::ChatMessageRecord message;
    message.session_id = session_id;
    message.role = n % 2 ? "assistant" : "user";
    message.content = count == 1 ? content : content + std::to_string(n);
    message.created_at = std::to_string(100 + n);
    store.chat_messages.push_back(std::move(message));
  }
}

std::vector<std::string> session_ids(const MemoryMaintenancePromptSnapshot& snapshot) {
  std::vector<std::string> ids;
  for (const auto& conversation : snapshot.recent_conversations) ids.push_back(conversation["sessionId"]);
  return ids;
}

TEST(MemoryMaintenanceSnapshot, SplitsMemoriesByExactStatusAndCopiesTheHistory) {
  vantor::store::AppStore store;
  store.memories = {snapshot_memory("a", std::nullopt), snapshot_memory("b", "active"),
                    snapshot_memory("c", "Active"), snapshot_memory("d", "archived")};
  store.memory_history.resize(2);
  auto snapshot = memory_maintenance_prompt_snapshot(store);
  ASSERT_EQ(snapshot.active_memories.size(), 2u);
  EXPECT_EQ(snapshot.active_memories[1].id, "b");
  ASSERT_EQ(snapshot.archived_memories.size(), 1u);
  EXPECT_EQ(snapshot.archived_memories[0].id, "d");
  EXPECT_EQ(snapshot.history.size(), 2u);
  EXPECT_TRUE(memory_maintenance_prompt_snapshot(vantor::store::AppStore{}).recent_conversations.empty());
}

TEST(MemoryMaintenanceSnapshot, KeepsTheFiveNewestUserConversations) {
  vantor::store::AppStore store;
  for (int n = 1; n <= 6; ++n) {
    store.chat_sessions.push_back(snapshot_session("s" + std::to_string(n), std::to_string(n)));
    add_messages(store, "s" + std::to_string(n), 1);
  }
  store.chat_sessions.push_back(snapshot_session("context-session:x", "90", Json{{"contextType", "chat"}}));
  store.chat_sessions.push_back(snapshot_session("diag", "91", Json{{"contextType", "  Diagnostics "}}));
  store.chat_sessions.push_back(snapshot_session("file", "92", Json{{"contextType", "FILE"}}));
  store.chat_sessions.push_back(snapshot_session("empty", "93"));
  for (const char* id : {"context-session:x", "diag", "file"}) add_messages(store, id, 1);
  auto snapshot = memory_maintenance_prompt_snapshot(store);
  EXPECT_EQ(session_ids(snapshot), (std::vector<std::string>{"s6", "s5", "s4", "s3", "s2"}));
  EXPECT_EQ(snapshot.recent_conversations[0]["contextType"], "unknown");
}

TEST(MemoryMaintenanceSnapshot, UnreadableTimesSortLastInStoreOrderAndMessagesAreCut) {
  vantor::store::AppStore store;
  store.chat_sessions = {snapshot_session("rfc", "2024-01-01T00:00:00Z", Json{{"contextType", " chat "}}),
                         snapshot_session("blank", ""), snapshot_session("new", "5")};
  add_messages(store, "rfc", 10);
  add_messages(store, "blank", 1, std::string(180, 'x'));
  add_messages(store, "new", 1, std::string(181, 'y'));
  auto snapshot = memory_maintenance_prompt_snapshot(store);
  ASSERT_EQ(session_ids(snapshot), (std::vector<std::string>{"new", "rfc", "blank"}));
  const Json& rfc = snapshot.recent_conversations[1];
  EXPECT_EQ(rfc["contextType"], "chat");
  EXPECT_EQ(rfc["messageCount"], 6);
  EXPECT_EQ(rfc["messages"][5], (Json{{"role", "assistant"}, {"content", "hi5"}, {"timestamp", "105"}}));
  EXPECT_EQ(snapshot.recent_conversations[2]["messages"][0]["content"], std::string(180, 'x'));
  EXPECT_EQ(snapshot.recent_conversations[0]["messages"][0]["content"], std::string(179, 'y') + "…");
}

}  // namespace
}  // namespace vantor::memory::maintenance
