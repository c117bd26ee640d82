// One channel call's round trip: through the headless shell (request line parsed, the
// command run on the blocking pool, the answer line written and read back) and through
// the channel dispatcher alone, for the same cheap channel in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <istream>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/async.h"
#include "commands/dispatcher.h"
#include "commands/ipc.h"
#include "shell/headless.h"
#include "state/app_state.h"
#include "state/managed_handle.h"

namespace {

using namespace vantor;

// Lines handed from one thread to another: the shell's input and output.
class LineChannel {
 public:
  void push(std::string line) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    }
    changed_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }
  // The next line, or nothing once closed and drained.
  std::optional<std::string> pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !lines_.empty() || closed_; });
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

// An input stream that reads the lines of a channel.
class ChannelInput : public std::streambuf {
 public:
  explicit ChannelInput(LineChannel& channel) : channel_(channel) {}

 protected:
  int_type underflow() override {
    auto line = channel_.pop();
    if (!line) return traits_type::eof();
    buffer_ = std::move(*line) + "\n";
    setg(buffer_.data(), buffer_.data(), buffer_.data() + buffer_.size());
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  LineChannel& channel_;
  std::string buffer_;
};

// An output stream whose complete lines go into a channel.
class ChannelOutput : public std::streambuf {
 public:
  explicit ChannelOutput(LineChannel& channel) : channel_(channel) {}

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    if (c == '\n') {
      channel_.push(std::move(pending_));
      pending_.clear();
    } else {
      pending_.push_back(static_cast<char>(c));
    }
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    for (std::streamsize i = 0; i < count; ++i) overflow(traits_type::to_int_type(text[i]));
    return count;
  }

 private:
  LineChannel& channel_;
  std::string pending_;
};

struct World {
  std::filesystem::path root;
  std::shared_ptr<AppState> state;
  std::shared_ptr<state::ManagedAppHandle> app;
  LineChannel requests, answers;
  ChannelInput input{requests};
  ChannelOutput output{answers};
  std::istream in{&input};
  std::ostream out{&output};
  std::shared_ptr<shell::HeadlessShell> shell = std::make_shared<shell::HeadlessShell>(out);
  state::CommandRegistry commands;
  std::thread runner;

  World() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantor-channel-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    state = std::make_shared<AppState>(root / "Vantor" / "vantor-state.json", store::AppStore{});
    app = std::make_shared<state::ManagedAppHandle>(shell, state);
    commands::ipc::register_ipc_commands(commands, app, commands::ipc::IpcHooks{});
    runner = std::thread([this] { shell->run(commands, in); });
  }
  ~World() {
    requests.close();
    runner.join();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

World& world() {
  static World instance;
  return instance;
}

// The readiness state: a settings copy, a route resolution and one event.
constexpr std::string_view kCheapChannel = "llm-readiness:get-state";

void BM_HandleChannel(benchmark::State& bench) {
  World& w = world();
  for (auto _ : bench) {
    auto answer = commands::handle_channel(
        *w.app, {std::string(kCheapChannel), nullptr, commands::ChannelCaller::internal}, *w.state);
    if (!answer) bench.SkipWithError(answer.error().message().c_str());
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_HandleChannel);

void BM_IpcInvokeThroughHeadlessShell(benchmark::State& bench) {
  World& w = world();
  const std::string request =
      fmt::format(R"({{"id":1,"command":"ipc_invoke","args":{{"channel":"{}"}}}})", kCheapChannel);
  for (auto _ : bench) {
    w.requests.push(request);
    // The readiness event comes first, then the answer.
    while (true) {
      auto line = w.answers.pop();
      if (!line) {
        bench.SkipWithError("the shell stopped");
        return;
      }
      if (line->starts_with(R"({"id":1)")) break;
    }
  }
}
BENCHMARK(BM_IpcInvokeThroughHeadlessShell);

void BM_UnknownChannel(benchmark::State& bench) {
  World& w = world();
  for (auto _ : bench) {
    auto answer = commands::handle_channel(
        *w.app, {"nope:x", nullptr, commands::ChannelCaller::internal}, *w.state);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_UnknownChannel);

}  // namespace

BENCHMARK_MAIN();
