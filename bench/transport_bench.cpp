// Non-streamed chat completions against a loopback keep-alive server: our transport
// (shared client, headers, retries policy, JSON parse) beside a bare libcurl loop that
// reuses one handle and parses the same answer with the JSON library alone.
//
// Streamed: a 3 MiB answer in 100-byte deltas through our streaming transport into a
// session's run state (events, the answer so far), beside a bare libcurl read of the
// same body: the time the server takes to send it.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "http_utils/debug_trace.h"
#include "loopback_http.h"
#include "interactive_runtime_shared/chat_run_state.h"
#include "llm_transport/openai.h"
#include "llm_transport/streaming.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "store/app_store.h"

namespace {

// Both sides parse this text, so it must stay valid JSON across the joined literals. The usage
// figures add up: 12 + 9 = 21.
const std::string kAnswer =
    R"({"id":"chatcmpl-1","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant",)"
    R"("content":"Hello there, this is a short answer."},"finish_reason":"stop"}],)"
    R"("usage":{"prompt_tokens":12,"completion_tokens":9,"total_tokens":21}})";

// Every request gets the same JSON answer.
vantor::bench::LoopbackHttpServer& server() {
  static vantor::bench::LoopbackHttpServer instance([](const std::string&) {
    return vantor::bench::LoopbackHttpServer::ok_response("application/json", kAnswer);
  });
  return instance;
}

// One body serves all four benchmarks, so both sides of a comparison send the same messages. It is
// const; the streaming benchmark changes a copy.
const nlohmann::json& request_body() {
  // In these braces the JSON library turns a list of pairs that each start with a string into an
  // object. The messages list holds objects instead of such pairs, so it stays an array.
  static const nlohmann::json body{
      {"model", "bench-model"},
      {"messages", {{{"role", "system"}, {"content", "You are terse."}}, {{"role", "user"}, {"content", "Say hello."}}}},
      {"stream", false},
      {"temperature", 0.2}};
  return body;
}

void BM_OurTransport(benchmark::State& state) {
  // An empty sink takes the transport's debug traces, so writing them out is not part of the time.
  vantor::http_utils::debug_trace::set_sink([](const std::string&) {});
  vantor::runtime_records::ResolvedChatConfig config{"openai", server().base_url(), std::string("sk-bench"),
                                                    "bench-model", std::nullopt};
  for (auto _ : state) {
    auto answer = vantor::llm_transport::openai::run_openai_json_chat_completion_transport(config, request_body(),
                                                                                           std::nullopt, false);
    if (!answer) state.SkipWithError(answer.error().display().c_str());
    benchmark::DoNotOptimize(answer);
  }
}

// libcurl may deliver one body in several calls, so this appends, and callers clear the string
// between requests. Returning anything but the full byte count makes libcurl abort the transfer
// with a write error.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The handle lives across all passes, which lets libcurl keep the connection open and reuse it. A
// handle made for each pass would add a connect to every request.
void BM_BareLibcurlLoop(benchmark::State& state) {
  CURL* easy = curl_easy_init();
  std::string url = server().base_url() + "/chat/completions";
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/json");
  headers = curl_slist_append(headers, "Authorization: Bearer sk-bench");
  // A header name with nothing after the colon tells libcurl to leave that header out, so it never
  // waits for a "100 Continue" before sending the body.
  headers = curl_slist_append(headers, "Expect:");
  std::string body;
  std::string payload = request_body().dump();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps only the pointer, so payload must stay alive and unchanged until the last
  // transfer; the header list must stay too. Setting this option also makes the request a POST.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    // Without this the second answer would follow the first in the same string, and the parse
    // below would throw on the extra text.
    body.clear();
    if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("libcurl failed");
    benchmark::DoNotOptimize(nlohmann::json::parse(body));
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
}

constexpr std::size_t kStreamedDeltaBytes = 100;
// Rounds 3 MiB up to whole deltas: (3145728 + 99) / 100 = 31458 deltas, which makes 3145800 bytes.
// Being an exact multiple, it equals what the loop in streamed_body sends, and
// BM_OurStreamIntoRunState checks for that very length.
constexpr std::size_t kStreamedAnswerBytes = ((3u << 20) + kStreamedDeltaBytes - 1) / kStreamedDeltaBytes * kStreamedDeltaBytes;

std::string streamed_body() {
  std::string body;
  std::string answer(kStreamedDeltaBytes, 'x');
  for (std::size_t sent = 0; sent < kStreamedAnswerBytes; sent += kStreamedDeltaBytes) {
    // The blank line ends each event. The JSON around every 100 bytes of text makes the body on
    // the wire considerably larger than the answer it carries.
    body += "data: " + nlohmann::json{{"choices", {{{"index", 0}, {"delta", {{"content", answer}}}}}}}.dump() + "\n\n";
  }
  // The raw literal spares escaping the quotes, but the line ends must come from the ordinary
  // literal after it: inside the raw one, \n would stay a backslash and an n.
  body += R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})" "\n\ndata: [DONE]\n\n";
  return body;
}

// The body is built once, before the server exists, so no request waits for it. As the earlier
// static it is also destroyed later, so it outlasts the server whose handler reads it.
vantor::bench::LoopbackHttpServer& stream_server() {
  static const std::string body = streamed_body();
  static vantor::bench::LoopbackHttpServer instance([](const std::string&) {
    return vantor::bench::LoopbackHttpServer::ok_response("text/event-stream", body);
  });
  return instance;
}

// A shell that drops every event. Events already written as text are dropped as they
// are: a real shell writes them out unchanged, and the base handle would parse them back.
class QuietHandle : public vantor::state::AppHandle {
 public:
  void emit(std::string_view, const vantor::Json&) const override {}
  void emit_json_text(std::string_view, std::string_view) const override {}
};

void BM_BareLibcurlStream(benchmark::State& state) {
  CURL* easy = curl_easy_init();
  std::string url = stream_server().base_url() + "/chat/completions";
  std::string body;
  // This body says "stream": false, yet the streamed answer still comes, because the server's
  // handler ignores the request.
  std::string payload = request_body().dump();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    body.clear();
    if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("libcurl failed");
    // The events are neither split nor parsed, so this time is the transfer alone, the floor for
    // BM_OurStreamIntoRunState.
    benchmark::DoNotOptimize(body);
  }
  curl_easy_cleanup(easy);
}

void BM_OurStreamIntoRunState(benchmark::State& state) {
  vantor::http_utils::debug_trace::set_sink([](const std::string&) {});
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("vantor-transport-bench-" + std::to_string(::getpid()));
  // Held by pointer so that it can be destroyed before its folder is removed at the end.
  auto app_state = std::make_unique<vantor::AppState>(root / "vantor-state.json", vantor::store::AppStore{});
  QuietHandle handle;
  const std::optional<std::string> session_id = "s1";
  vantor::llm_transport::openai::StreamingSession session;
  session.app = &handle;
  // Passes each fragment, with the answer so far, into the run state, so that work is timed along
  // with the transport. It captures app_state and session_id by reference, so the session must not
  // be used once app_state is reset.
  session.update_run_state = [&](std::string_view fragment, const std::string& answer_so_far) {
    (void)vantor::interactive_runtime_shared::append_chat_runtime_partial(*app_state, *session_id, fragment, answer_so_far);
  };
  vantor::runtime_records::ResolvedChatConfig config{"openai", stream_server().base_url(), std::string("sk-bench"),
                                                    "bench-model", std::nullopt};
  nlohmann::json body = request_body();
  body["stream"] = true;
  // Every pass begins the run state anew for the same session id, so each answer is gathered from
  // its own start.
  for (auto _ : state) {
    (void)vantor::interactive_runtime_shared::begin_chat_runtime_state(*app_state, *session_id);
    auto answer = vantor::llm_transport::openai::run_openai_streaming_chat_completion_transport(
        session, session_id, "chat", config, body, std::nullopt, false);
    if (!answer) state.SkipWithError(answer.error().display().c_str());
    // A stream that ended early could still return an answer, and in less time. Comparing with the
    // full 3145800 bytes turns that into an error.
    if (answer && answer->content.size() != kStreamedAnswerBytes) {
      state.SkipWithError(("answer cut short: " + std::to_string(answer->content.size())).c_str());
    }
    // Reads the gathered answer back out of the run state inside the loop, so this read is part of
    // the measured time.
    benchmark::DoNotOptimize(vantor::interactive_runtime_shared::chat_runtime_partial_response(*app_state, *session_id));
  }
  // The state goes first, so that no object using these paths is left when the folder is deleted.
  // The error code keeps a failed removal from throwing after the measurements are done.
  app_state.reset();
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace

BENCHMARK(BM_BareLibcurlLoop)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OurTransport)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareLibcurlStream)->Iterations(10)->Unit(benchmark::kMillisecond);
// Fixed counts replace the library's own search for one. Three passes are already 3 x 31458 =
// 94374 deltas through the run state, while the short exchanges above need 1000 passes for a
// steady mean.
BENCHMARK(BM_OurStreamIntoRunState)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
