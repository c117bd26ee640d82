/*
 * Drives run_openai_streaming_chat_completion_transport against a scripted local server and checks
 * the assembled answer, the events sent to the recorder and the trace lines. Server scripts
 * control how the stream is cut, stalled or closed, so the tests cover split characters, tool call
 * fragments, unusual event shapes and failures. A finish reason or [DONE] ends an answer; a stream
 * that closes without either is retried and then tried again over HTTP/1.1. Cancels, invalid JSON
 * and a timeout after output has started end the call on its first connection. Trace capture also
 * serves to check that keys stay out of the logs.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "http_utils/auth_refresh.h"
#include "llm_transport/streaming.h"
#include "llm_transport/tool_arguments.h"
#include "llm_transport/transport_modes.h"
#include "support/event_recorder.h"
#include "support/transport_raw_server.h"
#include "support/transport_trace_capture.h"

namespace vantor::llm_transport::openai {
namespace {

using testing::EventRecorder;
using testing::RawRequest;
using testing::TransportRawServer;
using testing::TransportTraceCapture;

// Distinctive enough to search the captured trace for, which is how the tests notice a key that
// was logged.
constexpr const char* kStreamKey = "sk-stream-KEY42";
const Json kStreamBody{{"model", "m"}, {"stream", true}, {"messages", Json::array()}};

runtime_records::ResolvedChatConfig stream_config_for(const TransportRawServer& raw, std::string model) {
  return {.protocol = "openai", .base_url = raw.base_url() + "/v1", .model_name = std::move(model), .api_key = std::string(kStreamKey), .reasoning_effort = std::nullopt};
}

// Sends each piece as its own write, a little apart, so they arrive as separate chunks.
TransportRawServer::Script stream_of(std::vector<std::string> pieces) {
  // The pieces are captured by value because the script runs after stream_of has returned.
  return [pieces](int socket, const RawRequest&) {
    TransportRawServer::start_stream(socket);
    for (const std::string& piece : pieces) {
      TransportRawServer::send_all(socket, piece);
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  };
}

std::vector<Json> runtime_events(const EventRecorder& recorder) { return recorder.payloads_of("runtime:event"); }

// Joins the event types into one string so that a single comparison checks both kinds and order.
// Each entry is followed by a space, so an expected string ends in one too, as in
// "runtime:stream-start ".
std::string kinds_of(const std::vector<Json>& events) {
  std::string out;
  for (const Json& event : events) {
    const std::string& type = event["eventType"].get_ref<const std::string&>();
    out.append(type);
    if (type == "runtime:text-delta") out.append(fmt::format("({})", event["payload"]["stream"].get<std::string>()));
    if (type == "runtime:checkpoint") {
      out.append(fmt::format("({})", event["payload"]["checkpointType"].get<std::string>()));
    }
    out.push_back(' ');
  }
  return out;
}

TEST(OpenaiStreaming, ReadsSplitEventsKeepAlivesAndAssemblesTheAnswer) {
  std::string hello = "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\r\n\r\n";
  std::string world = "data: {\"choices\":[{\"delta\":{\"content\":\"lo 世界\"}}]}\n\n";
  // One byte past the start of a three-byte character, so neither write holds valid UTF-8 by
  // itself and the bytes must be joined before the text is decoded.
  std::size_t cut = world.find("世") + 1;  // inside the multi-byte character
  TransportRawServer raw({stream_of({": keep-alive\n\n",
                                     "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"  think  \"}}]}\n\n",
                                     hello.substr(0, 20), hello.substr(20), world.substr(0, cut), world.substr(cut),
                                     "event: ping\nid: 7\ndata: {\"choices\":[{\"finish_reason\":\"stop\",\"delta\":{}}]}\n\n",
                                     "data: [DONE]\n\n"})});
  EventRecorder recorder;
  std::vector<std::string> run_states;
  // The callback receives the whole answer so far and not the latest delta, hence "Hel" and then
  // "Hello 世界" below.
  StreamingSession session{&recorder, base::StopFlag(), [&](std::string_view, const std::string& partial) { run_states.push_back(partial); }};
  TransportTraceCapture trace;
  auto result = run_openai_streaming_chat_completion_transport(session, std::string("s-1"), "team",
                                                               stream_config_for(raw, "stream-a"), kStreamBody, 30, true);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->content, "Hello 世界");
  EXPECT_EQ(result->terminal_reason, "stop");
  // The finish reason already ended the answer, so the [DONE] that follows is not counted and the
  // end of the body is not reached.
  EXPECT_FALSE(result->done);
  EXPECT_FALSE(result->eof);
  EXPECT_TRUE(result->tool_calls.empty());
  EXPECT_EQ(run_states, (std::vector<std::string>{"Hel", "Hello 世界"}));

  auto events = runtime_events(recorder);
  // Reasoning is closed by its checkpoint before the response starts, and stream-start comes once,
  // ahead of the first response delta.
  EXPECT_EQ(kinds_of(events),
            "runtime:text-delta(thought) runtime:checkpoint(chat.thought_end) runtime:stream-start "
            "runtime:text-delta(response) runtime:text-delta(response) ");
  EXPECT_EQ(events[0]["payload"]["content"], "  think  ");  // as sent: its spaces are between words
  EXPECT_EQ(events[0]["sessionId"], "s-1");
  EXPECT_EQ(events[2]["payload"], (Json{{"phase", "responding"}, {"runtimeMode", "team"}}));
  EXPECT_EQ(events[4]["payload"]["content"], "lo 世界");

  const RawRequest request = raw.requests().at(0);
  EXPECT_EQ(request.header("accept"), "text/event-stream");
  EXPECT_EQ(request.body, kStreamBody.dump());
  auto complete = trace.matching("[runtime][stream][openai][s-1] attempt_complete transport=default first_chunk_ms=");
  ASSERT_EQ(complete.size(), 1u);
  // The count is in characters, not bytes: "Hello " is 6 and 世界 adds 2, though the text takes 12
  // bytes.
  EXPECT_NE(complete[0].find("content_chars=8 reasoning_seen=true tool_calls=0"), std::string::npos) << complete[0];
  auto summary = trace.matching("[runtime][stream][openai][s-1] terminal_reason=stop done=false eof=false content_chars=8");
  EXPECT_EQ(summary.size(), 1u);
  EXPECT_EQ(trace.all().find(kStreamKey), std::string::npos);
}

TEST(OpenaiStreaming, ToolCallsFromFragmentsAndBufferedContentAsThought) {
  // Fragments are matched by index, not by arrival. Index 1 comes first and is completed two
  // events later: "rea" and "d" make "read", and {"p": and 1} make {"p":1}. Index 0 sends its
  // arguments as an object instead of a string, and index 2 is never used.
  TransportRawServer raw({stream_of(
      {"data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"id\":\"call_b\",\"function\":{\"name\":\"rea\",\"arguments\":\"{\\\"p\\\":\"}}]}}]}\n\n",
       "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"name\":\"search\",\"arguments\":{\"q\":1}}}]}}]}\n\n",
       "data: {\"choices\":[{\"delta\":{\"content\":\"let me look\",\"tool_calls\":[{\"index\":1,\"function\":{\"name\":\"d\",\"arguments\":\"1}\"}}]}}]}\n\n",
       "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":3,\"function\":{\"name\":\"broken\",\"arguments\":\"{oops\"}}]}}]}\n\n",
       "data: {\"choices\":[{\"finish_reason\":\"tool_calls\"}]}\n\n"})});
  EventRecorder recorder;
  StreamingSession session{&recorder, std::nullopt, nullptr};
  auto result = run_openai_streaming_chat_completion_transport(session, std::string("s-2"), "team",
                                                               stream_config_for(raw, "stream-b"), kStreamBody, std::nullopt, true);
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->tool_calls.size(), 3u);
  // Results are ordered by index. A call without an id gets one made from the session id and its
  // index plus one, so index 0 becomes call-s-2-1 and index 3 becomes call-s-2-4, although that
  // one is third in the list.
  EXPECT_EQ(result->tool_calls[0].id, "call-s-2-1");
  EXPECT_EQ(result->tool_calls[0].name, "search");
  EXPECT_EQ(result->tool_calls[0].arguments, (Json{{"q", 1}}));
  EXPECT_EQ(result->tool_calls[1].id, "call_b");
  EXPECT_EQ(result->tool_calls[1].name, "read");
  EXPECT_EQ(result->tool_calls[1].arguments, (Json{{"p", 1}}));
  EXPECT_EQ(result->tool_calls[2].id, "call-s-2-4");
  // Arguments that are not JSON are kept as sent, for the turn to refuse, not run as {}.
  EXPECT_EQ(unparsed_tool_arguments(result->tool_calls[2].arguments), "{oops");
  EXPECT_EQ(result->terminal_reason, "tool_calls");
  // Content that comes along with tool calls is reported as a thought, so there is no stream-start
  // and no response delta.
  EXPECT_EQ(kinds_of(runtime_events(recorder)), "runtime:text-delta(thought) runtime:checkpoint(chat.thought_end) ");
  EXPECT_EQ(runtime_events(recorder)[0]["payload"]["content"], "let me look");
}

// Only the first choice of an event is read; the rest of the event is skipped without
// being built. Events of unusual shape read as parsing the whole value reads them, and
// the common shapes (quick to read) give what the whole value gives.
TEST(OpenaiStreaming, OnlyTheFirstChoiceOfTheRootCountsWhateverElseTheEventHolds) {
  struct Case {
    const char* event;
    const char* content;             // the answer this event alone adds
    const char* ends_with = nullptr;  // the finish reason when this event ends the answer
  };
  // For a repeated key the last value wins, even when it is an empty list or a string that wipes
  // out earlier content. If the first choice is not an object, the second is not used in its
  // place. The message field is read when delta is absent, but not when delta is null. A finish
  // reason that is blank, a number or "function_call" does not end the answer, while " length " is
  // trimmed and does.
  const Case cases[] = {
      {R"({"id":"x","choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}],"usage":{"n":[1,{"x":2}]}})", "a"},
      {R"({"usage":{"choices":[{"delta":{"content":"nested"}}]},"choices":[{"delta":{"content":"c"}}]})", "c"},
      {R"({"choices":[{"delta":{"content":"first"}}],"choices":[{"delta":{"content":"last"}}]})", "last"},
      {R"({"choices":[{"delta":{"content":"gone"}}],"choices":[]})", ""},
      {R"({"choices":[{"delta":{"content":"gone"}}],"choices":"none"})", ""},
      {R"({"choices":{"0":{"delta":{"content":"object"}}}})", ""},
      {R"({"choices":[7,{"delta":{"content":"second"}}]})", ""},
      {R"({"choices":[[{"delta":{"content":"inner"}}]]})", ""},
      {R"({"choices":[{"message":{"content":"whole"},"delta":null}]})", ""},
      {R"({"choices":[{"message":{"content":"m"}}]})", "m"},
      {R"([{"choices":[{"delta":{"content":"array root"}}]}])", ""},
      {R"({"choices":[{"delta":{"content":"d\u00e9j\u00e0 \ud83d\ude00"}}]})", "d\u00e9j\u00e0 \U0001F600"},
      {R"({"id":"chatcmpl-9","object":"chat.completion.chunk","created":1718000000,"model":"gpt-x",)"
       R"("system_fingerprint":null,"choices":[{"index":0,"delta":{"role":"assistant","content":"q\"\\\/\n\t \u00e9 ",)"
       R"("refusal":null,"reasoning_content":null,"tool_calls":null},"logprobs":null,"finish_reason":null}],"usage":null})",
       "q\"\\/\n\t \u00e9 "},
      {R"(  { "choices" : [ { "delta" : { "content" : "spaced" } , "index" : 0 } ] }  )", "spaced"},
      {R"({"choices":[{"delta":{"cont\u0065nt":"escaped key"}}]})", "escaped key"},
      {R"({"choices":[{"delta":{"content":"one","content":"two"}}]})", "two"},
      {R"({"choices":[{"delta":{"content":"one"},"delta":{"content":"two"}}]})", "two"},
      {R"({"choices":[{"delta":{"content":"x"},"delta":"text"}]})", ""},
      {R"({"choices":[{"delta":{"content":null,"reasoning_content":"  why "}}]})", ""},
      {R"({"choices":[{"delta":{"content":7}}]})", ""},
      {R"({"choices":[{"delta":{"content":"kept"}}],"x":[],"y":{}})", "kept"},
      {R"({"choices":[],"usage":{"total_tokens":3}})", ""},
      {R"({"choices":[{"delta":{"content":"blank reason"},"finish_reason":"  "}]})", "blank reason"},
      {R"({"choices":[{"delta":{"content":"number"},"finish_reason":5}]})", "number"},
      {R"({"choices":[{"delta":{"content":"fn"},"finish_reason":"function_call"}]})", "fn"},
      {R"({"choices":[{"delta":{"content":"cut"},"finish_reason":" length "}]})", "cut", "length"},
      {R"({"choices":[{"finish_reason":"stop","finish_reason":"tool_calls","delta":{}}]})", "", "tool_calls"},
      {R"({"id":"a\"b","model":"模型","created":-1.5e3,"ok":true,"no":false,"choices":[{"delta":{"content":"x"}}]})",
       "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    // The second event adds a "." and ends the answer, which shows whether the first one had
    // already ended it. Content "a" becomes "a." with reason "stop", but "cut" with its own finish
    // reason stays "cut" with reason "length".
    TransportRawServer raw({stream_of({std::string("data: ") + c.event + "\n\n",
                                       "data: {\"choices\":[{\"delta\":{\"content\":\".\"},\"finish_reason\":\"stop\"}]}\n\n"})});
    auto result = run_openai_streaming_chat_completion_transport(StreamingSession{}, std::nullopt, "chat",
                                                                 stream_config_for(raw, "stream-shape"), kStreamBody,
                                                                 std::nullopt, true);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->content, std::string(c.content) + (c.ends_with ? "" : "."));
    EXPECT_EQ(result->terminal_reason, c.ends_with ? c.ends_with : "stop");
  }
}

TEST(OpenaiStreaming, DoneWithoutFinishReasonAndNoSession) {
  // No finish reason is sent, so the end must be recognised from [DONE] alone, here without even a
  // newline after it.
  TransportRawServer raw({stream_of({"data: {\"choices\":[{\"delta\":{\"content\":\" a \"}}]}\n\n", "data: [DONE]"})});
  TransportTraceCapture trace;
  auto result = run_openai_streaming_chat_completion_transport(StreamingSession{}, std::nullopt, "chat",
                                                               stream_config_for(raw, "stream-c"), kStreamBody, std::nullopt, true);
  ASSERT_TRUE(result) << result.error().display();
  // The spaces around the text belong to the answer and are not trimmed.
  EXPECT_EQ(result->content, " a ");
  EXPECT_EQ(result->terminal_reason, "done");
  EXPECT_TRUE(result->done);
  EXPECT_TRUE(result->eof);  // the [DONE] line arrived without its blank line, at the end of the body
  EXPECT_EQ(trace.matching("[runtime][stream][openai][no-session] attempt_eof").size(), 1u);
}

TEST(OpenaiStreaming, IncompleteStreamsAreRetriedThenUpgradedThenReported) {
  // This one script answers all six connections with a complete, successful JSON reply. The status
  // alone therefore does not make it an answer: without events it counts as a stream that was cut
  // short.
  TransportRawServer raw({[](int socket, const RawRequest&) {
    TransportRawServer::respond(socket, 200, R"({"choices":[{"message":{"content":"not a stream"}}]})");
  }});
  EventRecorder recorder;
  StreamingSession session{&recorder, base::StopFlag(), nullptr};
  TransportTraceCapture trace;
  auto config = stream_config_for(raw, "stream-d");
  auto result = run_openai_streaming_chat_completion_transport(session, std::string("s-4"), "team", config, kStreamBody,
                                                               std::nullopt, true);
  ASSERT_FALSE(result);
  // Three attempts on the default transport, then three more over HTTP/1.1.
  EXPECT_EQ(raw.connections(), 6);
  EXPECT_EQ(result.error().kind, TransportErrorKind::PartialBody);
  EXPECT_EQ(result.error().mode, TransportMode::Http11);
  // A body without a single event is named for what it was.
  const std::string closed =
      "stream closed before a terminal chat completion event: the answer was not an event stream (Content-Type: "
      "application/json; it began: {\"choices\":[{\"message\":{\"content\":\"not a stream\"}}]})";
  // Both rounds are reported, the first failure followed by that of the fallback, while the
  // error's mode names the last transport tried.
  EXPECT_EQ(result.error().message, closed + "; fallback failed: " + closed);
  EXPECT_EQ(trace.matching("incomplete_eof transport=default").size(), 3u);
  EXPECT_EQ(trace.matching("incomplete_eof transport=http1.1").size(), 3u);
  EXPECT_EQ(trace.matching("[runtime][transport][openai][s-4] retry upgrade=http1.1").size(), 1u);
  auto retries = recorder.payloads_of("runtime:event");
  // Only repeats within a round send an event: attempts 2 and 3 on each of two transports make
  // four. The switch to HTTP/1.1 shows in the trace instead.
  ASSERT_EQ(retries.size(), 4u);
  EXPECT_EQ(retries[0]["payload"]["payload"],
            (Json{{"attempt", 2}, {"maxAttempts", 3}, {"transport", "default"}, {"reason", "partial_body"}}));
  EXPECT_EQ(retries[3]["payload"]["payload"]["transport"], "http1.1");
  // The upgrade failed too, so it must not be remembered as the preferred transport for this
  // configuration.
  EXPECT_EQ(preferred_transport_mode(config), TransportMode::Default);
}

TEST(OpenaiStreaming, CancellingEndsTheTransferAtOnce) {
  TransportRawServer raw({[](int socket, const RawRequest&) {
    TransportRawServer::start_stream(socket);
    TransportRawServer::send_all(socket, "data: {\"choices\":[{\"delta\":{\"content\":\"partial\"}}]}\n\n");
    // The peer stays silent for 3 s and the call must return within 1.5 s, so neither new data nor
    // a closed connection can be what ended it.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  }});
  EventRecorder recorder;
  base::StopFlag cancel;
  StreamingSession session{&recorder, cancel, nullptr};
  std::thread canceller([&] {
    // Waiting for the first event makes the cancel land in the middle of the answer. The session
    // was given this same flag, so a stop requested here has to reach the transfer.
    recorder.wait_for("runtime:event");
    cancel.request_stop();
  });
  auto started = monotonic_ms();
  auto result = run_openai_streaming_chat_completion_transport(session, std::string("s-5"), "team",
                                                               stream_config_for(raw, "stream-e"), kStreamBody, std::nullopt, true);
  // Joined ahead of the ASSERT, since an early return with a joinable thread would end the whole
  // process.
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_LT(monotonic_ms() - started, 1500);
  EXPECT_EQ(result.error().kind, TransportErrorKind::Cancelled);
  EXPECT_EQ(result.error().message, "chat generation cancelled");
  // A cancelled request is not tried again.
  EXPECT_EQ(raw.connections(), 1);
}

// Text that is not JSON fails however close it comes to an answer's usual event.
TEST(OpenaiStreaming, InvalidEventDataIsAParseError) {
  // Most of these carry a readable first choice and are broken somewhere else: a bad escape in a
  // skipped id, a leading zero, a decimal point without digits, a trailing comma, a cut literal,
  // text after the root. Skipping a value must therefore still check its syntax. The last one
  // holds a raw tab, which JSON does not allow inside a string.
  for (const char* event : {
           "{not json",
           R"({"id":"\x","choices":[{"delta":{"content":"a"}}]})",
           R"({"id":"c","choices":[{"delta":{"content":"a\q"}}]})",
           R"({"choices":[{"delta":{"content":"a"}}]} trailing)",
           R"({"created":01,"choices":[{"delta":{"content":"a"}}]})",
           R"({"created":1.,"choices":[{"delta":{"content":"a"}}]})",
           R"({"choices":[{"delta":{"content":"a"},}]})",
           R"({"choices":[{"delta":{"content":"a"}}],"done":nul})",
           "{\"choices\":[{\"delta\":{\"content\":\"tab\tinside\"}}]}",
       }) {
    SCOPED_TRACE(event);
    TransportRawServer raw({stream_of({std::string("data: ") + event + "\n\n"})});
    TransportTraceCapture trace;
    auto result = run_openai_streaming_chat_completion_transport(StreamingSession{}, std::nullopt, "chat",
                                                                 stream_config_for(raw, "stream-f"), kStreamBody,
                                                                 std::nullopt, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, TransportErrorKind::Parse);
    EXPECT_TRUE(result.error().message.starts_with("Invalid SSE JSON: ")) << result.error().message;
    // The stream also closes without a finish reason, which would otherwise be retried as a
    // partial body. One connection shows that the parse error takes precedence and is final.
    EXPECT_EQ(raw.connections(), 1);
    EXPECT_EQ(trace.matching("[ai-http] invalid_sse_event method=POST").size(), 1u);
  }
}

TEST(OpenaiStreaming, A401IsAnsweredByARefreshedKeyOnce) {
  // The scripts are used in order of connection: the first refuses the key, the second streams the
  // answer.
  TransportRawServer raw({[](int socket, const RawRequest&) { TransportRawServer::respond(socket, 401, R"({"message":"expired"})"); },
                          stream_of({"data: {\"choices\":[{\"delta\":{\"content\":\"ok\"},\"finish_reason\":\"stop\"}]}\n\n"})});
  int calls = 0;
  // The hook is global and holds a reference to the local counter, so it must be removed before
  // this test returns.
  http_utils::set_ai_auth_refresh_hook([&](std::string_view, const std::optional<std::string>& key, std::string_view reason) {
    ++calls;
    EXPECT_EQ(key, kStreamKey);
    EXPECT_EQ(reason, "streaming-http-401");
    return http_utils::AuthRefreshOutcome(Result<std::string>("sk-renewed-7"));
  });
  TransportTraceCapture trace;
  auto result = run_openai_streaming_chat_completion_transport(StreamingSession{}, std::string("s-7"), "team",
                                                               stream_config_for(raw, "stream-g"), kStreamBody, std::nullopt, true);
  // Cleared before the ASSERT below, which may leave the test early and would otherwise leave the
  // hook pointing at a dead counter for later tests.
  http_utils::set_ai_auth_refresh_hook(nullptr);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->content, "ok");
  EXPECT_EQ(calls, 1);
  // The second request must carry the key the hook returned, not the one in the configuration.
  EXPECT_EQ(raw.requests().at(1).header("authorization"), "Bearer sk-renewed-7");
  EXPECT_EQ(trace.all().find(kStreamKey), std::string::npos);
  EXPECT_EQ(trace.all().find("sk-renewed-7"), std::string::npos);
}

TEST(OpenaiStreaming, ASilentStreamEndsAtTheTimeLimitWithAChunkError) {
  TransportRawServer raw({[](int socket, const RawRequest&) {
    TransportRawServer::start_stream(socket);
    TransportRawServer::send_all(socket, "data: {\"choices\":[{\"delta\":{\"content\":\"so far\"}}]}\n\n");
    // The 2 s of silence outlast the 1 s limit passed to the call, so the timeout comes before the
    // peer closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  }});
  EventRecorder recorder;
  StreamingSession session{&recorder, base::StopFlag(), nullptr};
  TransportTraceCapture trace;
  auto result = run_openai_streaming_chat_completion_transport(session, std::string("s-8"), "team",
                                                               stream_config_for(raw, "stream-h"), kStreamBody, 1, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, TransportErrorKind::Timeout);
  EXPECT_TRUE(result.error().message.starts_with("curl: (28) ")) << result.error().message;
  EXPECT_EQ(raw.connections(), 1);  // output had started: no retry
  auto lines = trace.matching("[runtime][stream][openai][s-8] chunk_error transport=default first_chunk_ms=");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("chunk_count=1"), std::string::npos) << lines[0];
  // "so far" is 6 characters with its space; the trace records how much had arrived when the
  // stream went silent.
  EXPECT_NE(lines[0].find("content_chars=6 reasoning_seen=false error=curl: (28)"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace vantor::llm_transport::openai
