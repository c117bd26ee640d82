/*
 * Checks cancelling, verifying and approving by calling the channel functions directly against a
 * test world. Most tests first run a short shell script to get an execution id and then pass that
 * id to the channel under test. Between them they cover bad payloads, finished and running
 * executions, and the events that are sent. Errors are compared by their exact text, so a reworded
 * message breaks these tests.
 */
#include "commands/cli_runtime/execution_channels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_runtime/process_store.h"
#include "commands/cli_runtime/execution_views.h"
#include "commands/cli_runtime/execution_world.h"
#include "persistence/store_access.h"

namespace vantor::commands::cli_runtime {
namespace execution_channels_test {

namespace types = vantor::cli_runtime::types;
using testing::CliExecutionWorld;

// Runs a shell script in the foreground through the channel; answers its id.
std::string channels_run(CliExecutionWorld& world, const std::string& script) {
  auto answer = execute_value(*world.app, *world.state, Json{{"argv", {"/bin/sh", "-c", script}}});
  // EXPECT and not ASSERT, because a gtest ASSERT can be used only in a function that returns
  // void. On failure the caller gets an empty id.
  EXPECT_TRUE(answer) << answer.error();
  return answer ? (*answer)["id"].get<std::string>() : std::string();
}

TEST(CliRuntimeExecutionChannels, CancelReadsOnlyExecutionId) {
  CliExecutionWorld world;
  const std::string id = channels_run(world, "true");
  // Polling accepts "id"; cancelling must be named by "executionId".
  auto polled = poll_execution_value(*world.app, *world.state, Json{{"id", id}});
  ASSERT_TRUE(polled) << polled.error();
  EXPECT_EQ((*polled)["execution"]["id"], id);
  // The id is real and polling has just accepted it under this key, so the refusal is about the
  // key alone.
  auto by_id = cancel_execution_value(*world.app, *world.state, Json{{"id", id}});
  ASSERT_FALSE(by_id);
  // A blank id and a null payload end in the same error as a missing id, before any lookup takes
  // place.
  for (const Json& payload : {Json{{"executionId", "  "}}, Json(nullptr)}) {
    auto refused = cancel_execution_value(*world.app, *world.state, payload);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "executionId is required");
  }
  auto unknown = cancel_execution_value(*world.app, *world.state, Json{{"executionId", "cli-exec-0"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "cli execution not found: cli-exec-0");

  // A finished execution is answered unchanged.
  auto finished = cancel_execution_value(*world.app, *world.state, Json{{"executionId", " " + id + " "}});
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ((*finished)["executionId"], id);
  EXPECT_EQ((*finished)["status"], "completed");
  EXPECT_EQ((*finished)["success"], true);
  EXPECT_EQ((*finished)["supported"], true);
}

TEST(CliRuntimeExecutionChannels, CancelStopsABackgroundRun) {
  CliExecutionWorld world;
  // With usePty the call answers while the script still runs; 30 seconds of sleep leaves time to
  // cancel it.
  auto started =
      execute_value(*world.app, *world.state, Json{{"argv", {"/bin/sh", "-c", "sleep 30"}}, {"usePty", true}});
  ASSERT_TRUE(started) << started.error();
  const std::string id = (*started)["id"];
  EXPECT_EQ((*started)["status"], "running");

  auto cancelled = cancel_execution_value(*world.app, *world.state, Json{{"executionId", id}});
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ((*cancelled)["executionId"], id);
  // The two status fields must agree, but the value is left open here. The final status is awaited
  // by polling below.
  EXPECT_EQ((*cancelled)["status"], (*cancelled)["execution"]["status"]);

  Json last = world.poll_until_status(id, "cancelled");
  ASSERT_EQ(last["execution"]["status"], "cancelled") << last.dump();
  // A cancelled run reports no exit code, so a reader must expect null here.
  EXPECT_TRUE(last["execution"]["exitCode"].is_null());
}

TEST(CliRuntimeExecutionChannels, VerifyChecksAFinishedExecution) {
  CliExecutionWorld world;
  // Unlike cancelling, verifying without an id reports an unknown execution with an empty name.
  auto nothing = verify_execution_value(*world.app, *world.state, Json::object());
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message(), "cli execution not found: ");
  // No execution "x" exists, yet the error is about the rules: their type is checked before the
  // execution is looked up.
  auto bad = verify_execution_value(*world.app, *world.state, Json{{"executionId", "x"}, {"rules", "exit_code"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid type: string \"exit_code\", expected a sequence");

  const std::string id = channels_run(world, "echo done");
  // Without rules there is nothing to check, which counts as skipped and still as a success.
  auto skipped = verify_execution_value(*world.app, *world.state, Json{{"executionId", id}});
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ((*skipped)["status"], "skipped");
  EXPECT_EQ((*skipped)["success"], true);
  EXPECT_EQ((*skipped)["executionId"], id);
  EXPECT_EQ((*skipped)["execution"]["id"], id);

  // Removes the events of the run and of the skipped check, so that the count below covers one
  // call.
  world.recorder->clear();
  // The script exits with 0, so the first rule passes; its output "done" lacks "absent", so the
  // second fails. One failed rule fails the whole verification, while each rule keeps its own
  // status.
  const Json rules = Json::parse(R"([{"type": "exit_code", "expected": 0},
                                      {"type": "output_contains", "text": "absent"}])");
  auto failed = verify_execution_value(*world.app, *world.state, Json{{"executionId", id}, {"rules", rules}});
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ((*failed)["status"], "failed");
  EXPECT_EQ((*failed)["success"], false);
  ASSERT_EQ((*failed)["verifications"].size(), 2u);
  EXPECT_EQ((*failed)["verifications"][0]["status"], "passed");
  EXPECT_EQ((*failed)["verifications"][1]["status"], "failed");
  EXPECT_EQ((*failed)["execution"]["verificationStatus"], "failed");
  const auto finished = world.cli_event_payloads("runtime:cli-verification-finished");
  // Two rules but one event: the end of a verification is announced once per call.
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["executionId"], id);
  EXPECT_EQ(finished[0]["summary"], (*failed)["summary"]);
}

// The request is put straight into the store and no execution record is added for it. The agent
// must be turned away with the request untouched and no event sent, even when it asks for the
// widest-sounding scope.
TEST(CliRuntimeExecutionChannels, TheAgentCannotApproveAnEscalation) {
  CliExecutionWorld world;
  types::CliEscalationRequestRecord request;
  request.id = "cli-escalation-1";
  request.execution_id = "cli-exec-1";
  request.session_id = "cli-runtime";
  request.status = types::CliEscalationStatus::pending;
  ASSERT_TRUE(persistence::with_store_mut(*world.state, [&](store::AppStore& s) { s.cli_escalations.push_back(request); }));

  auto refused = approve_escalation_value(*world.app, *world.state,
                                          Json{{"escalationId", "cli-escalation-1"}, {"scope", "always"}},
                                          CliChannelCaller::agent);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kNeedsTheUser);
  // Read after the refusal, since an error answer alone would not show that the stored status
  // stayed pending.
  const auto stored = world.read_store([](const store::AppStore& s) { return s.cli_escalations; });
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].status, types::CliEscalationStatus::pending);
  EXPECT_TRUE(world.cli_event_types().empty());
}

}  // namespace execution_channels_test
}  // namespace vantor::commands::cli_runtime
