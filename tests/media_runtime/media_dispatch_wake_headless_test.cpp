// Media jobs in the real program against a loopback image provider that answers at
// once: a submitted job is taken up at once, not at the dispatcher's next tick, a burst
// of jobs keeps the per-provider limit on requests in flight, and a queue of 200 jobs
// drains as fast as the slots free, each job run once.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "commands/generation/image_batch_stub.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::media_runtime::dispatch_wake_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An image provider that answers every request with one image at once, counting the
// requests it holds at the same time.
class InstantImageProvider {
 public:
  InstantImageProvider() {
    server_.server().Post("/v1/images/generations", [this](const httplib::Request& request,
                                                           httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        most_at_once_ = std::max(most_at_once_, ++in_flight_);
        arrivals_.push_back(std::chrono::steady_clock::now());
        auto body = parse_json(request.body);
        ++asked_[body && body->is_object() ? body->value("prompt", "") : ""];
      }
      response.set_content(std::string(R"({"data":[{"b64_json":")") +
                               commands::generation::image_batch_testing::kOnePixelPng + "\"}]}",
                           "application/json");
      std::lock_guard lock(mutex_);
      --in_flight_;
    });
    server_.start();
  }
  std::string endpoint() const { return server_.base_url() + "/v1"; }
  int most_at_once() {
    std::lock_guard lock(mutex_);
    return most_at_once_;
  }
  // How many requests asked for each prompt.
  std::map<std::string, int> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  // When each request came, in order.
  std::vector<std::chrono::steady_clock::time_point> arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  std::mutex mutex_;
  int in_flight_ = 0;
  int most_at_once_ = 0;
  std::map<std::string, int> asked_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
  testing::StubServer server_;
};

void seed_home(const testing::TempHome& home, const std::string& endpoint) {
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"settings",
                                     {{"image_endpoint", endpoint},
                                      {"image_model", "gpt-image-1"},
                                      {"image_api_key", "sk-image"}}}}
                                   .dump();
}

struct MediaApp {
  testing::HeadlessChild& child;
  int next_id = 1;
  std::vector<Json> read;

  Json invoke(const std::string& channel, const Json& payload) {
    return child.request(next_id++, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  }
  // How many "completed" updates of the job came so far.
  int completions(const std::string& job_id) const {
    int count = 0;
    for (const std::vector<Json>* events : {&child.events(), &read}) {
      for (const Json& event : *events) {
        if (event.value("event", "") != "generation:job-updated") continue;
        const Json& job = event["payload"];
        count += job.value("jobId", "") == job_id && job.value("status", "") == "completed";
      }
    }
    return count;
  }
  // Reads output until the job's `times`-th "completed" update came; false when the time
  // is up.
  bool wait_completed(const std::string& job_id, std::chrono::seconds limit = 30s, int times = 1) {
    const auto deadline = Clock::now() + limit;
    while (completions(job_id) < times) {
      if (Clock::now() >= deadline) return false;
      if (auto message = child.read_message(20ms)) read.push_back(std::move(*message));
    }
    return true;
  }
};

// The program with its error output read away as it comes: 200 jobs log more lines
// than a pipe holds, and a child whose error pipe is full stops in its next log line.
class DrainedHeadless {
 public:
  explicit DrainedHeadless(const testing::TempHome& home) {
    platform::process::ProcessOptions options;
    options.argv = {testing::vantor_binary_path(), "--headless"};
    options.env = home.variables();
    auto child = platform::process::ChildProcess::spawn(options);
    if (!child) throw std::runtime_error(child.error().message());
    child_.emplace(std::move(*child));
    drain_ = std::thread([fd = child_->stderr_fd()] {
      char buffer[4096];
      while (::read(fd, buffer, sizeof(buffer)) > 0) {
      }
    });
  }
  ~DrainedHeadless() {
    if (!child_->try_wait()) {
      child_->kill_group(SIGKILL);
      child_->wait();
    }
    drain_.join();
  }

  void send(const Json& line) {
    auto written = child_->write_stdin(line.dump() + "\n");
    if (!written) throw std::runtime_error(written.error().message());
  }
  std::optional<Json> read_message(std::chrono::milliseconds limit) {
    auto text = child_->read_stdout_line(limit);
    if (!text) return std::nullopt;
    auto parsed = parse_json(*text);
    if (!parsed) throw std::runtime_error("the child wrote a line that is not JSON: " + *text);
    return *parsed;
  }
  // The answer to one channel call; events read meanwhile go to `seen`.
  Json invoke(int id, const std::string& channel, const Json& payload, std::vector<Json>& seen) {
    send(Json{{"id", id}, {"command", "ipc_invoke"}, {"args", {{"channel", channel}, {"payload", payload}}}});
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      auto message = read_message(200ms);
      if (!message) continue;
      if (!message->contains("event") && message->value("id", Json()) == Json(id)) return *message;
      seen.push_back(std::move(*message));
    }
    return nullptr;
  }
  int finish(std::chrono::milliseconds limit) {
    child_->close_stdin();
    const auto deadline = Clock::now() + limit;
    while (!child_->try_wait()) {
      if (Clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(5ms);
    }
    return child_->wait().code;
  }

 private:
  std::optional<platform::process::ChildProcess> child_;
  std::thread drain_;
};

TEST(MediaDispatchWakeHeadless, AJobOnAnInstantProviderIsDoneWellWithinTheDispatcherTick) {
  InstantImageProvider provider;
  testing::TempHome home;
  seed_home(home, provider.endpoint());
  testing::HeadlessChild child(home);
  MediaApp app{child, 1, {}};

  // The first job starts the dispatcher (whose first tick is at once); the ones after it
  // find the dispatcher between ticks.
  std::vector<double> taken_ms;
  for (int round = 0; round < 4; ++round) {
    const auto asked = Clock::now();
    Json submitted = app.invoke("generation:submit-image", Json{{"prompt", "a fox " + std::to_string(round)}});
    ASSERT_TRUE(submitted.contains("ok")) << submitted;
    ASSERT_TRUE(app.wait_completed(submitted["ok"].value("jobId", ""))) << "the job never completed";
    if (round > 0) taken_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
  }
  std::sort(taken_ms.begin(), taken_ms.end());
  // The median of three: one lucky job that came just before a tick proves nothing.
  EXPECT_LT(taken_ms[1], 150.0) << "from submit to done: " << taken_ms[0] << ", " << taken_ms[1] << ", "
                                << taken_ms[2] << " ms";

  // A retry wakes the dispatcher as a submit does.
  std::vector<double> retried_ms;
  Json first = app.invoke("generation:submit-image", Json{{"prompt", "a fox to retry"}});
  ASSERT_TRUE(first.contains("ok")) << first;
  const std::string job_id = first["ok"].value("jobId", "");
  ASSERT_TRUE(app.wait_completed(job_id));
  for (int round = 0; round < 3; ++round) {
    // On a loaded machine the completed update can reach the caller a moment before the
    // job's row reads completed to a retry, which then answers that the job is still
    // active: the wake is timed from the retry that was taken.
    auto asked = Clock::now();
    Json retried = app.invoke("generation:retry-job", Json{{"jobId", job_id}});
    for (int again = 0; again < 50 && retried.value("error", "") == "media job is already active"; ++again) {
      std::this_thread::sleep_for(20ms);
      asked = Clock::now();
      retried = app.invoke("generation:retry-job", Json{{"jobId", job_id}});
    }
    ASSERT_TRUE(retried.contains("ok")) << retried;
    ASSERT_TRUE(app.wait_completed(job_id, 30s, round + 2)) << "the retried job never completed";
    retried_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
  }
  std::sort(retried_ms.begin(), retried_ms.end());
  EXPECT_LT(retried_ms[1], 150.0) << "from retry to done: " << retried_ms[0] << ", " << retried_ms[1] << ", "
                                  << retried_ms[2] << " ms";
  EXPECT_EQ(child.finish(20s), 0);
}

TEST(MediaDispatchWakeHeadless, ABurstOfJobsCompletesWithinTheProviderLimit) {
  InstantImageProvider provider;
  testing::TempHome home;
  seed_home(home, provider.endpoint());
  testing::HeadlessChild child(home);
  MediaApp app{child, 1, {}};

  std::vector<std::string> jobs;
  for (int n = 0; n < 40; ++n) {
    Json submitted = app.invoke("generation:submit-image", Json{{"prompt", "a fox " + std::to_string(n)}});
    ASSERT_TRUE(submitted.contains("ok")) << submitted;
    jobs.push_back(submitted["ok"].value("jobId", ""));
  }
  for (const std::string& job_id : jobs) ASSERT_TRUE(app.wait_completed(job_id, 60s)) << job_id;
  EXPECT_LE(provider.most_at_once(), 8);
  EXPECT_EQ(child.finish(20s), 0);
}

TEST(MediaDispatchWakeHeadless, TwoHundredJobsSubmittedAtOnceDrainAsTheSlotsFreeEachRunOnce) {
  InstantImageProvider provider;
  testing::TempHome home;
  seed_home(home, provider.endpoint());
  DrainedHeadless child(home);
  std::vector<Json> seen;
  // One job first, so the dispatcher runs and the program is warm before the clock starts.
  Json warm = child.invoke(1, "generation:submit-image", Json{{"prompt", "warm up"}}, seen);
  ASSERT_TRUE(warm.contains("ok")) << warm;
  const std::string warm_id = warm["ok"].value("jobId", "");

  // All 200 requests are written before any answer is read, so the queue fills faster
  // than eight slots drain it and most jobs wait for a slot to free.
  constexpr int kJobs = 200;
  const auto started = Clock::now();
  for (int n = 0; n < kJobs; ++n) {
    child.send(Json{{"id", 1000 + n},
                    {"command", "ipc_invoke"},
                    {"args", {{"channel", "generation:submit-image"}, {"payload", {{"prompt", "fox " + std::to_string(n)}}}}}});
  }
  std::map<std::string, int> completed;  // job id: its "completed" updates
  int answered = 0;
  auto take = [&](const Json& message) {
    if (!message.contains("event")) {
      EXPECT_TRUE(message.contains("ok")) << message;
      ++answered;
      return;
    }
    if (message.value("event", "") != "generation:job-updated") return;
    const Json& job = message["payload"];
    if (job.value("status", "") != "completed" || job.value("jobId", "") == warm_id) return;
    ++completed[job.value("jobId", "")];
  };
  for (const Json& message : seen) take(message);
  const auto deadline = started + 120s;
  while (static_cast<int>(completed.size()) < kJobs || answered < kJobs) {
    ASSERT_LT(Clock::now(), deadline) << completed.size() << " of " << kJobs << " jobs completed, " << answered
                                      << " submits answered";
    if (auto message = child.read_message(200ms)) take(*message);
  }
  const double taken_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();

  // Eight slots over an instant provider drain 200 jobs in about a second when a freed
  // slot takes the next job at once. A queue left to the 350 ms tick once its slots are
  // full stalls after each wave of eight, so the provider sees a pause between most
  // waves; a loaded machine gives a pause now and then, not one per wave.
  EXPECT_LT(taken_ms, 30000.0) << "200 jobs took " << taken_ms << " ms";
  const auto arrivals = provider.arrivals();
  int pauses = 0;
  for (std::size_t i = 2; i < arrivals.size(); ++i) {  // the warm-up job's request is first
    if (arrivals[i] - arrivals[i - 1] > 120ms) ++pauses;
  }
  EXPECT_LT(pauses, 5) << "the provider waited over 120 ms for the next request " << pauses << " times in "
                       << kJobs << " jobs (" << taken_ms << " ms)";
  EXPECT_LE(provider.most_at_once(), 8);
  for (const auto& [job_id, times] : completed) EXPECT_EQ(times, 1) << job_id << " completed " << times << " times";
  const auto asked = provider.asked();
  for (int n = 0; n < kJobs; ++n) {
    const std::string prompt = "fox " + std::to_string(n);
    const auto found = asked.find(prompt);
    EXPECT_EQ(found == asked.end() ? 0 : found->second, 1) << prompt << " was not asked for exactly once";
  }
  EXPECT_EQ(child.finish(20s), 0);
}

}  // namespace
}  // namespace vantor::media_runtime::dispatch_wake_headless
