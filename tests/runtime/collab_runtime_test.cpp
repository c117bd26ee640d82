#include "runtime/collab_runtime.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "store/app_store.h"

namespace vantor::collab_runtime {
namespace {

TEST(CollabReviewDocketCreate, EmptyPayloadGivesThePendingDefaults) {
  AppStore store;
  auto docket = create_review_docket(store, Json::object());
  ASSERT_TRUE(docket) << docket.error();
  EXPECT_TRUE(docket->id.starts_with("review-docket-"));
  EXPECT_EQ(docket->source_kind, "team");
  EXPECT_EQ(docket->title, "需要人工审批");
  EXPECT_EQ(docket->summary, "需要人工审批");
  EXPECT_EQ(docket->body, "");
  EXPECT_EQ(docket->decision_type, "approve");
  EXPECT_EQ(docket->priority, "normal");
  EXPECT_EQ(docket->risk_level, "medium");
  EXPECT_EQ(docket->status, "pending");
  EXPECT_FALSE(docket->session_id || docket->task_id || docket->proposed_action || docket->expires_at ||
               docket->decided_at);
  EXPECT_EQ(docket->created_at, docket->updated_at);
  ASSERT_EQ(store.review_dockets.size(), 1u);
  EXPECT_EQ(store.review_dockets[0], *docket);
}

TEST(CollabReviewDocketCreate, ReadsTrimmedTextsAndDropsValuesOfTheWrongType) {
  AppStore store;
  std::string chinese;
  for (int i = 0; i < 100; ++i) chinese += "审";
  auto docket = create_review_docket(store, Json{{"body", "  only body  "},
                                                 {"proposedAction", "run"},
                                                 {"expiresAt", "123"},
                                                 {"artifactRefs", Json::array({" a ", "", 3, "b"})},
                                                 {"evidenceRefs", Json::array({1, "x"})},
                                                 {"priority", "   "}});
  ASSERT_TRUE(docket);
  EXPECT_EQ(docket->summary, "only body");
  EXPECT_EQ(docket->body, "only body");
  EXPECT_EQ(docket->title, "only body");
  EXPECT_FALSE(docket->proposed_action);
  EXPECT_FALSE(docket->expires_at);
  EXPECT_EQ(docket->artifact_refs, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(docket->evidence_refs, (std::vector<Json>{1, "x"}));
  EXPECT_EQ(docket->priority, "normal");

  auto titled = create_review_docket(store, Json{{"summary", chinese}, {"expiresAt", -5}, {"proposedAction", Json::object()}});
  ASSERT_TRUE(titled);
  EXPECT_EQ(char_count(titled->title), 56u);
  EXPECT_EQ(titled->expires_at, -5);
  EXPECT_EQ(titled->proposed_action, Json::object());
  EXPECT_NE(titled->id, docket->id);
}

TEST(CollabReviewDocketCreate, RefusesUnknownSessionsAndTasksAndStoresNothing) {
  AppStore store;
  store.collab_sessions.push_back({});
  store.collab_sessions.back().id = "s1";
  store.collab_tasks.push_back({});
  store.collab_tasks.back().id = "t1";
  store.collab_tasks.back().session_id = "s2";
  EXPECT_EQ(create_review_docket(store, Json{{"sessionId", "nope"}}).error(), "协作会话不存在");
  EXPECT_EQ(create_review_docket(store, Json{{"taskId", "nope"}}).error(), "协作任务不存在");
  EXPECT_EQ(create_review_docket(store, Json{{"taskId", "t1"}}).error(), "协作会话不存在");
  EXPECT_EQ(create_review_docket(store, Json{{"sessionId", "s1"}, {"taskId", "t1"}}).error(),
            "审批项任务不属于指定协作会话");
  // A docket on a task would hand the task in for review, which is not available yet:
  // refused rather than stored without the task's move.
  store.collab_tasks.back().session_id = "s1";
  auto on_task = create_review_docket(store, Json{{"taskId", "t1"}});
  ASSERT_FALSE(on_task);
  EXPECT_NE(on_task.error().find("not available"), std::string::npos);
  EXPECT_TRUE(store.review_dockets.empty());

  auto in_session = create_review_docket(store, Json{{"sessionId", " s1 "}});
  ASSERT_TRUE(in_session);
  EXPECT_EQ(in_session->session_id, "s1");
}

TEST(CollabReviewDocketDecide, NormalisesTheWordAndDecidesOnce) {
  const std::vector<std::pair<std::string, std::string>> words = {
      {"approve", "approved"},          {"rejected", "rejected"}, {"requestChanges", "changes_requested"},
      {"request_changes", "changes_requested"}, {"skip", "skipped"},
  };
  for (const auto& [word, stored] : words) {
    AppStore store;
    const std::string id = create_review_docket(store, Json::object())->id;
    auto decision = decide_review_docket(
        store, Json{{"docketId", id}, {"decision", word}, {"comment", " ok "}, {"patch", "not an object"}});
    ASSERT_TRUE(decision) << decision.error();
    EXPECT_EQ(decision->decision, stored);
    EXPECT_EQ(decision->comment, "ok");
    EXPECT_FALSE(decision->patch);
    EXPECT_EQ(store.review_dockets[0].status, stored);
    EXPECT_EQ(store.review_dockets[0].decided_at, decision->decided_at);
    EXPECT_EQ(store.review_decisions.size(), 1u);
    EXPECT_EQ(decide_review_docket(store, Json{{"docketId", id}, {"decision", "approve"}}).error(), "审批项已经处理");
  }

  AppStore store;
  const std::string id = create_review_docket(store, Json::object())->id;
  EXPECT_EQ(decide_review_docket(store, Json{{"decision", "approve"}}).error(), "缺少 docketId");
  EXPECT_EQ(decide_review_docket(store, Json{{"docketId", id}}).error(), "缺少 decision");
  EXPECT_EQ(decide_review_docket(store, Json{{"docketId", "x"}, {"decision", "Approved"}}).error(),
            "未知审批决定：Approved");
  EXPECT_EQ(decide_review_docket(store, Json{{"docketId", "x"}, {"decision", "approve"}}).error(), "审批项不存在");

  // A decision that would move a linked team task cannot be carried out yet: nothing
  // changes, so the docket can still be decided later.
  store.review_dockets[0].task_id = "t1";
  EXPECT_EQ(decide_review_docket(store, Json{{"docketId", id}, {"decision", "approve"}}).error(),
            kCollabTaskLifecycleNotAvailable);
  EXPECT_EQ(store.review_dockets[0].status, "pending");
  EXPECT_TRUE(store.review_decisions.empty());
  // A skip leaves the task alone and is recorded.
  EXPECT_TRUE(decide_review_docket(store, Json{{"docketId", id}, {"decision", "skip"}}));
}

TEST(CollabReviewDocketArchive, ClosesOnlyAPendingDocket) {
  AppStore store;
  const std::string id = create_review_docket(store, Json::object())->id;
  EXPECT_EQ(archive_review_docket(store, Json::object(), "archived").error(), "缺少 docketId");
  EXPECT_EQ(archive_review_docket(store, Json{{"docketId", "x"}}, "archived").error(), "审批项不存在");
  auto archived = archive_review_docket(store, Json{{"docketId", id}}, "archived");
  ASSERT_TRUE(archived);
  EXPECT_EQ(archived->status, "archived");
  EXPECT_TRUE(archived->decided_at);
  auto skipped = archive_review_docket(store, Json{{"docketId", id}}, "skipped");
  ASSERT_TRUE(skipped);
  EXPECT_EQ(*skipped, *archived);
  EXPECT_TRUE(store.review_decisions.empty());
}

}  // namespace
}  // namespace vantor::collab_runtime
