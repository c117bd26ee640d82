// Video jobs side by side in the real program, killed (SIGKILL) at random moments
// around their downloads and started again, round after round: after every restart the
// media library lists, exactly once, every video a job said it completed and every
// video the job database holds an artifact of.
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

#include "base/clock.h"
#include "support/io_faults.h"
#include "support/killable_program.h"
#include "support/media_job_records.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::media_runtime::video_download_kill_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A video provider whose jobs are ready at once, named by address; it counts the videos
// it has served.
class ReadyVideoProvider {
 public:
  ReadyVideoProvider() {
    server_.server().new_task_queue = [] { return new httplib::ThreadPool(16); };
    server_.server().Post("/v1/videos/generations/async", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(Json{{"data", Json::array({{{"url", server_.base_url() + "/clip.mp4"}}})}}.dump(),
                      "application/json");
    });
    server_.server().Get("/clip.mp4", [this](const httplib::Request&, httplib::Response& res) {
      std::string body(64 << 10, 'v');
      body.replace(0, 24, std::string("\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom", 24));
      res.set_content(body, "video/mp4");
      std::lock_guard lock(mutex_);
      ++served_;
      changed_.notify_all();
    });
    server_.start();
  }
  std::string endpoint() const { return server_.base_url() + "/v1"; }
  int served() {
    std::lock_guard lock(mutex_);
    return served_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int served_ = 0;
  testing::StubServer server_;
};

TEST(VideoDownloadKillHeadless, EveryVideoAJobRecordsIsListedOnceAfterEachKill) {
  ReadyVideoProvider provider;
  testing::TempHome home;
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"settings",
                                     {{"workspace_dir", (home.root() / "ws").string()},
                                      {"video_endpoint", provider.endpoint()},
                                      {"video_model", "video-model"},
                                      {"video_api_key", "sk-video"}}}}
                                   .dump();

  // Counts the media catalogue's writes: half the kills land the instant one begins,
  // while a video is between the library and the job.
  testing::IoFaults disk(home.root() / "control");
  const std::uint32_t catalogue_writes = disk.watch("media/catalog");
  std::mt19937 random(150);
  std::set<std::string> recorded;
  std::set<std::string> said_completed;  // by a job's "completed" update
  constexpr int kKills = 20;
  constexpr int kJobsPerRound = 3;
  int checked_rounds = 0;
  // One round more than kills: the last one only looks.
  for (int round = 0; round <= kKills; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::set<std::string> completed_now;
    testing::KillableProgram program(home, [&](const Json& line) {
      if (line.value("event", "") != "generation:job-updated") return;
      const Json& payload = line["payload"];
      if (!payload.is_object() || payload.value("status", "") != "completed") return;
      if (!payload.contains("result") || !payload["result"].is_object()) return;
      for (const Json& asset : payload["result"].value("assets", Json::array())) {
        if (asset.is_object()) completed_now.insert(asset.value("id", ""));
      }
    });
    // What the library lists first, before this round adds anything.
    const auto listed = testing::listed_media_assets(program);
    ASSERT_TRUE(listed) << "no answer to media:list";
    for (const auto& id : recorded) {
      EXPECT_EQ(listed->count(id) ? listed->at(id) : 0, 1)
          << id << (said_completed.contains(id) ? " (said completed)" : " (in the job database)");
    }
    for (const auto& [id, times] : *listed) EXPECT_EQ(times, 1) << id << " listed more than once";
    if (::testing::Test::HasFailure()) break;
    if (++checked_rounds > kKills) break;

    // The kill lands as a catalogue write begins, or after a random number of the
    // round's downloads and a little later still: while the videos are registered,
    // before, or after they completed.
    const int first = provider.served();
    const std::uint64_t writes_before = disk.seen(catalogue_writes);
    for (int n = 0; n < kJobsPerRound; ++n) {
      ASSERT_TRUE(program.send(10 + n, "generation:submit-video",
                               Json{{"prompt", "a fox runs " + std::to_string(round) + "-" + std::to_string(n)}}));
    }
    if (round % 2 == 0) {
      // Watched without reading the output, which the pipe holds meanwhile: the kill
      // follows the write's first step as closely as the test can.
      const std::int64_t deadline = monotonic_ms() + 30'000;
      while (disk.seen(catalogue_writes) == writes_before && monotonic_ms() < deadline) std::this_thread::yield();
    } else if (round % 4 == 1) {
      // The kill follows a job's completion: on a loaded machine a random short window
      // after the downloads may never reach one, and the kills must fall after some.
      ASSERT_TRUE(program.pump_until([&] { return !completed_now.empty(); }, 120s)) << "no job completed";
    } else {
      const int downloads = 1 + static_cast<int>(random() % kJobsPerRound);
      program.pump_until([&] { return provider.served() >= first + downloads; }, 30s);
      program.pump_for(std::chrono::milliseconds(random() % 120));
    }
    program.kill();

    said_completed.insert(completed_now.begin(), completed_now.end());
    recorded.insert(completed_now.begin(), completed_now.end());
    if (auto database = testing::find_media_job_database(home.root())) {
      const auto in_database = testing::assets_recorded_in_media_job_database(*database);
      recorded.insert(in_database.begin(), in_database.end());
    }
  }
  EXPECT_EQ(checked_rounds, kKills + 1);
  // The kills fell on both sides of the completions.
  EXPECT_GT(said_completed.size(), 0u);
  EXPECT_LT(said_completed.size(), static_cast<std::size_t>(kKills * kJobsPerRound));
}

}  // namespace
}  // namespace vantor::media_runtime::video_download_kill_headless
