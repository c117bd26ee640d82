/*
 * Runs whole chat turns in process against a stub server and checks what a turn leaves behind: its
 * result, the requests sent, the emitted events and the session's run state. The tool-call tests
 * share a helper that scripts two answers, a call and then a closing text, and hands back both
 * requests for protocol-specific checks. The others end a turn early, by a broken event, a
 * refusal, an unreachable endpoint or a cancel from a second thread, and expect the run state to
 * stop processing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "interactive_runtime/runtimes/runtime_fixture.h"

namespace vantor::interactive_runtime::test {
namespace {

using namespace std::chrono_literals;
using testing::sse_replay;
using testing::sse_replay_then_stall;

const Json kReadArgs = {{"action", "read"}, {"path", "notes/missing.md"}};

class StreamedRuntimeTest : public RuntimeFixture {
 protected:
  // One round with the given events, then a final "done": the turn must have run exactly
  // one tool call, with the id generated for the session. The two requests sent.
  std::vector<RawRequest> run_one_generated_call(Protocol protocol, std::vector<std::string> first,
                                                 const std::string& base_path = "") {
    // The second script answers the request that carries the tool result, so "done" comes back
    // only if the turn went on after the call.
    TransportRawServer raw({sse_replay(std::move(first)), sse_replay(text_answer(protocol, "done"))});
    auto result = run(protocol, route(protocol, raw.base_url() + base_path));
    EXPECT_TRUE(result && *result == "done") << (result ? *result : result.error());
    auto starts = events_of("runtime:tool-start");
    EXPECT_EQ(starts.size(), 1u);
    if (!starts.empty()) {
      EXPECT_EQ(starts[0]["callId"], "call-s1-1") << starts[0].dump();
    }
    auto requests = raw.requests();
    EXPECT_EQ(requests.size(), 2u);
    // The size check above does not stop the test, so this keeps requests[0] and requests[1] in
    // range for the callers even when fewer arrived.
    requests.resize(2);
    return requests;
  }
};

TEST_F(StreamedRuntimeTest, GeminiCallsWithoutIdGetTheSessionNumberAndBlankNamesAreSkipped) {
  // The blank call comes first: if it took a number, the real call would be call-s1-2 and the
  // helper's check for call-s1-1 would fail.
  const std::string first = Json{{"candidates",
                                  {{{"content",
                                     {{"parts",
                                       {{{"functionCall", {{"name", "  "}, {"args", Json::object()}}}},
                                        {{"functionCall", {{"name", "resource"}, {"args", kReadArgs}}}}}}}},
                                    {"finishReason", "STOP"}}}}}
                                .dump();
  const auto requests = run_one_generated_call(Protocol::gemini, {first}, "/v1beta/");
  // The key travels in the query of an in-process request; the body carries the prompt.
  EXPECT_EQ(requests[0].path, "/v1beta/models/test-model:streamGenerateContent?key=sk-test&alt=sse");
  const Json second = Json::parse(requests[1].body);
  const Json& answer = second["contents"].back()["parts"][0]["functionResponse"];
  EXPECT_EQ(answer["id"], "call-s1-1");
  EXPECT_EQ(answer["name"], "resource");
  EXPECT_EQ(run_state("s1")->is_processing, false);
}

TEST_F(StreamedRuntimeTest, AnthropicBlocksWithoutIdGetTheSessionNumberAndBlankNamesAreSkipped) {
  // The blank-named block has an id of its own, so this shows that the name decides whether a
  // block is skipped. Its index 1 keeps it apart from the arguments streamed for index 0.
  std::vector<std::string> first = {
      Json{{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "tool_use"}, {"name", "resource"}}}}
          .dump(),
      Json{{"type", "content_block_delta"},
           {"index", 0},
           {"delta", {{"type", "input_json_delta"}, {"partial_json", kReadArgs.dump()}}}}
          .dump(),
      Json{{"type", "content_block_start"},
           {"index", 1},
           {"content_block", {{"type", "tool_use"}, {"id", "x"}, {"name", " "}}}}
          .dump(),
      Json{{"type", "message_stop"}}.dump()};
  const auto requests = run_one_generated_call(Protocol::anthropic, first);
  EXPECT_EQ(requests[0].path, "/messages");
  EXPECT_EQ(requests[0].header("x-api-key"), "sk-test");
  EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
  const Json second = Json::parse(requests[1].body);
  EXPECT_EQ(second["messages"].back()["content"][0]["tool_use_id"], "call-s1-1") << second["messages"].dump();
}

// A failed request leaves no session "processing": the run state ends with the error.
TEST_F(StreamedRuntimeTest, BrokenEventsAndRefusalsEndTheTurnAndTheRunState) {
  struct Case {
    Protocol protocol;
    TransportRawServer::Script script;
    std::string error_start;
  };
  const auto refusal = [](int socket, const RawRequest&) {
    TransportRawServer::respond(socket, 400, R"({"error":{"message":"bad model"}})");
  };
  std::vector<Case> cases{
      {Protocol::gemini, sse_replay({"{not json"}), "Invalid Gemini SSE JSON: "},
      {Protocol::anthropic, sse_replay({"{not json"}), "Invalid Anthropic SSE JSON: "},
      {Protocol::gemini, refusal, "AI request failed: HTTP 400"},
      {Protocol::anthropic, refusal, "AI request failed: HTTP 400"},
  };
  for (auto& c : cases) {
    // Gives each case a new state, so the run state read below cannot come from the case before.
    reset_state({});
    TransportRawServer raw({c.script});
    auto result = run(c.protocol, route(c.protocol, raw.base_url()));
    ASSERT_FALSE(result) << protocol_name(c.protocol);
    EXPECT_TRUE(result.error().message().starts_with(c.error_start)) << result.error();
    if (c.error_start.starts_with("AI request")) {
      EXPECT_NE(result.error().message().find("bad model"), std::string::npos) << result.error();
    }
    auto state = run_state("s1");
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->is_processing) << protocol_name(c.protocol);
    EXPECT_EQ(state->error, result.error().message());
  }
}

TEST_F(StreamedRuntimeTest, UnreachableEndpointIsWordedAsCurl) {
  // There is no reset between the passes: the second turn runs on the same session, after the
  // first has ended its run state. Code 7 is curl's failure to connect.
  for (Protocol protocol : {Protocol::gemini, Protocol::anthropic}) {
    auto result = run(protocol, route(protocol, "http://127.0.0.1:1"));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with("curl: (7) ")) << result.error();
    EXPECT_FALSE(run_state("s1")->is_processing);
  }
}

// The cancel channel sets the run's stop flag; a stalled stream ends at once.
TEST_F(StreamedRuntimeTest, CancelDuringAStalledStreamEndsTheTurnWithoutWaitingForThePeer) {
  for (Protocol protocol : {Protocol::openai, Protocol::gemini, Protocol::anthropic}) {
    reset_state({});
    // Without this, wait_for_event() would find the previous protocol's text delta, and the cancel
    // could be sent before the new stream had begun.
    recorder_.clear();
    auto release = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::string> partial = text_answer(protocol, "partial");
    partial.resize(1);  // the text, without the end of the answer
    // Cutting to one payload drops message_stop for Anthropic, which is enough there. The Gemini
    // and OpenAI text events also carry their finish reason, so those are rebuilt without it;
    // otherwise the answer might count as complete before the cancel.
    if (protocol == Protocol::gemini) {
      partial[0] = Json{{"candidates", {{{"content", {{"parts", {{{"text", "partial"}}}}}}}}}}.dump();
    } else if (protocol == Protocol::openai) {
      partial[0] = Json{{"choices", {{{"delta", {{"content", "partial"}}}}}}}.dump();
    }
    TransportRawServer raw({sse_replay_then_stall(partial, release)});
    std::optional<Result<std::string>> result;
    // The turn blocks on the stalled stream, so it needs its own thread for the cancel to come
    // from this one. result is read only after join(), which makes a plain variable enough.
    std::thread turn([&] { result = run(protocol, route(protocol, raw.base_url())); });
    ASSERT_TRUE(wait_for_event("runtime:text-delta")) << protocol_name(protocol);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(interactive_runtime_shared::request_chat_runtime_cancel(*state_, "s1"));
    turn.join();
    const auto took = std::chrono::steady_clock::now() - asked;
    // Released only after the time is taken, so the stub cannot end the stream first and pass for
    // a cancel.
    release->store(true);
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result) << protocol_name(protocol);
    EXPECT_EQ(result->error().message(), "chat generation cancelled") << protocol_name(protocol);
    EXPECT_TRUE(result->error().is(ErrorKind::cancelled)) << protocol_name(protocol);
    // The stub stalls until released, so the turn ends only through the cancel; the bound is
    // generous for a loaded machine.
    EXPECT_LT(took, 2s) << protocol_name(protocol);
    auto state = run_state("s1");
    EXPECT_FALSE(state->is_processing) << protocol_name(protocol);
    // The run state keeps this short word, while the caller gets the longer message checked above.
    EXPECT_EQ(state->error, "cancelled") << protocol_name(protocol);
  }
}

}  // namespace
}  // namespace vantor::interactive_runtime::test
