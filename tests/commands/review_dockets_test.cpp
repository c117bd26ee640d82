/*
 * Checks the life of a review docket through the collaboration channels: creating one registers an
 * approval under the same id, and deciding it resolves that approval, wakes waiters and announces
 * the change. Tests call handle_channel as the front end, then compare the answer with the
 * approval snapshot, the recorded events and the store. Dockets for Kestrix drafts and
 * command-line escalations take another path: the program files them itself and they have no
 * approval of their own. Tests clear the recorder between creation and decision so that event
 * counts cover one step.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/cli_runtime/execution_channels.h"
#include "commands/cli_runtime/execution_world.h"
#include "commands/dispatcher.h"
#include "commands/runtime_collab/runtime_collab.h"
#include "persistence/store_access.h"
#include "runtime/approval_runtime.h"
#include "runtime/collab_runtime.h"
#include "store/app_store.h"
#include "support/stub_server.h"

namespace vantor::commands::runtime_collab {
namespace review_dockets_test {

namespace approvals = vantor::runtime::approval_runtime;
using testing::CliExecutionWorld;

std::vector<Json> docket_changes(const CliExecutionWorld& world) {
  return world.cli_event_payloads("runtime:review-docket-changed");
}

// Takes the payload by const reference and copies it into the call, so a test can reuse the same
// value for its failure messages.
Result<Json> call(CliExecutionWorld& world, std::string_view channel, const Json& payload) {
  return handle_channel(*world.app, ChannelCall(std::string(channel), payload, ChannelCaller::front_end), *world.state);
}

approvals::RuntimeApprovalSnapshot approval_snapshot(CliExecutionWorld& world) {
  // The snapshot is dereferenced without a check, so this helper suits tests in which reading the
  // approvals is expected to succeed. It is a copy; take a new one after each step.
  return *approvals::runtime_approval_snapshot(*world.state);
}

TEST(ReviewDocketChannels, CreationRegistersAnApprovalForEveryDocket) {
  struct Case {
    Json payload;
    // The call id expected on the approval, or null when none can be read from the payload.
    Json call_id;
  };
  const Json agent_action = {{"kind", "agent_approval"}, {"callId", " call-7 "}};
  // A docket's own callId wins and is trimmed, "  call-1 " giving "call-1". If it is absent or
  // blank, the action's callId is used exactly as written, blanks included. A number is not
  // accepted as a call id and gives null.
  const std::vector<Case> cases = {
      {{{"proposedAction", agent_action}}, " call-7 "},
      {{{"callId", "   "}, {"proposedAction", agent_action}}, " call-7 "},
      {{{"callId", "  call-1 "}, {"proposedAction", agent_action}}, "call-1"},
      {{{"proposedAction", {{"kind", "agent_approval"}, {"callId", 3}}}}, nullptr},
      {Json::object(), nullptr},
  };
  for (const Case& item : cases) {
    // Each case gets a fresh world, which is what lets the checks below expect exactly one pending
    // approval and one event.
    CliExecutionWorld world;
    auto docket = call(world, "team-runtime:create-review-docket", item.payload);
    ASSERT_TRUE(docket) << docket.error();
    const std::string id = (*docket)["id"];
    EXPECT_EQ((*docket)["status"], "pending");
    const auto snapshot = approval_snapshot(world);
    ASSERT_EQ(snapshot.pending.size(), 1u) << item.payload.dump();
    const Json approval = write_record_value(snapshot.pending[0]);
    EXPECT_EQ(approval["approvalId"], id);
    EXPECT_EQ(approval["sourceKind"], "review_docket");
    EXPECT_EQ(approval["callId"], item.call_id) << item.payload.dump();
    // None of the cases sets source, risk or priority, so these are the defaults.
    EXPECT_EQ(approval["details"]["impact"], "source=team, risk=medium, priority=normal");
    EXPECT_EQ(approval["metadata"]["docketId"], id);
    // Evidence that was not supplied is left out of the metadata altogether, not stored as null or
    // an empty list.
    EXPECT_FALSE(approval["metadata"].contains("evidenceRefs"));
    const auto changes = docket_changes(world);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]["docket"], *docket);
    EXPECT_EQ(changes[0]["docketId"], id);
    EXPECT_EQ(changes[0]["approval"]["approvalId"], id);
  }

  // A refused creation stores nothing, registers nothing and announces nothing.
  CliExecutionWorld world;
  // The second payload is also wrong in its proposedAction, yet the missing session is what gets
  // reported.
  for (const auto& [payload, error] : std::vector<std::pair<Json, std::string>>{
           {Json{{"sessionId", "no-such-session"}}, "协作会话不存在"},
           {Json{{"sessionId", "no-such-session"}, {"proposedAction", "text"}}, "协作会话不存在"}}) {
    auto refused = call(world, "review:dockets:create", payload);
    ASSERT_FALSE(refused) << payload.dump();
    EXPECT_EQ(refused.error().message(), error);
  }
  EXPECT_TRUE(approval_snapshot(world).pending.empty());
  EXPECT_TRUE(docket_changes(world).empty());
  EXPECT_TRUE(persistence::with_store(*world.state, [](const store::AppStore& store) { return store.review_dockets.empty(); }).value());

  // A blank id counts as missing, while an id that matches nothing gets a different message.
  for (const auto& [payload, error] : std::vector<std::pair<Json, std::string>>{
           {Json{{"docketId", "  "}}, "缺少 docketId"}, {Json{{"docketId", "nope"}}, "审批项不存在"}}) {
    auto looked_up = call(world, "review:dockets:get", payload);
    ASSERT_FALSE(looked_up);
    EXPECT_EQ(looked_up.error().message(), error);
  }
}

TEST(ReviewDocketChannels, DecisionResolvesTheApprovalAndWakesItsWaiters) {
  CliExecutionWorld world;
  auto docket = call(world, "review:dockets:create", Json{{"title", "Publish?"}});
  ASSERT_TRUE(docket) << docket.error();
  const std::string id = (*docket)["id"];
  auto fetched = call(world, "review:dockets:get", Json{{"docketId", id}});
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(*fetched, *docket);
  // The waiter has to be registered before the decision is made, since the test checks that the
  // decision is what wakes it.
  auto waiter = approvals::register_review_docket_waiter(*world.state, id);
  ASSERT_TRUE(waiter);

  // Drops the creation event so that the comparison with docket_changes below sees the decision's
  // event alone.
  world.recorder->clear();
  auto decision = call(world, "review:dockets:decide", Json{{"docketId", id}, {"decision", "approve"}});
  ASSERT_TRUE(decision) << decision.error();
  EXPECT_EQ((*decision)["decision"], "approved");
  EXPECT_EQ((*decision)["docketId"], id);
  Json woken;
  // The wait is bounded, so a decision that fails to wake the waiter fails the test instead of
  // hanging it.
  ASSERT_EQ(waiter->receive_for(std::chrono::milliseconds(100), woken), runtime::OneValueWait::value);
  EXPECT_EQ(woken["actionResult"], (Json{{"kind", "none"}, {"message", nullptr}, {"status", "not_applicable"}}));
  EXPECT_EQ(woken["confirmed"], true);
  EXPECT_EQ(woken["decision"], *decision);
  EXPECT_EQ(woken["runtimeApproval"]["status"], "confirmed");
  // The waiter and the event listeners receive the same JSON, so whatever is added to one must
  // appear in the other.
  EXPECT_EQ(docket_changes(world), std::vector<Json>{woken});
  EXPECT_TRUE(approval_snapshot(world).pending.empty());

  auto again = call(world, "review:dockets:decide", Json{{"docketId", id}, {"decision", "reject"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "审批项已经处理");
  // The docket is already decided, yet the complaint is about the word: the decision text is
  // checked before the docket's state. Words are matched with their case, so "approve" is accepted
  // and "Approved" is not.
  auto unknown = call(world, "review:dockets:decide", Json{{"docketId", id}, {"decision", "Approved"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "未知审批决定：Approved");

  // Skipping a decided docket answers it unchanged and still announces the closing,
  // with no approval left to resolve.
  world.recorder->clear();
  auto skipped = call(world, "review:dockets:skip", Json{{"docketId", id}});
  ASSERT_TRUE(skipped) << skipped.error();
  // Skipping does not overwrite an earlier decision; the docket keeps its approved status.
  EXPECT_EQ((*skipped)["status"], "approved");
  const auto changes = docket_changes(world);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["actionResult"], (Json{{"kind", "archive"}, {"status", "skipped"}}));
  EXPECT_EQ(changes[0]["confirmed"], false);
  EXPECT_TRUE(changes[0]["runtimeApproval"].is_null());
}

TEST(ReviewDocketChannels, ActionRoutingByKind) {
  struct Case {
    Json action;
    std::string decision;
    Json result;  // the action result, or the error text when a string
  };
  // Kinds are matched with their case, so "Agent_Approval" falls through to the unsupported
  // answer. The last two cases leave out the id that their kind needs and therefore expect an
  // error text instead of a result.
  const std::vector<Case> cases = {
      {{{"kind", "agent_approval"}}, "reject",
       {{"kind", "agent_approval"}, {"message", "通用 agent 审批已回填到等待中的 runtime。"}, {"status", "resolved"}}},
      {{{"kind", "Agent_Approval"}}, "rejected",
       {{"kind", "Agent_Approval"}, {"message", "审批动作 kind 尚未注册业务处理器。"}, {"status", "unsupported"}}},
      {{{"kind", "kestrix_task_draft"}, {"draftId", "d1"}}, "request_changes",
       {{"kind", "kestrix_task_draft"}, {"message", "该决定不会自动确认或丢弃 Kestrix 草稿。"}, {"status", "ignored"}}},
      {{{"kind", "kestrix_task_draft"}}, "skip", "Kestrix 审批项缺少 draftId"},
      {{{"kind", "cli_escalation"}}, "approve", "CLI 审批项缺少 escalationId"},
  };
  for (const Case& item : cases) {
    CliExecutionWorld world;
    // Drafts and escalations are raised by the program itself, without an approval of
    // their own; the channel refuses to raise them.
    const std::string kind = item.action["kind"];
    const bool by_program = kind == "kestrix_task_draft" || kind == "cli_escalation";
    std::string id;
    if (by_program) {
      auto refused = call(world, "review:dockets:create", Json{{"proposedAction", item.action}});
      ASSERT_FALSE(refused) << kind;
      EXPECT_EQ(refused.error().message(), "审批动作 " + kind + " 只能由应用自身发起");
      // Writes the docket straight into the store, bypassing the channel, so no approval is
      // registered for it.
      auto docket = persistence::with_store_mut(*world.state, [&](store::AppStore& store) {
        return runtime::collab_runtime::create_review_docket(
            store, runtime::collab_runtime::read_review_docket_request(Json{{"proposedAction", item.action}}).value());
      });
      ASSERT_TRUE(docket) << docket.error();
      id = docket->id;
    } else {
      auto docket = call(world, "review:dockets:create", Json{{"proposedAction", item.action}});
      ASSERT_TRUE(docket) << docket.error();
      id = (*docket)["id"];
    }
    // Zero for dockets filed past the channel, one for those the channel created. The failing
    // cases compare against it to show that a routing failure does not touch the approvals.
    const std::size_t pending_approvals = by_program ? 0u : 1u;
    world.recorder->clear();
    auto decided = call(world, "review:dockets:decide", Json{{"docketId", id}, {"decision", item.decision}});
    if (item.result.is_string()) {
      // A routing failure leaves the docket decided, its approval pending and no event.
      ASSERT_FALSE(decided) << item.action.dump();
      EXPECT_EQ(decided.error().message(), item.result.get<std::string>());
      EXPECT_EQ(approval_snapshot(world).pending.size(), pending_approvals);
      EXPECT_TRUE(docket_changes(world).empty());
      // The second decision is refused as already handled, which proves that the docket was marked
      // decided before the routing failed.
      auto again = call(world, "review:dockets:decide", Json{{"docketId", id}, {"decision", "approve"}});
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().message(), "审批项已经处理");
      continue;
    }
    ASSERT_TRUE(decided) << decided.error();
    const auto changes = docket_changes(world);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]["actionResult"], item.result) << item.action.dump();
    if (by_program) {
      EXPECT_TRUE(changes[0]["runtimeApproval"].is_null());
    } else {
      // Both cases that reach this branch reject, one with "reject" and one with "rejected", and
      // both words end as the same status.
      EXPECT_EQ(changes[0]["runtimeApproval"]["status"], "rejected");
    }
  }
}

// A person's decision on the docket of a command-line escalation reaches the CLI
// runtime as an approval with the chosen scope, although the agent may not approve.
TEST(ReviewDocketChannels, EscalationDocketDecisionApprovesWithTheChosenScope) {
  CliExecutionWorld world;
  testing::StubServer stub;
  stub.start();
  // The command stops at waiting-approval, and the runtime files the docket as part of that, which
  // is why the test reads it from the store and does not create one.
  auto waiting = cli_runtime::execute_value(
      *world.app, *world.state, Json{{"argv", {"curl", "-s", stub.base_url() + "/x"}}, {"sessionId", "session-a"}});
  ASSERT_TRUE(waiting) << waiting.error();
  ASSERT_EQ((*waiting)["status"], "waiting-approval");
  const auto dockets = world.read_store([](const store::AppStore& s) { return s.review_dockets; });
  ASSERT_EQ(dockets.size(), 1u);

  // The chosen option travels with the decision: "session" here becomes the escalation's
  // approvedScope and also appears in the action's message.
  auto decided = call(world, "review:dockets:decide",
                      Json{{"docketId", dockets[0].id}, {"decision", "approved"}, {"selectedOptionId", "session"}});
  ASSERT_TRUE(decided) << decided.error();
  const auto escalations = world.read_store([](const store::AppStore& s) { return s.cli_escalations; });
  ASSERT_EQ(escalations.size(), 1u);
  EXPECT_EQ(write_record_value(escalations[0])["status"], "approved");
  EXPECT_EQ(write_record_value(escalations[0])["metadata"]["approvedScope"], "session");
  const auto changes = docket_changes(world);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["actionResult"]["message"], "CLI 权限已按 session 范围批准。");
  // Filed by the runtime itself, the docket has no approval of its own.
  EXPECT_TRUE(changes[0]["runtimeApproval"].is_null());
}

}  // namespace review_dockets_test
}  // namespace vantor::commands::runtime_collab
