/*
 * Checks how wander history records are rebuilt from stored chat sessions and messages, and how
 * the newest records yield the ids to leave out of later picks. The two small builders set only
 * the fields under test, so each case shows whether session id, title, metadata or message time
 * decides the outcome. A record holds its items and result as JSON text, which the tests parse
 * again before comparing.
 */
#include "wander/history.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantor::wander {
namespace {

store::ChatSessionRecord session(std::string id, std::string updated, std::optional<Json> metadata = std::nullopt,
                          std::string title = "t") {
  store::ChatSessionRecord record;
  record.id = std::move(id);
  record.title = std::move(title);
  record.updated_at = std::move(updated);
  record.metadata = std::move(metadata);
  return record;
}

store::ChatMessageRecord message(std::string session_id, std::string role, std::string content, std::string created) {
  store::ChatMessageRecord record;
  record.session_id = std::move(session_id);
  record.role = std::move(role);
  record.content = std::move(content);
  record.created_at = std::move(created);
  return record;
}

TEST(WanderHistoryRebuild, WanderSessionsOnlyNewestAnswerAndItems) {
  store::AppStore store;
  // Item 2 has no title and is dropped. Item 3 has the type "Video", which is not matched in that
  // case and falls back to note, and its summary runs over two lines. The closing "..." is removed
  // from each summary kept.
  const std::string context =
      "Item 1:\nTitle: First Note\nType: note\nContent Summary: body one...\n\n"
      "Item 2:\nType: video\nContent Summary: no title...\n\n"
      "Item 3:\nTitle: Clip\nType: Video\nContent Summary: line a\nline b...";
  // Three sessions qualify by different signs: the id prefix, the title, or a lower-case
  // contextType. "plain" does not, because "Wander" with a capital is not accepted as a
  // contextType.
  store.chat_sessions = {
      session("plain", "9", Json{{"contextType", "Wander"}}),
      session("session_wander_a", "x", Json{{"contextContent", context}}),
      session("titled", "50", std::nullopt, "Wander Deep Think"),
      session("prose", "70", Json{{"contextType", "wander"}}),
  };
  // The role matches in any letter case, and the later user message is ignored. For "prose" the
  // newest answer has no JSON, so the session gives no record, even though an older answer could
  // be read.
  store.chat_messages = {
      message("plain", "assistant", R"({"topic":{"title":"p"}})", "1"),
      message("session_wander_a", "Assistant", R"({"topic":{"title":"A"},"options":[{"title":"o"}]})", "40"),
      message("session_wander_a", "user", "{}", "90"),
      message("titled", "assistant", R"({"topic":{"title":"T"}})", "10"),
      message("prose", "assistant", R"({"topic":{"title":"old"}})", "1"),
      message("prose", "assistant", "no json here", "2"),
  };
  auto records = rebuild_wander_history_from_sessions(store);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id, "titled");
  // The session's own time, 50, is used rather than the answer's 10, and this puts the record
  // ahead of the one at 40.
  EXPECT_EQ(records[0].created_at, 50);
  EXPECT_EQ(records[0].items, "[]");
  EXPECT_EQ(records[1].id, "session_wander_a");
  EXPECT_EQ(records[1].created_at, 40) << "an unreadable updatedAt counts as 0";
  Json result = Json::parse(records[1].result);
  EXPECT_EQ(result["options"][0]["topic"]["title"], "o") << "a non-empty options list reads as multi-choice";

  Json items = Json::parse(records[1].items);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (Json{{"content", "body one"},
                            {"id", "legacy-wander-item-1-First Note"},
                            {"meta", {{"sourceType", "legacy-wander-context"}}},
                            {"title", "First Note"},
                            {"type", "note"}}));
  // The number in the id is the item's place in the context text, so it stays 3 although item 2
  // was dropped.
  EXPECT_EQ(items[1]["id"], "legacy-wander-item-3-Clip");
  EXPECT_EQ(items[1]["type"], "note");
  EXPECT_EQ(items[1]["content"], "line a\nline b");
}

TEST(WanderHistoryRebuild, RecentIdsComeFromTheFiveNewestRecords) {
  store::AppStore store;
  for (int i = 0; i < 7; ++i) {
    // Record 5 is among the five newest (6, 5, 4, 3, 2) and uses up one of those places although
    // its items cannot be read, so four ids come back and id1 does not move up. Ids are trimmed
    // and blank ones skipped.
    std::string items = i == 5 ? "not json" : Json::array({Json{{"id", " id" + std::to_string(i) + " "}}, Json{{"id", "  "}}}).dump();
    store.wander_history.push_back(store::WanderHistoryRecord{"h" + std::to_string(i), items, "{}", i});
  }
  EXPECT_EQ(recent_wander_excluded_ids(store, 5), (std::set<std::string>{"id2", "id3", "id4", "id6"}));
  // A plus sign and surrounding blanks are accepted. Text that is not a whole number, such as an
  // ISO date or a lone sign, counts as 0.
  EXPECT_EQ(parse_wander_session_timestamp(" +12 "), 12);
  EXPECT_EQ(parse_wander_session_timestamp("2024-01-01T00:00:00Z"), 0);
  EXPECT_EQ(parse_wander_session_timestamp("-"), 0);
}

}  // namespace
}  // namespace vantor::wander
