/*
 * Tests the way of an operate call from its arguments to an application channel and back. The
 * execute call takes an action or a command line, applies the session's list of allowed actions
 * and the tool plan, and wraps the outcome in an envelope; the structured and channel calls are
 * also entered directly to see bare results. Most tests give the channels prepared answers and
 * count the calls that arrive. The bridge and approval tests install the application's own
 * dispatcher instead, so real dockets and caller rights take part.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "commands/channel_call.h"
#include "commands/dispatcher.h"
#include "runtime/approval_runtime.h"
#include "runtime/approval_slot.h"
#include "tools/app_cli/app_cli_test_support.h"
#include "tools/app_cli/envelopes.h"
#include "tools/registry_plan.h"

namespace vantor::tools::app_cli {
namespace {

using app_cli_test::AppCliFixture;
using app_cli_test::envelope_of;

class AppCliEntryTest : public AppCliFixture {
 protected:
  // Builds the plan for session "s1" in team mode under the store's access and returns it by
  // value, so tests can use it after that access has ended.
  ToolRegistryPlan plan() {
    auto built = persistence::with_store(
        state, [](const store::AppStore& store) { return build_tool_registry_plan_for_session(store, "team", "s1"); });
    EXPECT_TRUE(built);
    return *built;
  }
};

// Goes through the refusals that come before any work is done. Each has its own code, and the
// retry flag tells the caller whether a search could make the same action available.
TEST_F(AppCliEntryTest, RefusalsAreCodedEnvelopesInKeyOrder) {
  // No list: an action the plan defers is retryable after a search.
  const ToolRegistryPlan team_plan = plan();
  ASSERT_FALSE(team_plan.deferred_actions.empty());
  // Refers into the plan above, which therefore has to stay alive for as long as the entry is
  // used.
  const DeferredActionEntry& deferred = team_plan.deferred_actions.front();
  auto refused = executor().execute(Json{{"action", deferred.name}});
  ASSERT_FALSE(refused);
  // Compares positions in the raw text, because a parsed object would no longer show the order in
  // which its members were written.
  EXPECT_LT(refused.error().message().find("\"action\""), refused.error().message().find("\"error\""));
  EXPECT_LT(refused.error().message().find("\"error\""), refused.error().message().find("\"ok\""));
  EXPECT_LT(refused.error().message().find("\"ok\""), refused.error().message().find("\"tool\""));
  const Json deferred_envelope = envelope_of(refused);
  EXPECT_EQ(deferred_envelope["error"]["code"], "ACTION_DEFERRED");
  EXPECT_EQ(deferred_envelope["error"]["retryable"], true);
  EXPECT_EQ(deferred_envelope["error"]["details"]["suggestedAction"], "tool_search");
  // The hint joins the namespace and the description with a space, ready to be used as the search
  // query.
  EXPECT_EQ(deferred_envelope["error"]["details"]["queryHint"],
            std::string(deferred.namespace_) + " " + std::string(deferred.description));

  // An action in neither part of the plan gets another code than a deferred one, along with the
  // mode and the direct actions it could use instead.
  const Json unknown = envelope_of(executor().execute(Json{{"action", "nothing.here"}}));
  EXPECT_EQ(unknown["error"]["code"], "ACTION_NOT_AVAILABLE");
  EXPECT_EQ(unknown["error"]["details"]["runtimeMode"], "team");
  EXPECT_TRUE(unknown["error"]["details"].contains("directActions"));

  // With a list: anything outside it is refused, whatever the plan offers.
  set_metadata(Json{{"allowedOperateActions", {"cli_runtime.execute"}}});
  const Json not_allowed = envelope_of(executor().execute(Json{{"action", "memory.search"}}));
  EXPECT_EQ(not_allowed["action"], "memory.search");
  EXPECT_EQ(not_allowed["error"]["code"], "ACTION_NOT_ALLOWED");
  EXPECT_EQ(not_allowed["error"]["retryable"], false);
  EXPECT_EQ(not_allowed["error"]["details"], (Json{{"allowedActions", {"cli_runtime.execute"}}}));

  // No arguments, arguments that are no object, a blank command and an action that is not text all
  // count as no action. The envelope then has no "action" member, as there is no name to report.
  for (const Json& arguments : {Json::object(), Json("text"), Json{{"command", "   "}}, Json{{"action", 5}}}) {
    auto missing = executor().execute(arguments);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "{\n  \"error\": {\n    \"code\": \"ACTION_REQUIRED\",\n    \"message\": \"Operate requires a structured "
              "action\",\n    \"retryable\": false\n  },\n  \"ok\": false,\n  \"tool\": \"workflow\"\n}")
        << arguments.dump();
  }
  // None of the refusals above may have reached a channel.
  EXPECT_TRUE(calls().empty());
}

// Two calls get past the list of allowed actions. The manuscript write does so only when the
// legacy command, the legacy tool name and the session's content path all fit, so the test spoils
// one condition at a time.
TEST_F(AppCliEntryTest, CurrentManuscriptWriteAndWebFetchSkipThePlan) {
  set_metadata(Json{{"allowedOperateActions", {"cli_runtime.execute"}},
                    {"currentAuthoringContentPath", "post/content.md"},
                    {"currentAuthoringProjectPath", "post"}});
  // Reduces an answer to its error code, which tells a refusal by the checks from a failure inside
  // the handler.
  const auto code_of = [&](Json arguments) { return envelope_of(executor().execute(arguments))["error"]["code"]; };
  // The command matches in spite of blanks and capitals, whereas the tool name has to be written
  // exactly, as the lower-case copy below shows.
  const Json compat = {{"legacyCommand", "  MANUSCRIPTS://Current "}, {"legacyToolName", "Write"}};
  // Reaching the handler (which refuses the missing content) shows the checks were skipped.
  EXPECT_EQ(code_of(Json{{"action", "manuscripts.writeCurrent"}, {"__compat", compat}}), "EMPTY_CONTENT_REJECTED");
  Json lower = compat;
  lower["legacyToolName"] = "write";
  EXPECT_EQ(code_of(Json{{"action", "manuscripts.writeCurrent"}, {"__compat", lower}}), "ACTION_NOT_ALLOWED");
  // The fetch is not on the list either. A failure instead of "not allowed" shows that it was
  // attempted.
  EXPECT_EQ(code_of(Json{{"action", "web.fetch"}, {"url", "https://localhost/"}}), "ACTION_FAILED");

  // The project path alone is not enough: without the content path the same call falls back under
  // the list.
  set_metadata(Json{{"allowedOperateActions", {"cli_runtime.execute"}}, {"currentAuthoringProjectPath", "post"}});
  EXPECT_EQ(code_of(Json{{"action", "manuscripts.writeCurrent"}, {"__compat", compat}}), "ACTION_NOT_ALLOWED");
}

TEST_F(AppCliEntryTest, StructuredCallFoldsFlatMembersAndWrapsTheAnswer) {
  set_metadata(Json{{"allowedOperateActions", {"cli_runtime.execution.get"}}});
  // Sends the payload straight back, so the answer shows exactly what the channel received.
  answers["cli-runtime:get-execution"] = [](const Json& payload) -> Result<Json> { return payload; };
  // The payload is given as JSON text and has to be parsed before the flat members are merged in.
  // The blanks around the action are trimmed, and "__compat" is kept out of the payload.
  auto done = executor().execute(Json{{"action", " cli_runtime.execution.get "},
                                      {"executionId", "flat"},
                                      {"maxChars", 5},
                                      {"payload", R"({"executionId": "cli-exec-1"})"},
                                      {"__compat", {{"legacyToolName", "Bash"}}}});
  ASSERT_TRUE(done) << done.error();
  // The payload's own member wins over a flat one; the flat one fills a gap.
  EXPECT_EQ(done->dump(),
            R"({"action":"cli_runtime.execution.get","compat":{"legacyToolName":"Bash"},"data":{"executionId":"cli-exec-1","maxChars":5},"ok":true,"tool":"workflow"})");
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls().front().channel, "cli-runtime:get-execution");

  // A plain failure of the target becomes ACTION_FAILED; an envelope passes unchanged.
  answers["cli-runtime:get-execution"] = [](const Json&) -> Result<Json> { return fail("执行不存在"); };
  const Json failed = envelope_of(executor().execute(Json{{"action", "cli_runtime.execution.get"}, {"id", "x"}}));
  EXPECT_EQ(failed["error"]["code"], "ACTION_FAILED");
  EXPECT_EQ(failed["error"]["message"], "执行不存在");
  // A target may already answer with an envelope. Wrapping it again would bury its code and retry
  // flag inside a message, so the text has to come through byte for byte.
  const std::string inner = app_cli_error_json("inner", "PROVIDER_ERROR", "m", true);
  answers["cli-runtime:get-execution"] = [&](const Json&) -> Result<Json> { return fail(inner); };
  auto passed = executor().execute(Json{{"action", "cli_runtime.execution.get"}, {"id", "x"}});
  ASSERT_FALSE(passed);
  EXPECT_EQ(passed.error().message(), inner);
}

// The lookup uses a key made of the name's letters in lower case without separators. The envelope
// keeps the name as the caller wrote it, while the message shows the key that was looked for.
TEST_F(AppCliEntryTest, UnknownActionsAreReportedByTheirKey) {
  // The name of two ideographic full stops has nothing left for a key, so the message ends after
  // the colon.
  for (const auto& [name, key] : std::vector<std::pair<std::string, std::string>>{
           {"Memory.Searchx", "memorysearchx"}, {"team.blocker.raise", "teamblockerraise"}, {"。。", ""}, {"mcp.lis", "mcplis"}}) {
    const Json envelope = envelope_of(executor().execute_structured_action(name, Json::object()));
    EXPECT_EQ(envelope["action"], name);
    EXPECT_EQ(envelope["error"]["code"], "UNSUPPORTED_ACTION");
    EXPECT_EQ(envelope["error"]["message"], "unsupported structured Operate action: " + key);
  }
  // Spelling variants of one key reach the same row.
  answers["cli-runtime:get-execution"] = [](const Json& payload) -> Result<Json> { return payload; };
  // The first two names reduce to "cliruntimeexecutionget". The third gives
  // "cliruntimegetexecution", a different key that has to lead to the same result.
  for (const char* name : {"cli_runtime.execution.get", "CLI-Runtime Execution Get", "cli_runtime.getExecution"}) {
    auto read = executor().execute_structured_action(name, Json{{"id", "cli-exec-7"}});
    ASSERT_TRUE(read) << name << read.error();
    // The payload is rebuilt, not passed on: "id" becomes "executionId", and the absent limit is
    // sent as null.
    EXPECT_EQ(*read, (Json{{"executionId", "cli-exec-7"}, {"maxChars", nullptr}})) << name;
  }
}

// Each action picks and renames the members it needs, so these tests compare the complete payload
// that reaches the channel and would notice an extra member.
TEST_F(AppCliEntryTest, TableRowsBuildTheirOwnPayloads) {
  answers["generation:get-job"] = [](const Json& payload) -> Result<Json> { return payload; };
  answers["subjects:categories:list"] = [](const Json& payload) -> Result<Json> { return payload; };
  auto job = executor().execute_structured_action("generation.job.get", Json{{"id", " job-1 "}});
  ASSERT_TRUE(job);
  // Media channels learn who asked.
  EXPECT_EQ(*job, (Json{{"jobId", "job-1"}, {"ownerSessionId", "s1"}, {"sessionId", "s1"}, {"toolCallId", "call-1"}}));
  // A spelling that holds no text (another kind, a blank) gives way to the next.
  auto second = executor().execute_structured_action("generation.job.get", Json{{"jobId", 7}, {"id", " job-1 "}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *job);
  // This action takes no members, so what the caller adds is dropped and not handed on.
  auto listed = executor().execute_structured_action("assets.categories.list", Json{{"ignored", 1}});
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, Json::object());

  struct Early {
    const char* action;
    Json payload;
    const char* text;
  };
  // The message may name the action differently from the call: "subjects.generateCharacterCard" is
  // reported under "assets". A path of blanks counts as missing.
  const Early early[] = {
      {"generation.job.get", Json::object(), "generation.job.get requires jobId"},
      {"subjects.generateCharacterCard", Json{{"name", "x"}}, "assets.generateCharacterCard requires id"},
      {"manuscripts.read", Json{{"path", " "}}, "manuscripts.read requires payload.path"},
  };
  for (const Early& c : early) {
    auto refused = executor().execute_structured_action(c.action, c.payload);
    ASSERT_FALSE(refused) << c.action;
    EXPECT_EQ(refused.error().message(), c.text);  // plain text, not an envelope
  }
  // The text "true" must not pass for the user's consent. Unlike the rows above, this refusal is
  // an envelope, so its code can be told apart.
  auto team = executor().execute_structured_action("team.guide.create", Json{{"userConfirmedTeamPlan", "true"}});
  ASSERT_FALSE(team);
  EXPECT_EQ(envelope_of(team)["error"]["code"], "TEAM_PLAN_CONFIRMATION_REQUIRED");
  EXPECT_EQ(envelope_of(team)["action"], "team.guide.create");

  // The test sets no session metadata, so there is no current project to read from.
  const Json no_project = envelope_of(executor().execute_structured_action("manuscripts.readCurrent", Json::object()));
  EXPECT_EQ(no_project["error"]["code"], "ACTION_FAILED");
  EXPECT_EQ(no_project["error"]["message"], "manuscripts read-current requires an active authoring project");
}

// The limit is kept between 1 and 50 with a default of 20, and the status filter runs before the
// cut.
TEST_F(AppCliEntryTest, WorkListIsCappedAndFiltered) {
  Json items = Json::array();
  // Even numbers are open and odd ones done, so 30 of the 60 items match "done", fewer than the
  // cap but more than the default.
  for (int index = 0; index < 60; ++index) items.push_back(Json{{"id", "w" + std::to_string(index)}, {"status", index % 2 ? "done" : "open"}});
  answers["work:list"] = [&](const Json&) -> Result<Json> { return items; };
  struct Case {
    Json arguments;
    std::size_t count;
  };
  // The limits 999 and 0 are pulled to 50 and 1, and a null limit means the default. With the
  // status " done " the blanks are trimmed and 30 items match, of which 20 are shown. "Done"
  // matches none because the case counts.
  const Case cases[] = {
      {Json{{"command", "work list --limit 999"}}, 50},
      {Json{{"command", "work list"}}, 20},
      {Json{{"command", "work list --limit 0"}}, 1},
      {Json{{"command", "work list"}, {"payload", {{"limit", 5}}}}, 5},
      {Json{{"command", "work list"}, {"payload", {{"limit", nullptr}, {"status", " done "}}}}, 20},
      {Json{{"command", "work list --status Done --limit 50"}}, 0},
      {Json{{"command", "work list --status done --limit 50"}}, 30},
      {Json{{"command", "work list"}, {"limit", 3}}, 20},  // flat members are not folded for command lines
  };
  for (const Case& c : cases) {
    auto listed = executor().execute(c.arguments);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ((*listed)["action"], "app_cli.command");
    EXPECT_EQ((*listed)["data"]["workItems"].size(), c.count) << c.arguments.dump();
  }
  // The payload's fields are read once: a limit given as text, or a field the list does not
  // take, is refused naming it, and the work channel is not asked.
  const std::size_t asked = calls().size();
  for (const auto& [payload, text] : {std::pair{Json{{"limit", "5"}}, "请求参数 `limit` 应为整数"}}) {
    auto refused = executor().execute(Json{{"command", "work list"}, {"payload", payload}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), text);
  }
  EXPECT_EQ(calls().size(), asked);
  // An unknown verb fails with plain text, whereas the bare namespace word below answers with its
  // list of commands.
  auto unknown = executor().execute(Json{{"command", "work archive"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unsupported work action: archive");
  auto help = executor().execute(Json{{"command", "work"}});
  ASSERT_TRUE(help);
  EXPECT_EQ((*help)["data"]["commands"].size(), 4u);
}

// A session with a list must not get round it by writing a command line instead of an action, so
// each line is mapped to an action and that one is checked.
TEST_F(AppCliEntryTest, CommandLinesOfAListedSessionMustMapToAListedAction) {
  set_metadata(Json{{"allowedOperateActions", {"cli_runtime.execute"}}});
  answers["cli-runtime:execute"] = [](const Json& payload) -> Result<Json> { return payload; };
  answers["work:list"] = [](const Json&) -> Result<Json> { return Json::array(); };
  // The lines come from several namespaces and include a verb close to the allowed one and a bare
  // word, to show that sharing a namespace with a listed action is not enough.
  for (const char* line : {"work list", "cli-runtime verify --execution-id x", "spaces switch --id s2", "approval"}) {
    const Json refused = envelope_of(executor().execute(Json{{"command", line}}));
    EXPECT_EQ(refused["error"]["code"], "ACTION_NOT_ALLOWED") << line;
    EXPECT_EQ(refused["action"], "app_cli.command") << line;
  }
  // This line maps to the listed action. The underscore spelling of the namespace is accepted, and
  // the words after the verb become the argument list.
  auto ran = executor().execute(Json{{"command", "cli_runtime execute git status"}});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ((*ran)["data"]["argv"], Json({"git", "status"}));
  // Help runs nothing and stays open; so does a bare namespace word.
  EXPECT_TRUE(executor().execute(Json{{"command", "help work"}}));
  // The error is plain text here, so the helper's result is compared with a string and not with an
  // object.
  EXPECT_EQ(envelope_of(executor().execute(Json{{"command", "Spaces"}})),
            Json("unsupported app_cli command namespace: Spaces"));
  // Only the permitted execution arrived; neither the refused lines nor the help texts called a
  // channel.
  EXPECT_EQ(calls().size(), 1u);

  // Without a list, command lines run unchecked.
  set_metadata(Json::object());
  EXPECT_TRUE(executor().execute(Json{{"command", "work list"}}));
}

// The identity members are added by the bridge itself, so that generation channels can tell whose
// work it is, while the payloads of other channels must pass untouched.
TEST_F(AppCliEntryTest, ChannelBridgeAddsIdentityOnlyToMediaChannels) {
  answers["generation:submit-image"] = [](const Json& payload) -> Result<Json> { return payload; };
  answers["image-genx"] = [](const Json& payload) -> Result<Json> { return payload; };
  answers["voice:list"] = [](const Json& payload) -> Result<Json> { return payload; };
  // The caller's own "sessionId" is kept; the bridge fills only the members that are absent.
  EXPECT_EQ(*executor().call_channel("generation:submit-image", Json{{"sessionId", "mine"}}),
            (Json{{"ownerSessionId", "s1"}, {"sessionId", "mine"}, {"toolCallId", "call-1"}}));
  // The name resembles that of a media channel but is not one, which catches a match on too short
  // a beginning.
  EXPECT_EQ(*executor().call_channel("image-genx", Json::object()), Json::object());
  // A null payload has to stay null and not turn into an empty object.
  EXPECT_EQ(*executor().call_channel("voice:list", Json(nullptr)), Json(nullptr));
  EXPECT_EQ(*executor(std::nullopt, std::nullopt).call_channel("voice:list", Json::object()), Json::object());

  // Comes last because without a dispatcher every channel call fails; this must be an error with a
  // fixed text, not a crash.
  set_app_cli_channel_dispatcher(nullptr);
  auto missing = executor().call_channel("voice:list", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), kChannelBridgeNotAvailable);
}

// With the real dispatcher in place, the agent may raise a docket but may not decide it, and areas
// outside the workflow stay closed.
TEST_F(AppCliEntryTest, StartupBridgeCallsAsTheAgentAndKeepsOtherAreasOut) {
  set_app_cli_channel_dispatcher(&app::dispatch_workflow_channel);
  // Deciding an approval the agent waits on is the user's: the runtime area refuses the
  // agent.
  auto raised = executor().call_channel("review:dockets:create", Json{{"proposedAction", {{"kind", "agent_approval"}}}});
  ASSERT_TRUE(raised) << raised.error();
  auto decided = executor().call_channel("review:dockets:decide", Json{{"docketId", (*raised)["id"]}, {"decision", "approve"}});
  ASSERT_FALSE(decided);
  EXPECT_EQ(decided.error().message(), commands::kNeedsTheUser);
  // Channels of other areas and one that does not exist get the same kind of answer, naming the
  // channel that was asked for.
  for (const char* channel : {"audio:start-recording", "embedding:compute", "plugins:list", "chat:pick-attachment",
                              "no-such:channel"}) {
    auto outside = executor().call_channel(channel, Json::object());
    ASSERT_FALSE(outside) << channel;
    EXPECT_EQ(outside.error().message(), std::string("workflow channel not handled: ") + channel);
  }
}

// approval.request in a chat session, through the application's own docket channels:
// unanswered it times out; the user's decision from another thread resolves it.
TEST_F(AppCliEntryTest, ApprovalRequestWaitsOnARealDocket) {
  set_app_cli_channel_dispatcher(&app::dispatch_workflow_channel);
  // The user decides a pending docket once the tool waits on it, as a person would.
  const auto pending_docket = [&]() -> std::optional<std::string> {
    auto dockets = persistence::with_store(state, [](const store::AppStore& store) { return store.review_dockets; });
    for (const auto& docket : *dockets) {
      if (docket.status != "pending") continue;
      auto waited = runtime::approval_runtime::approvals_slot(state).with(
          [&](const runtime::approval_runtime::ApprovalRuntimeState& approvals) {
            return approvals.docket_waiters.contains(docket.id);
          },
          "poisoned");
      if (waited && *waited) return docket.id;
    }
    return std::nullopt;
  };

  // Nobody answers within the second, so the call has to come back by itself. A time-out is a
  // normal answer with a status, not an error.
  auto timed_out = executor().execute_structured_action("approval.request", Json{{"timeoutMs", 1000}});
  ASSERT_TRUE(timed_out) << timed_out.error();
  EXPECT_EQ((*timed_out)["status"], "timeout");
  // "s1" is a chat session, not a collaboration one, so the docket names no session.
  EXPECT_TRUE((*timed_out)["docket"]["sessionId"].is_null());
  EXPECT_EQ((*timed_out)["docket"]["proposedAction"]["kind"], "agent_approval");
  const std::string first = (*timed_out)["approvalId"];
  // Archives the expired docket as the user, so that the thread below has the new request to find
  // and not this one.
  ASSERT_TRUE(commands::handle_channel(
      events, commands::ChannelCall("review:dockets:archive", Json{{"docketId", first}}, commands::ChannelCaller::front_end),
      state));

  // Must start before the request, which blocks this thread until it is answered. It looks up to
  // 500 times, 10 ms apart, about five seconds of waiting within the request's twenty. If it finds
  // nothing it just ends, and the status check below fails.
  std::thread user([&] {
    for (int tries = 0; tries < 500; ++tries) {
      if (auto id = pending_docket()) {
        auto decided = commands::handle_channel(
            events,
            commands::ChannelCall("review:dockets:decide", Json{{"docketId", *id}, {"decision", "approve"}},
                                  commands::ChannelCaller::front_end),
            state);
        EXPECT_TRUE(decided) << decided.error();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  auto resolved = executor().execute_structured_action("approval.request", Json{{"timeoutMs", 20000}});
  // Joined before any assertion that can leave the test, because destroying a thread that is still
  // joinable ends the program.
  user.join();
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ((*resolved)["status"], "resolved");
  EXPECT_EQ((*resolved)["outcome"]["confirmed"], true);
  EXPECT_EQ((*resolved)["outcome"]["actionResult"]["status"], "resolved");
  // The decision is sent as "approve" and recorded as "approved", so the two words are not
  // interchangeable.
  EXPECT_EQ((*resolved)["outcome"]["decision"]["decision"], "approved");
}

// Partial output is shown next to a running call, so text without a call to belong to, or a call
// without text, must raise no event.
TEST_F(AppCliEntryTest, PartialOutputNeedsACallIdAndText) {
  executor().emit_tool_partial("  ");
  // The text is fine here, but the executor is built without its optional arguments.
  executor(std::nullopt, std::nullopt).emit_tool_partial("text");
  EXPECT_TRUE(events.events().empty());
  executor().emit_tool_partial("  step 1 \n");
  ASSERT_FALSE(events.events().empty());
  // The closing quote right after "step 1" shows that the blanks and the line break were trimmed.
  EXPECT_NE(events.events().front().payload.dump().find("\"step 1\""), std::string::npos);
}

}  // namespace
}  // namespace vantor::tools::app_cli
