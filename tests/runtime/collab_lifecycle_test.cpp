/*
 * Drives collab tasks through claiming, starting, review, completion, failure and retry on an
 * in-memory store, and checks which changes are refused and what each one writes. The helpers turn
 * a JSON payload into a typed request and then run the operation, so a test sees reading errors
 * and operation errors through the same result. Tasks are created in session "s1"; dependents and
 * member plans are then checked in the store, because one action can change records other than the
 * task it names.
 */
#include "runtime/collab_runtime/task_lifecycle.h"

#include <gtest/gtest.h>

#include <tuple>

#include <nlohmann/json.hpp>

#include "runtime/collab_runtime/tasks.h"
#include "store/app_store.h"

namespace vantor::runtime::collab_runtime {
namespace lifecycle_test {

using runtime_records::CollabMemberRecord;
using runtime_records::CollabTaskRecord;

// Members A and B belong to "s1" and Z to "s2", so Z serves as the member who exists but is not
// part of the task's session.
store::AppStore lifecycle_store() {
  store::AppStore store;
  for (const char* id : {"s1", "s2"}) {
    store.collab_sessions.push_back({});
    store.collab_sessions.back().id = id;
  }
  for (auto [id, session] : {std::pair{"A", "s1"}, std::pair{"B", "s1"}, std::pair{"Z", "s2"}}) {
    CollabMemberRecord member;
    member.id = id;
    member.session_id = session;
    store.collab_members.push_back(member);
  }
  return store;
}

// The operations as the channels reach them: the payload read into its request first.
template <class Read, class Operation>
auto as_read(Read read, Operation operation) {
  // Joins a reader and an operation into one callable. `more` passes on extra arguments such as
  // the action's name, and is empty for create and retry.
  return [read, operation](store::AppStore& store, const Json& payload, auto... more) -> Result<CollabTaskRecord> {
    auto request = read(payload);
    // A payload that cannot be read returns here, before the operation is called on the store.
    if (!request) return fail(std::move(request.error()));
    return operation(store, *request, more...);
  };
}

Result<CollabTaskRecord> transition_task(store::AppStore& store, const Json& payload, std::string_view action) {
  return as_read(read_collab_task_transition_request, [](store::AppStore& s, const auto& request, std::string_view a) {
    return transition_collab_task(s, request, a);
  })(store, payload, action);
}

Result<CollabTaskRecord> retry_task(store::AppStore& store, const Json& payload) {
  return as_read(read_collab_task_retry_request,
                 [](store::AppStore& s, const auto& request) { return retry_collab_task(s, request); })(store, payload);
}

// The payload is a copy, so setting `sessionId` does not touch the caller's; a session id given in
// it is overwritten.
std::string new_task(store::AppStore& store, Json payload = Json::object()) {
  payload["sessionId"] = "s1";
  auto task = as_read(read_collab_task_create_request, [](store::AppStore& s, const auto& request) {
    return create_collab_task(s, request);
  })(store, payload);
  EXPECT_TRUE(task) << task.error();
  return task ? task->id : "";
}

// The id must exist, as the result of the search is dereferenced unchecked. Callers use the
// reference within a single statement and do not hold on to it.
CollabTaskRecord& task_named(store::AppStore& store, const std::string& id) {
  return *std::find_if(store.collab_tasks.begin(), store.collab_tasks.end(),
                       [&](const CollabTaskRecord& task) { return task.id == id; });
}

Result<CollabTaskRecord> act(store::AppStore& store, const std::string& id, std::string_view action, Json payload = Json::object()) {
  payload["taskId"] = id;
  return transition_task(store, payload, action);
}

bool in_plan(const store::AppStore& store, std::string_view member_id, std::string_view task_id) {
  for (const CollabMemberRecord& member : store.collab_members) {
    // The order matters: metadata is optional and must be present before it is asked for a plan.
    // Members without a plan are skipped.
    if (member.id != member_id || !member.metadata || !member.metadata->contains("memberTaskPlan")) continue;
    for (const Json& entry : member.metadata->at("memberTaskPlan").at("tasks")) {
      if (entry.at("taskId") == task_id) return true;
    }
  }
  return false;
}

TEST(CollabTaskLifecycle, CompletingThroughTheActionsPromotesDependents) {
  store::AppStore store = lifecycle_store();
  const std::string a = new_task(store);
  const std::string b = new_task(store, Json{{"dependsOnTaskIds", Json::array({a})}});
  EXPECT_EQ(act(store, a, "complete").error().message(), "非法任务状态变更：todo -> completed");
  ASSERT_TRUE(act(store, a, "claim"));
  ASSERT_TRUE(act(store, a, "start"));
  EXPECT_EQ(task_named(store, b).status, "todo");
  auto done = act(store, a, "complete", Json{{"summary", "done"}});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->result_summary, "done");
  EXPECT_EQ(task_named(store, b).status, "ready");
}

TEST(CollabTaskLifecycle, RefusesBeforeWriting) {
  store::AppStore store = lifecycle_store();
  const std::string id = new_task(store, Json{{"memberId", "A"}});
  struct Case {
    std::string_view action;
    Json payload;
    std::string_view error;
  };
  for (const auto& [action, payload, error] : {
           Case{"claim", Json{{"memberId", "Z"}}, "协作成员不存在或不属于该会话"},
           Case{"complete", Json{{"memberId", "Z"}}, "协作成员不存在或不属于该会话"},
           Case{"Claim", Json::object(), "未知任务生命周期动作：Claim"},
           Case{"claim", Json{{"memberId", "B"}}, "任务已分配给其他成员"},
       }) {
    EXPECT_EQ(act(store, id, action, payload).error().message(), error) << action;
  }
  EXPECT_EQ(transition_task(store, Json::object(), "claim").error().message(), "缺少 taskId");
  EXPECT_EQ(act(store, "nope", "claim").error().message(), "协作任务不存在");
  // Succeeds only because none of the refusals above claimed the task. With no member in the
  // payload, the one it is assigned to does not stand in the way.
  ASSERT_TRUE(act(store, id, "claim"));
  EXPECT_EQ(act(store, id, "claim").error().message(), "任务已经被领取或已结束");
  ASSERT_TRUE(act(store, id, "start", Json{{"leaseExpiresAt", 5}}));
  // Starting a started task again is accepted, and without a new expiry the lease keeps the 5 set
  // before.
  EXPECT_EQ(act(store, id, "start").value().lease_expires_at, 5);
}

TEST(CollabTaskLifecycle, WritesLeasesReasonsAndCommonFields) {
  store::AppStore store = lifecycle_store();
  const std::string agent_task = new_task(store, Json{{"assigneeAgentId", "agent-7"}, {"leaseExpiresAt", 10}});
  auto claimed = act(store, agent_task, "claim");
  ASSERT_TRUE(claimed);
  // The payload names no owner, so the lease goes to the assigned agent. The expiry of 10 from
  // creation is cleared, since the claim did not bring one.
  EXPECT_EQ(claimed->lease_owner, "agent-7");
  EXPECT_FALSE(claimed->lease_expires_at);

  auto failed = act(store, agent_task, "fail", Json{{"reason", "broke"}, {"summary", "half"}});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->failure_reason, "broke");
  EXPECT_EQ(failed->result_summary, "half");
  // Failing gives up the lease, while the reason and the partial summary are both kept.
  EXPECT_FALSE(failed->lease_owner);
  auto cancelled = act(store, agent_task, "cancel");
  ASSERT_TRUE(cancelled);
  // Without a reason of its own, cancelling replaces the earlier "broke" with the word
  // "cancelled".
  EXPECT_EQ(cancelled->failure_reason, "cancelled");

  const std::string id = new_task(store, Json{{"metadata", Json{{"x", 0}, {"y", 2}}}, {"artifactIds", Json::array({"old"})}});
  auto handed_in = act(store, id, "waiting-for-review",
                       Json{{"progressPercent", 150},
                            {"artifactIds", Json::array({"a", " ", "a"})},
                            {"metadata", Json{{"x", 1}}},
                            {"workDir", " /w "}});
  ASSERT_TRUE(handed_in) << handed_in.error();
  EXPECT_EQ(handed_in->status, "waiting_for_review");
  // Progress is clamped: 150 becomes 100 here, and -5 becomes 0 further down.
  EXPECT_EQ(handed_in->progress_percent, 100);
  // The blank id is dropped but the repeated one stays, and the task's earlier "old" is replaced
  // rather than added to.
  EXPECT_EQ(handed_in->artifact_ids, (std::vector<std::string>{"a", "a"}));
  // Metadata is merged key by key: `x` is overwritten and `y` survives from creation.
  EXPECT_EQ(handed_in->metadata, (Json{{"x", 1}, {"y", 2}}));
  EXPECT_EQ(handed_in->work_dir, "/w");
  // A value of another kind is no value: the fields stay, but a list of ids sent at all
  // replaces the task's with its texts (none when it is no list).
  const std::string again = new_task(store, Json{{"metadata", Json{{"x", 1}}}, {"artifactIds", Json::array({"old"})}});
  // The five payloads go to the same task in turn, so their order counts: the ids stay "old" for
  // three rounds, become "b" in the fourth and are empty after the fifth. The 42.5 leaves progress
  // unset, as does the text "42".
  for (const auto& [field, value, ids] : {
           std::tuple{"progressPercent", Json(42.5), std::vector<std::string>{"old"}},
           std::tuple{"progressPercent", Json("42"), std::vector<std::string>{"old"}},
           std::tuple{"metadata", Json("x"), std::vector<std::string>{"old"}},
           std::tuple{"artifactIds", Json::array({"b", 3}), std::vector<std::string>{"b"}},
           std::tuple{"artifactIds", Json("b"), std::vector<std::string>{}},
       }) {
    // A shorter name for the review action used above; it may be repeated on a task that is
    // already waiting.
    auto acted = act(store, again, "wait-review", Json{{field, value}});
    ASSERT_TRUE(acted) << field << acted.error();
    EXPECT_FALSE(acted->progress_percent) << field;
    EXPECT_EQ(acted->metadata, (Json{{"x", 1}})) << field;
    EXPECT_EQ(acted->artifact_ids, ids) << field;
  }
  // A null list of ids still counts as sent and empties the task's ids.
  auto emptied = act(store, id, "wait-review", Json{{"progressPercent", -5}, {"artifactIds", nullptr}});
  EXPECT_EQ(emptied->progress_percent, 0);
  EXPECT_TRUE(emptied->artifact_ids.empty());

  // Merging nothing with an empty object leaves the metadata absent instead of making an empty
  // object.
  EXPECT_FALSE(merge_task_metadata(std::nullopt, Json::object()));
  // A base that is not an object is dropped, and a null value is stored under its key instead of
  // removing it.
  EXPECT_EQ(merge_task_metadata(Json("text"), Json{{"a", nullptr}}), (Json{{"a", nullptr}}));
}

TEST(CollabTaskLifecycle, ClaimMovesTheTaskBetweenMemberPlans) {
  store::AppStore store = lifecycle_store();
  const std::string id = new_task(store, Json{{"memberId", "A"}});
  ASSERT_TRUE(act(store, id, "wait-review"));
  task_named(store, id).member_id.reset();  // left by its member, still in A's plan
  // The claim by B is allowed because the task no longer names a member; with A still set it would
  // be refused as assigned to someone else.
  ASSERT_TRUE(act(store, id, "claim", Json{{"memberId", "B"}}));
  EXPECT_TRUE(in_plan(store, "B", id));
  EXPECT_EQ(task_named(store, id).lease_owner, "B");
  const std::string other = new_task(store, Json{{"memberId", "A"}});
  ASSERT_TRUE(act(store, other, "claim", Json{{"memberId", "A"}}));
  EXPECT_TRUE(in_plan(store, "A", other));
}

TEST(CollabTaskRetry, AddsANewAttemptAndItsCompletionReleasesDependents) {
  store::AppStore store = lifecycle_store();
  // Attempt 2 of 3 leaves room for exactly one further attempt in this chain.
  const std::string first = new_task(store, Json{{"attempt", 2}, {"maxAttempts", 3}, {"leaseOwner", "x"}});
  const std::string dependent = new_task(store, Json{{"dependsOnTaskIds", Json::array({first})}});
  ASSERT_TRUE(act(store, first, "claim"));
  ASSERT_TRUE(act(store, first, "fail", Json{{"reason", "flaky"}}));
  auto retry = retry_task(store, Json{{"taskId", first}, {"metadata", Json{{"try", 3}}}});
  ASSERT_TRUE(retry) << retry.error();
  EXPECT_EQ(retry->status, "queued");
  EXPECT_EQ(retry->attempt, 3);
  EXPECT_EQ(retry->parent_task_id, first);
  // The new attempt starts without the old one's failure reason, lease owner or times.
  EXPECT_FALSE(retry->failure_reason || retry->lease_owner || retry->completed_at || retry->started_at);
  EXPECT_EQ(retry->metadata, (Json{{"try", 3}}));
  EXPECT_EQ(task_named(store, first).status, "failed");
  // The retry is attempt 3 of 3, so it cannot be retried itself.
  EXPECT_EQ(retry_task(store, Json{{"taskId", retry->id}}).error().message(), "任务已达到最大重试次数");
  // The limit goes by the attempt number of the task named, not by how many copies exist: `first`
  // is still attempt 2, so it can be retried once more. The given status is taken over, but no
  // start time comes with it.
  auto second_copy = retry_task(store, Json{{"taskId", first}, {"status", "running"}});
  ASSERT_TRUE(second_copy);
  EXPECT_EQ(second_copy->status, "running");
  EXPECT_FALSE(second_copy->started_at);
  EXPECT_NE(second_copy->id, retry->id);

  // The dependent still names the failed attempt; its completed retry stands in for it.
  ASSERT_TRUE(act(store, retry->id, "start"));
  ASSERT_TRUE(act(store, retry->id, "complete"));
  EXPECT_EQ(task_named(store, dependent).status, "ready");
}

TEST(CollabTaskRetry, RetryOfAFinishedChainCountsForEveryEarlierAttempt) {
  store::AppStore store = lifecycle_store();
  const std::string root = new_task(store, Json{{"maxAttempts", 3}});
  const std::string waits = new_task(store, Json{{"dependsOnTaskIds", Json::array({root})}, {"status", "blocked"}});
  // Neither `root` nor `middle` has failed or even started here, and both can still be retried.
  const std::string middle = retry_task(store, Json{{"taskId", root}})->id;
  const std::string last = retry_task(store, Json{{"taskId", middle}})->id;
  // A retry chain that loops back on itself must not hang the promotion.
  task_named(store, root).parent_task_id = last;
  // The line above makes the parents a ring: root points to last, last to middle and middle to
  // root. Following them has to stop at a task already visited.
  ASSERT_TRUE(act(store, last, "claim"));
  // Claiming the last attempt is not enough to release the dependent; only its completion is.
  EXPECT_EQ(task_named(store, waits).status, "blocked");
  ASSERT_TRUE(act(store, last, "complete"));
  EXPECT_EQ(task_named(store, waits).status, "ready");
}

}  // namespace lifecycle_test
}  // namespace vantor::runtime::collab_runtime
