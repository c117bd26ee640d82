/*
 * Follows a command that needs approval from its first refusal to run until the user approves or
 * denies it. Executing it stores a waiting execution, an escalation request and a review docket;
 * the answer to the request then updates both records and sends events. Approval does not start
 * the command: the caller must execute the same payload again. A local stub server counts
 * requests, which shows whether the command really ran. Recorded events are cleared before a step
 * whose exact event list is checked.
 */
#include "commands/cli_runtime/execution_channels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/cli_runtime/execution_views.h"
#include "commands/dispatcher.h"
#include "commands/cli_runtime/execution_world.h"
#include "persistence/store_access.h"
#include "support/stub_server.h"

namespace vantor::commands::cli_runtime {
namespace execution_approval_test {

namespace types = vantor::cli_runtime::types;
using testing::CliExecutionWorld;

// A command that reaches the network, which the policy holds for the user's approval.
Json approval_network_payload(const testing::StubServer& stub) {
  // Calls with the same stub give the same argv and session, so a later call counts as a rerun of
  // the earlier one.
  return Json{{"argv", {"curl", "-s", stub.base_url() + "/x"}}, {"sessionId", "session-a"}};
}

TEST(CliRuntimeEscalationChannels, ApprovalLoopThroughTheChannels) {
  CliExecutionWorld world;
  testing::StubServer stub;
  // The handler runs on a server thread while the test reads the count, hence the atomic.
  std::atomic<int> hits = 0;
  stub.server().Get("/x", [&](const httplib::Request&, httplib::Response& response) {
    ++hits;
    response.set_content("reached", "text/plain");
  });
  stub.start();

  auto waiting = execute_value(*world.app, *world.state, approval_network_payload(stub));
  ASSERT_TRUE(waiting) << waiting.error();
  EXPECT_EQ((*waiting)["status"], "waiting-approval");
  EXPECT_EQ((*waiting)["stdoutTail"], "");
  const std::string execution_id = (*waiting)["id"];
  // The lambda returns a copy, so this list is a snapshot. Later checks read the store again to
  // see a changed status.
  const auto requests = world.read_store([](const store::AppStore& s) { return s.cli_escalations; });
  ASSERT_EQ(requests.size(), 1u);
  const std::string escalation_id = requests[0].id;
  EXPECT_EQ(requests[0].execution_id, execution_id);
  const auto dockets = world.read_store([](const store::AppStore& s) { return s.review_dockets; });
  ASSERT_EQ(dockets.size(), 1u);
  EXPECT_EQ(dockets[0].source_kind, "cli_escalation");
  EXPECT_EQ(world.cli_event_payloads("runtime:cli-escalation-requested").size(), 1u);
  // Still zero: the command is held before it starts, not stopped halfway.
  EXPECT_EQ(hits.load(), 0);

  // The poll shows the request beside the waiting execution.
  auto polled = poll_execution_value(*world.app, *world.state, Json{{"executionId", execution_id}});
  ASSERT_TRUE(polled) << polled.error();
  EXPECT_EQ((*polled)["execution"]["status"], "waiting-approval");
  EXPECT_EQ((*polled)["escalation"]["id"], escalation_id);

  // Through the dispatcher, as the agent's command line and the front end reach it.
  const Json approval{{"escalationId", escalation_id}, {"scope", "once"}};
  // The agent and the front end send the same payload here; only the caller differs. The refusal
  // must leave the request pending, or the user's approval below would have nothing to answer.
  auto refused =
      handle_channel(*world.app, ChannelCall("cli-runtime:approve-escalation", approval, ChannelCaller::agent), *world.state);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kNeedsTheUser);
  EXPECT_EQ(world.read_store([](const store::AppStore& s) { return s.cli_escalations; })[0].status,
            types::CliEscalationStatus::pending);

  // Drops the events of the first run, so the list below holds just what the approval sends.
  world.recorder->clear();
  auto approved = handle_channel(
      *world.app, ChannelCall("cli-runtime:approve-escalation", approval, ChannelCaller::front_end), *world.state);
  ASSERT_TRUE(approved) << approved.error();
  EXPECT_EQ((*approved)["success"], true);
  EXPECT_EQ((*approved)["escalation"]["id"], escalation_id);
  EXPECT_EQ((*approved)["escalation"]["status"], "approved");
  EXPECT_EQ((*approved)["execution"]["id"], execution_id);
  // Pending, not running: the execution is released but waits for another execute call.
  EXPECT_EQ((*approved)["execution"]["status"], "pending");
  // The order is part of the check: the execution's new status is announced before the request is
  // reported as resolved.
  ASSERT_EQ(world.cli_event_types(),
            (std::vector<std::string>{"runtime:cli-execution-status", "runtime:cli-escalation-resolved"}));
  EXPECT_EQ(world.cli_event_payloads("runtime:cli-execution-status")[0]["reason"],
            "cli escalation approved; rerun execute to continue");
  EXPECT_EQ(hits.load(), 0);  // an approval runs nothing

  // A second answer to the same request carries it and announces nothing.
  world.recorder->clear();
  // The repeat comes from another permitted caller and still succeeds, so answering twice is
  // harmless to the sender.
  auto again = approve_escalation_value(*world.app, *world.state, approval, CliChannelCaller::review_decision);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["escalation"]["id"], escalation_id);
  EXPECT_TRUE(world.cli_event_types().empty());

  // The rerun is let through once; the run after it asks again.
  auto rerun = execute_value(*world.app, *world.state, approval_network_payload(stub));
  ASSERT_TRUE(rerun) << rerun.error();
  EXPECT_EQ((*rerun)["status"], "completed") << rerun->dump();
  EXPECT_EQ((*rerun)["stdoutTail"], "reached");
  // One hit in total: none from the waiting run or the approval, one from the rerun.
  EXPECT_EQ(hits.load(), 1);
  auto third = execute_value(*world.app, *world.state, approval_network_payload(stub));
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ((*third)["status"], "waiting-approval");
  // The first run made one request, the approved rerun none and the third run another, which gives
  // 2. A scope of "once" is used up by a single run.
  EXPECT_EQ(world.read_store([](const store::AppStore& s) { return s.cli_escalations; }).size(), 2u);
}

TEST(CliRuntimeEscalationChannels, DenialPassesTheReasonOnAndCancels) {
  CliExecutionWorld world;
  testing::StubServer stub;
  // No route is set up, because neither run in this test is expected to get as far as the server.
  stub.start();
  auto waiting = execute_value(*world.app, *world.state, approval_network_payload(stub));
  ASSERT_TRUE(waiting) << waiting.error();
  const std::string execution_id = (*waiting)["id"];
  // at(0) throws on an empty list, which fails the test instead of reading past the end.
  const std::string escalation_id =
      world.read_store([](const store::AppStore& s) { return s.cli_escalations; }).at(0).id;

  // An unknown scope and an id of the wrong type are both refused. The denial below uses the same
  // request and succeeds, so a refused answer does not use the request up.
  auto bad_scope = approve_escalation_value(*world.app, *world.state,
                                            Json{{"escalationId", escalation_id}, {"scope", "forever"}},
                                            CliChannelCaller::front_end);
  ASSERT_FALSE(bad_scope);
  auto unread = deny_escalation_value(*world.app, *world.state, Json{{"escalationId", 7}});
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().message(), "invalid type: integer `7`, expected a string");

  world.recorder->clear();
  // An empty reason is the user's own and is passed on; the event keeps the fixed text.
  auto denied = deny_escalation_value(*world.app, *world.state, Json{{"escalationId", escalation_id}, {"reason", ""}});
  ASSERT_TRUE(denied) << denied.error();
  EXPECT_EQ((*denied)["escalation"]["status"], "denied");
  EXPECT_EQ((*denied)["execution"]["status"], "cancelled");
  // The empty reason is stored as an empty note, not replaced by the default text that the event
  // carries.
  EXPECT_EQ((*denied)["execution"]["metadata"]["escalationNote"], "");
  EXPECT_EQ(world.cli_event_types(),
            (std::vector<std::string>{"runtime:cli-execution-status", "runtime:cli-escalation-resolved"}));
  EXPECT_EQ(world.cli_event_payloads("runtime:cli-execution-status")[0]["reason"], "cli escalation denied by user");

  // A request whose execution is gone: the answer has no execution and only the
  // resolved event is sent.
  auto second = execute_value(*world.app, *world.state, approval_network_payload(stub));
  ASSERT_TRUE(second) << second.error();
  const std::string second_execution = (*second)["id"];
  std::string second_escalation;
  // Removes the execution but keeps its request, and picks the request by execution id because the
  // store also holds the one denied above.
  ASSERT_TRUE(persistence::with_store_mut(*world.state, [&](store::AppStore& s) {
    std::erase_if(s.cli_executions, [&](const types::CliExecutionRecord& r) { return r.id == second_execution; });
    for (const auto& request : s.cli_escalations) {
      if (request.execution_id == second_execution) second_escalation = request.id;
    }
  }));
  world.recorder->clear();
  // With no execution left the denial still succeeds: the answer holds null in its place, and no
  // execution status event is sent.
  auto orphan = deny_escalation_value(*world.app, *world.state, Json{{"escalationId", second_escalation}});
  ASSERT_TRUE(orphan) << orphan.error();
  EXPECT_TRUE((*orphan)["execution"].is_null());
  EXPECT_EQ(world.cli_event_types(), std::vector<std::string>{"runtime:cli-escalation-resolved"});
}

}  // namespace execution_approval_test
}  // namespace vantor::commands::cli_runtime
