/*
 * Drives the mailbox functions against an in-memory AppStore that each test builds afresh, so no
 * test depends on another. Posts take raw JSON and append a record to the store's message list.
 * Reads go through a parsed request, pick messages from that same list and, unless told not to,
 * mark them there. Listing filters the list by plain arguments, and cleanup erases from it. The
 * last test also sends a posted message through a save to disk and a reload.
 */
#include "runtime/collab_runtime/mailbox.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/clock_pin.h"
#include "persistence/store_load.h"
#include "persistence/store_save.h"
#include "runtime/collab_runtime.h"
#include "store/app_store.h"
#include "support/temp_home.h"

namespace vantor::runtime::collab_runtime {
namespace {

// The read takes its request as the channel reads it.
CollabMailboxReadRequest mailbox_request(const Json& payload) {
  // Unwraps without a check, so the payload must be one the request reader accepts; the refusals
  // tested through this helper therefore come from the read itself.
  return read_collab_mailbox_read_request(payload).value();
}

using runtime_records::CollabMailboxMessageRecord;

// Session "s1" with members "m1" and "m2" and task "t1"; session "s2" with member "m3"
// and task "t2".
store::AppStore mailbox_store() {
  store::AppStore store;
  for (const char* id : {"s1", "s2"}) {
    store.collab_sessions.emplace_back();
    store.collab_sessions.back().id = id;
    // A known old value that a stamp from the real clock will not equal, so a test can tell
    // whether an operation touched the session.
    store.collab_sessions.back().updated_at = 1;
  }
  for (auto [id, session] : {std::pair{"m1", "s1"}, {"m2", "s1"}, {"m3", "s2"}}) {
    store.collab_members.emplace_back();
    store.collab_members.back().id = id;
    store.collab_members.back().session_id = session;
  }
  for (auto [id, session] : {std::pair{"t1", "s1"}, {"t2", "s2"}}) {
    store.collab_tasks.emplace_back();
    store.collab_tasks.back().id = id;
    store.collab_tasks.back().session_id = session;
  }
  return store;
}

// Builds a record directly, which lets a test choose creation and read times that a post would
// take from the clock.
CollabMailboxMessageRecord stored_message(const char* id, const char* session, std::int64_t created,
                                          std::optional<std::int64_t> read_at,
                                          std::optional<std::string> to = std::nullopt) {
  CollabMailboxMessageRecord message;
  message.id = id;
  message.session_id = session;
  message.created_at = created;
  message.read_at = read_at;
  // Status follows the read time, so seeded records agree in both fields; a post can make them
  // differ by passing a status of its own.
  message.status = read_at ? "read" : "unread";
  message.to_member_id = std::move(to);
  return message;
}

// Keeps the order of the input, so comparing the result checks the sorting as well as the
// selection.
std::vector<std::string> message_ids(const std::vector<CollabMailboxMessageRecord>& messages) {
  std::vector<std::string> ids;
  for (const auto& message : messages) ids.push_back(message.id);
  return ids;
}

TEST(CollabMailboxPost, FillsDefaultsTrimsTextsAndStampsTheSession) {
  store::AppStore store = mailbox_store();
  // Padding is put around nearly every text on purpose: a blank subject must end up absent, the
  // empty attachment must vanish from between its neighbours, and a null payload must count as no
  // payload.
  auto message = post_collab_message(store, Json{{"sessionId", " s1 "},
                                                 {"toMemberId", "m2"},
                                                 {"kind", " note "},
                                                 {"body", "  hello  "},
                                                 {"subject", "   "},
                                                 {"attachmentRefs", Json::array({" a ", "", "b"})},
                                                 {"payload", nullptr}});
  ASSERT_TRUE(message) << message.error();
  EXPECT_TRUE(message->id.starts_with("collab-msg-"));
  EXPECT_EQ(message->session_id, "s1");
  EXPECT_FALSE(message->from_member_id);
  EXPECT_EQ(message->to_member_id, "m2");
  EXPECT_EQ(message->from_kind, "system");
  EXPECT_EQ(message->kind, "note");
  // No messageType was given, so it takes the trimmed kind. The fallback does not run the other
  // way: the second post gives messageType "x" and still gets the default kind "message".
  EXPECT_EQ(message->message_type, "note");
  EXPECT_EQ(message->status, "unread");
  EXPECT_FALSE(message->subject);
  EXPECT_EQ(message->body, "hello");
  EXPECT_EQ(message->attachment_refs, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(message->payload);
  EXPECT_FALSE(message->read_at);
  ASSERT_EQ(store.collab_mailbox_messages.size(), 1u);
  // The caller gets the same record that was stored, including the generated id and the creation
  // time.
  EXPECT_EQ(store.collab_mailbox_messages[0], *message);
  // One clock value serves both the message and its session, while the session that got no message
  // keeps its seeded 1.
  EXPECT_EQ(store.collab_sessions[0].updated_at, message->created_at);
  EXPECT_EQ(store.collab_sessions[1].updated_at, 1);

  // An empty object is a real payload and is kept, unlike the null above.
  auto bare = post_collab_message(store, Json{{"sessionId", "s1"}, {"payload", Json::object()}, {"messageType", "x"}});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->kind, "message");
  EXPECT_EQ(bare->message_type, "x");
  EXPECT_EQ(bare->body, "");
  EXPECT_EQ(bare->payload, Json::object());
  EXPECT_NE(bare->id, message->id);
}

TEST(CollabMailboxPost, MessagesOfOneMillisecondTakeCountedIds) {
  store::AppStore store = mailbox_store();
  // In the past, so ids made after the pin stay where the clock is.
  const std::int64_t pinned = now_ms() - 3'600'000;
  // With the clock held still, both posts see the same millisecond, which makes the id collision
  // certain instead of a matter of timing.
  ScopedClockPin pin(pinned);
  auto first = post_collab_message(store, Json{{"sessionId", "s1"}});
  // Posted to the other session and still given a counted suffix, so ids are unique across the
  // whole store and not just within one session.
  auto second = post_collab_message(store, Json{{"sessionId", "s2"}});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id, "collab-msg-" + std::to_string(pinned));
  EXPECT_EQ(second->id, "collab-msg-" + std::to_string(pinned) + "-1");
  EXPECT_EQ(first->created_at, pinned);
}

TEST(CollabMailboxPost, RefusesBeforeStoringAnythingInCheckOrder) {
  store::AppStore store = mailbox_store();
  // Several payloads carry two mistakes at once to fix the order of the checks: session id,
  // session, members, then task. For example, sender "m3" belongs to s2 and task "zz" does not
  // exist, yet the member error must be the one reported.
  const struct {
    Json payload;
    const char* error;
  } cases[] = {
      {Json::object(), "缺少 sessionId"},
      {Json{{"sessionId", 5}}, "缺少 sessionId"},
      {Json::array({"s1"}), "缺少 sessionId"},
      {Json{{"sessionId", "nope"}, {"fromMemberId", "x"}}, "协作会话不存在"},
      {Json{{"sessionId", "s1"}, {"fromMemberId", "m3"}, {"taskId", "zz"}}, "协作成员不存在或不属于该会话"},
      {Json{{"sessionId", "s1"}, {"toMemberId", "m3"}}, "协作成员不存在或不属于该会话"},
      {Json{{"sessionId", "s1"}, {"fromMemberId", "m1"}, {"taskId", "t2"}}, "协作任务不存在或不属于该会话"},
  };
  for (const auto& c : cases) {
    auto result = post_collab_message(store, c.payload);
    ASSERT_FALSE(result) << c.payload.dump();
    EXPECT_EQ(result.error().message(), c.error) << c.payload.dump();
  }
  // Checked after the whole loop: a refusal that had already appended a message or stamped the
  // session would show up here.
  EXPECT_TRUE(store.collab_mailbox_messages.empty());
  EXPECT_EQ(store.collab_sessions[0].updated_at, 1);
}

TEST(CollabMailboxRead, MarksWhatItReturnsSoTheSecondDefaultReadIsEmpty) {
  store::AppStore store = mailbox_store();
  ASSERT_TRUE(post_collab_message(store, Json{{"sessionId", "s1"}, {"toMemberId", "m2"}, {"body", "one"}}));
  // Status says "read" but no read time is set. The read goes by the missing time, so this message
  // must appear in the first answer too.
  ASSERT_TRUE(post_collab_message(store, Json{{"sessionId", "s1"}, {"toMemberId", "m2"}, {"status", "read"}}));
  const Json read = {{"sessionId", "s1"}, {"memberId", "m2"}};

  auto first = read_collab_mailbox(store, mailbox_request(read));
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 2u);
  // The answer shows the messages as they were; a message posted as "read" without a
  // read time still counted as unread.
  EXPECT_EQ((*first)[0].status, "unread");
  EXPECT_EQ((*first)[1].status, "read");
  EXPECT_FALSE((*first)[0].read_at || (*first)[1].read_at);
  // In the store both fields change together, whereas the answer above holds copies taken before
  // the marking. A caller can thus still see which messages were new to it.
  for (const auto& stored : store.collab_mailbox_messages) {
    EXPECT_EQ(stored.status, "read");
    EXPECT_TRUE(stored.read_at);
  }
  // The same request finds nothing now, because a default read asks for unread messages and the
  // first one marked both.
  auto second = read_collab_mailbox(store, mailbox_request(read));
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->empty());

  // "m3" exists, but in s2. The read must refuse it with an error, since an empty list would look
  // like a mailbox without news.
  auto unknown = read_collab_mailbox(store, mailbox_request(Json{{"sessionId", "s1"}, {"memberId", "m3"}}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "协作成员不存在或不属于该会话");
}

TEST(CollabMailboxRead, AMessageToNobodyReachesOnlyItsSendersMailbox) {
  store::AppStore store = mailbox_store();
  ASSERT_TRUE(post_collab_message(store, Json{{"sessionId", "s1"}, {"fromMemberId", "m1"}}));
  // Reads without marking, so the calls below look at the same unread message and their order does
  // not matter. The request is a by-value copy, which lets the lambda add its own keys.
  const auto peek = [&](Json payload) {
    payload["sessionId"] = "s1";
    payload["markRead"] = false;
    auto messages = read_collab_mailbox(store, mailbox_request(payload));
    // A non-fatal check is needed because the lambda returns a value, and the fatal gtest
    // assertions work only where the return type is void.
    EXPECT_TRUE(messages) << messages.error();
    return messages ? messages->size() : 0u;
  };
  EXPECT_EQ(peek(Json{{"memberId", "m2"}}), 0u);
  EXPECT_EQ(peek(Json{{"memberId", "m1"}}), 1u);
  // Without a member the read covers the whole session, so the message is found although it names
  // no recipient.
  EXPECT_EQ(peek(Json::object()), 1u);
  // A task filter leaves out messages that carry no task, rather than treating them as belonging
  // to every task.
  EXPECT_EQ(peek(Json{{"taskId", "t1"}}), 0u);
  EXPECT_FALSE(store.collab_mailbox_messages[0].read_at);
}

TEST(CollabMailboxRead, OptionsAndLimitsPickAndMarkTheMessages) {
  // The limit keeps the newest messages but lists them oldest first: with limit 2, "b" (20) and
  // "c" (30) are returned and marked, and "a" (10) stays unread for a later read. Zero and
  // negative limits mean no limit.
  const struct {
    Json options;
    std::vector<std::string> listed;
    std::size_t marked;
  } cases[] = {
      {Json{{"markRead", false}}, {"a", "b", "c"}, 0},
      {Json{{"limit", 2}}, {"b", "c"}, 2},
      {Json{{"limit", 0}}, {"a", "b", "c"}, 3},
      {Json{{"limit", -3}}, {"a", "b", "c"}, 3},
      {Json{{"unreadOnly", false}, {"markRead", false}}, {"read", "a", "b", "c"}, 0},
  };
  for (const auto& c : cases) {
    // A new store for each case, since marking in one case would leave the next with nothing
    // unread.
    store::AppStore store = mailbox_store();
    // Stored out of creation order: listings go by "createdAt".
    store.collab_mailbox_messages = {stored_message("c", "s1", 30, std::nullopt), stored_message("read", "s1", 5, 7),
                                     stored_message("a", "s1", 10, std::nullopt),
                                     stored_message("b", "s1", 20, std::nullopt),
                                     stored_message("other", "s2", 1, std::nullopt)};
    Json payload = c.options;
    payload["sessionId"] = "s1";
    auto messages = read_collab_mailbox(store, mailbox_request(payload));
    ASSERT_TRUE(messages) << messages.error();
    EXPECT_EQ(message_ids(*messages), c.listed) << c.options.dump();
    std::size_t marked = 0;
    for (const auto& stored : store.collab_mailbox_messages) {
      // The seeded read time is 7, so a time above 9 can only have come from the marking in this
      // case.
      if (stored.read_at && stored.id != "read" && *stored.read_at > 9) ++marked;
    }
    EXPECT_EQ(marked, c.marked) << c.options.dump();
    // Index 1 still holds "read", which shows that sorting for the answer leaves the stored order
    // alone.
    EXPECT_EQ(store.collab_mailbox_messages[1].read_at, 7) << "a read message keeps its time";
  }
}

TEST(CollabMailboxList, FiltersSortsStablyAndKeepsTheNewest) {
  store::AppStore store = mailbox_store();
  // The two ties share creation time 3, so their order must come from the store. "tie-2" is also
  // addressed to m1 but already read, which makes it the message the unread filter has to drop.
  store.collab_mailbox_messages = {stored_message("late", "s1", 9, std::nullopt, "m1"),
                                   stored_message("tie-1", "s1", 3, std::nullopt, "m2"),
                                   stored_message("tie-2", "s1", 3, 4, "m1"),
                                   stored_message("early", "s1", 1, std::nullopt, "m1")};
  EXPECT_EQ(message_ids(list_collab_messages(store, "s1", std::nullopt, std::nullopt, false, std::nullopt)),
            (std::vector<std::string>{"early", "tie-1", "tie-2", "late"}));
  EXPECT_EQ(message_ids(list_collab_messages(store, "s1", std::string("m1"), std::nullopt, true, std::nullopt)),
            (std::vector<std::string>{"early", "late"}));
  // The limit is applied after sorting and cuts from the old end: "early" and "tie-1" go, and the
  // rest stays in ascending order.
  EXPECT_EQ(message_ids(list_collab_messages(store, "s1", std::nullopt, std::nullopt, false, 2)),
            (std::vector<std::string>{"tie-2", "late"}));
  // The id is expected to match exactly here, whereas a post trims " s1 " to "s1".
  EXPECT_TRUE(list_collab_messages(store, " s1", std::nullopt, std::nullopt, false, 0).empty());
}

TEST(CollabMailboxCleanup, PrunesOnlyOldReadMessagesBeyondTheNewestKept) {
  const std::int64_t day = 86'400'000;
  const std::int64_t now = now_i64();
  store::AppStore store = mailbox_store();
  // Creation times give the rank for keeping, and read times give the age. They disagree on
  // purpose: "old-read-newest" was read before "old-read-2" but created after it, so ranking by
  // read time would keep the wrong one.
  store.collab_mailbox_messages = {
      stored_message("unread-ancient", "s1", 1, std::nullopt),
      stored_message("old-read-1", "s1", 2, now - 30 * day),
      stored_message("old-read-2", "s1", 3, now - 8 * day),
      stored_message("recent-read", "s1", 4, now - 6 * day),
      stored_message("old-read-newest", "s1", 5, now - 9 * day),
      stored_message("other-session", "s2", 6, now - 30 * day),
  };
  // Four read messages of s1: a keep of 500 removes nothing.
  EXPECT_EQ(cleanup_collab_mailbox(store, "s1", 500), 0u);
  EXPECT_EQ(store.collab_mailbox_messages.size(), 6u);
  // A keep of 0 counts as 1: the newest read message by creation stays although it was
  // read 9 days ago; the one read 6 days ago and the unread one stay whatever their age.
  EXPECT_EQ(cleanup_collab_mailbox(store, "s1", 0), 2u);
  // Survivors keep their stored order, and the s2 message stays despite being read 30 days ago,
  // because cleanup works on one session at a time.
  EXPECT_EQ(message_ids(store.collab_mailbox_messages),
            (std::vector<std::string>{"unread-ancient", "recent-read", "old-read-newest", "other-session"}));
  // A repeat removes nothing: of the two read messages left in s1, one is the newest and the other
  // was read too recently.
  EXPECT_EQ(cleanup_collab_mailbox(store, "s1", 1), 0u);
}

TEST(CollabMailboxPost, SurvivesASaveAndReloadWithItsKeysInRecordOrder) {
  testing::TempHome home;
  const auto path = home.root() / "vantor-state.json";
  store::AppStore store = mailbox_store();
  auto message = post_collab_message(store, Json{{"sessionId", "s1"}, {"payload", Json{{"z", 1}, {"a", 2}}}});
  ASSERT_TRUE(message);
  ASSERT_TRUE(persistence::persist_store(path, store));
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  // Parsed into the ordered JSON type, so the keys come out in file order; the comparison below
  // depends on that.
  const OrderedJson saved = OrderedJson::parse(text.str());
  ASSERT_EQ(saved["collabMailboxMessages"].size(), 1u);
  std::vector<std::string> keys;
  for (const auto& item : saved["collabMailboxMessages"][0].items()) keys.push_back(item.key());
  // Fields this post left unset, such as "subject" and "readAt", must still be written as keys, so
  // each saved message has the same shape.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "sessionId", "fromMemberId", "toMemberId", "fromKind", "taskId",
                                            "kind", "messageType", "status", "subject", "body", "attachmentRefs",
                                            "payload", "createdAt", "readAt"}));
  EXPECT_TRUE(saved["collabMailboxMessages"][0]["createdAt"].is_number_integer());
  const store::AppStore reloaded = persistence::load_store(path);
  ASSERT_EQ(reloaded.collab_mailbox_messages.size(), 1u);
  // Compares whole records, so a field lost or altered on the way to disk and back fails here.
  EXPECT_EQ(reloaded.collab_mailbox_messages[0], *message);
}

}  // namespace
}  // namespace vantor::runtime::collab_runtime
