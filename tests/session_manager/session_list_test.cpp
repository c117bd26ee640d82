#include "session_manager/session_list.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "session_manager/session_views.h"

namespace vantor::session_manager {
namespace {

store::ChatSessionRecord list_session(std::string id, std::string updated_at) {
  store::ChatSessionRecord record;
  record.id = std::move(id);
  record.title = "T";
  record.created_at = "1";
  record.updated_at = std::move(updated_at);
  return record;
}

store::ChatRoomMessageRecord room_message(std::string id, std::string room_id, std::string timestamp) {
  store::ChatRoomMessageRecord message;
  message.id = std::move(id);
  message.room_id = std::move(room_id);
  message.role = "assistant";
  message.content = "hi " + message.id;
  message.timestamp = std::move(timestamp);
  return message;
}

store::ChatRoomRecord room(std::string id, std::string name, std::string created_at) {
  store::ChatRoomRecord record;
  record.id = std::move(id);
  record.name = std::move(name);
  record.created_at = std::move(created_at);
  return record;
}

runtime_records::SessionCheckpointRecord checkpoint(std::string id, std::string session_id, std::int64_t created_at) {
  runtime_records::SessionCheckpointRecord record;
  record.id = std::move(id);
  record.session_id = std::move(session_id);
  record.created_at = created_at;
  return record;
}

std::vector<std::string> ids_of(const std::vector<Json>& items) {
  std::vector<std::string> ids;
  for (const Json& item : items) ids.push_back(item["id"].is_string() ? item["id"].get<std::string>() : "?");
  return ids;
}

TEST(ObservabilityTimestamp, ReadsIntegersThenRfc3339ElseZero) {
  struct Case {
    std::string_view text;
    std::int64_t expected;
  };
  for (auto [text, expected] : {Case{" 1700000000123 ", 1700000000123}, Case{"+42", 42}, Case{"-5", -5},
                                Case{"-", 0}, Case{"99999999999999999999", 0},
                                Case{"2023-11-14T22:13:20.1239Z", 1700000000123},
                                Case{"1969-12-31T23:59:59.9995Z", 0}, Case{"1969-12-31T23:59:59.9985Z", -1}, Case{"yesterday", 0}, Case{"", 0},
                                Case{"12", 12}}) {
    EXPECT_EQ(parse_observability_timestamp(text), expected) << text;
  }
}

TEST(SessionListItems, MergesTranscriptStoreAndChatRoomsNewestFirst) {
  store::AppStore empty;
  EXPECT_TRUE(list_session_items(empty, {}, {}).empty());

  store::AppStore store;
  store.chat_sessions = {list_session("a", "1700000000000"), list_session("b", "1700000005000"),
                         list_session("chatroom:r2", "1")};
  store.chat_rooms = {room("r1", "  ", "0"), room("r2", "Two", "0"), room("r3", " Quiet ", "5")};
  store.chatroom_messages = {room_message("m1", "r1", "2023-11-14T22:13:21Z"), room_message("m2", "r2", "7")};

  // The transcript item of "a" stands for the stored session; one without a text id
  // hides nothing.
  const std::vector<Json> transcript_items = {
      Json{{"id", "a"}, {"chatSession", {{"updatedAt", "1700000002000"}}}},
      Json{{"id", 5}, {"chatSession", {{"updatedAt", "3"}}}}};
  auto items = list_session_items(store, transcript_items, {});
  // r1's RFC 3339 time is one second after a's stored time but before b's.
  EXPECT_EQ(ids_of(items), (std::vector<std::string>{"b", "a", "chatroom:r1", "?", "chatroom:r2"}));
  EXPECT_EQ(items[2]["chatSession"]["title"], "Creative Chat");
  EXPECT_EQ(items[2]["runtimeMode"], "team");
  EXPECT_EQ(items[2]["contextBinding"], (Json{{"contextId", "r1"}, {"contextType", "team"}, {"isContextBound", true}}));
  // The stored "chatroom:r2" session took the room's id: the room is not added again.
  EXPECT_EQ(items[4]["chatSession"]["title"], "T");

  // Without transcript items the stored sessions come sorted by their text.
  auto store_only = list_session_items(store, {}, {});
  EXPECT_EQ(ids_of(store_only), (std::vector<std::string>{"b", "chatroom:r1", "a", "chatroom:r2"}));
}

TEST(SessionListItems, StoreItemsMatchTheItemsBuiltFromTheWholeStore) {
  store::AppStore store;
  store.chat_sessions = {list_session("a", "2"), list_session("b", "1")};
  store.chat_sessions[1].metadata = Json{{"contextType", "advisor-discussion"}, {"contextId", "x"}};
  for (const char* session : {"a", "b", "a"}) {
    store.chat_messages.push_back(store::ChatMessageRecord{.id = std::string("m") + session + std::to_string(store.chat_messages.size()),
                                                    .session_id = session, .role = "user", .content = "question",
                                                    .display_content = {}, .attachment = {}, .metadata = {},
                                                    .created_at = "5"});
  }
  store.session_checkpoints = {checkpoint("c", "b", 3)};
  store::ChatSessionContextRecord folded{};
  folded.session_id = "a";
  folded.summary = "folded";
  store.session_context_records = {folded};
  const auto items = list_session_items(store, {}, {});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], session_manager::session_list_item_value(store, store.chat_sessions[0], std::nullopt));
  EXPECT_EQ(items[1], session_manager::session_list_item_value(store, store.chat_sessions[1], std::nullopt));
  EXPECT_EQ(items[0]["messageCount"], 2);
  EXPECT_EQ(items[1]["checkpointCount"], 1);
}

session_runtime::SessionTranscriptFileMeta transcript_entry(std::string id, std::string updated_at,
                                                                     std::string title = "") {
  session_runtime::SessionTranscriptFileMeta entry;
  entry.session_id = std::move(id);
  entry.updated_at = std::move(updated_at);
  entry.created_at = "1";
  entry.title = std::move(title);
  entry.message_count = 2;
  return entry;
}

// Pages of any size, read one after the other, give the whole list item for item: with
// and without transcript entries, stored sessions they cover (whose titles they show),
// times as digits of several lengths and as RFC 3339 text, ties, chat rooms, and a
// stored session listed twice.
TEST(SessionListItems, PagesJoinToTheWholeList) {
  store::AppStore store;
  store.chat_sessions = {list_session("a", "1700000000000"), list_session("b", "1700000005000"),
                         list_session("c", "2023-11-14T22:13:25Z"), list_session("d", "999"),
                         list_session("e", "1700000005000"), list_session("chatroom:r2", "1"),
                         list_session("b", "1700000005000"), list_session("f", "")};
  store.chat_sessions[0].title = "Stored title";
  store.chat_rooms = {room("r1", "  ", "0"), room("r2", "Two", "0"), room("r3", "Three", "4")};
  store.chatroom_messages = {room_message("m1", "r1", "2023-11-14T22:13:21Z"), room_message("m2", "r2", "7"),
                             room_message("m3", "r3", "1700000005000")};
  store.chat_messages.push_back(store::ChatMessageRecord{.id = "m", .session_id = "d", .role = "user", .content = "q",
                                                  .display_content = {}, .attachment = {}, .metadata = {},
                                                  .created_at = "5"});
  const std::vector<std::vector<session_runtime::SessionTranscriptFileMeta>> transcript_cases = {
      {},
      {transcript_entry("a", "1700000002000", "Transcript title"), transcript_entry("t1", "1700000005000"),
       transcript_entry("t2", "12"), transcript_entry("e", "2023-11-14T22:13:20Z")}};
  for (const auto& transcripts : transcript_cases) {
    std::vector<Json> transcript_items;
    TranscriptEntriesById by_id;
    for (const auto& entry : transcripts) {
      transcript_items.push_back(session_runtime::transcript_session_meta_value(entry));
      by_id.emplace(entry.session_id, entry);
    }
    const std::vector<Json> whole = list_session_items(store, transcript_items, by_id);
    for (std::size_t limit : {std::size_t{1}, std::size_t{3}, std::size_t{5}, std::size_t{100}}) {
      std::vector<Json> joined;
      for (std::size_t offset = 0; offset < whole.size() + limit; offset += limit) {
        auto page = list_session_items_page(store, transcripts, offset, limit);
        EXPECT_EQ(page.total, whole.size());
        EXPECT_LE(page.items.size(), limit);
        for (Json& item : page.items) joined.push_back(std::move(item));
      }
      ASSERT_EQ(joined.size(), whole.size()) << transcripts.size() << " transcripts, pages of " << limit;
      for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(joined[i], whole[i]) << "item " << i << ", " << transcripts.size() << " transcripts, pages of "
                                       << limit;
      }
    }
  }
}

TEST(ChatroomSessionItems, CountActivityAndPickTheLatestTime) {
  store::AppStore store;
  store.chat_rooms = {room("quiet", "q", "9"), room("cp", " Named ", "1")};
  store.session_checkpoints = {checkpoint("c1", "chatroom:cp", 40), checkpoint("c2", "chatroom:cp", 30)};
  auto items = synthetic_chatroom_session_items(store);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["transcriptCount"], 0);
  EXPECT_EQ(items[0]["checkpointCount"], 2);
  EXPECT_EQ(items[0]["chatSession"],
            (Json{{"createdAt", "1"}, {"id", "chatroom:cp"}, {"title", " Named "}, {"updatedAt", "40"}}));
}

TEST(ChatroomTranscript, OrdersByTimeThenIdAndKeepsTheNewest) {
  std::vector<store::ChatRoomMessageRecord> messages = {room_message("e", "r", "50"), room_message("b", "r", "20"),
                                                 room_message("a", "r", "20"), room_message("x", "other", "1"),
                                                 room_message("d", "r", "40"), room_message("c", "r", "30")};
  auto all = synthetic_chatroom_transcript_value(messages, "r", std::nullopt);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0]["payload"]["timestamp"], "20");
  EXPECT_EQ(all[0]["content"], "hi a");
  EXPECT_EQ(all[0]["id"], 20000);
  EXPECT_EQ(all[1]["id"], 20001);
  EXPECT_EQ(all[0]["sessionId"], "chatroom:r");
  EXPECT_EQ(all[0]["payload"]["isStreaming"], nullptr);
  EXPECT_EQ(synthetic_chatroom_transcript_value(messages, "r", 0).size(), 5u);
  EXPECT_EQ(synthetic_chatroom_transcript_value(messages, "r", 9).size(), 5u);
  auto newest = synthetic_chatroom_transcript_value(messages, "r", 3);
  ASSERT_EQ(newest.size(), 3u);
  EXPECT_EQ(newest[0]["content"], "hi c");
  EXPECT_EQ(newest[0]["id"], 30002);
  EXPECT_EQ(newest[2]["content"], "hi e");
  EXPECT_EQ(synthetic_chatroom_transcript_value(messages, "", std::nullopt), Json::array());

  auto odd = synthetic_chatroom_transcript_value(
      {room_message("n", "r", "soon"), room_message("f", "r", "9223372036854775000")}, "r", std::nullopt);
  EXPECT_EQ(odd[0]["createdAt"], 0);
  EXPECT_EQ(odd[0]["id"], 0);
  EXPECT_EQ(odd[1]["id"], std::numeric_limits<std::int64_t>::max());
}

TEST(ArchivedSessionItems, ListOnlyArchivedEntriesInIndexOrder) {
  persistence::SessionIndexEntry live{.id = "l", .title = "L", .created_at = "1", .updated_at = "2", .metadata = {},
                                      .archived_at = {}, .working_directory = {}};
  persistence::SessionIndexEntry archived{.id = "z", .title = "Z", .created_at = "3", .updated_at = "4",
                                          .metadata = {}, .archived = true, .archived_at = 77, .message_count = 6,
                                          .working_directory = {}};
  EXPECT_EQ(archived_session_items({live}), Json::array());
  EXPECT_EQ(archived_session_items({archived, live}),
            Json::array({Json{{"archivedAt", 77}, {"createdAt", "3"}, {"id", "z"}, {"messageCount", 6},
                              {"title", "Z"}, {"updatedAt", "4"}}}));
}

}  // namespace
}  // namespace vantor::session_manager
