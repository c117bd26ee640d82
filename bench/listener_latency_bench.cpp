// Latency of a small request to the assistant daemon's local listener with 1 and with 32
// clients, against python3's http.server answering the same bytes, in the same run.
//
// Each client opens a connection, sends "GET /api/ipc/health", reads the answer to its
// close, and pauses (the second argument, in milliseconds) before the next request. At
// 20 ms the clients come at a pace a desktop sees (extensions, relays) and neither
// server is saturated: one that keeps up answers 32 such clients about as fast as one.
// Without a pause the rounds show each server saturated. Each benchmark reports the
// median and 90th percentile latency in microseconds and the request rate; the peer
// rounds and the listener rounds alternate, so both see the same machine load.
//
// Without python3 the peer rounds are skipped.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/async.h"
#include "base/json.h"
#include "commands/assistant_daemon/routes.h"
#include "listener/listener.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace {

using namespace vantor;
using Clock = std::chrono::steady_clock;

constexpr auto kRoundLength = std::chrono::milliseconds(1500);

const std::string kRequest = "GET /api/ipc/health HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\n\r\n";
const std::string kBody = R"({"success":true})";

// Writes every event as the headless shell does, one JSON line, here to /dev/null.
class LineHandle : public state::AppHandle {
 public:
  LineHandle() : out_(std::fopen("/dev/null", "w")) {}
  ~LineHandle() override { std::fclose(out_); }
  void emit(std::string_view name, const Json& payload) const override {
    std::string line = Json{{"event", name}, {"payload", payload}}.dump();
    std::lock_guard guard(lock_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }

 private:
  std::FILE* out_;
  mutable std::mutex lock_;
};

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// One request on a fresh connection; false when the answer is not the expected one.
bool one_request(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
  std::string answer;
  char chunk[1024];
  while (true) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer.starts_with("HTTP/1.") && answer.find(" 200 ") != std::string::npos && answer.ends_with(kBody);
}

struct RoundFigures {
  std::vector<double> latencies_us;
  double seconds = 0;
  bool failed = false;
};

RoundFigures run_clients(std::uint16_t port, int clients, int pause_ms) {
  RoundFigures figures;
  std::mutex lock;
  std::atomic<bool> failed{false};
  const auto until = Clock::now() + kRoundLength;
  const auto began = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      std::vector<double> mine;
      // Spread the first requests over one pause, as independent clients would be.
      std::this_thread::sleep_for(std::chrono::microseconds(c * pause_ms * 1000 / std::max(clients, 1)));
      while (Clock::now() < until) {
        auto start = Clock::now();
        if (!one_request(port)) failed = true;
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      }
      std::lock_guard guard(lock);
      figures.latencies_us.insert(figures.latencies_us.end(), mine.begin(), mine.end());
    });
  }
  for (auto& thread : threads) thread.join();
  figures.seconds = std::chrono::duration<double>(Clock::now() - began).count();
  figures.failed = failed;
  return figures;
}

double percentile(std::vector<double> values, double at) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(at * static_cast<double>(values.size())))];
}

void report(benchmark::State& run, const RoundFigures& figures) {
  if (figures.failed) run.SkipWithError("a request was not answered as expected");
  run.counters["median_us"] = percentile(figures.latencies_us, 0.5);
  run.counters["p90_us"] = percentile(figures.latencies_us, 0.9);
  run.counters["requests_per_s"] = static_cast<double>(figures.latencies_us.size()) / figures.seconds;
}

// The daemon's listener on its own thread, as the lifecycle starts it.
class ListenerWorld {
 public:
  ListenerWorld() {
    char pattern[] = "/tmp/vantor-listener-latency-XXXXXX";
    root_ = ::mkdtemp(pattern);
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (root_ / "ws").string()}};
    state_ = std::make_unique<AppState>(root_ / "config" / "vantor-state.json", std::move(store));
    port_ = free_port();
    auto bound = listener::bind_assistant_listener("127.0.0.1", port_);
    if (!bound) std::abort();
    thread_ = std::jthread([this, listener = std::move(*bound)](std::stop_token thread_stop) mutable {
      listener::run_assistant_listener(app_, *state_, commands::assistant_daemon::listener_routes(), stop_,
                                       std::move(listener), std::move(thread_stop));
    });
  }
  ~ListenerWorld() {
    stop_.request_stop();
    listener::poke_assistant_listener("127.0.0.1", port_);
    thread_.join();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::uint16_t port() const { return port_; }

 private:
  std::filesystem::path root_;
  std::shared_ptr<const state::AppHandle> app_ = std::make_shared<LineHandle>();
  std::unique_ptr<AppState> state_;
  base::StopFlag stop_;
  std::uint16_t port_ = 0;
  std::jthread thread_;
};

// python3's http.server (the threading server `python3 -m http.server` uses) answering
// the same status, headers and body.
class PythonPeer {
 public:
  PythonPeer() {
    port_ = free_port();
    script_ = std::filesystem::temp_directory_path() / ("vantor-listener-peer-" + std::to_string(::getpid()) + ".py");
    std::ofstream(script_) << R"(import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
BODY = b'{"success":true}'
class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        self.send_response(200, "OK")
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Length", str(len(BODY)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(BODY)
        self.close_connection = True
    def log_message(self, *args):
        pass
ThreadingHTTPServer.request_queue_size = 128
ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
)";
    child_ = ::fork();
    if (child_ == 0) {
      ::execlp("python3", "python3", script_.c_str(), std::to_string(port_).c_str(), nullptr);
      ::_exit(127);
    }
    for (int tries = 0; tries < 200 && !ready_; ++tries) {
      ready_ = one_request(port_);
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~PythonPeer() {
    if (child_ > 0) {
      ::kill(child_, SIGTERM);
      ::waitpid(child_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove(script_, ignored);
  }
  bool ready() const { return ready_; }
  std::uint16_t port() const { return port_; }

 private:
  std::filesystem::path script_;
  pid_t child_ = -1;
  std::uint16_t port_ = 0;
  bool ready_ = false;
};

ListenerWorld& listener_world() {
  static ListenerWorld world;
  return world;
}

PythonPeer& python_peer() {
  static PythonPeer peer;
  return peer;
}

// One round of the peer, then one of the listener, per iteration, so the two alternate.
void BM_ListenerLatency(benchmark::State& run) {
  const int clients = static_cast<int>(run.range(0));
  RoundFigures listener_figures;
  for (auto _ : run) {
    RoundFigures round = run_clients(listener_world().port(), clients, static_cast<int>(run.range(1)));
    listener_figures.latencies_us.insert(listener_figures.latencies_us.end(), round.latencies_us.begin(),
                                         round.latencies_us.end());
    listener_figures.seconds += round.seconds;
    listener_figures.failed = listener_figures.failed || round.failed;
  }
  report(run, listener_figures);
}

void BM_PythonHttpServerLatency(benchmark::State& run) {
  if (!python_peer().ready()) {
    run.SkipWithError("python3 http.server did not start");
    for (auto _ : run) {
    }
    return;
  }
  const int clients = static_cast<int>(run.range(0));
  RoundFigures peer_figures;
  for (auto _ : run) {
    RoundFigures round = run_clients(python_peer().port(), clients, static_cast<int>(run.range(1)));
    peer_figures.latencies_us.insert(peer_figures.latencies_us.end(), round.latencies_us.begin(),
                                     round.latencies_us.end());
    peer_figures.seconds += round.seconds;
    peer_figures.failed = peer_figures.failed || round.failed;
  }
  report(run, peer_figures);
}

// Peer and listener alternate for each pace and client count, all in one run: first
// clients pausing 20 ms between requests, then clients that never pause (the
// figures of a saturated server, where latency is the number of clients over the rate).
void register_rounds() {
  for (int pause_ms : {20, 0}) {
    for (int clients : {1, 32}) {
      benchmark::RegisterBenchmark("BM_PythonHttpServerLatency", BM_PythonHttpServerLatency)
          ->Args({clients, pause_ms})
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark("BM_ListenerLatency", BM_ListenerLatency)
          ->Args({clients, pause_ms})
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  register_rounds();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
