/*
 * Checks how cli_runtime verbs turn command words and a JSON payload into channel calls, and how
 * approval requests wait for an answer. Handlers stored in the fixture's answers map stand in for
 * the channels, and calls() gives the tests the channel and payload of what was sent. Table-driven
 * tests enter through run(), which hands already split words to the namespace handler, while
 * others go through the executor's command or structured action entry and see its wrapped answers.
 * Approving an escalation is the exception among the verbs: it must leave a pending docket in the
 * store and make no channel call. The approval test also needs a second thread, because the
 * request blocks until a decision or its time limit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "runtime/approval_runtime.h"
#include "tools/app_cli/app_cli_test_support.h"

namespace vantor::tools::app_cli {
namespace {

using app_cli_test::AppCliFixture;

class AppCliCliRuntimeTest : public AppCliFixture {
 protected:
  // The channel answers are set before each test body runs, since gtest builds a new fixture
  // object per test. That also means a test starts with no recorded calls.
  AppCliCliRuntimeTest() {
    for (const char* channel : {"cli-runtime:get-execution", "cli-runtime:detect", "cli-runtime:discover",
                                "cli-runtime:inspect", "cli-runtime:diagnose", "cli-runtime:install",
                                "cli-runtime:execute", "cli-runtime:verify", "cli-runtime:deny-escalation",
                                "cli-runtime:list-environments", "cli-runtime:create-environment",
                                "cli-runtime:approve-escalation"}) {
      // Echoing the payload makes the call succeed, so a failing case points at the parsing or the
      // refusal logic rather than at the channel.
      answers[channel] = [](const Json& payload) -> Result<Json> { return payload; };
    }
  }

  // Words start at the verb, without the namespace name, and the answer comes back without the
  // envelope that execute() adds. An error can therefore be compared by its bare message.
  Result<Json> run(const Words& words, const Json& payload = Json::object()) {
    return executor().handle_cli_runtime(words, payload);
  }
};

TEST_F(AppCliCliRuntimeTest, CommandLineExecuteReachesTheExecuteChannel) {
  // The quoted part must survive splitting as one argument: the words after the verb become the
  // three argv entries sh, -c and "echo hi". The -c belongs to the program being run, so it must
  // not be taken as an option of the verb.
  auto ran = executor().execute(Json{{"command", "cli_runtime execute sh -c 'echo hi'"}});
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls().front().channel, "cli-runtime:execute");
  // The whole object is compared, so the defaults are part of the contract: unset text fields are
  // sent as explicit nulls, env as an empty object, verificationRules as an empty array and usePty
  // as false.
  EXPECT_EQ(calls().front().payload,
            (Json{{"argv", {"sh", "-c", "echo hi"}},
                  {"cwd", nullptr},
                  {"env", Json::object()},
                  {"environmentId", nullptr},
                  {"executionMode", nullptr},
                  {"runtimeId", nullptr},
                  {"sessionId", nullptr},
                  {"taskId", nullptr},
                  {"toolId", nullptr},
                  {"usePty", false},
                  {"verificationRules", Json::array()}}));
  // The channel only echoed its payload, so this action name comes from the envelope that the
  // command entry puts around the result.
  EXPECT_EQ((*ran)["action"], "app_cli.command");
}

TEST_F(AppCliCliRuntimeTest, RequestsTakeOptionsBeforePayloadMembers) {
  struct Case {
    Words words;
    Json payload;
    const char* channel;
    Json sent;
  };
  // An option beats the payload: --max-chars 300 is sent although maxChars says 5. Aliases fill
  // gaps, so id "rg" for inspect becomes command, executable and toolId, and name "cowsay" for
  // install becomes both spec and toolName. Text is trimmed, " t1 " to "t1", and a null usePty
  // counts as unset and is sent as false. Listing environments accepts a scope but sends an empty
  // object. For create, " Global " maps to "app-global" whatever its case, while "Project" passes
  // through with its capital kept.
  const Case cases[] = {
      {{"execution", "poll", "--execution-id", "e1"}, Json::object(), "cli-runtime:get-execution",
       Json{{"executionId", "e1"}, {"maxChars", nullptr}}},
      {{"get", "--max-chars", "300"}, Json{{"id", "e2"}, {"maxChars", 5}}, "cli-runtime:get-execution",
       Json{{"executionId", "e2"}, {"maxChars", 300}}},
      {{"get"}, Json{{"executionId", "e3"}, {"maxChars", nullptr}}, "cli-runtime:get-execution",
       Json{{"executionId", "e3"}, {"maxChars", nullptr}}},
      {{"detect"}, Json::object(), "cli-runtime:detect",
       Json{{"commands", Json::array()}, {"sessionId", nullptr}, {"taskId", nullptr}}},
      {{"detect", "git", "node"}, Json{{"taskId", " t1 "}}, "cli-runtime:detect",
       Json{{"commands", {"git", "node"}}, {"sessionId", nullptr}, {"taskId", "t1"}}},
      {{"discover", "--q", "pdf", "--limit", "3"}, Json::object(), "cli-runtime:discover",
       Json{{"limit", 3}, {"query", "pdf"}, {"sessionId", nullptr}, {"taskId", nullptr}}},
      {{"inspect"}, Json{{"id", "rg"}}, "cli-runtime:inspect",
       Json{{"command", "rg"}, {"executable", "rg"}, {"toolId", "rg"}}},
      {{"diagnose", "ffmpeg"}, Json::object(), "cli-runtime:diagnose",
       Json{{"command", "ffmpeg"}, {"cwd", nullptr}, {"environmentId", nullptr}, {"executionMode", nullptr}}},
      {{"install"}, Json{{"installMethod", "npm"}, {"name", "cowsay"}}, "cli-runtime:install",
       Json{{"env", Json::object()}, {"environmentId", nullptr}, {"executionMode", nullptr}, {"installMethod", "npm"},
            {"runtimeId", nullptr}, {"sessionId", nullptr}, {"spec", "cowsay"}, {"taskId", nullptr},
            {"toolName", "cowsay"}}},
      {{"execute"}, Json{{"argv", {"git", "status"}}, {"usePty", nullptr}}, "cli-runtime:execute",
       Json{{"argv", {"git", "status"}}, {"cwd", nullptr}, {"env", Json::object()}, {"environmentId", nullptr},
            {"executionMode", nullptr}, {"runtimeId", nullptr}, {"sessionId", nullptr}, {"taskId", nullptr},
            {"toolId", nullptr}, {"usePty", false}, {"verificationRules", Json::array()}}},
      {{"verify", "--executionId", "e4"}, Json{{"rules", {{{"kind", "exitCode"}}}}}, "cli-runtime:verify",
       Json{{"executionId", "e4"}, {"rules", {{{"kind", "exitCode"}}}}}},
      {{"escalation", "deny", "--escalation-id", "x1"}, Json{{"reason", " no "}}, "cli-runtime:deny-escalation",
       Json{{"escalationId", "x1"}, {"reason", "no"}}},
      {{"environment", "list", "--scope", "global"}, Json{{"scope", "x"}}, "cli-runtime:list-environments",
       Json::object()},
      {{"environment", "create"}, Json{{"scope", " Global "}}, "cli-runtime:create-environment",
       Json{{"scope", "app-global"}, {"taskId", nullptr}, {"workspaceRoot", nullptr}}},
      {{"environment", "create", "--scope", "Project"}, Json::object(), "cli-runtime:create-environment",
       Json{{"scope", "Project"}, {"taskId", nullptr}, {"workspaceRoot", nullptr}}},
  };
  for (const Case& c : cases) {
    // Without this reset the calls of earlier cases would pile up and the count of one below would
    // fail from the second case on.
    sent.clear();
    auto answered = run(c.words, c.payload);
    ASSERT_TRUE(answered) << c.words.front() << ": " << answered.error();
    // Must be a fatal assertion, because front() on an empty list is undefined behaviour.
    ASSERT_EQ(calls().size(), 1u) << c.words.front();
    EXPECT_EQ(calls().front().channel, c.channel);
    EXPECT_EQ(calls().front().payload, c.sent) << c.channel;
  }
}

// The model's payload is read once: a value of the wrong kind, or a field no verb of the
// namespace takes, is refused naming it and nothing runs.
TEST_F(AppCliCliRuntimeTest, UnknownAndWrongTypedFieldsAreRefusedNamingThem) {
  // List elements are checked one by one and named with a zero-based index, so the number after
  // "git" is reported as argv[1]. Values are not coerced: 5.5 is no integer, "yes" is no boolean,
  // and a command given as one string is not split into argv.
  const std::tuple<Words, Json, const char*> cases[] = {
      {{"get"}, Json{{"executionId", "e3"}, {"maxChars", 5.5}}, "请求参数 `maxChars` 应为整数"},
      {{"execute"}, Json{{"argv", "rm -rf /"}}, "请求参数 `argv` 应为列表"},
      {{"execute"}, Json{{"argv", {"git", 1}}}, "请求参数 `argv[1]` 应为文本"},
      {{"execute"}, Json{{"argv", {"git"}}, {"usePty", "yes"}}, "请求参数 `usePty` 应为布尔值"},
      {{"install"}, Json{{"installMethod", "npm"}, {"spec", "x"}, {"env", "A=1"}}, "请求参数 `env` 应为对象"},
      {{"verify", "--executionId", "e4"}, Json{{"rules", {"exitCode"}}}, "请求参数 `rules[0]` 应为对象"},
      {{"escalation", "approve"}, Json{{"escalationId", "x1"}, {"scope", 1}}, "请求参数 `scope` 应为文本"},
  };
  for (const auto& [words, payload, text] : cases) {
    auto answer = run(words, payload);
    ASSERT_FALSE(answer) << text;
    EXPECT_EQ(answer.error().message(), text);
  }
  // One check after the loop covers all the cases, since nothing clears the recorded calls in
  // between.
  EXPECT_TRUE(calls().empty());
}

TEST_F(AppCliCliRuntimeTest, MissingValuesAndUnknownVerbsCallNothing) {
  struct Case {
    Words words;
    Json payload;
    const char* error;
  };
  // Verbs are case-sensitive, so "Detect" is unknown. Messages for grouped verbs join group and
  // verb with a dot, and "execution get" is thus reported differently from plain "get". Aliases
  // have limits: verify does not take id as the execution id, and name does not stand in for spec
  // once toolName is given too. A scope of blanks counts as missing, and a bare "--" is refused as
  // an option without a name.
  const Case cases[] = {
      {{"Detect"}, Json::object(), "unsupported cli_runtime action: Detect"},
      {{"execution", "read"}, Json::object(), "unsupported cli_runtime execution action: read"},
      {{"escalation", "grant"}, Json::object(), "unsupported cli_runtime escalation action: grant"},
      {{"environment", "drop"}, Json::object(), "unsupported cli_runtime environment action: drop"},
      {{"get"}, Json::object(), "cli_runtime get requires --execution-id"},
      {{"execution", "get"}, Json::object(), "cli_runtime execution.get requires --execution-id"},
      {{"execute"}, Json::object(), "cli_runtime execute requires argv"},
      {{"diagnose"}, Json::object(), "cli_runtime diagnose requires --command"},
      {{"install"}, Json::object(), "cli_runtime install requires --install-method"},
      {{"install"}, Json{{"installMethod", "npm"}, {"name", "x"}, {"toolName", "x"}}, "cli_runtime install requires --spec"},
      {{"verify"}, Json{{"id", "e1"}}, "cli_runtime verify requires --execution-id"},
      {{"escalation", "approve", "--scope", "once"}, Json::object(), "cli_runtime escalation.approve requires --escalation-id"},
      {{"escalation", "approve", "--escalation-id", "x"}, Json::object(), "cli_runtime escalation.approve requires --scope"},
      {{"escalation", "deny"}, Json::object(), "cli_runtime escalation.deny requires --escalation-id"},
      {{"environment", "create"}, Json{{"scope", "  "}}, "cli_runtime environment.create requires --scope"},
      {{"detect", "--"}, Json::object(), "invalid empty option"},
  };
  for (const Case& c : cases) {
    auto refused = run(c.words, c.payload);
    ASSERT_FALSE(refused) << c.error;
    EXPECT_EQ(refused.error().message(), c.error);
  }
  EXPECT_TRUE(calls().empty());
  // A group name without a verb is an error, whereas no words at all is a successful request for
  // the namespace's help.
  auto group_alone = run({"escalation"});
  EXPECT_FALSE(group_alone);
  EXPECT_EQ(*run({}), help_response("cli_runtime"));
}

TEST_F(AppCliCliRuntimeTest, TheAgentsApprovalOfAnEscalationOnlyRaisesADocket) {
  const Json payload = {{"escalationId", "cli-escalation-1"}, {"scope", "once"}};
  auto first = executor().execute_structured_action("cli_runtime.escalation.approve", payload);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["status"], "pending");
  EXPECT_EQ((*first)["docket"]["status"], "pending");
  EXPECT_EQ((*first)["docket"]["sourceKind"], "cli_escalation");
  EXPECT_EQ((*first)["docket"]["proposedAction"]["channel"], "cli-runtime:approve-escalation");
  // The user's decision routes by kind: anything but "cli_escalation" would leave the
  // escalation waiting after an approval.
  EXPECT_EQ((*first)["docket"]["proposedAction"]["kind"], "cli_escalation");
  EXPECT_EQ((*first)["docket"]["proposedAction"]["defaultScope"], "once");
  // npos means the substring is absent, so wording such as "approved" in the message would fail
  // here as well.
  EXPECT_EQ((*first)["message"].get<std::string>().find("approve"), std::string::npos);
  // The command line goes the same way, and a second request finds the same docket.
  auto again = executor().execute(Json{{"command", "cli-runtime escalation approve --escalation-id cli-escalation-1 --scope once"}});
  ASSERT_TRUE(again) << again.error();
  // The structured action returns approvalId at the top level, while the command line nests the
  // same result under data.
  EXPECT_EQ((*again)["data"]["approvalId"], (*first)["approvalId"]);

  EXPECT_TRUE(calls().empty());  // "cli-runtime:approve-escalation" was never called
  // The two requests must leave one stored docket, and the event count below shows that the
  // repeated request announced nothing new.
  auto dockets = persistence::with_store(state, [](const store::AppStore& store) { return store.review_dockets.size(); });
  ASSERT_TRUE(dockets);
  EXPECT_EQ(*dockets, 1u);
  EXPECT_EQ(events.payloads_of("runtime:review-docket-changed").size(), 1u);
}

TEST_F(AppCliCliRuntimeTest, ApprovalRequestWaitsForTheDecisionOrTheTimeLimit) {
  // Numbers the dockets in the order they are raised. The timed-out request takes docket-1, so the
  // one answered by the thread below is docket-2; adding a request before it would shift that id.
  int raised = 0;
  answers["team-runtime:create-review-docket"] = [&](const Json& request) -> Result<Json> {
    Json docket = request;
    docket["id"] = "docket-" + std::to_string(++raised);
    return docket;
  };
  const auto started = std::chrono::steady_clock::now();
  auto timed_out = executor().execute_structured_action("approval.request", Json{{"timeoutMs", 10}});
  ASSERT_TRUE(timed_out) << timed_out.error();
  // The request asks for 10 ms but must take at least a second, so very short limits are raised to
  // a minimum.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
  // Running out of time is not an error of the call: the result holds a value, and its status and
  // success fields tell the outcome.
  EXPECT_EQ((*timed_out)["status"], "timeout");
  EXPECT_EQ((*timed_out)["success"], false);
  // This request gave neither title nor callId, so both values were filled in by the tool.
  EXPECT_EQ(calls().front().payload["title"], "需要人工审批");
  EXPECT_EQ(calls().front().payload["callId"], "call-1");

  std::atomic<bool> answered{false};
  // The main thread blocks inside the request, so the decision has to come from another one. It is
  // repeated every 20 ms because an attempt made before docket-2 has a waiter cannot wake it.
  std::thread decider([&] {
    while (!answered) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      auto sent_to = runtime::approval_runtime::resolve_review_docket_waiters(state, "docket-2", Json{{"decision", "approved"}});
      (void)sent_to;
    }
  });
  // The 20-second limit keeps the test from hanging: if no decision got through, the status would
  // be "timeout" and the check below would fail.
  auto resolved = executor().execute_structured_action("approval.request", Json{{"timeoutMs", 20000}, {"title", " 发布 "}});
  // Has to be set before the join, since the thread loops until it sees this flag.
  answered = true;
  // Joining comes before the assertion because a failed ASSERT returns at once, and destroying a
  // thread that is still joinable ends the program.
  decider.join();
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ((*resolved)["status"], "resolved");
  EXPECT_EQ((*resolved)["outcome"], (Json{{"decision", "approved"}}));
  // Calls are not cleared in this test, so back() is the latest request; its title arrives
  // trimmed.
  EXPECT_EQ(calls().back().payload["title"], "发布");

  // Without waiting, the answer is "pending" straight away, with the docket raised but undecided.
  auto no_wait = executor().execute_structured_action("approval.request", Json{{"waitForDecision", false}});
  ASSERT_TRUE(no_wait);
  EXPECT_EQ((*no_wait)["status"], "pending");

  // Where the docket comes from is the tool's to say: the model naming it, or giving a
  // wait of the wrong kind, is refused before any docket is raised.
  const int before = raised;
  for (const auto& [payload, text] :
       {
        std::pair{Json{{"title", "t"}, {"waitForDecision", "no"}}, "请求参数 `waitForDecision` 应为布尔值"}}) {
    auto refused = executor().execute_structured_action("approval.request", payload);
    ASSERT_FALSE(refused);
    EXPECT_EQ(app_cli_test::envelope_of(refused)["error"]["message"], text);
  }
  // The counter grows only inside the docket handler, so an unchanged value shows that the refusal
  // came before the channel was reached.
  EXPECT_EQ(raised, before);
}

}  // namespace
}  // namespace vantor::tools::app_cli
