/*
 * Checks how runtime words and a payload are routed to channels, including the nested groups for
 * tasks, background work, the session bridge and teams. The fixture registers an echo for each
 * channel it lists, `run` enters at the namespace handler, and `calls()` shows what arrived. Some
 * tests go through `execute` or `execute_structured_action` instead, to cover the mapping of names
 * and the form in which refusals come back. Refusals have to happen before a channel runs, so
 * those tests end by checking that nothing was recorded.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/app_cli/app_cli_test_support.h"
#include "tools/app_cli/envelopes.h"

namespace vantor::tools::app_cli {
namespace {

using app_cli_test::AppCliFixture;
using app_cli_test::envelope_of;

// Every channel the runtime area may reach answers with the payload it was sent.
class AppCliRuntimeActionsTest : public AppCliFixture {
 protected:
  // A verb that is routed to a new channel needs that channel added to this list before its case
  // can expect the echoed answer.
  AppCliRuntimeActionsTest() {
    for (const char* channel :
         {"runtime:query", "runtime:resume", "runtime:fork-session", "runtime:get-trace", "runtime:get-checkpoints",
          "runtime:get-tool-results", "chat:create-diagnostics-session", "tasks:list", "tasks:get", "tasks:create",
          "tasks:resume", "tasks:cancel", "background-tasks:list", "background-tasks:get", "background-tasks:cancel",
          "session-bridge:status", "session-bridge:list-sessions", "session-bridge:get-session",
          "team-runtime:list-sessions", "team-runtime:create-session", "team-runtime:get-session",
          "team-runtime:pause-session", "team-runtime:resume-session", "team-runtime:archive-session",
          "team-runtime:add-member", "team-runtime:rename-member", "team-runtime:shutdown-member",
          "team-runtime:list-members", "team-runtime:create-task", "team-runtime:update-task",
          "team-runtime:list-tasks", "team-runtime:send-message", "team-runtime:read-mailbox",
          "team-runtime:request-report", "team-runtime:submit-report", "team-runtime:list-reports",
          "team-runtime:tick-reports", "team-runtime:list-tools", "team-runtime:execute-tool",
          "team-runtime:execute-mcp-tool", "team-runtime:mcp-contract", "team-runtime:list-agent-backends"}) {
      answers[channel] = [](const Json& payload) -> Result<Json> { return payload; };
    }
  }

  // Takes words without the `runtime` prefix; the default empty object stands for a call that
  // brings only command words.
  Result<Json> run(const Words& words, const Json& payload = Json::object()) {
    return executor().handle_runtime(words, payload);
  }
};

TEST_F(AppCliRuntimeActionsTest, NoWordsAnswersTheHelpOfServedVerbs) {
  auto help = run({});
  ASSERT_TRUE(help) << help.error();
  EXPECT_EQ((*help)["namespace"], "runtime");
  EXPECT_EQ((*help)["success"], true);
  EXPECT_FALSE((*help)["commands"].empty());
  // Asking for help must not touch a channel. The check stands before the helper, whose callback
  // runs verbs that can.
  EXPECT_TRUE(calls().empty());

  app_cli_test::expect_help_verbs_are_served(*help, "runtime", [&](const Words& words) { return run(words); });
}

TEST_F(AppCliRuntimeActionsTest, EachVerbSendsItsChannelAndPayload) {
  struct Case {
    // The first word is the verb or a group; in a group the second word is the verb. A bare group
    // has a default: `tasks`, `background` and `team` list, and `session-bridge` reports its
    // status. `team sessions`, `team tasks` and `team members` are short names for the list verbs.
    Words words;
    // Read as a fallback to the options for ids, messages and limits: `--session-id s9` beats s1
    // in the payload. Listing verbs without parameters ignore it, so `tasks` with a `taskId` still
    // sends an empty object.
    Json payload;
    const char* channel;
    // What the channel must receive, and through the echo also what the verb must answer. A
    // missing `sessionId` is null for query but an empty text for resume, get-trace and
    // archive-session, so the defaults cannot be shared between verbs.
    Json sent;
  };
  // Here the confirmation sits inside `metadata`; a later test gives it at the top level. Both
  // places are accepted, and the field is forwarded with the rest of the payload.
  const Json confirmed = {{"metadata", {{"userConfirmedTeamPlan", true}}}, {"objective", "o"}};
  // For `limit`, an integer option wins, then the payload, then 50: `--limit abc` is no integer,
  // so the payload's 20 is sent, and a null limit gives 50. tasks create sends a nested `payload`
  // object as it is and drops the title beside it; without one it builds the object itself and
  // trims the message into `userInput`. team create-task merges instead, with the payload on top,
  // so the title is "pay" and not "opt", while `memberId` from the option survives.
  const Case cases[] = {
      {{"query"}, Json::object(), "runtime:query",
       Json{{"message", ""}, {"modelConfig", nullptr}, {"sessionId", nullptr}}},
      {{"query"}, Json{{"sessionId", "   "}, {"message", " hi "}, {"modelConfig", {{"model", "m"}}}}, "runtime:query",
       Json{{"message", "hi"}, {"modelConfig", {{"model", "m"}}}, {"sessionId", nullptr}}},
      {{"query", "--session-id", "s9", "--message", "go"}, Json{{"sessionId", "s1"}}, "runtime:query",
       Json{{"message", "go"}, {"modelConfig", nullptr}, {"sessionId", "s9"}}},
      {{"resume"}, Json::object(), "runtime:resume", Json{{"sessionId", ""}}},
      {{"fork-session", "--sessionId", "s2"}, Json::object(), "runtime:fork-session", Json{{"sessionId", "s2"}}},
      {{"get-trace", "--limit", "abc"}, Json{{"limit", 20}}, "runtime:get-trace",
       Json{{"limit", 20}, {"sessionId", ""}}},
      {{"get-trace"}, Json{{"limit", nullptr}, {"sessionId", "s1"}}, "runtime:get-trace",
       Json{{"limit", 50}, {"sessionId", "s1"}}},
      {{"get-checkpoints"}, Json{{"limit", -5}}, "runtime:get-checkpoints", Json{{"limit", -5}, {"sessionId", ""}}},
      {{"get-tool-results", "--limit", "7"}, Json{{"limit", 2}}, "runtime:get-tool-results",
       Json{{"limit", 7}, {"sessionId", ""}}},
      {{"session-enter-diagnostics", "--context-type", "job"}, Json{{"title", "T"}, {"contextId", " "}},
       "chat:create-diagnostics-session", Json{{"contextId", nullptr}, {"contextType", "job"}, {"title", "T"}}},
      {{"tasks"}, Json{{"taskId", "t1"}}, "tasks:list", Json::object()},
      {{"tasks", "get", "--task-id", "t1"}, Json::object(), "tasks:get", Json{{"taskId", "t1"}}},
      {{"tasks", "resume"}, Json{{"taskId", "t2"}}, "tasks:resume", Json{{"taskId", "t2"}}},
      {{"tasks", "cancel", "--taskId", "t3"}, Json::object(), "tasks:cancel", Json{{"taskId", "t3"}}},
      {{"tasks", "create"}, Json{{"payload", {{"userInput", "u"}}}, {"title", "t"}}, "tasks:create",
       Json{{"userInput", "u"}}},
      // The action's message is the task's input; the channel's own fields pass as given.
      {{"tasks", "create", "--runtimeMode", "team"}, Json{{"title", "T"}, {"message", " 写周报 "}, {"sessionId", "s1"}},
       "tasks:create", Json{{"runtimeMode", "team"}, {"sessionId", "s1"}, {"userInput", "写周报"}}},
      {{"background"}, Json::object(), "background-tasks:list", Json::object()},
      {{"background", "get"}, Json{{"taskId", "b1"}}, "background-tasks:get", Json{{"taskId", "b1"}}},
      {{"background", "cancel", "--task-id", "b2"}, Json::object(), "background-tasks:cancel", Json{{"taskId", "b2"}}},
      {{"session-bridge"}, Json::object(), "session-bridge:status", Json::object()},
      {{"session-bridge", "list-sessions"}, Json::object(), "session-bridge:list-sessions", Json::object()},
      {{"session-bridge", "get-session"}, Json{{"sessionId", "s4"}}, "session-bridge:get-session",
       Json{{"sessionId", "s4"}}},
      {{"team"}, Json{{"sessionId", "c1"}}, "team-runtime:list-sessions", Json::object()},
      {{"team", "sessions"}, Json::object(), "team-runtime:list-sessions", Json::object()},
      {{"team", "get-session", "--session-id", "c1"}, Json::object(), "team-runtime:get-session",
       Json{{"sessionId", "c1"}}},
      {{"team", "archive-session"}, Json{{"taskId", "t"}}, "team-runtime:archive-session", Json{{"sessionId", ""}}},
      {{"team", "tasks"}, Json{{"sessionId", "c1"}}, "team-runtime:list-tasks", Json{{"sessionId", "c1"}}},
      {{"team", "list-tasks"}, Json{{"sessionId", "c1"}}, "team-runtime:list-tasks", Json{{"sessionId", "c1"}}},
      {{"team", "members"}, Json{{"sessionId", "c1"}}, "team-runtime:list-members", Json{{"sessionId", "c1"}}},
      {{"team", "create-session"}, confirmed, "team-runtime:create-session", confirmed},
      {{"team", "create-task", "--title", "opt", "--memberId", "m1"}, Json{{"title", "pay"}},
       "team-runtime:create-task", Json{{"memberId", "m1"}, {"title", "pay"}}},
      {{"team", "rename-member", "--member-id", "m1"}, Json{{"sessionId", "c1"}, {"displayName", "Ann"}},
       "team-runtime:rename-member", Json{{"displayName", "Ann"}, {"member-id", "m1"}, {"sessionId", "c1"}}},
      {{"team", "shutdown-member"}, Json{{"sessionId", "c1"}, {"memberId", "m1"}}, "team-runtime:shutdown-member",
       Json{{"memberId", "m1"}, {"sessionId", "c1"}}},
      {{"team", "mcp-contract"}, Json{{"sessionId", "c1"}}, "team-runtime:mcp-contract", Json::object()},
      {{"team", "backends"}, Json::object(), "team-runtime:list-agent-backends", Json::object()},
  };
  for (const Case& c : cases) {
    // Starts each case with an empty record, so that exactly one call can be demanded.
    sent.clear();
    // Adds the second word, because the first alone would give the same label to all cases of a
    // group.
    const std::string label = c.words.front() + (c.words.size() > 1 ? " " + c.words[1] : "");
    auto answer = run(c.words, c.payload);
    ASSERT_TRUE(answer) << label << ": " << answer.error();
    // Stops the test before `front()` is used on an empty record.
    ASSERT_EQ(calls().size(), 1u) << label;
    EXPECT_EQ(calls().front().channel, c.channel) << label;
    EXPECT_EQ(calls().front().payload, c.sent) << label;
    // Since the channel echoes, this shows that the verb returns the channel's answer without
    // reshaping it.
    EXPECT_EQ(*answer, c.sent) << label;
  }
}

TEST_F(AppCliRuntimeActionsTest, MissingIdsAndUnknownVerbsFailBeforeAnyChannel) {
  // The error names the group as well as the word it could not match, and matching is by exact
  // case, so "Query" is unknown. A lone `--` is refused as an empty option both at the top level
  // and inside a group.
  const std::pair<Words, const char*> cases[] = {
      {{"tasks", "get"}, "runtime tasks get requires --task-id"},
      {{"tasks", "resume"}, "runtime tasks resume requires --task-id"},
      {{"tasks", "cancel"}, "runtime tasks cancel requires --task-id"},
      {{"background", "get"}, "runtime background get requires --task-id"},
      {{"background", "cancel"}, "runtime background cancel requires --task-id"},
      {{"session-bridge", "get-session"}, "runtime session-bridge get-session requires --session-id"},
      {{"Query"}, "unsupported runtime action: Query"},
      {{"tasks", "delete"}, "unsupported runtime tasks action: delete"},
      {{"background", "list-all"}, "unsupported runtime background action: list-all"},
      {{"session-bridge", "close"}, "unsupported runtime session-bridge action: close"},
      // Deciding a review docket stays with the user; the tool has no verb for it.
      {{"team", "decide-review-docket"}, "unsupported runtime team action: decide-review-docket"},
      {{"query", "--"}, "invalid empty option"},
      {{"team", "get-session", "--"}, "invalid empty option"},
  };
  for (const auto& [words, text] : cases) {
    // The ids are present but blank, so these cases also prove that whitespace does not satisfy a
    // required id.
    auto answer = run(words, Json{{"sessionId", " "}, {"taskId", "  "}});
    ASSERT_FALSE(answer) << text;
    EXPECT_EQ(answer.error().message(), text);
  }
  // One check is enough for the whole loop, because the record is not cleared between cases.
  EXPECT_TRUE(calls().empty());
}

// The model's payload is read once for the verb: a field the namespace does not take, or
// one of the wrong kind, is refused naming it, before any channel runs.
TEST_F(AppCliRuntimeActionsTest, UnknownAndWrongTypedFieldsAreRefusedNamingThem) {
  // Payload types are strict where option text is not: the text "20" is refused as a limit here,
  // while `--limit 7` works because the option parser turns it into an integer. 2.5 is refused and
  // not rounded. A payload that is no object is refused as a whole, with a text that names no
  // field.
  const std::tuple<Words, Json, const char*> cases[] = {
      {{"query"}, Json{{"modelConfig", "m"}}, "请求参数 `modelConfig` 应为对象"},
      {{"get-trace"}, Json{{"limit", "20"}}, "请求参数 `limit` 应为整数"},
      {{"get-tool-results"}, Json{{"limit", 2.5}}, "请求参数 `limit` 应为整数"},
      {{"resume"}, Json{{"sessionId", 7}}, "请求参数 `sessionId` 应为文本"},
      {{"tasks", "create"}, Json{{"payload", "go"}}, "请求参数 `payload` 应为对象"},
      {{"query"}, Json("hello"), "请求参数应为 JSON 对象"},
  };
  for (const auto& [words, payload, text] : cases) {
    auto answer = run(words, payload);
    ASSERT_FALSE(answer) << text;
    EXPECT_EQ(answer.error().message(), text);
  }
  EXPECT_TRUE(calls().empty());

  // Through the tool the refusal is the action's error result, which the model reads.
  auto structured = executor().execute_structured_action("runtime.getCheckpoints", Json{{"limit", "all"}});
  // The result is still a failure; the envelope is carried in its error, from which `envelope_of`
  // reads it back.
  ASSERT_FALSE(structured);
  const Json envelope = envelope_of(structured);
  EXPECT_EQ(envelope["ok"], false);
  EXPECT_EQ(envelope["error"]["message"], "请求参数 `limit` 应为整数");
  EXPECT_TRUE(calls().empty());
}

TEST_F(AppCliRuntimeActionsTest, TeamCreationNeedsTheUsersConfirmedPlan) {
  // Only the boolean true confirms a plan. The text "true", the number 1 and the option word "yes"
  // are all refused, and so is a missing field. `spawn-member` and `add-member` are two words for
  // one action, so both report `team.member.spawn`.
  const std::tuple<Words, Json, const char*> refused[] = {
      {{"team", "create-session"}, Json{{"userConfirmedTeamPlan", "true"}}, "team.session.create"},
      {{"team", "create-session"}, Json{{"metadata", {{"userConfirmedTeamPlan", 1}}}}, "team.session.create"},
      {{"team", "spawn-member"}, Json::object(), "team.member.spawn"},
      {{"team", "add-member", "--userConfirmedTeamPlan", "yes"}, Json::object(), "team.member.spawn"},
  };
  for (const auto& [words, payload, action] : refused) {
    auto answer = run(words, payload);
    ASSERT_FALSE(answer) << action;
    // Unlike a missing id, this refusal is an envelope even when the handler is called directly.
    const Json envelope = envelope_of(answer);
    EXPECT_EQ(envelope["action"], action);
    EXPECT_EQ(envelope["ok"], false);
    EXPECT_EQ(envelope["error"]["code"], "TEAM_PLAN_CONFIRMATION_REQUIRED");
    // Not retryable, because repeating the same call without the user's confirmation would be
    // refused again.
    EXPECT_EQ(envelope["error"]["retryable"], false);
    // The details tell the caller which field to set and which steps must come before it, so the
    // names and their order are part of the contract.
    EXPECT_EQ(envelope["error"]["details"],
              (Json{{"confirmationField", "userConfirmedTeamPlan"},
                    {"requiredBeforeAction",
                     {"propose_team_members", "propose_division_of_work", "wait_for_explicit_user_confirmation"}}}));
  }
  EXPECT_TRUE(calls().empty());

  // A bare flag on a command line is the boolean true.
  auto line = executor().execute(
      Json{{"command", "runtime team spawn-member --userConfirmedTeamPlan --sessionId c1 --displayName Bo"}});
  ASSERT_TRUE(line) << line.error();
  // The refused calls above recorded nothing, so the single entry belongs to this command.
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls().back().channel, "team-runtime:add-member");
  // The confirmation stays in the payload as a boolean, next to the fields taken from the other
  // options.
  EXPECT_EQ(calls().back().payload,
            (Json{{"displayName", "Bo"}, {"sessionId", "c1"}, {"userConfirmedTeamPlan", true}}));
}

TEST_F(AppCliRuntimeActionsTest, StructuredTeamActionsReachTheirChannels) {
  // The structured name passes the same gate as the command words, so choosing the other route
  // does not skip the confirmation.
  auto refused = executor().execute_structured_action("team.session.create", Json{{"objective", "o"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(envelope_of(refused)["error"]["code"], "TEAM_PLAN_CONFIRMATION_REQUIRED");
  EXPECT_TRUE(calls().empty());

  // Renaming and shutting down a member need no confirmed plan: the payloads below carry no such
  // field and still reach their channels.
  for (const auto& [action, channel] : {std::pair{"team.member.rename", "team-runtime:rename-member"},
                                        std::pair{"team.member.shutdown", "team-runtime:shutdown-member"}}) {
    sent.clear();
    const Json payload = {{"memberId", "m1"}, {"sessionId", "c1"}};
    auto answer = executor().execute_structured_action(action, payload);
    ASSERT_TRUE(answer) << action << ": " << answer.error();
    ASSERT_EQ(calls().size(), 1u) << action;
    EXPECT_EQ(calls().front().channel, channel);
    // The payload must arrive unchanged, with no field added for the action's name.
    EXPECT_EQ(calls().front().payload, payload);
  }
}

TEST_F(AppCliRuntimeActionsTest, ChannelFailuresPassThroughUnchanged) {
  // Overrides the echo set by the constructor, for this test only, since the next one gets its own
  // fixture.
  answers["runtime:resume"] = [](const Json&) -> Result<Json> { return fail("会话不存在: s1"); };
  auto answer = run({"resume", "--session-id", "s1"});
  ASSERT_FALSE(answer);
  // The channel's message is kept word for word, with no prefix and no envelope at this level.
  EXPECT_EQ(answer.error().message(), "会话不存在: s1");
}

}  // namespace
}  // namespace vantor::tools::app_cli
