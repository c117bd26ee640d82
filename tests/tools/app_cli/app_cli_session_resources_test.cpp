/*
 * Drives the list and get calls for session resources through the executor and checks the JSON
 * they answer. A test first fills the store in `state` with chat messages that carry attachments,
 * then hands a payload to a handler and compares ids, totals or the exact error text. The
 * messages' time stamps decide the newest-first order that most expectations rest on, so the order
 * of stamps matters more than the order of insertion. The executor acts for session "s1" unless a
 * test passes `std::nullopt`.
 */
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "persistence/store_access.h"
#include "tools/app_cli/app_cli_test_support.h"

namespace vantor::tools::app_cli {
namespace {

using app_cli_test::AppCliFixture;

// Session "s1" has `count` image attachments "r-000" (oldest) ... ; its child session
// "c1" has one video attachment "child-video". Items list newest first.
class AppCliSessionResourcesTest : public AppCliFixture {
 protected:
  // Spreads the index over minutes and seconds, so index 59 gives "2026-01-01T00:00:59" and index
  // 119 gives "2026-01-01T00:01:59". Zero padding keeps text order equal to index order.
  static std::string resource_stamp(int index) {
    char text[32];
    std::snprintf(text, sizeof text, "2026-01-01T00:%02d:%02d", index / 60, index % 60);
    return text;
  }

  // An ASSERT inside a helper returns from the helper only, so a failed store write is reported
  // but the calling test still runs on.
  void add_resources(int count) {
    ASSERT_TRUE(persistence::with_store_mut(state, [&](store::AppStore& store) {
      store::ChatSessionRecord child;
      child.id = "c1";
      // This link is what makes "c1" a child of "s1"; the attachment itself carries no hint of the
      // parent.
      child.metadata = Json{{"parentSessionId", "s1"}};
      store.chat_sessions.push_back(child);
      for (int i = 0; i < count; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "r-%03d", i);
        add_attachment(store, "s1", Json{{"id", id}, {"kind", "image"}, {"path", "/w/" + std::string(id) + ".png"}},
                       resource_stamp(i));
      }
      // The stamp index `count` is one past the last image, so the child's video is the newest
      // item and heads every list that includes it.
      add_attachment(store, "c1", Json{{"id", "child-video"}, {"kind", "video"}, {"path", "/w/child.mp4"}},
                     resource_stamp(count));
    }));
  }

  // Message ids come from the current number of messages, which keeps them unique as long as
  // messages are only appended. The attachment and stamp are taken by value and moved into the
  // record.
  static void add_attachment(store::AppStore& store, const std::string& session, Json attachment, std::string stamp) {
    store::ChatMessageRecord message;
    message.id = "m" + std::to_string(store.chat_messages.size());
    message.session_id = session;
    message.role = "user";
    message.attachment = std::move(attachment);
    message.created_at = std::move(stamp);
    store.chat_messages.push_back(std::move(message));
  }

  // Keeps the listed order, so comparing the result checks the sorting as well as the selection.
  // The answer must hold an "items" key, because a const lookup does not create one.
  static std::vector<std::string> ids_of(const Json& listed) {
    std::vector<std::string> ids;
    for (const Json& item : listed["items"]) ids.push_back(item["id"].get<std::string>());
    return ids;
  }
};

TEST_F(AppCliSessionResourcesTest, ListLimitIsClampedAndOnlyWholeNumbersCount) {
  add_resources(120);
  struct Case {
    Json limit;
    std::size_t expected;
  };
  // Zero is raised to 1 and 1000 is cut to 100, but -5 gives the default of 20, the same as no
  // limit at all.
  const Case cases[] = {{Json(), 20}, {Json(0), 1}, {Json(7), 7}, {Json(1000), 100}, {Json(-5), 20}};
  for (const auto& [limit, expected] : cases) {
    Json payload = Json::object();
    // A null limit in the table means the key is left out, not that null is sent.
    if (!limit.is_null()) payload["limit"] = limit;
    auto listed = executor().handle_session_resources_list(payload);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ((*listed)["items"].size(), expected) << limit;
    // The total is counted before the limit applies: 120 images plus the child's video make 121,
    // even when a single item is returned.
    EXPECT_EQ((*listed)["total"], 121) << limit;
    EXPECT_EQ((*listed)["success"], true);
    EXPECT_EQ((*listed)["sessionId"], "s1");
  }
}

TEST_F(AppCliSessionResourcesTest, ListSessionAndChildSessionsFollowThePayload) {
  add_resources(2);
  struct Case {
    Json payload;
    std::vector<std::string> ids;
  };
  // A blank session id falls back to the active session and " c1 " is trimmed. A null
  // `includeChildSessions` acts like an absent one, which means children are included. The query
  // ignores case, so "R-000" finds "r-000".
  const Case cases[] = {
      {Json::object(), {"child-video", "r-001", "r-000"}},
      {Json{{"sessionId", "   "}}, {"child-video", "r-001", "r-000"}},
      {Json{{"includeChildSessions", false}}, {"r-001", "r-000"}},
      {Json{{"includeChildSessions", nullptr}}, {"child-video", "r-001", "r-000"}},
      {Json{{"sessionId", " c1 "}}, {"child-video"}},
      {Json{{"kind", "video"}}, {"child-video"}},
      {Json{{"query", "R-000"}}, {"r-000"}},
  };
  for (const auto& [payload, ids] : cases) {
    auto listed = executor().handle_session_resources_list(payload);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(ids_of(*listed), ids) << payload;
  }
  // With no active session, a session named in the payload is enough.
  auto other = executor(std::nullopt).handle_session_resources_list(Json{{"sessionId", "c1"}});
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ((*other)["sessionId"], "c1");
}

TEST_F(AppCliSessionResourcesTest, ListAndGetWithoutAnySessionFail) {
  const auto none = executor(std::nullopt);
  for (const Json& payload : {Json::object(), Json{{"sessionId", " "}}}) {
    auto listed = none.handle_session_resources_list(payload);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message(), "session.resources.list requires an active session");
  }
  // The get call fails on the session before it looks for the id, and with the same text as the
  // list call.
  auto got = none.handle_session_resources_get(Json{{"id", "r-000"}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "session.resources.list requires an active session");
}

TEST_F(AppCliSessionResourcesTest, GetFindsTheFirstItemByIdReferenceOrPath) {
  add_resources(2);
  ASSERT_TRUE(persistence::with_store_mut(state, [&](store::AppStore& store) {
    // The newer item's path is the older item's id: the newer one is walked first.
    add_attachment(store, "s1", Json{{"id", "shadow"}, {"kind", "image"}, {"path", "/w/shared.png"}},
                   "2026-02-01T00:00:00");
    add_attachment(store, "s1", Json{{"id", "/w/shared.png"}, {"kind", "image"}, {"path", "/w/other.png"}},
                   "2026-01-15T00:00:00");
  }));
  struct Case {
    Json payload;
    std::string id;
  };
  // Ids and paths are tested together on each item in list order. For "/w/shared.png" the February
  // item "shadow" matches by path before the January item with that very id is reached. A blank id
  // gives way to the reference.
  const Case cases[] = {
      {Json{{"id", "r-000"}}, "r-000"},
      {Json{{"id", " r-001 "}}, "r-001"},
      {Json{{"reference", "/w/r-000.png"}}, "r-000"},
      {Json{{"id", "  "}, {"reference", "r-001"}}, "r-001"},
      {Json{{"id", "/w/shared.png"}}, "shadow"},
      {Json{{"id", "/w/other.png"}}, "/w/shared.png"},
      {Json{{"id", "child-video"}}, "child-video"},
  };
  for (const auto& [payload, id] : cases) {
    auto got = executor().handle_session_resources_get(payload);
    ASSERT_TRUE(got) << payload << ": " << got.error();
    EXPECT_EQ((*got)["success"], true);
    EXPECT_EQ((*got)["item"]["id"], id) << payload;
  }
  // The same id was found above with children included, so only the flag accounts for this
  // failure.
  auto without_children = executor().handle_session_resources_get(
      Json{{"id", "child-video"}, {"includeChildSessions", false}});
  ASSERT_FALSE(without_children);
  EXPECT_EQ(without_children.error().message(), "session resource not found: child-video");
}

TEST_F(AppCliSessionResourcesTest, GetFailsWithoutReferenceOrMatch) {
  // This makes 121 items. The newest 100 are the child's video followed by r-119 down to r-021.
  add_resources(120);
  auto missing = executor().handle_session_resources_get(Json{{"id", " "}, {"reference", ""}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "session.resources.get requires id or reference");

  // r-119 is among the searched items, so it is the capital letter that prevents the match: get
  // compares case, unlike the list query. The error repeats the id as given.
  auto case_folded = executor().handle_session_resources_get(Json{{"id", "R-119"}});
  ASSERT_FALSE(case_folded);
  EXPECT_EQ(case_folded.error().message(), "session resource not found: R-119");

  // The oldest resources lie beyond the first 100 the get searches, though a filtered
  // list still finds them.
  auto beyond = executor().handle_session_resources_get(Json{{"id", "r-000"}});
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message(), "session resource not found: r-000");
  auto found = executor().handle_session_resources_list(Json{{"query", "r-000"}});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(ids_of(*found), std::vector<std::string>{"r-000"});
  EXPECT_TRUE(executor().handle_session_resources_get(Json{{"id", "r-119"}}));
}

// The model's payload is read once: a value of the wrong kind, or a field the action does
// not take, is refused naming it.
TEST_F(AppCliSessionResourcesTest, UnknownAndWrongTypedFieldsAreRefusedNamingThem) {
  add_resources(2);
  // The first element selects the handler: true for list, false for get. A fraction or a numeric
  // text is refused outright, whereas a whole number out of range was merely adjusted.
  const std::tuple<bool, Json, const char*> cases[] = {
      {true, Json{{"limit", "50"}}, "请求参数 `limit` 应为整数"},
      {true, Json{{"limit", 2.5}}, "请求参数 `limit` 应为整数"},
      {true, Json{{"includeChildSessions", "No"}}, "请求参数 `includeChildSessions` 应为布尔值"},
      {false, Json{{"reference", 5}}, "请求参数 `reference` 应为文本"},
  };
  for (const auto& [list, payload, text] : cases) {
    auto answer = list ? executor().handle_session_resources_list(payload)
                       : executor().handle_session_resources_get(payload);
    ASSERT_FALSE(answer) << payload;
    EXPECT_EQ(answer.error().message(), text);
  }
}

TEST_F(AppCliSessionResourcesTest, StructuredActionsReachTheHandlersAndWrapFailures) {
  add_resources(1);
  // An action name written with spaces and capitals reaches the same handler as the dotted form
  // used below.
  auto got = executor().execute_structured_action("Session Resources Get", Json{{"reference", "/w/r-000.png"}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["item"]["id"], "r-000");

  auto missing = executor().execute_structured_action("session.resources.get", Json{{"id", "nope"}});
  // Through this entry a failure becomes an envelope with a code, and the handler's own text is
  // kept as the message.
  const Json envelope = app_cli_test::envelope_of(missing);
  EXPECT_EQ(envelope["error"]["code"], "ACTION_FAILED");
  EXPECT_EQ(envelope["error"]["message"], "session resource not found: nope");
  // Resources are read from the store, so no channel is called on success or on failure.
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace vantor::tools::app_cli
