/*
 * Runs the review docket operations on an in-memory AppStore: a JSON payload is read into a
 * request, the operation is called with it, and then both its answer and the records left in the
 * store are checked. A docket is created first and then decided or archived. When it names a task,
 * creation parks that task in waiting_for_review and the decision moves it on. No store is shared
 * between tests. Refusals are matched by their exact message, so where a request has two faults
 * the test also fixes which check comes first.
 */
#include "runtime/collab_runtime.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "runtime/collab_runtime/task_lifecycle.h"
#include "runtime/collab_runtime/tasks.h"
#include "store/app_store.h"

namespace vantor::runtime::collab_runtime {
namespace {

// The operations take their requests as the channels read them.
ReviewDocketRequest docket_request(const Json& payload) { return read_review_docket_request(payload).value(); }
// Like its neighbours, it calls value() without looking for an error, so it is for payloads that
// the reader accepts. Tests about the reading itself call the read functions directly and check
// the result.
ReviewDecisionRequest decision_request(const Json& payload) { return read_review_decision_request(payload).value(); }
CollabTaskCreateRequest task_create(const Json& payload) { return read_collab_task_create_request(payload).value(); }
CollabTaskUpdateRequest task_patch(const Json& payload) { return read_collab_task_update_request(payload).value(); }
CollabTaskTransitionRequest task_move(const Json& payload) { return read_collab_task_transition_request(payload).value(); }
ReviewDocketIdRequest docket_id_request(const Json& payload) { return read_review_docket_id_request(payload).value(); }

TEST(CollabReviewDocketCreate, EmptyPayloadGivesThePendingDefaults) {
  store::AppStore store;
  auto docket = create_review_docket(store, docket_request(Json::object()));
  ASSERT_TRUE(docket) << docket.error();
  EXPECT_TRUE(docket->id.starts_with("review-docket-"));
  EXPECT_EQ(docket->source_kind, "team");
  EXPECT_EQ(docket->title, "需要人工审批");
  // Title and summary both fall back to the same fixed text, while the body stays empty: the
  // fallback runs from the body to the summary and not back.
  EXPECT_EQ(docket->summary, "需要人工审批");
  EXPECT_EQ(docket->body, "");
  EXPECT_EQ(docket->decision_type, "approve");
  EXPECT_EQ(docket->priority, "normal");
  EXPECT_EQ(docket->risk_level, "medium");
  EXPECT_EQ(docket->status, "pending");
  // These fields are optional and must be absent, not filled with a zero or an empty object, since
  // later code tells "not given" from "given as empty".
  EXPECT_FALSE(docket->session_id || docket->task_id || docket->proposed_action || docket->expires_at ||
               docket->decided_at);
  EXPECT_EQ(docket->created_at, docket->updated_at);
  ASSERT_EQ(store.review_dockets.size(), 1u);
  EXPECT_EQ(store.review_dockets[0], *docket);
}

// Covers the fallback chain for the texts, the cleaning of the lists, and values that look empty
// but still count as given.
TEST(CollabReviewDocketCreate, ReadsTrimmedTextsAndTakesBlankOnesAsAbsent) {
  store::AppStore store;
  std::string chinese;
  for (int i = 0; i < 100; ++i) chinese += "审";
  // Only the body holds usable text. The null title and the missing summary are filled from it
  // after trimming, and the blank priority gives way to "normal".
  auto docket = create_review_docket(store, docket_request(Json{{"body", "  only body  "},
                                                                {"artifactRefs", Json::array({" a ", "", "b"})},
                                                                {"evidenceRefs", Json::array({1, "x"})},
                                                                {"priority", "   "},
                                                                {"title", nullptr}}));
  ASSERT_TRUE(docket);
  EXPECT_EQ(docket->summary, "only body");
  EXPECT_EQ(docket->body, "only body");
  EXPECT_EQ(docket->title, "only body");
  EXPECT_FALSE(docket->proposed_action);
  EXPECT_FALSE(docket->expires_at);
  EXPECT_EQ(docket->artifact_refs, (std::vector<std::string>{"a", "b"}));
  // Evidence entries may be any JSON value, so the number 1 survives here, whereas artifact refs
  // are texts that are trimmed, with blank ones dropped.
  EXPECT_EQ(docket->evidence_refs, (std::vector<Json>{1, "x"}));
  EXPECT_EQ(docket->priority, "normal");

  auto titled = create_review_docket(
      store, docket_request(Json{{"summary", chinese}, {"expiresAt", -5}, {"proposedAction", Json::object()}}));
  ASSERT_TRUE(titled);
  // The title derived from the summary is cut at 56 characters, not bytes. The 100 characters take
  // 300 bytes in UTF-8, and the 56 kept take 168, so a cut by bytes would give another count.
  EXPECT_EQ(char_count(titled->title), 56u);
  // A negative expiry is stored as given; creation applies no range check to it.
  EXPECT_EQ(titled->expires_at, -5);
  // An empty object is a value and is kept, unlike the absent proposedAction of the first docket.
  EXPECT_EQ(titled->proposed_action, Json::object());
  EXPECT_NE(titled->id, docket->id);
}

TEST(CollabReviewRequests, ValuesOfAnotherKindCountAsMissing) {
  // A value of another kind is no value: the docket's defaults stand, a list of texts
  // keeps its texts, and a missing id is refused as missing.
  auto docket = read_review_docket_request(Json{{"proposedAction", "run"},
                                                {"expiresAt", "123"},
                                                {"artifactRefs", Json::array({"a", 3})},
                                                {"summary", 5}});
  ASSERT_TRUE(docket) << docket.error();
  EXPECT_FALSE(docket->proposed_action || docket->expires_at || docket->summary);
  EXPECT_EQ(docket->artifact_refs, (std::vector<std::string>{"a"}));
  // Even a payload that is no object at all can be read; it does not fail the reader.
  EXPECT_TRUE(read_review_docket_request(Json::array()));
  // The decision is the boolean true, not text, so it reads as missing. The refusal comes later,
  // from the operation that needs the word.
  auto decision = read_review_decision_request(Json{{"docketId", "d"}, {"patch", "not an object"}, {"decision", true}});
  ASSERT_TRUE(decision) << decision.error();
  EXPECT_FALSE(decision->patch || decision->decision);
  auto docket_id = read_review_docket_id_request(Json{{"docketId", 7}});
  ASSERT_TRUE(docket_id) << docket_id.error();
  EXPECT_FALSE(docket_id->docket_id);
  auto list = read_review_docket_list_request(Json{{"limit", "5"}});
  ASSERT_TRUE(list) << list.error();
  EXPECT_FALSE(list->limit);
  auto mailbox = read_collab_mailbox_read_request(Json{{"sessionId", "s"}, {"unreadOnly", "false"}});
  ASSERT_TRUE(mailbox) << mailbox.error();
  // The text "false" is not a boolean, so the default of true stands. Reading it as false would
  // return mail that has already been read.
  EXPECT_TRUE(mailbox->unread_only);
  // Null is no value, and a null payload is an empty one.
  auto mailbox_read = read_collab_mailbox_read_request(Json{{"sessionId", " s "}, {"markRead", nullptr}});
  ASSERT_TRUE(mailbox_read) << mailbox_read.error();
  EXPECT_EQ(mailbox_read->session_id, "s");
  EXPECT_TRUE(mailbox_read->mark_read && mailbox_read->unread_only);
  auto listed = read_review_docket_list_request(nullptr);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_FALSE(listed->status || listed->limit);
}

// Walks through the checks on session and task. The lone task t1 starts out in session s2, which
// the store does not hold.
TEST(CollabReviewDocketCreate, RefusesUnknownSessionsAndTasksAndStoresNothing) {
  store::AppStore store;
  store.collab_sessions.push_back({});
  store.collab_sessions.back().id = "s1";
  store.collab_tasks.push_back({});
  store.collab_tasks.back().id = "t1";
  store.collab_tasks.back().session_id = "s2";
  EXPECT_EQ(create_review_docket(store, docket_request(Json{{"sessionId", "nope"}})).error().message(), "协作会话不存在");
  EXPECT_EQ(create_review_docket(store, docket_request(Json{{"taskId", "nope"}})).error().message(), "协作任务不存在");
  // Without a sessionId the docket takes the task's own session, here s2, and it is that session
  // which is not found.
  EXPECT_EQ(create_review_docket(store, docket_request(Json{{"taskId", "t1"}})).error().message(), "协作会话不存在");
  // With both ids given, the mismatch is reported, although the task's own session s2 is missing
  // as well.
  EXPECT_EQ(create_review_docket(store, docket_request(Json{{"sessionId", "s1"}, {"taskId", "t1"}})).error().message(),
            "审批项任务不属于指定协作会话");
  // A task that cannot be handed in for review gets no docket.
  store.collab_tasks.back().session_id = "s1";
  // With the session now matching, the task's status is the only obstacle left: a completed task
  // may not go to waiting_for_review.
  store.collab_tasks.back().status = "completed";
  EXPECT_EQ(create_review_docket(store, docket_request(Json{{"taskId", "t1"}})).error().message(),
            "非法任务状态变更：completed -> waiting_for_review");
  // Checked after all the refusals together, so a docket stored by any of them would show up here.
  EXPECT_TRUE(store.review_dockets.empty());
  EXPECT_EQ(store.collab_tasks.back().status, "completed");

  auto in_session = create_review_docket(store, docket_request(Json{{"sessionId", " s1 "}}));
  ASSERT_TRUE(in_session);
  EXPECT_EQ(in_session->session_id, "s1");
}

// Several spellings of a decision map to one stored word, which becomes both the decision's value
// and the docket's status.
TEST(CollabReviewDocketDecide, NormalisesTheWordAndDecidesOnce) {
  const std::vector<std::pair<std::string, std::string>> words = {
      {"approve", "approved"},          {"rejected", "rejected"}, {"requestChanges", "changes_requested"},
      {"request_changes", "changes_requested"}, {"skip", "skipped"},
  };
  // Each word needs a fresh store and docket, because a docket accepts a single decision.
  for (const auto& [word, stored] : words) {
    store::AppStore store;
    const std::string id = create_review_docket(store, docket_request(Json::object()))->id;
    auto decision = decide_review_docket(
        store, decision_request(Json{{"docketId", id}, {"decision", word}, {"comment", " ok "}, {"patch", nullptr}}));
    ASSERT_TRUE(decision) << decision.error();
    EXPECT_EQ(decision->decision, stored);
    EXPECT_EQ(decision->comment, "ok");
    EXPECT_FALSE(decision->patch);
    EXPECT_EQ(store.review_dockets[0].status, stored);
    // The docket and its decision record carry the same time, so the two can be matched up
    // afterwards.
    EXPECT_EQ(store.review_dockets[0].decided_at, decision->decided_at);
    EXPECT_EQ(store.review_decisions.size(), 1u);
    // The docket's status is no longer pending, so a second decision is refused whatever the first
    // one was.
    EXPECT_EQ(decide_review_docket(store, decision_request(Json{{"docketId", id}, {"decision", "approve"}})).error().message(), "审批项已经处理");
  }

  store::AppStore store;
  const std::string id = create_review_docket(store, docket_request(Json::object()))->id;
  EXPECT_EQ(decide_review_docket(store, decision_request(Json{{"decision", "approve"}})).error().message(), "缺少 docketId");
  EXPECT_EQ(decide_review_docket(store, decision_request(Json{{"docketId", id}})).error().message(), "缺少 decision");
  // The docket "x" does not exist either, yet the unknown word is what gets reported: the word is
  // checked before the docket is looked up. The match is case-sensitive, so "Approved" fails where
  // "approve" passes.
  EXPECT_EQ(decide_review_docket(store, decision_request(Json{{"docketId", "x"}, {"decision", "Approved"}})).error().message(),
            "未知审批决定：Approved");
  EXPECT_EQ(decide_review_docket(store, decision_request(Json{{"docketId", "x"}, {"decision", "approve"}})).error().message(), "审批项不存在");

}

// The last argument is the status to store. A docket that is already closed is handed back as it
// stands rather than refused, unlike a second decision.
TEST(CollabReviewDocketArchive, ClosesOnlyAPendingDocket) {
  store::AppStore store;
  const std::string id = create_review_docket(store, docket_request(Json::object()))->id;
  EXPECT_EQ(archive_review_docket(store, docket_id_request(Json::object()), "archived").error().message(), "缺少 docketId");
  EXPECT_EQ(archive_review_docket(store, docket_id_request(Json{{"docketId", "x"}}), "archived").error().message(), "审批项不存在");
  auto archived = archive_review_docket(store, docket_id_request(Json{{"docketId", id}}), "archived");
  ASSERT_TRUE(archived);
  EXPECT_EQ(archived->status, "archived");
  EXPECT_TRUE(archived->decided_at);
  auto skipped = archive_review_docket(store, docket_id_request(Json{{"docketId", id}}), "skipped");
  ASSERT_TRUE(skipped);
  // The whole record is compared: the later "skipped" changes neither the status nor the times.
  EXPECT_EQ(*skipped, *archived);
  // Archiving closes the docket without leaving a decision record.
  EXPECT_TRUE(store.review_decisions.empty());
}

// Holds the one session "s1" that review_task puts its tasks in; without it those tasks would name
// a session the store does not have.
store::AppStore review_task_store() {
  store::AppStore store;
  store.collab_sessions.push_back({});
  store.collab_sessions.back().id = "s1";
  return store;
}

// Takes the payload by value, so adding the session id does not touch the caller's object. A
// sessionId already in the payload is overwritten.
std::string review_task(store::AppStore& store, Json payload = Json::object()) {
  payload["sessionId"] = "s1";
  return create_collab_task(store, task_create(payload)).value().id;
}

// The id must exist, since the search result is dereferenced unchecked. The reference points into
// the store's task vector and may dangle once a task is added, so the tests fetch it anew for
// every check.
const runtime_records::CollabTaskRecord& reviewed_task(const store::AppStore& store, const std::string& id) {
  return *std::find_if(store.collab_tasks.begin(), store.collab_tasks.end(),
                       [&](const auto& task) { return task.id == id; });
}

// Uses EXPECT because an ASSERT cannot return from a function with a result. After a failure it
// returns an empty id and the caller runs on.
std::string docket_on(store::AppStore& store, const std::string& task_id, Json payload = Json::object()) {
  payload["taskId"] = task_id;
  auto docket = create_review_docket(store, docket_request(payload));
  EXPECT_TRUE(docket) << docket.error();
  return docket ? docket->id : "";
}

// Follows one task through the hold: parked by its docket, closed to ordinary moves, then released
// by the decision.
TEST(CollabReviewDocketTask, TheDocketHoldsTheTaskUntilItsDecision) {
  store::AppStore store = review_task_store();
  const std::string task = review_task(store);
  const std::string docket = docket_on(store, task);
  EXPECT_EQ(reviewed_task(store, task).status, "waiting_for_review");
  // Compares the whole metadata object, so any further key written at creation fails the test.
  EXPECT_EQ(reviewed_task(store, task).metadata, (Json{{"reviewDocketId", docket}, {"reviewStatus", "pending"}}));
  EXPECT_EQ(store.review_dockets[0].session_id, "s1");

  // While the docket is pending no one but its decision moves the task.
  EXPECT_EQ(update_collab_task(store, task_patch(Json{{"taskId", task}, {"status", "completed"}})).error().message(),
            "非法任务状态变更：waiting_for_review -> completed");
  // The status table itself allows waiting_for_review -> completed, so it is the pending docket
  // that refuses here, in the same words as an illegal move. The patch and the transition must
  // both respect it, or either would be a way round the review.
  EXPECT_EQ(transition_collab_task(store, task_move(Json{{"taskId", task}}), "complete").error().message(),
            "非法任务状态变更：waiting_for_review -> completed");
  // Dropping the docket's id from the metadata does not lift the hold.
  ASSERT_TRUE(update_collab_task(store, task_patch(Json{{"taskId", task}, {"metadata", Json::object()}, {"title", "t"}})));
  EXPECT_FALSE(update_collab_task(store, task_patch(Json{{"taskId", task}, {"status", "running"}})));
  // The task's metadata no longer names the docket, so the hold cannot depend on that entry.
  EXPECT_TRUE(task_held_by_pending_docket(store, task));

  // An unknown word must leave the docket pending; the approval that follows succeeds only because
  // of that.
  EXPECT_EQ(decide_review_docket(store, decision_request(Json{{"docketId", docket}, {"decision", "Approved"}})).error().message(),
            "未知审批决定：Approved");
  auto decision = decide_review_docket(store, decision_request(Json{{"docketId", docket}, {"decision", "approve"}}));
  ASSERT_TRUE(decision) << decision.error();
  EXPECT_EQ(reviewed_task(store, task).status, "running");
  EXPECT_EQ(reviewed_task(store, task).metadata->at("reviewDecision"), "approved");
  EXPECT_EQ(decide_review_docket(store, decision_request(Json{{"docketId", docket}, {"decision", "approve"}})).error().message(), "审批项已经处理");
  EXPECT_FALSE(task_held_by_pending_docket(store, task));
  // With the docket decided, the same transition that was refused above goes through.
  EXPECT_TRUE(transition_collab_task(store, task_move(Json{{"taskId", task}}), "complete"));
}

// Pairs each decision with the status it gives the task when neither the docket nor the request
// names one. A skip closes the docket but leaves the task waiting.
TEST(CollabReviewDocketTask, EachDecisionMovesTheTaskItsWay) {
  struct Case {
    std::string word;
    std::string status;
  };
  for (const auto& [word, status] : {Case{"approve", "running"}, Case{"reject", "failed"},
                                     Case{"request_changes", "claimed"}, Case{"skip", "waiting_for_review"}}) {
    store::AppStore store = review_task_store();
    const std::string task = review_task(store);
    const std::string docket = docket_on(store, task);
    ASSERT_TRUE(decide_review_docket(store, decision_request(Json{{"docketId", docket}, {"decision", word}, {"comment", "c"}}))) << word;
    EXPECT_EQ(reviewed_task(store, task).status, status) << word;
    // A rejection also writes to the task: the stored word becomes the failure reason and the
    // reviewer's comment the result summary.
    if (word == "reject") {
      EXPECT_EQ(reviewed_task(store, task).failure_reason, "rejected");
      EXPECT_EQ(reviewed_task(store, task).result_summary, "c");
    }
  }
}

// The decision and the task's move stand or fall together. If the docket closed while the move
// failed, the task would be left waiting with nothing pending to release it.
TEST(CollabReviewDocketTask, AFailedTaskStepLeavesTheDocketPending) {
  store::AppStore store = review_task_store();
  const std::string task = review_task(store);
  const std::string docket = docket_on(store, task);
  // taskStatus in the request overrides the usual target of an approval. It still has to be a
  // legal move, and waiting_for_review -> blocked is not.
  EXPECT_EQ(decide_review_docket(store, decision_request(Json{{"docketId", docket}, {"decision", "approve"}, {"taskStatus", "blocked"}}))
                .error().message(),
            "非法任务状态变更：waiting_for_review -> blocked");
  EXPECT_EQ(store.review_dockets[0].status, "pending");
  EXPECT_TRUE(store.review_decisions.empty());
  // The same docket can still be decided, now with the default target.
  EXPECT_TRUE(decide_review_docket(store, decision_request(Json{{"docketId", docket}, {"decision", "approve"}})));
}

TEST(CollabReviewDocketTask, OnlyAnApprovalMayCompleteTheTask) {
  // The docket can carry its own map from stored decision words to task statuses. This one asks
  // for completion on a rejection too, which must not be honoured.
  const Json mapping{{"onDecisionTaskStatus", Json{{"approved", "completed"}, {"rejected", "completed"}}}};
  struct Case {
    std::string word;
    Json extra;
    std::string status;
  };
  // Completion is asked for in every case, through the map or through taskStatus. Only the
  // approval gets it; the others fall back to failed, waiting_for_review and claimed.
  for (const auto& [word, extra, status] : {Case{"approve", Json::object(), "completed"},
                                            Case{"reject", Json::object(), "failed"},
                                            Case{"skip", Json{{"taskStatus", "completed"}}, "waiting_for_review"},
                                            Case{"request_changes", Json{{"taskStatus", "completed"}}, "claimed"}}) {
    store::AppStore store = review_task_store();
    const std::string dependent_on = review_task(store);
    const std::string dependent = review_task(store, Json{{"dependsOnTaskIds", Json::array({dependent_on})}});
    const std::string docket = docket_on(store, dependent_on, Json{{"proposedAction", mapping}});
    // Copies the case's extra fields, since the loop binds them as const and the docket's id is
    // known only at this point.
    Json payload = extra;
    payload["docketId"] = docket;
    payload["decision"] = word;
    ASSERT_TRUE(decide_review_docket(store, decision_request(payload))) << word;
    EXPECT_EQ(reviewed_task(store, dependent_on).status, status) << word;
    // Completing through the decision releases what waits on the task.
    EXPECT_EQ(reviewed_task(store, dependent).status, status == "completed" ? "ready" : "todo") << word;
  }
}

}  // namespace
}  // namespace vantor::runtime::collab_runtime
