/*
 * Runs whole chat turns over the OpenAI protocol against a scripted raw socket server and checks
 * both ends of the exchange. A test gives the server its scripts, builds a route to its address
 * and calls the fixture's `run`, which yields the final text or an error. The recorded request
 * bodies then show what the turn loop asked for in each round, while events, checkpoints and run
 * state show what it left behind. Body indexes start at 0 and scripted request numbers at 1, so
 * `sent[100]` is request 101.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "http_utils/auth_refresh.h"
#include "interactive_runtime/runtimes/runtime_fixture.h"
#include "interactive_runtime/turn_loop.h"

namespace vantor::interactive_runtime::test {
namespace {

using testing::sse_replay;

// Answers request n (from 1) with `answer(n)`, as a stream.
TransportRawServer::Script numbered(std::function<std::vector<std::string>(int)> answer) {
  // The counter is shared so that copies of the returned script continue one numbering; a counter
  // captured by value would start again in each copy.
  auto count = std::make_shared<std::atomic<int>>(0);
  return [count, answer = std::move(answer)](int socket, const RawRequest& request) {
    sse_replay(answer(++*count))(socket, request);
  };
}

// A body that is not valid JSON throws here and so fails the calling test.
std::vector<Json> bodies(const TransportRawServer& raw) {
  std::vector<Json> parsed;
  for (const auto& request : raw.requests()) parsed.push_back(Json::parse(request.body));
  return parsed;
}

// Without a user message this gives an empty string, so a comparison with a notice fails cleanly
// instead of calling `back()` on an empty vector.
std::string last_user_text(const Json& body) {
  auto texts = user_texts(Protocol::openai, body);
  return texts.empty() ? std::string() : texts.back();
}

// Different values of n give different paths and so different calls; passing the same n twice
// makes two rounds identical, which is what the loop guard test needs.
Json read_args(int n) { return Json{{"action", "read"}, {"path", "notes/f" + std::to_string(n) + ".md"}}; }

class OpenaiRuntimeTest : public RuntimeFixture {};

// After 100 rounds that offer tools every further round closes without them and
// repeats the budget notice, also when the model still calls a tool there.
TEST_F(OpenaiRuntimeTest, HundredToolRoundsThenClosingRoundsWithTheBudgetNotice) {
  TransportRawServer raw({numbered([](int n) {
    // Request 101 is the first closing round, yet it is still answered with a tool call. That
    // forces a second closing round, request 102, which gets the final text.
    if (n <= 101) return tool_call_answer(Protocol::openai, "resource", read_args(n), "c" + std::to_string(n));
    return text_answer(Protocol::openai, "final");
  })});
  auto result = run(Protocol::openai, route(Protocol::openai, raw.base_url()));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "final");

  const auto sent = bodies(raw);
  ASSERT_EQ(sent.size(), 102u);
  for (std::size_t i = 0; i < 100; ++i) {
    ASSERT_TRUE(offers_tools(sent[i])) << i;
    EXPECT_EQ(sent[i]["tool_choice"], "auto") << i;
  }
  const std::string notice(kToolRoundBudgetNotice);
  for (std::size_t i : {100u, 101u}) {
    EXPECT_FALSE(offers_tools(sent[i])) << i;
    EXPECT_EQ(sent[i]["tool_choice"], "none") << i;
    EXPECT_EQ(last_user_text(sent[i]), notice) << i;
  }
  // The last request carries the earlier messages along, so it holds the notice of request 101 as
  // well as its own.
  auto texts = user_texts(Protocol::openai, sent[101]);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), notice), 2);
  // The call made in the first closing round is started too, hence 101 starts and not 100.
  EXPECT_EQ(events_of("runtime:tool-start").size(), 101u);
  // Each round read another path, so the long run of calls must not count as a loop.
  EXPECT_TRUE(checkpoints_of("chat.loop_guard").empty());
}

TEST_F(OpenaiRuntimeTest, TwoIdenticalRoundsBringTheLoopGuardAndARoundWithoutTools) {
  TransportRawServer raw({numbered([](int n) {
    // The call ids differ while tool and arguments stay the same, so the rounds have to be
    // recognised as identical without regard to the id.
    if (n <= 2) return tool_call_answer(Protocol::openai, "resource", read_args(1), "c" + std::to_string(n));
    return text_answer(Protocol::openai, "stopped");
  })});
  auto result = run(Protocol::openai, route(Protocol::openai, raw.base_url()));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "stopped");

  ASSERT_EQ(checkpoints_of("chat.loop_guard").size(), 1u);
  const auto sent = bodies(raw);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(offers_tools(sent[1]));
  EXPECT_FALSE(offers_tools(sent[2]));
  EXPECT_EQ(sent[2]["tool_choice"], "none");
  const std::string notice = last_user_text(sent[2]);
  EXPECT_FALSE(notice.empty());
  // The guard has its own wording; the budget notice here would mean that the wrong limit ended
  // the tool rounds.
  EXPECT_NE(notice, std::string(kToolRoundBudgetNotice));
  EXPECT_EQ(run_state("s1")->is_processing, false);
}

// A broken stream is answered again without streaming; on a fragile endpoint the second
// such failure makes the following rounds ask for plain answers.
TEST_F(OpenaiRuntimeTest, FailedStreamsFallBackAndTheSecondTurnsStreamingOff) {
  // Sends one piece of text and then returns with neither a finish reason nor `[DONE]`. The
  // partial "par" must not show up in the turn's answer.
  const auto broken = [](int socket, const RawRequest&) {
    TransportRawServer::start_stream(socket);
    TransportRawServer::send_all(socket, "data: {\"choices\":[{\"delta\":{\"content\":\"par\"}}]}\n\n");
  };
  const auto plain = [](int socket, const RawRequest&) {
    TransportRawServer::respond(socket, 200, R"({"choices":[{"message":{"content":"plain answer"}}]})");
  };
  // Turn one uses the first broken and plain pair, turn two the second pair, and turn three the
  // last plain script: five requests for three turns.
  TransportRawServer raw({broken, plain, broken, plain, plain});
  const auto qwen = route(Protocol::openai, raw.base_url(), "qwen-max");
  // All turns share one route and one session, and each turn has a single failure, so the count of
  // failures has to outlast a single run.
  for (int turn = 0; turn < 3; ++turn) {
    auto result = run(Protocol::openai, qwen, std::string("s1"), "team");
    ASSERT_TRUE(result) << turn << ": " << result.error();
    EXPECT_EQ(*result, "plain answer");
  }
  const auto sent = bodies(raw);
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0]["stream"], true);
  EXPECT_EQ(sent[1]["stream"], false);
  EXPECT_EQ(sent[2]["stream"], true);
  EXPECT_EQ(sent[4]["stream"], false);  // the third turn asks for a plain answer at once
}

TEST_F(OpenaiRuntimeTest, ARefusedRequestIsNotRetriedAndEndsTheRunState) {
  TransportRawServer raw({[](int socket, const RawRequest&) {
    TransportRawServer::respond(socket, 400, R"({"error":{"type":"invalid_request_error","message":"bad"}})");
  }});
  auto result = run(Protocol::openai, route(Protocol::openai, raw.base_url(), "qwen-max"), std::string("s1"), "team");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("AI request failed: HTTP 400")) << result.error();
  // One connection shows that a 400 leads neither to a repeat nor to the fallback without
  // streaming, although the model name is the one used in the fallback test.
  EXPECT_EQ(raw.connections(), 1);
  auto state = run_state("s1");
  EXPECT_FALSE(state->is_processing);
  EXPECT_EQ(state->error, result.error().message());
}

// The cloud service answers 401 to an expired key: one refresh, one repeat.
TEST_F(OpenaiRuntimeTest, ExpiredCloudCredentialIsRefreshedOnceAndTheRequestRepeated) {
  // The key decides the reply, not the request count, so a repeat that still carried the old key
  // would be refused again.
  TransportRawServer raw({[](int socket, const RawRequest& request) {
    if (request.header("authorization") != "Bearer sk-fresh") {
      TransportRawServer::respond(socket, 401, R"({"error":{"message":"expired"}})");
      return;
    }
    sse_replay(text_answer(Protocol::openai, "welcome back"))(socket, request);
  }});
  const auto cloud = route(Protocol::openai, raw.base_url());

  // Without a sign-in that can refresh, the 401 stays the answer.
  http_utils::set_ai_auth_refresh_hook(nullptr);
  auto refused = run(Protocol::openai, cloud);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("AI request failed: HTTP 401")) << refused.error();
  EXPECT_EQ(raw.connections(), 1);

  int refreshes = 0;
  http_utils::set_ai_auth_refresh_hook(
      [&](std::string_view url, const std::optional<std::string>& credential, std::string_view) {
        ++refreshes;
        EXPECT_TRUE(url.starts_with(raw.base_url())) << url;
        // The hook is handed the credential that was just refused.
        EXPECT_EQ(credential, "sk-test");
        return http_utils::AuthRefreshOutcome(Result<std::string>("sk-fresh"));
      });
  auto answered = run(Protocol::openai, cloud);
  // The hook refers to locals of this test, so it is removed before an assertion can leave the
  // function.
  http_utils::set_ai_auth_refresh_hook(nullptr);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(*answered, "welcome back");
  EXPECT_EQ(refreshes, 1);
  // One connection from the refused run, then the 401 and its repeat from the second run.
  EXPECT_EQ(raw.connections(), 3);
}

class AuthoringContractRuntimeTest : public RuntimeFixture {};

TEST_F(AuthoringContractRuntimeTest, WithoutABoundProjectTwoCorrectionsThenTheMissingStepError) {
  // Saving is required, but no project path is given, so the runtime has no place to save the
  // answer itself.
  reset_state(Json{{"taskHints", {{"requireSave", true}}}});
  TransportRawServer raw({sse_replay(text_answer(Protocol::openai, "# 标题\n\n完整正文"))});
  auto result = run(Protocol::openai, route(Protocol::openai, raw.base_url()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "interactive runtime ended before completing required execution steps: "
            "调用 Write(manuscripts://current) 保存稿件");
  const auto sent = bodies(raw);
  // The model answers each request with text and no tool call, so the step stays open: the first
  // request plus two corrections makes three.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["tool_choice"], "required");
  const std::string correction_start = "当前任务还没有完成这些必需动作：调用 Write(manuscripts://current) 保存稿件。";
  for (std::size_t i : {1u, 2u}) {
    EXPECT_TRUE(last_user_text(sent[i]).starts_with(correction_start)) << last_user_text(sent[i]);
  }
  auto state = run_state("s1");
  EXPECT_FALSE(state->is_processing);
  // The run state keeps a different, shorter text than the error returned to the caller.
  EXPECT_EQ(state->error, "required tool execution was not completed");
}

// The runtime saves the answer itself through Write(manuscripts://current). This build's
// workflow tool cannot save yet, so the answer goes out with the failure note, without a
// corrective round, and the contract stays for the next turn.
TEST_F(AuthoringContractRuntimeTest, WithABoundProjectTheAnswerIsSavedByTheRuntime) {
  const auto project = home_.root() / "manuscripts" / "story";
  std::filesystem::create_directories(project);
  // The two paths bind the session to a project; together with `requireSave` they let the runtime
  // try the save without asking the model.
  reset_state(Json{{"intent", "manuscript_creation"},
                   {"currentAuthoringProjectPath", project.string()},
                   {"currentAuthoringContentPath", (project / "content.md").string()},
                   {"taskHints", {{"requireSave", true}}}});
  TransportRawServer raw({sse_replay(text_answer(Protocol::openai, "# 春天\n\n完整正文"))});
  auto result = run(Protocol::openai, route(Protocol::openai, raw.base_url()));
  ASSERT_TRUE(result) << result.error();
  // The model's text must come first and unchanged, with the note after a blank line, so a failed
  // save does not cost the user the answer.
  EXPECT_TRUE(result->starts_with("# 春天\n\n完整正文\n\n内容已生成但尚未保存（自动保存失败：")) << *result;
  EXPECT_NE(result->find("manuscripts.writeCurrent"), std::string::npos) << *result;
  EXPECT_EQ(raw.connections(), 1);
  // The lambda returns the metadata by value, so the check below works on a copy and not on a
  // reference into the store.
  auto metadata = state_->store->with([](const store::AppStore& store) { return *store.chat_sessions[0].metadata; }, "x");
  EXPECT_TRUE(metadata->contains("taskHints"));
}

}  // namespace
}  // namespace vantor::interactive_runtime::test
