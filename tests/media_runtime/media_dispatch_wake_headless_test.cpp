// Media jobs in the real program against a loopback image provider that answers at
// once: a submitted job is taken up at once, not at the dispatcher's next tick, and a
// burst of jobs keeps the per-provider limit on requests in flight.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/generation/image_batch_stub.h"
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
    server_.server().Post("/v1/images/generations", [this](const httplib::Request&, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        most_at_once_ = std::max(most_at_once_, ++in_flight_);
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

 private:
  std::mutex mutex_;
  int in_flight_ = 0;
  int most_at_once_ = 0;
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
    const auto asked = Clock::now();
    Json retried = app.invoke("generation:retry-job", Json{{"jobId", job_id}});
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

}  // namespace
}  // namespace vantor::media_runtime::dispatch_wake_headless
