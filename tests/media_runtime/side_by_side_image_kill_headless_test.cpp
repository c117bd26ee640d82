// Image jobs side by side in the real program, killed (SIGKILL) at random moments while
// their images are generated and stored, then started again, hundreds of times over: after
// every restart the media library lists every image a job said it completed, and every
// image the job database holds an artifact of, exactly once.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/generation/image_batch_stub.h"
#include "support/killable_program.h"
#include "support/media_job_records.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::media_runtime::side_by_side_kill_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An image provider that answers each request with one image after a short, varying
// delay, so the jobs' stores interleave, and counts the requests it was sent.
class VaryingImageProvider {
 public:
  VaryingImageProvider() {
    server_.server().new_task_queue = [] { return new httplib::ThreadPool(16); };
    server_.server().Post("/v1/images/generations", [this](const httplib::Request&, httplib::Response& response) {
      int delay_ms = 0;
      {
        std::lock_guard lock(mutex_);
        ++calls_;
        delay_ms = std::uniform_int_distribution<int>(0, 25)(random_);
        changed_.notify_all();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      response.set_content(std::string(R"({"data":[{"b64_json":")") +
                               commands::generation::image_batch_testing::kOnePixelPng + "\"}]}",
                           "application/json");
    });
    server_.start();
  }
  std::string endpoint() const { return server_.base_url() + "/v1"; }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Waits until `count` requests have come in all told, or `limit` passed.
  bool wait_for_calls(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return calls_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::mt19937 random_{20270103};
  int calls_ = 0;
  testing::StubServer server_;
};

// Notes the assets of every job a "generation:job-updated" line says completed.
void note_completed(const Json& line, std::set<std::string>& completed) {
  if (line.value("event", "") != "generation:job-updated") return;
  const Json& payload = line["payload"];
  if (!payload.is_object() || payload.value("status", "") != "completed") return;
  if (!payload.contains("result") || !payload["result"].is_object()) return;
  for (const Json& asset : payload["result"].value("assets", Json::array())) {
    if (asset.is_object()) completed.insert(asset.value("id", ""));
  }
}

TEST(SideBySideImageKillHeadless, EveryCompletedImageIsListedOnceAfterEachOfManyKills) {
  VaryingImageProvider provider;
  testing::TempHome home;
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"settings",
                                     {{"image_endpoint", provider.endpoint()},
                                      {"image_model", "gpt-image-1"},
                                      {"image_api_key", "sk-image"}}}}
                                   .dump();

  std::mt19937 random(150);
  std::set<std::string> recorded;
  std::set<std::string> said_completed;  // by a job's "completed" update
  constexpr int kKills = 200;
  constexpr int kJobsPerRound = 4;
  int checked_rounds = 0;
  for (int round = 0; round < kKills; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::set<std::string> completed_now;
    testing::KillableProgram program(home, [&](const Json& line) { note_completed(line, completed_now); });
    // What the library lists first, before this round adds anything.
    const auto listed = testing::listed_media_assets(program);
    ASSERT_TRUE(listed) << "no answer to media:list";
    for (const auto& id : recorded) {
      EXPECT_EQ(listed->count(id) ? listed->at(id) : 0, 1)
          << id << (said_completed.contains(id) ? " (said completed)" : " (in the job database)");
    }
    for (const auto& [id, times] : *listed) EXPECT_EQ(times, 1) << id << " listed more than once";
    if (::testing::Test::HasFailure()) break;
    ++checked_rounds;

    // Three or four jobs of one to three images each, side by side; the kill lands
    // after a random number of the provider's answers, a little later still.
    const int first_call = provider.calls();
    const int jobs = kJobsPerRound - static_cast<int>(random() % 2);
    int images = 0;
    for (int n = 0; n < jobs; ++n) {
      const int count = 1 + static_cast<int>(random() % 3);
      images += count;
      const Json request{{"prompt", "fox " + std::to_string(round) + "-" + std::to_string(n)}, {"count", count}};
      ASSERT_TRUE(program.send(10 + n, "generation:submit-image", request));
    }
    const int answers_before_kill = 1 + static_cast<int>(random() % images);
    const auto extra = std::chrono::milliseconds(random() % 40);
    // The provider is waited on in slices so the program's output keeps flowing.
    program.pump_until([&] { return provider.calls() >= first_call + answers_before_kill; }, 30s);
    program.pump_for(extra);
    program.kill();

    recorded.insert(completed_now.begin(), completed_now.end());
    said_completed.insert(completed_now.begin(), completed_now.end());
    if (auto database = testing::find_media_job_database(home.root())) {
      const auto in_database = testing::assets_recorded_in_media_job_database(*database);
      recorded.insert(in_database.begin(), in_database.end());
    }
  }
  EXPECT_EQ(checked_rounds, kKills);
  // The kills fell on both sides of the jobs' completions.
  EXPECT_GT(recorded.size(), static_cast<std::size_t>(kKills));
  EXPECT_GT(said_completed.size(), 0u);
  EXPECT_LT(said_completed.size(), recorded.size());

  testing::KillableProgram last(home);
  const auto listed = testing::listed_media_assets(last);
  ASSERT_TRUE(listed) << "no answer to media:list";
  for (const auto& id : recorded) EXPECT_EQ(listed->count(id) ? listed->at(id) : 0, 1) << id;
}

}  // namespace
}  // namespace vantor::media_runtime::side_by_side_kill_headless
