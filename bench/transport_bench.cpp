// Non-streamed chat completions against a loopback keep-alive server: our transport
// (shared client, headers, retries policy, JSON parse) beside a bare libcurl loop that
// reuses one handle and parses the same answer with the JSON library alone.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "http_utils/debug_trace.h"
#include "loopback_http.h"
#include "llm_transport/openai.h"

namespace {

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

const nlohmann::json& request_body() {
  static const nlohmann::json body{
      {"model", "bench-model"},
      {"messages", {{{"role", "system"}, {"content", "You are terse."}}, {{"role", "user"}, {"content", "Say hello."}}}},
      {"stream", false},
      {"temperature", 0.2}};
  return body;
}

void BM_OurTransport(benchmark::State& state) {
  vantor::http_utils::debug_trace::set_sink([](const std::string&) {});
  vantor::runtime::types::ResolvedChatConfig config{"openai", server().base_url(), std::string("sk-bench"),
                                                    "bench-model", std::nullopt};
  for (auto _ : state) {
    auto answer = vantor::llm_transport::openai::run_openai_json_chat_completion_transport(config, request_body(),
                                                                                           std::nullopt, false);
    if (!answer) state.SkipWithError(answer.error().display().c_str());
    benchmark::DoNotOptimize(answer);
  }
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

void BM_BareLibcurlLoop(benchmark::State& state) {
  CURL* easy = curl_easy_init();
  std::string url = server().base_url() + "/chat/completions";
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/json");
  headers = curl_slist_append(headers, "Authorization: Bearer sk-bench");
  headers = curl_slist_append(headers, "Expect:");
  std::string body;
  std::string payload = request_body().dump();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    body.clear();
    if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("libcurl failed");
    benchmark::DoNotOptimize(nlohmann::json::parse(body));
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
}

}  // namespace

BENCHMARK(BM_BareLibcurlLoop)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OurTransport)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
