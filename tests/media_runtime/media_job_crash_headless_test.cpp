// Media jobs in the real program against a loopback image provider: a job whose
// program was killed while the provider held its request is run once more after the
// restart (and only once), a job whose submit was answered just before the kill is
// still there after the restart and runs once, a cancel asked for before the kill is
// honoured, and the
// provider's answers decide the retries: a refusal (401) is asked once and fails the
// job with the provider's status, a server error (500) gets three requests in all.
// The kills follow the provider seeing a request, never a pause.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "commands/generation/image_batch_stub.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::media_runtime::crash_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the provider does with its n-th request (counted from 1).
struct Reply {
  bool hold = false;  // keep the request open until the test ends
  int status = 200;   // else answer this status (200: one image)
};

// An image provider whose answer to each request the test chooses by its number.
class ImageProvider {
 public:
  explicit ImageProvider(std::function<Reply(int)> plan) : plan_(std::move(plan)) {
    server_.server().Post("/v1/images/generations", [this](const httplib::Request& request,
                                                           httplib::Response& response) {
      Reply reply;
      {
        std::unique_lock lock(mutex_);
        auto body = parse_json(request.body);
        ++asked_[body && body->is_object() ? body->value("prompt", "") : ""];
        reply = plan_(++calls_);
        changed_.notify_all();
        if (reply.hold) {
          changed_.wait(lock, [this] { return closing_; });
          response.status = 503;
          return;
        }
      }
      if (reply.status != 200) {
        response.status = reply.status;
        response.set_content(R"({"error":{"message":"provider says )" + std::to_string(reply.status) + R"("}})",
                             "application/json");
        return;
      }
      response.set_content(std::string(R"({"data":[{"b64_json":")") +
                               commands::generation::image_batch_testing::kOnePixelPng + "\"}]}",
                           "application/json");
    });
    server_.start();
  }
  ~ImageProvider() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    changed_.notify_all();
  }

  std::string endpoint() const { return server_.base_url() + "/v1"; }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // How many requests asked for `prompt`.
  int asked(const std::string& prompt) {
    std::lock_guard lock(mutex_);
    auto found = asked_.find(prompt);
    return found == asked_.end() ? 0 : found->second;
  }
  bool wait_for_calls(int count, std::chrono::milliseconds limit = 60s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return calls_ >= count; });
  }

 private:
  std::function<Reply(int)> plan_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  std::map<std::string, int> asked_;
  bool closing_ = false;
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

// The program as a child that the test kills.
class KillableHeadless {
 public:
  explicit KillableHeadless(const testing::TempHome& home) {
    platform::process::ProcessOptions options;
    options.argv = {testing::vantor_binary_path(), "--headless"};
    options.env = home.variables();
    auto child = platform::process::ChildProcess::spawn(options);
    if (!child) throw std::runtime_error(child.error().message());
    child_.emplace(std::move(*child));
  }
  ~KillableHeadless() {
    if (child_ && !child_->try_wait()) kill();
  }

  // The answer to one channel call, or null when none came in time.
  Json invoke(int id, const std::string& channel, const Json& payload, std::chrono::milliseconds limit = 30s) {
    const Json line{{"id", id}, {"command", "ipc_invoke"}, {"args", {{"channel", channel}, {"payload", payload}}}};
    if (!child_->write_stdin(line.dump() + "\n")) return nullptr;
    const std::int64_t deadline = monotonic_ms() + limit.count();
    while (monotonic_ms() < deadline) {
      auto text = child_->read_stdout_line(200ms);
      if (!text) continue;
      auto parsed = parse_json(*text);
      if (parsed && !parsed->contains("event") && parsed->value("id", Json()) == Json(id)) return *parsed;
    }
    return nullptr;
  }

  // Sends a channel call without waiting for its answer.
  bool send(int id, const std::string& channel, const Json& payload) {
    const Json line{{"id", id}, {"command", "ipc_invoke"}, {"args", {{"channel", channel}, {"payload", payload}}}};
    return static_cast<bool>(child_->write_stdin(line.dump() + "\n"));
  }
  // The next line the program wrote (an answer or an event), parsed; nothing in time.
  std::optional<Json> next(std::chrono::milliseconds limit) {
    auto text = child_->read_stdout_line(limit);
    if (!text) return std::nullopt;
    auto parsed = parse_json(*text);
    if (!parsed) return std::nullopt;
    return *parsed;
  }

  void kill() {
    child_->kill_group(SIGKILL);
    child_->wait();
  }

 private:
  std::optional<platform::process::ChildProcess> child_;
};

Json call(testing::HeadlessChild& child, int id, const std::string& channel, const Json& payload,
          std::chrono::milliseconds limit = 30s) {
  return child.request(id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, limit);
}

std::string error_of(const Json& answer) {
  return answer.contains("error") && answer["error"].is_string() ? answer["error"].get<std::string>() : "";
}

// Submits one image job in a program that is then killed once the provider holds its
// request; the job's id.
std::string submit_and_kill_while_held(const testing::TempHome& home, ImageProvider& provider, int calls_before,
                                       bool cancel_first = false) {
  KillableHeadless first(home);
  Json submitted = first.invoke(1, "generation:submit-image", Json{{"prompt", "a fox"}});
  EXPECT_TRUE(submitted.contains("ok")) << submitted;
  const std::string job_id = submitted.contains("ok") ? submitted["ok"].value("jobId", "") : "";
  EXPECT_TRUE(provider.wait_for_calls(calls_before + 1)) << "the job never reached the provider";
  if (cancel_first) {
    Json cancelled = first.invoke(2, "generation:cancel-job", Json{{"jobId", job_id}});
    EXPECT_TRUE(cancelled.contains("ok")) << cancelled;
  }
  first.kill();
  return job_id;
}

TEST(MediaJobCrashHeadless, AJobCaughtByAKillIsRunOnceMoreAfterTheRestartAndCompletes) {
  ImageProvider provider([](int n) { return n == 1 ? Reply{true} : Reply{}; });
  testing::TempHome home;
  seed_home(home, provider.endpoint());
  const std::string job_id = submit_and_kill_while_held(home, provider, 0);
  ASSERT_FALSE(job_id.empty());

  testing::HeadlessChild second(home);
  ASSERT_TRUE(provider.wait_for_calls(2)) << "the job was not run again after the restart";
  Json done = call(second, 1, "generation:await-job", Json{{"jobId", job_id}, {"timeoutMs", 60000}}, 90s);
  ASSERT_TRUE(done.contains("ok")) << done;
  EXPECT_EQ(done["ok"]["status"], "completed");
  EXPECT_EQ(provider.calls(), 2);
  EXPECT_EQ(second.finish(20s), 0);
}

TEST(MediaJobCrashHeadless, AJobSubmittedJustBeforeTheKillIsThereAtTheRestartAndRunsOnce) {
  // The first eight requests (every image slot) are held, so the last job stays queued
  // until the kill that follows its answer at once.
  constexpr int kHeld = 8;
  ImageProvider provider([](int n) { return n <= kHeld ? Reply{true} : Reply{}; });
  testing::TempHome home;
  seed_home(home, provider.endpoint());
  std::string last_id;
  {
    KillableHeadless first(home);
    for (int n = 0; n < kHeld; ++n) {
      Json held = first.invoke(1 + n, "generation:submit-image", Json{{"prompt", "held " + std::to_string(n)}});
      ASSERT_TRUE(held.contains("ok")) << held;
    }
    ASSERT_TRUE(provider.wait_for_calls(kHeld)) << "the held jobs never reached the provider";
    Json last = first.invoke(100, "generation:submit-image", Json{{"prompt", "the last one"}});
    ASSERT_TRUE(last.contains("ok")) << last;
    last_id = last["ok"].value("jobId", "");
    first.kill();
  }
  EXPECT_EQ(provider.asked("the last one"), 0) << "the last job ran before the kill; the case proves nothing";

  testing::HeadlessChild second(home);
  Json done = call(second, 1, "generation:await-job", Json{{"jobId", last_id}, {"timeoutMs", 60000}}, 90s);
  ASSERT_TRUE(done.contains("ok")) << done;
  EXPECT_EQ(done["ok"]["status"], "completed");
  // Every held job comes back once more and completes; none runs a third time.
  for (int n = 0; n < kHeld; ++n) {
    const std::string prompt = "held " + std::to_string(n);
    const std::int64_t deadline = monotonic_ms() + 60'000;
    while (provider.asked(prompt) < 2 && monotonic_ms() < deadline) std::this_thread::sleep_for(20ms);
  }
  Json listed = call(second, 2, "generation:list-jobs", Json{{"limit", 50}});
  ASSERT_TRUE(listed.contains("ok")) << listed;
  int jobs = 0;
  for (const Json& job : listed["ok"]["items"]) {
    ++jobs;
    const std::int64_t deadline = monotonic_ms() + 60'000;
    Json ended = call(second, 10 + jobs, "generation:await-job",
                      Json{{"jobId", job.value("jobId", "")}, {"timeoutMs", std::max<std::int64_t>(1, deadline - monotonic_ms())}},
                      90s);
    EXPECT_TRUE(ended.contains("ok")) << ended;
  }
  EXPECT_EQ(jobs, kHeld + 1);
  EXPECT_EQ(provider.asked("the last one"), 1);
  for (int n = 0; n < kHeld; ++n) EXPECT_EQ(provider.asked("held " + std::to_string(n)), 2) << n;
  EXPECT_EQ(second.finish(20s), 0);
}

TEST(MediaJobCrashHeadless, AJobKilledTwiceIsNotRunAThirdTimeAndARetryRunsItAtOnce) {
  ImageProvider provider([](int n) { return n <= 2 ? Reply{true} : Reply{}; });
  testing::TempHome home;
  seed_home(home, provider.endpoint());
  const std::string job_id = submit_and_kill_while_held(home, provider, 0);
  ASSERT_FALSE(job_id.empty());
  {
    KillableHeadless second(home);
    ASSERT_TRUE(provider.wait_for_calls(2)) << "the job was not run again after the restart";
    second.kill();
  }

  testing::HeadlessChild third(home);
  Json ended = call(third, 1, "generation:await-job", Json{{"jobId", job_id}, {"timeoutMs", 30000}}, 60s);
  EXPECT_NE(error_of(ended).find("interrupted"), std::string::npos) << ended;
  EXPECT_EQ(provider.calls(), 2);

  const auto asked = std::chrono::steady_clock::now();
  Json retried = call(third, 2, "generation:retry-job", Json{{"jobId", job_id}});
  ASSERT_TRUE(retried.contains("ok")) << retried;
  EXPECT_EQ(retried["ok"]["status"], "queued");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
  Json done = call(third, 3, "generation:await-job", Json{{"jobId", job_id}, {"timeoutMs", 60000}}, 90s);
  ASSERT_TRUE(done.contains("ok")) << done;
  EXPECT_EQ(done["ok"]["status"], "completed");
  EXPECT_EQ(provider.calls(), 3);
  EXPECT_EQ(third.finish(20s), 0);
}

TEST(MediaJobCrashHeadless, ACancelAskedForBeforeTheKillEndsTheJobAtTheRestart) {
  ImageProvider provider([](int n) { return n == 1 ? Reply{true} : Reply{}; });
  testing::TempHome home;
  seed_home(home, provider.endpoint());
  const std::string job_id = submit_and_kill_while_held(home, provider, 0, /*cancel_first=*/true);
  ASSERT_FALSE(job_id.empty());

  testing::HeadlessChild second(home);
  Json ended = call(second, 1, "generation:await-job", Json{{"jobId", job_id}, {"timeoutMs", 30000}}, 60s);
  EXPECT_EQ(error_of(ended), "User requested cancellation") << ended;
  Json job = call(second, 2, "generation:get-job", Json{{"jobId", job_id}});
  ASSERT_TRUE(job.contains("ok")) << job;
  EXPECT_EQ(job["ok"]["status"], "cancelled") << job;
  // The retry of a cancelled job answers at once and runs it.
  Json retried = call(second, 3, "generation:retry-job", Json{{"jobId", job_id}});
  ASSERT_TRUE(retried.contains("ok")) << retried;
  Json done = call(second, 4, "generation:await-job", Json{{"jobId", job_id}, {"timeoutMs", 60000}}, 90s);
  ASSERT_TRUE(done.contains("ok")) << done;
  EXPECT_EQ(provider.calls(), 2);
  EXPECT_EQ(second.finish(20s), 0);
}

TEST(MediaJobCrashHeadless, EverySubmitAnsweredBeforeAKillAmidABurstIsThereAfterTheRestartAndNoneRunsTwice) {
  // The provider answers at once, so while the submits keep coming the jobs before them
  // are leased, stored and completed, and their writes share commits with the submits.
  ImageProvider provider([](int) { return Reply{}; });
  testing::TempHome home;
  seed_home(home, provider.endpoint());
  constexpr int kWarmUp = 4;
  constexpr int kBurst = 80;
  constexpr int kKillAfter = kWarmUp + 40;
  std::map<std::string, std::string> prompt_of;  // answered job id -> its prompt
  std::set<std::string> completed_before;        // jobs whose "completed" update came before the kill
  {
    KillableHeadless first(home);
    auto read_one = [&](KillableHeadless& child) {
      auto line = child.next(200ms);
      if (!line || !line->is_object()) return;
      if (line->value("event", "") == "generation:job-updated") {
        const Json& payload = (*line)["payload"];
        if (payload.is_object() && payload.value("status", "") == "completed") {
          completed_before.insert(payload.value("jobId", ""));
        }
        return;
      }
      if (!line->contains("id") || !(*line)["id"].is_number_integer()) return;
      const int id = (*line)["id"].get<int>();
      EXPECT_TRUE(line->contains("ok")) << *line;
      if (line->contains("ok")) prompt_of[(*line)["ok"].value("jobId", "")] = "burst " + std::to_string(id);
    };
    // A few jobs first, so the burst meets jobs being stored and completed.
    for (int n = 1; n <= kWarmUp; ++n) {
      ASSERT_TRUE(first.send(n, "generation:submit-image", Json{{"prompt", "burst " + std::to_string(n)}}));
    }
    std::int64_t deadline = monotonic_ms() + 60'000;
    while (completed_before.empty() && monotonic_ms() < deadline) read_one(first);
    ASSERT_FALSE(completed_before.empty()) << "no job completed before the burst";
    for (int n = kWarmUp + 1; n <= kWarmUp + kBurst; ++n) {
      ASSERT_TRUE(first.send(n, "generation:submit-image", Json{{"prompt", "burst " + std::to_string(n)}}));
    }
    deadline = monotonic_ms() + 60'000;
    while (static_cast<int>(prompt_of.size()) < kKillAfter && monotonic_ms() < deadline) read_one(first);
    ASSERT_EQ(static_cast<int>(prompt_of.size()), kKillAfter) << "the submits were not answered in time";
    first.kill();
  }
  EXPECT_LT(static_cast<int>(completed_before.size()), kKillAfter) << "every job had ended before the kill";

  testing::HeadlessChild second(home);
  int id = 1;
  for (const auto& [job_id, prompt] : prompt_of) {
    Json job = call(second, id++, "generation:get-job", Json{{"jobId", job_id}});
    ASSERT_TRUE(job.contains("ok") && job["ok"].is_object()) << "answered job " << job_id << " is gone: " << job;
    // It completes, or, caught by the kill after its image was stored, ends as
    // interrupted (such a job is not run again).
    Json done = call(second, id++, "generation:await-job", Json{{"jobId", job_id}, {"timeoutMs", 60000}}, 90s);
    if (done.contains("ok")) {
      EXPECT_EQ(done["ok"]["status"], "completed") << job_id;
    } else {
      EXPECT_NE(error_of(done).find("interrupted"), std::string::npos) << job_id << ": " << done;
      EXPECT_EQ(completed_before.count(job_id), 0u) << job_id << " had completed before the kill: " << done;
    }
  }
  // Each answered job ran; one that had completed before the kill never ran again, and
  // no job ran more than once more than that.
  for (const auto& [job_id, prompt] : prompt_of) {
    const int asked = provider.asked(prompt);
    EXPECT_GE(asked, 1) << prompt;
    EXPECT_LE(asked, completed_before.count(job_id) ? 1 : 2) << prompt;
  }
  EXPECT_EQ(second.finish(20s), 0);
}

// A server error is retried three times before the job is dead-lettered: four requests.
TEST(MediaJobRetriesHeadless, ARefusalIsAskedOnceAndAServerErrorFourTimes) {
  struct Case {
    int status;
    int requests;
  };
  for (const Case c : {Case{401, 1}, Case{403, 1}, Case{404, 1}, Case{400, 1}, Case{500, 4}}) {
    SCOPED_TRACE(c.status);
    ImageProvider provider([&](int) { return Reply{false, c.status}; });
    testing::TempHome home;
    seed_home(home, provider.endpoint());
    testing::HeadlessChild child(home);
    Json submitted = call(child, 1, "generation:submit-image", Json{{"prompt", "a fox"}});
    ASSERT_TRUE(submitted.contains("ok")) << submitted;
    const std::string job_id = submitted["ok"].value("jobId", "");
    Json ended = call(child, 2, "generation:await-job", Json{{"jobId", job_id}, {"timeoutMs", 60000}}, 90s);
    const std::string error = error_of(ended);
    EXPECT_NE(error.find("HTTP " + std::to_string(c.status)), std::string::npos) << ended;
    EXPECT_NE(error.find("provider says " + std::to_string(c.status)), std::string::npos) << ended;
    EXPECT_EQ(provider.calls(), c.requests);
    EXPECT_EQ(child.finish(20s), 0);
  }
}

}  // namespace
}  // namespace vantor::media_runtime::crash_headless
