// A 4 MiB POST read from a loopback connection by the assistant daemon's request reader
// (limits, time-outs, head parsing, UTF-8 check), against, in the same run, a bare loop
// that reads until the head's declared length has arrived.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "listener/listener.h"

namespace {

using namespace vantor;

constexpr std::size_t kBodyBytes = 4u << 20;

const std::string& post_request() {
  static const std::string request = [] {
    std::string body(kBodyBytes, 'x');
    for (std::size_t at = 0; at < body.size(); at += 80) body[at] = '\n';
    return "POST /api/knowledge/entries HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }();
  return request;
}

// A loopback listening socket; each round a client thread connects and sends the request.
struct LoopbackPair {
  LoopbackPair() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~LoopbackPair() { ::close(listener); }

  // Starts a client that sends the request, and returns the accepted server end.
  int accept_one(std::thread& client) {
    client = std::thread([port = port] {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      const std::string& request = post_request();
      std::size_t sent = 0;
      while (sent < request.size()) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      char drain[64];
      while (::recv(fd, drain, sizeof drain, 0) > 0) {
      }
      ::close(fd);
    });
    return ::accept(listener, nullptr, nullptr);
  }

  int listener = -1;
  std::uint16_t port = 0;
};

void BM_ListenerRequestReader(benchmark::State& run) {
  LoopbackPair pair;
  for (auto _ : run) {
    std::thread client;
    int fd = pair.accept_one(client);
    {
      listener::ListenerSocket socket(fd, listener::ListenerPeer{"127.0.0.1", 0, true});
      auto outcome = listener::read_listener_request(socket);
      if (!outcome.request || outcome.request->body.empty()) run.SkipWithError("the request was not read whole");
      benchmark::DoNotOptimize(outcome);
    }
    client.join();
  }
  run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * post_request().size()));
}
BENCHMARK(BM_ListenerRequestReader)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reads until the head is in, then until its declared length has arrived; no limits,
// no time-outs, no checks.
void BM_BareReadUntilLength(benchmark::State& run) {
  LoopbackPair pair;
  for (auto _ : run) {
    std::thread client;
    int fd = pair.accept_one(client);
    std::string buffer;
    std::size_t head_end = std::string::npos, total = std::string::npos;
    char chunk[4096];
    while (total == std::string::npos || buffer.size() < total) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      if (head_end == std::string::npos && (head_end = buffer.find("\r\n\r\n")) != std::string::npos) {
        auto at = buffer.find("Content-Length: ");
        total = head_end + 4 + std::stoull(buffer.substr(at + 16));
        buffer.reserve(total);
      }
    }
    if (buffer.size() != post_request().size()) run.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer);
    ::close(fd);
    client.join();
  }
  run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * post_request().size()));
}
BENCHMARK(BM_BareReadUntilLength)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
