// Non-streamed chat completions against a loopback keep-alive server: our transport
// (shared client, headers, retries policy, JSON parse) beside a bare libcurl loop that
// reuses one handle and parses the same answer with the JSON library alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "http_utils/debug_trace.h"
#include "llm_transport/openai.h"

namespace {

const std::string kAnswer =
    R"({"id":"chatcmpl-1","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant",)"
    R"("content":"Hello there, this is a short answer."},"finish_reason":"stop"}],)"
    R"("usage":{"prompt_tokens":12,"completion_tokens":9,"total_tokens":21}})";

// A minimal HTTP/1.1 keep-alive server: every request gets the same JSON answer.
class LoopbackServer {
 public:
  LoopbackServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener_, 64);
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    acceptor_.join();
    for (auto& worker : workers_) worker.join();
    ::close(listener_);
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      int socket = ::accept(listener_, nullptr, nullptr);
      if (socket < 0) continue;
      int yes = 1;
      ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
      workers_.emplace_back([this, socket] { serve(socket); });
    }
  }
  void serve(int socket) {
    std::string buffer;
    char chunk[8192];
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(kAnswer.size()) + "\r\n\r\n" + kAnswer;
    while (!stop_) {
      pollfd readable{socket, POLLIN, 0};
      if (::poll(&readable, 1, 50) <= 0) continue;
      ssize_t got = ::recv(socket, chunk, sizeof(chunk), 0);
      if (got <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(got));
      while (true) {
        std::size_t end = buffer.find("\r\n\r\n");
        if (end == std::string::npos) break;
        std::size_t length = 0;
        std::size_t at = buffer.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::stoul(buffer.substr(at + 16));
        if (buffer.size() < end + 4 + length) break;
        buffer.erase(0, end + 4 + length);
        ::send(socket, response.data(), response.size(), MSG_NOSIGNAL);
      }
    }
    ::close(socket);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

LoopbackServer& server() {
  static LoopbackServer instance;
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
