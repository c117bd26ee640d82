/*
 * Exercises the approval life cycle on an in-memory AppState: a request is filed as pending,
 * resolved by approval id, call id or source key, and a confirmation can then be taken once by a
 * call with the same arguments digest. The combined function files a request, announces it and
 * blocks until an answer or a stop. Review docket waiters are a separate channel in which each
 * registered waiter receives the decision or is closed. The approvals sit behind one lock, and
 * after an exception inside it the operations tried here return an error.
 */
#include "runtime/approval_runtime.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "base/guarded.h"
#include "record_io/codec.h"
#include "runtime/approval_slot.h"
#include "state/app_state.h"

namespace vantor::runtime::approval_runtime {
namespace {

using namespace std::chrono_literals;

// The last member is left empty, and the serialised details then omit it, unlike empty fields of
// the record itself, which are written as null.
event_contracts::RuntimeApprovalDetails approval_details() { return {"tool", "Run tool", "about to run", std::nullopt}; }

// Builds a pending record that belongs to session-1. The session matters for the waiting tests,
// where the same approval id from another session counts as a different call. The arguments digest
// is not set here; tests that need one chain with_arguments_digest.
RuntimeApprovalRecord approval_record(std::string id, std::optional<std::string> call_id = std::nullopt,
                                      std::string source_kind = "mcp_tool", std::string source_key = "key") {
  return RuntimeApprovalRecord::pending(std::move(id), std::move(source_kind), std::move(source_key), "tool",
                                        approval_details())
      .with_scope("session-1", std::nullopt, std::nullopt, std::move(call_id));
}

class ApprovalRuntimeTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so filed approvals and a poisoned lock
  // do not carry over to the next one.
  AppState state{"/nonexistent/Vantor/vantor-state.json", store::AppStore{}};
};

TEST_F(ApprovalRuntimeTest, RecordWritesEveryKeyInOrder) {
  auto record = approval_record("a-1", "call-1");
  // Fixed times replace those set at construction, so that the text below can be compared
  // literally.
  record.created_at = 5;
  record.updated_at = 6;
  // The comparison is on text because the key order is part of what is checked; comparing parsed
  // objects could hide a changed order.
  EXPECT_EQ(record_io::to_text(record),
            R"({"approvalId":"a-1","sourceKind":"mcp_tool","sourceKey":"key","sessionId":"session-1",)"
            R"("taskId":null,"runtimeId":null,"callId":"call-1","name":"tool","status":"pending",)"
            R"("details":{"type":"tool","title":"Run tool","description":"about to run"},"metadata":null,)"
            R"("createdAt":5,"updatedAt":6,"resolvedAt":null,"confirmed":null})");
}

TEST_F(ApprovalRuntimeTest, RequestTwiceKeepsOnePendingWithTheFirstCreatedAt) {
  auto first = approval_record("a-1");
  // An early value that the second request cannot produce by itself, so finding 100 afterwards
  // proves that it was carried over from the first.
  first.created_at = 100;
  ASSERT_TRUE(request_runtime_approval(state, first));
  auto second = approval_record("a-1");
  second.name = "renamed";
  auto stored = request_runtime_approval(state, second);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->created_at, 100);
  EXPECT_GE(stored->updated_at, stored->created_at);
  auto snapshot = runtime_approval_snapshot(state);
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->pending_count, 1u);
  // The second request replaces the pending record under the same id, including its name, while
  // keeping its creation time. It does not add a second entry.
  EXPECT_EQ(snapshot->pending[0].name, "renamed");
}

TEST_F(ApprovalRuntimeTest, ResolutionHappensOnceAndRecentKeepsFifty) {
  ASSERT_TRUE(request_runtime_approval(state, approval_record("a-0")));
  // The result has two levels: the outer one tells whether the operation worked, the inner one
  // whether a pending approval was found. Resolving a-0 again therefore succeeds but yields
  // nothing, and the first decision stands.
  auto resolved = resolve_runtime_approval_by_approval_id(state, "a-0", false);
  ASSERT_TRUE(resolved && *resolved);
  EXPECT_EQ((*resolved)->status, "rejected");
  EXPECT_EQ((*resolved)->confirmed, false);
  EXPECT_TRUE((*resolved)->resolved_at);
  auto again = resolve_runtime_approval_by_approval_id(state, "a-0", true);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  // With a-0 this makes 51 resolutions, one more than the history keeps, so the oldest falls out.
  for (int i = 1; i <= 50; ++i) {
    const std::string id = "a-" + std::to_string(i);
    ASSERT_TRUE(request_runtime_approval(state, approval_record(id)));
    ASSERT_TRUE(resolve_runtime_approval_by_approval_id(state, id, true).value());
  }
  auto snapshot = runtime_approval_snapshot(state);
  ASSERT_TRUE(snapshot);
  // resolved_count is the number of resolved records still kept, not of those ever resolved: it
  // reads 50 after 51 resolutions.
  EXPECT_EQ(snapshot->resolved_count, 50u);
  EXPECT_EQ(snapshot->pending_count, 0u);
  ASSERT_EQ(snapshot->recent.size(), 50u);
  for (const auto& record : snapshot->recent) EXPECT_NE(record.approval_id, "a-0");
  const Json value = snapshot->to_value();
  EXPECT_EQ(value["resolvedCount"], 50);
  EXPECT_EQ(value["recent"].size(), 50u);
}

TEST_F(ApprovalRuntimeTest, EmptySnapshot) {
  auto snapshot = runtime_approval_snapshot(state);
  ASSERT_TRUE(snapshot);
  // Empty lists are written as [] with their counts at 0, so a reader finds the same four keys
  // whether or not there are approvals.
  EXPECT_EQ(snapshot->to_value(), Json::parse(R"({"pending":[],"pendingCount":0,"recent":[],"resolvedCount":0})"));
}

TEST_F(ApprovalRuntimeTest, ConfirmedByCallIdCountsOnlyResolvedConfirmations) {
  ASSERT_TRUE(request_runtime_approval(state, approval_record("a-1", "call-1")));
  EXPECT_FALSE(runtime_approval_confirmed_by_call_id(state, "call-1").value());  // pending only
  ASSERT_TRUE(resolve_runtime_approval_by_call_id(state, "call-1", true).value());
  EXPECT_TRUE(runtime_approval_confirmed_by_call_id(state, "call-1").value());
  // A second prompt reuses the call id and is rejected. The check still says yes because a-1 was
  // confirmed under that id; a later rejection does not cancel an earlier confirmation.
  ASSERT_TRUE(request_runtime_approval(state, approval_record("a-2", "call-1")));
  ASSERT_TRUE(resolve_runtime_approval_by_call_id(state, "call-1", false).value());
  EXPECT_TRUE(runtime_approval_confirmed_by_call_id(state, "call-1").value());
  EXPECT_FALSE(runtime_approval_confirmed_by_call_id(state, "call-2").value());
}

// Call ids repeat across chats; an answer by a call id two prompts share resolves
// neither, and once one of them is answered by its own id the other is the only one left.
TEST_F(ApprovalRuntimeTest, CallIdResolutionNeedsExactlyOnePendingPrompt) {
  ASSERT_TRUE(request_runtime_approval(state, approval_record("a-1", "call-1")));
  ASSERT_TRUE(request_runtime_approval(state, approval_record("a-2", "call-1")));
  // The inner result is empty although the operation itself succeeded, and the count of 2 below
  // shows that both prompts were left pending.
  EXPECT_FALSE(resolve_runtime_approval_by_call_id(state, "call-1", true).value());
  EXPECT_EQ(runtime_approval_snapshot(state).value().to_value()["pendingCount"], 2);
  ASSERT_TRUE(resolve_runtime_approval_by_approval_id(state, "a-1", false).value());
  auto only = resolve_runtime_approval_by_call_id(state, "call-1", true).value();
  ASSERT_TRUE(only);
  EXPECT_EQ(only->approval_id, "a-2");
}

TEST_F(ApprovalRuntimeTest, SourceKeyResolutionIgnoresTheSourceKind) {
  ASSERT_TRUE(request_runtime_approval(state, approval_record("a-1", std::nullopt, "manuscript_script", "script")));
  ASSERT_TRUE(request_runtime_approval(state, approval_record("a-2", std::nullopt, "review_docket", "script")));
  // Unlike a shared call id, a shared source key is no obstacle: each call resolves one of the two
  // prompts, whatever its kind, and a third call finds none left. The test does not fix which one
  // goes first.
  auto first = resolve_runtime_approval_by_source_key(state, "script", true).value();
  auto second = resolve_runtime_approval_by_source_key(state, "script", true).value();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->approval_id, second->approval_id);
  EXPECT_FALSE(resolve_runtime_approval_by_source_key(state, "script", true).value());
}

TEST_F(ApprovalRuntimeTest, GateConfirmationIsUsedOnceAndBoundToItsArguments) {
  const std::string id = "mcp:files:write:call-1";
  const std::string digest = runtime_approval_arguments_digest(Json::parse(R"({"path":"a","text":"x"})"));
  // The same arguments with their keys in another order must give the same digest, or a repeated
  // call that merely reorders them would not match its confirmation.
  EXPECT_EQ(digest, runtime_approval_arguments_digest(
                        Json::parse(nlohmann::ordered_json::parse(R"({"text":"x","path":"a"})").dump())));
  // Nothing has been filed under this id yet, which is an ordinary false and not an error.
  EXPECT_FALSE(take_confirmed_runtime_approval_by_approval_id(state, id, digest).value());
  ASSERT_TRUE(request_runtime_approval(state, approval_record(id, "call-1").with_arguments_digest(digest)));
  EXPECT_FALSE(take_confirmed_runtime_approval_by_approval_id(state, id, digest).value());  // pending
  ASSERT_TRUE(resolve_runtime_approval_by_call_id(state, "call-1", true).value());

  // Different arguments, no digest and another approval id are each turned down, and none of these
  // attempts uses the confirmation up: the matching take that follows still succeeds.
  const std::string other = runtime_approval_arguments_digest(Json::parse(R"({"path":"b"})"));
  EXPECT_FALSE(take_confirmed_runtime_approval_by_approval_id(state, id, other).value());
  EXPECT_FALSE(take_confirmed_runtime_approval_by_approval_id(state, id, std::nullopt).value());
  EXPECT_FALSE(take_confirmed_runtime_approval_by_approval_id(state, "mcp:files:other:call-1", digest).value());
  EXPECT_TRUE(take_confirmed_runtime_approval_by_approval_id(state, id, digest).value());
  EXPECT_FALSE(take_confirmed_runtime_approval_by_approval_id(state, id, digest).value());  // used up

  // Asking again and being rejected withdraws nothing extra but lets nothing through.
  ASSERT_TRUE(request_runtime_approval(state, approval_record(id, "call-1").with_arguments_digest(digest)));
  ASSERT_TRUE(resolve_runtime_approval_by_approval_id(state, id, false).value());
  EXPECT_FALSE(take_confirmed_runtime_approval_by_approval_id(state, id, digest).value());
}

TEST_F(ApprovalRuntimeTest, TwoWaitersBothReceiveTheDecision) {
  auto first = register_review_docket_waiter(state, "docket-1");
  auto second = register_review_docket_waiter(state, "docket-1");
  ASSERT_TRUE(first && second);
  // std::launch::async gives each waiter its own thread. A deferred receive would run only at
  // get(), after the decision had been sent, and would not exercise waiting.
  auto first_wait = std::async(std::launch::async, [&] { return first->receive(); });
  auto second_wait = std::async(std::launch::async, [&] { return second->receive(); });
  const Json decision = {{"decision", "approved"}};
  ASSERT_TRUE(resolve_review_docket_waiters(state, "docket-1", decision));
  EXPECT_EQ(first_wait.get(), decision);
  EXPECT_EQ(second_wait.get(), decision);
  EXPECT_TRUE(resolve_review_docket_waiters(state, "docket-1", decision));  // no waiters: no error
  EXPECT_TRUE(clear_review_docket_waiters(state, "unknown"));
}

TEST_F(ApprovalRuntimeTest, ClearClosesTheOtherWaiterAndGoneWaitersAreSkipped) {
  auto staying = register_review_docket_waiter(state, "docket-1");
  ASSERT_TRUE(staying);
  {
    // Leaves the block without having received anything, so its destructor runs while the docket
    // still has another waiter. The clear afterwards has to cope with that and still close the one
    // that stayed.
    auto leaving = register_review_docket_waiter(state, "docket-1");
    ASSERT_TRUE(leaving);
    Json out;
    EXPECT_EQ(leaving->receive_for(10ms, out), OneValueWait::timed_out);
  }  // the leaving side gives up
  auto staying_wait = std::async(std::launch::async, [&] { return staying->receive(); });
  ASSERT_TRUE(clear_review_docket_waiters(state, "docket-1"));
  // An empty result tells a waiter that its channel was closed without a decision, so it wakes up
  // instead of blocking forever.
  EXPECT_EQ(staying_wait.get(), std::nullopt);

  {
    // Registered and destroyed at once, before the decision. Sending to it must not stop delivery
    // to the live waiter that registers later under the same docket.
    auto gone = register_review_docket_waiter(state, "docket-2");
    ASSERT_TRUE(gone);
  }
  auto live = register_review_docket_waiter(state, "docket-2");
  ASSERT_TRUE(resolve_review_docket_waiters(state, "docket-2", Json("yes")));
  Json out;
  // The time limit turns a lost decision into a failed check instead of a hanging test.
  EXPECT_EQ(live->receive_for(1s, out), OneValueWait::value);
  EXPECT_EQ(out, Json("yes"));
}

TEST_F(ApprovalRuntimeTest, PoisonedLockFailsEveryOperation) {
  // An exception that leaves the callback passes through to the caller and poisons the slot. From
  // then on the operations below no longer throw; they return the fixed lock message, whether they
  // deal with approvals or with docket waiters.
  EXPECT_THROW((void)runtime::approval_runtime::approvals_slot(state).with(
                   [](ApprovalRuntimeState&) { throw std::runtime_error("boom"); }, "x"),
               std::runtime_error);
  EXPECT_EQ(request_runtime_approval(state, approval_record("a")).error().message(), kApprovalLockPoisoned);
  EXPECT_EQ(resolve_runtime_approval_by_call_id(state, "c", true).error().message(), kApprovalLockPoisoned);
  EXPECT_EQ(take_confirmed_runtime_approval_by_approval_id(state, "a", std::nullopt).error().message(), kApprovalLockPoisoned);
  EXPECT_EQ(runtime_approval_snapshot(state).error().message(), kApprovalLockPoisoned);
  EXPECT_EQ(register_review_docket_waiter(state, "d").error().message(), kApprovalLockPoisoned);
  EXPECT_EQ(clear_review_docket_waiters(state, "d").error().message(), kApprovalLockPoisoned);
}

// A second call that the provider gave the same approval id, from another chat or with
// other arguments, is not put to the user beside the first: one answer would wake and
// run both. The same call asking again (same chat, same arguments) still waits.
TEST_F(ApprovalRuntimeTest, ACallUnderAnApprovalIdAnotherCallWaitsOnIsNotFiled) {
  base::StopFlag stop;
  // Files the prompt and blocks until it is confirmed at the end of the test. Everything between
  // runs while this thread is still waiting.
  std::thread first([&] {
    auto outcome = request_runtime_approval_and_wait(
        state, approval_record("mcp:s:t:call-1", "call-1").with_arguments_digest("a"), stop,
        [](const RuntimeApprovalRecord&) {});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, ApprovalWaitOutcome::confirmed);
  });
  while (runtime_approval_snapshot(state).value().pending_count == 0) std::this_thread::sleep_for(5ms);
  // A call that finds its id taken returns at once and must not announce anything, so running this
  // callback is itself a failure.
  const auto announced_never = [](const RuntimeApprovalRecord&) { ADD_FAILURE() << "a taken prompt was announced"; };
  // Same id and digest but another session; the call after it keeps the session and changes the
  // digest to b. Either difference is enough to make it another call.
  auto other_chat = approval_record("mcp:s:t:call-1", "call-1").with_arguments_digest("a");
  other_chat.session_id = "session-2";
  EXPECT_EQ(request_runtime_approval_and_wait(state, other_chat, stop, announced_never).value(), ApprovalWaitOutcome::taken);
  EXPECT_EQ(request_runtime_approval_and_wait(state, approval_record("mcp:s:t:call-1", "call-1").with_arguments_digest("b"),
                                              stop, announced_never)
                .value(),
            ApprovalWaitOutcome::taken);
  // The two refused calls neither added a prompt nor displaced the first one.
  EXPECT_EQ(runtime_approval_snapshot(state).value().pending_count, 1u);
  // This answer is what releases the waiting thread, so it has to come before the join.
  ASSERT_TRUE(resolve_runtime_approval_by_approval_id(state, "mcp:s:t:call-1", true).value());
  first.join();
}

// A waiting asker is woken by the answer, whenever it comes (even from inside the
// announcement, before the wait begins), uses a confirmation up, and withdraws its
// request when it is stopped first.
TEST_F(ApprovalRuntimeTest, AWaitEndsWithTheAnswerOrWithdrawsTheRequestWhenStopped) {
  struct Case {
    const char* name;
    std::optional<bool> answer;  // none: the wait is stopped instead
    bool answer_inside_announce;
    ApprovalWaitOutcome expected;
  };
  const Case cases[] = {
      {"confirmed later", true, false, ApprovalWaitOutcome::confirmed},
      {"rejected later", false, false, ApprovalWaitOutcome::rejected},
      {"confirmed at once", true, true, ApprovalWaitOutcome::confirmed},
      {"stopped", std::nullopt, false, ApprovalWaitOutcome::stopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own state because the ids w-1 and call-w repeat; a record left by one
    // case could otherwise affect the next. It is declared before the thread that refers to it.
    AppState fresh{"/nonexistent/Vantor/vantor-state.json", store::AppStore{}};
    base::StopFlag stop;
    // Declared outside the announcement so that the thread outlives the callback and can be joined
    // once the wait has returned.
    std::thread answerer;
    const auto answer = [&] {
      if (c.answer) {
        ASSERT_TRUE(resolve_runtime_approval_by_call_id(fresh, "call-w", *c.answer));
      } else {
        stop.request_stop();
      }
    };
    // The request is filed, then announced, then waited on. Answering from inside the callback
    // takes the approvals lock again, so the announcement must run without holding it, and an
    // answer that arrives before the wait starts must not be lost.
    auto outcome = request_runtime_approval_and_wait(
        fresh, approval_record("w-1", "call-w").with_arguments_digest("d"), stop,
        [&](const RuntimeApprovalRecord& stored) {
          EXPECT_EQ(stored.status, "pending");
          if (c.answer_inside_announce) {
            answer();
          } else {
            answerer = std::thread([&] {
              // The delay makes it likely that the asker is already waiting when the answer or the
              // stop arrives, which the immediate case does not cover.
              std::this_thread::sleep_for(50ms);
              answer();
            });
          }
        });
    // No thread was started in the immediate case, hence the check. The join comes before the next
    // ASSERT because that can return early, and destroying a joinable std::thread terminates the
    // program.
    if (answerer.joinable()) answerer.join();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, c.expected);
    auto snapshot = runtime_approval_snapshot(fresh);
    ASSERT_TRUE(snapshot);
    // An answer moves the request out of the pending list, and a stop withdraws it, so the count
    // is 0 in each of the four cases.
    EXPECT_EQ(snapshot->pending_count, 0u) << "nothing is left to answer";
    // The waiting asker ran the call: the confirmation lets nothing else through.
    auto again = take_confirmed_runtime_approval_by_approval_id(fresh, "w-1", "d");
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
  }
}

}  // namespace
}  // namespace vantor::runtime::approval_runtime
