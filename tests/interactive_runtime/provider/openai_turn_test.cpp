/*
 * Drives OpenAI-style turns against a scripted server and checks what comes back, what was sent
 * and what is remembered. A turn streams first; when the stream breaks off it may send the same
 * request again as a plain one, with a body adapted to the model and mode. Broken streams are
 * counted under a key of mode, endpoint and model: the second one within ten minutes makes plain
 * answers preferred, and a stream that succeeds clears the entry. That memory is reached through
 * free functions without a session or state, so it outlives a single turn and even a TurnFixture.
 * The mapping of errors, the reading of answers and the counting are also tested without a server.
 */
#include "interactive_runtime/provider/openai_turn.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "llm_transport/tool_arguments.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "support/event_recorder.h"
#include "support/transport_raw_server.h"

namespace vantor::interactive_runtime::provider::openai {
namespace {

using llm_transport::LlmTransportError;
using llm_transport::TransportErrorKind;
using llm_transport::TransportMode;
using testing::RawRequest;
using testing::TransportRawServer;

// The protocol and key are the same for all routes; the tests vary the endpoint and the model, the
// two route values that the degrade key is made of.
ai_model_manager::AiResolvedRoute route_for(const std::string& base_url, std::string model) {
  ai_model_manager::AiResolvedRoute route;
  route.protocol = "openai";
  route.base_url = base_url;
  route.model = std::move(model);
  route.api_key = "sk-turn";
  return route;
}

// The "stream" member decides the path of a turn: true tries the stream first, false asks for a
// plain answer at once.
const Json kStreamBody{{"model", "m"}, {"stream", true}, {"messages", Json::array()}};

// A stream that shows one fragment and then breaks off without a terminal event.
void broken_stream(int socket, const RawRequest&) {
  TransportRawServer::start_stream(socket);
  TransportRawServer::send_all(socket, "data: {\"choices\":[{\"delta\":{\"content\":\"par\"}}]}\n\n");
}

// The lambda keeps its own copy of the body, because the server runs the script after this
// function has returned.
TransportRawServer::Script json_answer(std::string body) {
  return [body](int socket, const RawRequest&) { TransportRawServer::respond(socket, 200, body); };
}

// The blanks around "why" are there to be found again in the result: reasoning is passed on
// untrimmed.
const char* kPlainAnswer =
    R"({"choices":[{"message":{"content":"answer","reasoning_content":" why ","tool_calls":[]}}]})";

// What one turn needs. Several runs on one fixture share the session and the state, as the tests
// of repeated failures do.
struct TurnFixture {
  AppState state{std::filesystem::temp_directory_path() / "vantor-openai-turn-state.json", store::AppStore{}};
  testing::EventRecorder recorder;
  // Holds the address of `recorder`, which therefore has to be declared before it and be destroyed
  // after it.
  llm_transport::openai::StreamingSession session{&recorder, base::StopFlag(), nullptr};

  // `fallback` is the permission to repeat a broken stream as a plain request; with false the
  // stream's own error is the turn's result.
  auto run(const ai_model_manager::AiResolvedRoute& route, std::string_view mode, const Json& body,
           bool fallback = true) {
    return run_openai_provider_turn(session, state, std::string("s-turn"), mode, route, body, 30, false, fallback);
  }
};

// For a Status error the code decides, and for 400 the response body as well; the other kinds are
// mapped without a status.
TEST(ProviderErrorFromTransport, MapsByStatusThenKind) {
  struct Case {
    TransportErrorKind kind;
    std::optional<std::uint16_t> status;
    std::string raw;
    ProviderErrorKind expected;
    bool retryable;
  };
  // The 400 rows are told by their body, under "type" or "code" and regardless of case:
  // "Invalid_Request_Error" still gives InvalidRequest. A 500 with the body "oops" ends as Other
  // and is not retryable, while 429 and the five connection kinds are.
  for (const auto& c : {
           Case{TransportErrorKind::Status, 401, "", ProviderErrorKind::Auth, false},
           Case{TransportErrorKind::Status, 403, "", ProviderErrorKind::Auth, false},
           Case{TransportErrorKind::Status, 429, "", ProviderErrorKind::RateLimit, true},
           Case{TransportErrorKind::Status, 400, R"({"type":"Invalid_Request_Error"})", ProviderErrorKind::InvalidRequest,
                false},
           Case{TransportErrorKind::Status, 400, R"({"code":"InvalidParameter"})", ProviderErrorKind::InvalidRequest,
                false},
           Case{TransportErrorKind::Status, 500, "oops", ProviderErrorKind::Other, false},
           Case{TransportErrorKind::Connect, std::nullopt, "", ProviderErrorKind::Transport, true},
           Case{TransportErrorKind::Timeout, std::nullopt, "", ProviderErrorKind::Transport, true},
           Case{TransportErrorKind::PartialBody, std::nullopt, "", ProviderErrorKind::Transport, true},
           Case{TransportErrorKind::Http2Framing, std::nullopt, "", ProviderErrorKind::Transport, true},
           Case{TransportErrorKind::EmptyReply, std::nullopt, "", ProviderErrorKind::Transport, true},
           Case{TransportErrorKind::Parse, std::nullopt, "", ProviderErrorKind::InvalidResponse, false},
           Case{TransportErrorKind::Cancelled, std::nullopt, "", ProviderErrorKind::Cancelled, false},
           Case{TransportErrorKind::Unknown, std::nullopt, "", ProviderErrorKind::Other, false},
       }) {
    LlmTransportError error(c.kind, TransportMode::Default, "failed");
    error.status = c.status;
    // Leaves raw_response untouched for rows without a body, so those don't test an empty text in
    // its place.
    if (!c.raw.empty()) error.raw_response = c.raw;
    const ProviderError mapped = provider_error_from_transport(error);
    EXPECT_EQ(mapped.kind, c.expected) << static_cast<int>(c.kind) << " " << c.status.value_or(0);
    EXPECT_EQ(mapped.retryable, c.retryable) << static_cast<int>(c.kind);
    EXPECT_EQ(mapped.message.message(), error.display());
    // The turn's error keeps the text and says whether the user's stop ended it.
    const Error ended = turn_error_from_provider(mapped);
    EXPECT_EQ(ended.message(), error.display());
    // Of all the kinds in the table, Cancelled alone may give a cancelled turn; otherwise a broken
    // connection would pass for the user's stop.
    EXPECT_EQ(ended.is(ErrorKind::cancelled), c.kind == TransportErrorKind::Cancelled) << static_cast<int>(c.kind);
  }
}

TEST(ExtractOpenaiJsonAssistantResponse, ReadsContentReasoningAndToolCalls) {
  // Reasoning is spread over three members, and the calls cover each form of arguments: JSON text,
  // broken text, an object, null and none at all. The call without an id and the one without a
  // name must both be missing from the result.
  const Json response = Json::parse(R"({"choices":[{"message":{
      "content":"  keep blanks ",
      "reasoning_content":" A ", "reasoning":"  ",
      "reasoning_details":[{"text":" B"},{"content":"C "},{"text":7,"content":"ignored"}],
      "tool_calls":[
        {"id":"c1","function":{"name":"Read","arguments":"{\"path\":\"a\"}"}},
        {"id":"c2","function":{"name":"Bad","arguments":"{not json"}},
        {"function":{"name":"NoId","arguments":"{}"}},
        {"id":"c3","function":{"name":"Obj","arguments":{"x":1}}},
        {"id":"c4","function":{"name":"Null","arguments":null}},
        {"id":"c5","function":{"name":"Missing"}},
        {"id":"c6","function":{"arguments":"{}"}}]}}]})");
  auto output = extract_openai_json_assistant_response(response);
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(output->content, "  keep blanks ");
  // " A ", "  ", " B" and "C " are joined in that order, which puts four blanks between A and B.
  // The entry with "text":7 adds nothing, and its "content" is not used in place of the text.
  EXPECT_EQ(output->reasoning, " A    BC ");  // pieces as sent, so words at their ends stay apart
  std::vector<std::pair<std::string, Json>> calls;
  for (const auto& call : output->tool_calls) calls.emplace_back(call.id + ":" + call.name, call.arguments);
  // Null arguments stay null, whereas a call that has no arguments member gets an empty object.
  EXPECT_EQ(calls, (std::vector<std::pair<std::string, Json>>{{"c1:Read", Json{{"path", "a"}}},
                                                              {"c2:Bad", llm_transport::tool_arguments_from_text("{not json")},
                                                              {"c3:Obj", Json{{"x", 1}}},
                                                              {"c4:Null", nullptr},
                                                              {"c5:Missing", Json::object()}}));
  // Arguments that are not JSON are kept as the model sent them, not run as {}.
  EXPECT_EQ(llm_transport::unparsed_tool_arguments(output->tool_calls[1].arguments), "{not json");
  // Reading an answer doesn't set this flag; it is true after a turn whose stream failed and whose
  // plain retry answered.
  EXPECT_FALSE(output->fell_back);

  struct Case {
    const char* response;
    const char* error;
  };
  // A missing choices member and an empty list give the same text; a choice without a message has
  // a text of its own.
  for (const auto& c : {Case{R"({})", "interactive runtime returned no choices"},
                        Case{R"({"choices":[]})", "interactive runtime returned no choices"},
                        Case{R"({"choices":[{"finish_reason":"stop"}]})", "interactive runtime returned no message"}}) {
    auto failed = extract_openai_json_assistant_response(Json::parse(c.response));
    ASSERT_FALSE(failed) << c.response;
    EXPECT_EQ(failed.error().message.message(), c.error);
    EXPECT_EQ(failed.error().kind, ProviderErrorKind::InvalidResponse);
  }
}

TEST(OpenaiStreamDegradeKey, OnlyFragileEndpointsInThreeModes) {
  struct Case {
    std::string mode, base_url, model;
    // nullopt means that failures on this route are not remembered.
    std::optional<std::string> key;
  };
  for (const auto& c : {
           Case{" team ", "https://Api.Example.com/v1/", "Qwen-Max", "team::https://api.example.com/v1::qwen-max"},
           Case{"kestrix", "https://dashscope.aliyuncs.com/compatible-mode/v1", "kimi",
                "kestrix::https://dashscope.aliyuncs.com/compatible-mode/v1::kimi"},
           Case{"chatroom", "https://api.vantor.invalid/v1", "gpt", "chatroom::https://api.vantor.invalid/v1::gpt"},
           Case{"default", "https://api.example.com", "qwen-max", std::nullopt},
           Case{"wander", "https://dashscope.aliyuncs.com", "qwen", std::nullopt},
           Case{"team", "https://api.openai.com", "gpt-4o", std::nullopt},
       }) {
    EXPECT_EQ(openai_stream_degrade_key(c.mode, route_for(c.base_url, c.model)), c.key) << c.mode << " " << c.model;
  }
}

// Times are milliseconds handed in by the caller, so ten minutes, 600'000, pass without waiting.
TEST(OpenaiStreamDegradeMemory, SecondFailureInTheWindowPrefersPlainAnswersForTenMinutes) {
  const std::string key = "team::window-test::qwen";
  // One failure opens the window but sets no preference; 0 means that streaming is still tried.
  record_openai_stream_degrade(key, 1'000);
  EXPECT_EQ(openai_stream_degrade_state(key)->prefer_non_streaming_until, 0u);
  // The second failure falls 1'000 ms after the first, so plain answers are preferred until 2'000
  // + 600'000 = 602'000.
  record_openai_stream_degrade(key, 2'000);
  EXPECT_EQ(openai_stream_degrade_state(key)->prefer_non_streaming_until, 602'000u);
  // 500 lies before the window's start at 1'000. The failure still joins the window as its third,
  // and the end is reckoned from the time given: 500 + 600'000 = 600'500, earlier than before.
  record_openai_stream_degrade(key, 500);  // a clock that went back counts as no time passed
  EXPECT_EQ(openai_stream_degrade_state(key)->failures, 3u);
  EXPECT_EQ(openai_stream_degrade_state(key)->prefer_non_streaming_until, 600'500u);
  // More than ten minutes after the window began: a fresh window with one failure.
  record_openai_stream_degrade(key, 601'001);
  // From the first failure at 1'000 to 601'001 are 600'001 ms, just over the limit. The old count
  // and the old preference are both dropped, so one more failure is needed before streaming is
  // given up again.
  auto state = openai_stream_degrade_state(key);
  EXPECT_EQ(state->window_started_at, 601'001u);
  EXPECT_EQ(state->failures, 1u);
  EXPECT_EQ(state->prefer_non_streaming_until, 0u);
}

TEST(RunOpenaiProviderTurn, FailedStreamIsRetriedPlainAndTheSecondFailureTurnsStreamingOff) {
  // Each turn uses two scripts: the stream that breaks off, then the plain answer to its retry.
  TransportRawServer raw({broken_stream, json_answer(kPlainAnswer), broken_stream, json_answer(kPlainAnswer)});
  const auto route = route_for(raw.base_url() + "/v1", "qwen3-max");
  TurnFixture turn;
  Json body = kStreamBody;
  // Set to true so that the retry's false can come from the mode's rule and not from the request.
  body["enable_thinking"] = true;

  auto first = turn.run(route, "team", body);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->content, "answer");
  EXPECT_EQ(first->reasoning, " why ");
  EXPECT_TRUE(first->fell_back);
  // The first failure is counted but is not yet enough; the same check after the second turn must
  // hold.
  EXPECT_FALSE(should_prefer_non_streaming_openai_turn("team", route));

  ASSERT_TRUE(turn.run(route, "team", body));
  EXPECT_TRUE(should_prefer_non_streaming_openai_turn("team", route));
  // The mode is part of the key, so "kestrix" on the very same route keeps streaming.
  EXPECT_FALSE(should_prefer_non_streaming_openai_turn("kestrix", route));

  auto requests = raw.requests();
  ASSERT_EQ(requests.size(), 4u);
  // Requests 0 and 2 are the streams, 1 and 3 their plain retries.
  for (std::size_t i : {1u, 3u}) {
    Json retry = Json::parse(requests[i].body);
    EXPECT_EQ(retry["stream"], false);
    EXPECT_EQ(retry["enable_thinking"], false);  // "team" always switches thinking off
  }
}

TEST(RunOpenaiProviderTurn, SuccessfulStreamClearsTheMemory) {
  const char* done_stream =
      "data: {\"choices\":[{\"delta\":{\"content\":\"ok\"},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
  // Two turns with a retry each use up four scripts; the fifth answers the third turn with a
  // complete stream.
  TransportRawServer raw({broken_stream, json_answer(kPlainAnswer), broken_stream, json_answer(kPlainAnswer),
                          [&](int socket, const RawRequest&) {
                            TransportRawServer::start_stream(socket);
                            TransportRawServer::send_all(socket, done_stream);
                          }});
  // This route must have a degrade key, because the last check dereferences it. The model "m" is
  // no qwen name; the path carries the "dashscope" that the fragile endpoint of the key test has.
  const auto route = route_for(raw.base_url() + "/dashscope", "m");
  TurnFixture turn;
  ASSERT_TRUE(turn.run(route, "kestrix", kStreamBody));
  ASSERT_TRUE(turn.run(route, "kestrix", kStreamBody));
  // Makes sure there is something to clear; without it the checks at the end would pass on an
  // empty memory.
  ASSERT_TRUE(should_prefer_non_streaming_openai_turn("kestrix", route));
  // The turn still streams although plain answers are now preferred: it follows the body's
  // "stream" member. A caller that wants the preference applied has to ask
  // should_prefer_non_streaming_openai_turn and set the body accordingly.
  auto streamed = turn.run(route, "kestrix", kStreamBody);
  ASSERT_TRUE(streamed) << streamed.error().message;
  EXPECT_EQ(streamed->content, "ok");
  EXPECT_FALSE(streamed->fell_back);
  EXPECT_FALSE(should_prefer_non_streaming_openai_turn("kestrix", route));
  // The entry is gone altogether, not just its preference, so an earlier failure doesn't count
  // towards the next pair.
  EXPECT_FALSE(openai_stream_degrade_state(*openai_stream_degrade_key("kestrix", route)));
}

TEST(RunOpenaiProviderTurn, PlainRetryBodyFollowsTheProfile) {
  struct Case {
    std::string model, mode;
    Json expected_extras;  // members of the retry body beside model, messages and stream
  };
  // Both members go out with the stream request for every row, so a row's expected extras show
  // what the retry keeps, drops, changes or adds.
  const Json extras{{"enable_thinking", true}, {"reasoning_split", true}};
  // MiniMax loses reasoning_split, "chatroom" turns enable_thinking off for a model that keeps it
  // in "default", and deepseek keeps both members and gains a "thinking" object.
  for (const auto& c : {
           Case{"MiniMax-M1", "default", Json{{"enable_thinking", true}}},
           Case{"qwen3-max", "default", extras},
           Case{"qwen3-max", "chatroom", Json{{"enable_thinking", false}, {"reasoning_split", true}}},
           Case{"deepseek-chat", "default", Json{{"enable_thinking", true}, {"reasoning_split", true},
                                                 {"thinking", {{"type", "disabled"}}}}},
       }) {
    TransportRawServer raw({broken_stream, json_answer(kPlainAnswer)});
    TurnFixture turn;
    Json body = kStreamBody;
    body.update(extras);
    ASSERT_TRUE(turn.run(route_for(raw.base_url(), c.model), c.mode, body)) << c.model;
    Json expected = kStreamBody;
    expected["stream"] = false;
    expected.update(c.expected_extras);
    // Request 1 is the retry. The whole body is compared, so an extra member fails the test just
    // as a missing one does.
    EXPECT_EQ(Json::parse(raw.requests().at(1).body), expected) << c.model << " " << c.mode;
  }
}

TEST(RunOpenaiProviderTurn, WhenTheStreamIsNotRetried) {
  struct Case {
    std::string name;
    TransportRawServer::Script stream;
    bool fallback;
    ProviderErrorKind kind;
    std::string message_start;
  };
  // Two separate reasons: the provider has refused the request itself, where fallback is allowed
  // but not used, or the caller has switched fallback off for a stream that would otherwise be
  // repeated.
  std::vector<Case> cases{
      {"400", [](int s, const RawRequest&) { TransportRawServer::respond(s, 400, R"({"error":{"type":"invalid_request_error","message":"bad"}})"); },
       true, ProviderErrorKind::InvalidRequest, "AI request failed: HTTP 400"},
      {"fallback off", broken_stream, false, ProviderErrorKind::Transport, "stream closed before a terminal"},
  };
  for (auto& c : cases) {
    // The second script would answer a retry well, so an unwanted one shows up as a successful
    // turn and a second connection.
    TransportRawServer raw({c.stream, json_answer(kPlainAnswer)});
    TurnFixture turn;
    auto result = turn.run(route_for(raw.base_url(), "qwen"), "team", kStreamBody, c.fallback);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(raw.connections(), 1) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name;
    EXPECT_TRUE(result.error().message.message().starts_with(c.message_start)) << c.name << ": " << result.error().message;
  }
}

TEST(RunOpenaiProviderTurn, DefaultModeFallsBackWithoutMemoryAndEmptyAnswersDiffer) {
  // Content of nothing but blanks, without tool calls, counts as empty after a fallback.
  const char* empty_answer = R"({"choices":[{"message":{"content":"  ","tool_calls":[]}}]})";
  // In order of use: two scripts for the turn whose retry is empty, two for the turn whose retry
  // answers, one for the plain turn.
  TransportRawServer raw({broken_stream, json_answer(empty_answer), broken_stream, json_answer(kPlainAnswer),
                          json_answer(empty_answer)});
  const auto route = route_for(raw.base_url(), "qwen-plus");
  TurnFixture turn;
  auto empty_fallback = turn.run(route, "default", kStreamBody);
  ASSERT_FALSE(empty_fallback);
  EXPECT_EQ(empty_fallback.error().message.message(), "interactive fallback returned an empty response");
  EXPECT_EQ(empty_fallback.error().kind, ProviderErrorKind::EmptyResponse);
  ASSERT_TRUE(turn.run(route, "default", kStreamBody));
  // By now two streams have broken on this qwen route, yet both in "default", which has no key;
  // nothing may have been counted for "team".
  EXPECT_FALSE(should_prefer_non_streaming_openai_turn("team", route));

  Json plain = kStreamBody;
  plain["stream"] = false;
  auto plain_empty = turn.run(route, "default", plain);
  // The same blank answer is accepted here, because no stream failed before it: the caller gets
  // the two blanks as they were sent and must deal with them itself.
  ASSERT_TRUE(plain_empty) << plain_empty.error().message;
  EXPECT_EQ(plain_empty->content, "  ");
  EXPECT_FALSE(plain_empty->fell_back);
}

TEST(RunOpenaiProviderTurn, FailedRetryCarriesBothTexts) {
  TransportRawServer raw({broken_stream, [](int s, const RawRequest&) {
                            TransportRawServer::respond(s, 401, R"({"error":{"message":"no key"}})");
                          }});
  TurnFixture turn;
  auto result = turn.run(route_for(raw.base_url(), "gpt"), "default", kStreamBody);
  ASSERT_FALSE(result);
  // The kind is the retry's. The broken stream alone would be Transport, as the "fallback off"
  // case shows, and that would hide the refused key.
  EXPECT_EQ(result.error().kind, ProviderErrorKind::Auth);
  // The stream's text comes first and the retry's after "provider fallback failed: ". Just the
  // start is compared, which leaves the wording after the status open.
  EXPECT_TRUE(result.error().message.message().starts_with(
      "stream closed before a terminal chat completion event; provider fallback failed: AI request failed: HTTP 401"))
      << result.error().message;
}

}  // namespace
}  // namespace vantor::interactive_runtime::provider::openai
