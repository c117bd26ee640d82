// Image jobs side by side in the real program, killed (SIGKILL) at random moments while
// their images are generated and stored, then started again, hundreds of times over: after
// every restart the media library lists every image a job said it completed, and every
// image the job database holds an artifact of, exactly once.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "commands/generation/image_batch_stub.h"
#include "platform/process.h"
#include "support/headless_child.h"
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

// The program as a child the test kills; its output is read as it comes.
class KillableProgram {
 public:
  explicit KillableProgram(const testing::TempHome& home) {
    platform::process::ProcessOptions options;
    options.argv = {testing::vantor_binary_path(), "--headless"};
    options.env = home.variables();
    auto child = platform::process::ChildProcess::spawn(options);
    if (!child) throw std::runtime_error(child.error());
    child_.emplace(std::move(*child));
  }
  ~KillableProgram() {
    if (child_ && !child_->try_wait()) kill();
  }
  bool send(int id, const std::string& channel, const Json& payload) {
    const Json line{{"id", id}, {"command", "ipc_invoke"}, {"args", {{"channel", channel}, {"payload", payload}}}};
    return static_cast<bool>(child_->write_stdin(line.dump() + "\n"));
  }
  // Reads what came within `limit`, noting the assets of every job said completed;
  // answers the line with id `id` when it came.
  std::optional<Json> pump(std::chrono::milliseconds limit, std::optional<int> id = std::nullopt) {
    const std::int64_t deadline = monotonic_ms() + limit.count();
    do {
      auto text = child_->read_stdout_line(20ms);
      if (!text) continue;
      auto line = parse_json(*text);
      if (!line || !line->is_object()) continue;
      if (id && line->value("id", -1) == *id) return *line;
      note_completed(*line);
    } while (monotonic_ms() < deadline);
    return std::nullopt;
  }
  void kill() {
    child_->kill_group(SIGKILL);
    child_->wait();
  }
  const std::set<std::string>& completed_assets() const { return completed_; }

 private:
  void note_completed(const Json& line) {
    if (line.value("event", "") != "generation:job-updated") return;
    const Json& payload = line["payload"];
    if (!payload.is_object() || payload.value("status", "") != "completed") return;
    if (!payload.contains("result") || !payload["result"].is_object()) return;
    for (const Json& asset : payload["result"].value("assets", Json::array())) {
      if (asset.is_object()) completed_.insert(asset.value("id", ""));
    }
  }

  std::optional<platform::process::ChildProcess> child_;
  std::set<std::string> completed_;
};

std::optional<fs::path> find_job_database(const fs::path& root) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->path().filename() == "media_jobs.sqlite") return it->path();
  }
  return std::nullopt;
}

// Every image the job database records: the assets of its completed jobs' results and
// every media artifact row's asset.
std::set<std::string> recorded_in_job_database(const fs::path& file) {
  std::set<std::string> ids;
  SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
  SQLite::Statement artifacts(db, "SELECT metadata_json FROM media_job_artifacts WHERE kind = 'media'");
  while (artifacts.executeStep()) {
    if (artifacts.getColumn(0).isNull()) continue;
    auto value = parse_json(artifacts.getColumn(0).getString());
    if (value && value->is_object() && value->contains("id")) ids.insert(value->value("id", ""));
  }
  SQLite::Statement jobs(db, "SELECT result_json FROM media_jobs WHERE status = 'completed'");
  while (jobs.executeStep()) {
    if (jobs.getColumn(0).isNull()) continue;
    auto value = parse_json(jobs.getColumn(0).getString());
    if (!value || !value->is_object()) continue;
    for (const Json& asset : value->value("assets", Json::array())) {
      if (asset.is_object()) ids.insert(asset.value("id", ""));
    }
  }
  return ids;
}

// How many times the library lists each asset id, or nothing when it did not answer.
std::optional<std::map<std::string, int>> listed_ids(KillableProgram& program) {
  if (!program.send(1, "media:list", Json::object())) return std::nullopt;
  const auto answer = program.pump(60s, 1);
  if (!answer || !answer->contains("ok")) return std::nullopt;
  std::map<std::string, int> listed;
  for (const Json& asset : (*answer)["ok"].value("assets", Json::array())) ++listed[asset.value("id", "")];
  return listed;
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
    KillableProgram program(home);
    // What the library lists first, before this round adds anything.
    const auto listed = listed_ids(program);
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
    const std::int64_t deadline = monotonic_ms() + 30'000;
    while (provider.calls() < first_call + answers_before_kill && monotonic_ms() < deadline) {
      program.pump(10ms);
    }
    program.pump(extra);
    program.kill();

    recorded.insert(program.completed_assets().begin(), program.completed_assets().end());
    said_completed.insert(program.completed_assets().begin(), program.completed_assets().end());
    if (auto database = find_job_database(home.root())) {
      const auto in_database = recorded_in_job_database(*database);
      recorded.insert(in_database.begin(), in_database.end());
    }
  }
  EXPECT_EQ(checked_rounds, kKills);
  // The kills fell on both sides of the jobs' completions.
  EXPECT_GT(recorded.size(), static_cast<std::size_t>(kKills));
  EXPECT_GT(said_completed.size(), 0u);
  EXPECT_LT(said_completed.size(), recorded.size());

  KillableProgram last(home);
  const auto listed = listed_ids(last);
  ASSERT_TRUE(listed) << "no answer to media:list";
  for (const auto& id : recorded) EXPECT_EQ(listed->count(id) ? listed->at(id) : 0, 1) << id;
}

}  // namespace
}  // namespace vantor::media_runtime::side_by_side_kill_headless
