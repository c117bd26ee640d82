#include "store/chat_records.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "record_io/codec.h"
#include "store/record_test_support.h"

namespace vantor {
namespace {

using store_test::read_error;
using store_test::round_trip;

store::ChatSessionRecord full_session() {
  store::ChatSessionRecord session;
  session.id = "session-1";
  session.title = "标题\t一";
  session.created_at = "1700000000000";
  session.updated_at = "1700000000001";
  session.metadata = Json{{"runtimeMode", "chat"}, {"advisorId", "a1"}};
  session.deleted_at = -5;
  session.starred = true;
  session.archived = true;
  session.archived_at = 1700000000002;
  return session;
}

store::ChatMessageRecord full_message() {
  return store::ChatMessageRecord{"m1", "session-1", "assistant", "hi", "shown",
                           Json{{"kind", "image"}}, Json::array({1, 2}), "1700000000003"};
}

store::ChatSessionContextRecord full_context() {
  return store::ChatSessionContextRecord{"session-1", "sum", "auto", 10, 6, 4, 2, 3, 999,
                                  "first", "last", "reply", "1700000000004"};
}

TEST(ChatRecords, FullRecordsRoundTripInEveryForm) {
  EXPECT_EQ(round_trip(full_session()), full_session());
  EXPECT_EQ(round_trip(full_message()), full_message());
  EXPECT_EQ(round_trip(full_context()), full_context());

  EXPECT_EQ(dump_compact(record_io::to_ordered(full_session())),
            R"({"id":"session-1","title":"标题\t一","createdAt":"1700000000000",)"
            R"("updatedAt":"1700000000001","metadata":{"advisorId":"a1","runtimeMode":"chat"},)"
            R"("deletedAt":-5,"starred":true,"archived":true,"archivedAt":1700000000002})");
  EXPECT_EQ(dump_compact(record_io::to_value(full_message())),
            R"({"attachment":{"kind":"image"},"content":"hi","createdAt":"1700000000003",)"
            R"("displayContent":"shown","id":"m1","metadata":[1,2],"role":"assistant",)"
            R"("sessionId":"session-1"})");

  // Each line form reads back through the record's own reader: "type" is an unknown key.
  auto line = record_io::from_text<store::ChatSessionContextRecord>(store::session_line_text(full_context()));
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(*line, full_context());
  EXPECT_EQ(record_io::from_text<store::ChatSessionRecord>(store::session_line_text(full_session())).value(),
            full_session());
}

store::ChatSessionRecord bare_session() {
  return store::ChatSessionRecord{"s", "t", "1", "2", std::nullopt, std::nullopt, false, false, std::nullopt};
}

TEST(ChatRecords, AbsentValuesAreNullOrLeftOutAsEachRecordSays) {
  store::ChatSessionRecord session = bare_session();
  const std::string session_keys = R"("id":"s","title":"t","createdAt":"1","updatedAt":"2",)"
                                   R"("metadata":null,"starred":false,"archived":false})";
  EXPECT_EQ(dump_compact(record_io::to_ordered(session)), "{" + session_keys);
  EXPECT_EQ(store::session_line_text(session), R"({"type":"session",)" + session_keys);
  EXPECT_EQ(dump_compact(record_io::to_value(session)),
            R"({"archived":false,"createdAt":"1","id":"s","metadata":null,"starred":false,)"
            R"("title":"t","updatedAt":"2"})");
  EXPECT_EQ(round_trip(session), session);

  store::ChatMessageRecord message{"m", "s", "user", "c", {}, {}, {}, "9"};
  EXPECT_EQ(store::session_line_text(message),
            R"({"type":"message","id":"m","sessionId":"s","role":"user","content":"c","createdAt":"9"})");
  EXPECT_EQ(record_io::to_value(message).size(), 5u);

  store::ChatSessionContextRecord context{"s", "", "manual", 0, 0, 0, 0, 0, 0, {}, {}, {}, "3"};
  EXPECT_EQ(store::session_line_text(context),
            R"({"type":"context","sessionId":"s","summary":"","summarySource":"manual",)"
            R"("totalMessageCount":0,"compactedMessageCount":0,"tailMessageCount":0,)"
            R"("compactRounds":0,"summaryChars":0,"estimatedTotalTokens":0,)"
            R"("firstUserMessage":null,"lastUserMessage":null,"lastAssistantMessage":null,"updatedAt":"3"})");
  EXPECT_EQ(round_trip(context), context);
}

TEST(ChatRecords, ReadingFollowsEachKeyTable) {
  struct Case {
    std::string_view input, error;
  };
  const std::string base = R"("id":"s","title":"t","createdAt":"1","updatedAt":"2")";
  for (auto [input, error] : {
           Case{R"(["s","t","1","2"])", "invalid length 4, expected struct ChatSessionRecord with 9 elements"},
           Case{R"(["s","t","1","2",null,null])", "invalid length 8, expected struct ChatSessionRecord with 9 elements"},
           Case{R"(["s","t","1","2",null,null,false,false,null])", "ok"},
           Case{R"({"id":"s","title":"t","createdAt":"1","updatedAt":"2","deletedAt":"1700000000000"})",
                "invalid type: string \"1700000000000\", expected i64"},
           Case{R"({"id":"s","title":"t","created_at":"1","updatedAt":"2"})", "missing field `createdAt`"},
           Case{R"({"id":"s","title":"t","CreatedAt":"1","createdAt":"1","updatedAt":"2"})", "ok"},
           Case{R"({"id":"s","title":"t","createdAt":"1","updatedAt":"2","starred":null})",
                "invalid type: null, expected a boolean"},
           Case{R"({"id":"s","title":"t","createdAt":"1","updatedAt":"2","metadata":null,"metadata":{}})",
                "duplicate field `metadata`"},
           Case{"null", "invalid type: null, expected struct ChatSessionRecord"},
       }) {
    EXPECT_EQ(read_error<store::ChatSessionRecord>(input), error) << input;
  }

  auto minimal = record_io::from_text<store::ChatSessionRecord>("{" + base + R"(,"metadata":null})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, bare_session());

  const std::string context_head =
      R"({"sessionId":"s","summary":"","summarySource":"auto","compactedMessageCount":1,)"
      R"("tailMessageCount":1,"summaryChars":0,"estimatedTotalTokens":0,"updatedAt":"1",)";
  for (auto [input, error] : {
           Case{R"("totalMessageCount":-1,"compactRounds":0,"lastUserMessage":null})", "ok"},
           Case{R"("totalMessageCount":1})", "missing field `compactRounds`"},
           Case{R"("totalMessageCount":3.0,"compactRounds":0})", "invalid type: floating point `3.0`, expected i64"},
       }) {
    EXPECT_EQ(read_error<store::ChatSessionContextRecord>(context_head + std::string(input)), error) << input;
  }

  for (auto [input, error] : {
           Case{R"({"id":"m","sessionId":"s","role":"r","content":"c","createdAt":"1"})", "ok"},
           Case{R"({"id":"m","session_id":"s","role":"r","content":"c","createdAt":"1"})", "missing field `sessionId`"},
           Case{R"(["m","s","r","c",null,null,null])", "invalid length 7, expected struct ChatMessageRecord with 8 elements"},
       }) {
    EXPECT_EQ(read_error<store::ChatMessageRecord>(input), error) << input;
  }
}

// The lookup remembers where it found each id: whatever happened to the list since, it
// answers what a walk from the front would, never a stale place.
TEST(ChatRecords, FindingASessionByIdAnswersAsAWalkWouldAfterTheListChanges) {
  auto session = [](std::string id, std::string title = "") {
    store::ChatSessionRecord record;
    record.id = std::move(id);
    record.title = std::move(title);
    return record;
  };
  std::vector<store::ChatSessionRecord> sessions;
  for (int i = 0; i < 50; ++i) sessions.push_back(session("session-" + std::to_string(i)));
  auto found_at = [&](std::string_view id) -> std::ptrdiff_t {
    const store::ChatSessionRecord* found = store::find_session_record(std::as_const(sessions), id);
    return found ? found - sessions.data() : -1;
  };
  EXPECT_EQ(found_at("session-40"), 40);
  EXPECT_EQ(found_at("session-40"), 40);  // from the remembered place
  EXPECT_EQ(found_at("session-missing"), -1);

  sessions.erase(sessions.begin() + 3);  // everything after it moves up one place
  EXPECT_EQ(found_at("session-40"), 39);
  sessions.insert(sessions.begin(), session("session-new"));
  EXPECT_EQ(found_at("session-40"), 40);
  EXPECT_EQ(found_at("session-new"), 0);
  sessions.erase(sessions.begin());
  EXPECT_EQ(found_at("session-new"), -1);

  // A repeated id: the first record, as a walk finds it.
  sessions.push_back(session("session-10", "later copy"));
  EXPECT_EQ(found_at("session-10"), 9);
  // Another list holding the id elsewhere, and an empty one.
  std::vector<store::ChatSessionRecord> other{session("session-x"), session("session-10")};
  EXPECT_EQ(store::find_session_record(std::as_const(other), "session-10"), &other[1]);
  EXPECT_EQ(found_at("session-10"), 9);
  EXPECT_EQ(store::find_session_record(std::vector<store::ChatSessionRecord>{}, "session-10"), nullptr);

  // The changeable form finds the same record.
  store::ChatSessionRecord* changeable = store::find_session_record(sessions, "session-20");
  ASSERT_NE(changeable, nullptr);
  changeable->title = "renamed";
  EXPECT_EQ(sessions[19].title, "renamed");
}

}  // namespace
}  // namespace vantor
