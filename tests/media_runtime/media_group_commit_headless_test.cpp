// Media job writes that queue up behind one another share one commit, each in its own
// savepoint. In the real program: image jobs cancelled while their images are being
// stored have their next write refused at the same moment as other jobs store theirs;
// each refused write undoes only itself, and every other job keeps all it wrote.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/generation/image_batch_stub.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::media_runtime::group_commit_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An image provider that answers the first request of a prompt at once when the prompt
// begins with "two", and holds every other request until `release` is called; then
// they are all answered together.
class GatedImageProvider {
 public:
  GatedImageProvider() {
    server_.server().Post("/v1/images/generations", [this](const httplib::Request& request,
                                                           httplib::Response& response) {
      auto body = parse_json(request.body);
      const std::string prompt = body && body->is_object() ? body->value("prompt", "") : "";
      {
        std::unique_lock lock(mutex_);
        const int asked = ++asked_[prompt];
        if (!(prompt.starts_with("two") && asked == 1)) {
          ++held_;
          changed_.notify_all();
          changed_.wait_for(lock, 60s, [&] { return released_; });
        }
      }
      response.set_content(std::string(R"({"data":[{"b64_json":")") +
                               commands::generation::image_batch_testing::kOnePixelPng + "\"}]}",
                           "application/json");
    });
    server_.start();
  }
  ~GatedImageProvider() { release(); }

  std::string endpoint() const { return server_.base_url() + "/v1"; }
  bool wait_held(int count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return held_ >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> asked_;
  int held_ = 0;
  bool released_ = false;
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

  Json invoke(const std::string& channel, const Json& payload) {
    return child.request(next_id++, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 30s);
  }
  Json job(const std::string& job_id) {
    Json answer = invoke("generation:get-job", Json{{"jobId", job_id}});
    return answer.contains("ok") ? answer["ok"] : answer;
  }
  // Polls the job until `done` holds for it; the last projection read.
  template <class Done>
  Json wait_job(const std::string& job_id, Done done, std::chrono::seconds limit = 60s) {
    const auto deadline = Clock::now() + limit;
    Json last = job(job_id);
    while (!done(last) && Clock::now() < deadline) {
      (void)child.read_message(20ms);
      last = job(job_id);
    }
    return last;
  }
};

std::size_t artifact_count(const Json& projection) {
  const Json artifacts = projection.value("artifacts", Json::array());
  return artifacts.is_array() ? artifacts.size() : 0;
}

std::multiset<std::string> event_types(const Json& projection) {
  std::multiset<std::string> types;
  for (const Json& event : projection.value("recentEvents", Json::array())) types.insert(event.value("eventType", ""));
  return types;
}

TEST(MediaGroupCommitHeadless, RefusedWritesOfCancelledJobsUndoOnlyThemselvesBesideJobsStoringTheirImages) {
  GatedImageProvider provider;
  testing::TempHome home;
  seed_home(home, provider.endpoint());
  testing::HeadlessChild child(home);
  MediaApp app{child};

  // Four jobs of two images each store their first image and wait in the provider for
  // the second; four one-image jobs wait for their only image. That is the eight slots
  // of the provider.
  std::vector<std::string> cancelled;
  std::vector<std::string> kept;
  for (int n = 0; n < 4; ++n) {
    Json submitted = app.invoke("generation:submit-image", Json{{"prompt", "two foxes " + std::to_string(n)}, {"count", 2}});
    ASSERT_TRUE(submitted.contains("ok")) << submitted;
    cancelled.push_back(submitted["ok"].value("jobId", ""));
  }
  for (int n = 0; n < 4; ++n) {
    Json submitted = app.invoke("generation:submit-image", Json{{"prompt", "one fox " + std::to_string(n)}});
    ASSERT_TRUE(submitted.contains("ok")) << submitted;
    kept.push_back(submitted["ok"].value("jobId", ""));
  }
  ASSERT_TRUE(provider.wait_held(8, 60s)) << "the eight requests never all reached the provider";
  for (const std::string& job_id : cancelled) {
    Json storing = app.wait_job(job_id, [](const Json& job) { return artifact_count(job) == 1; });
    ASSERT_EQ(storing.value("status", ""), "persisting") << storing;
    Json answer = app.invoke("generation:cancel-job", Json{{"jobId", job_id}});
    ASSERT_TRUE(answer.contains("ok")) << answer;
  }

  // All eight answers come at once: the cancelled jobs' writes are refused while the
  // other jobs' writes queue beside them.
  provider.release();
  for (const std::string& job_id : kept) {
    Json done = app.wait_job(job_id, [](const Json& job) { return job.value("status", "") == "completed"; });
    ASSERT_EQ(done.value("status", ""), "completed") << done;
    EXPECT_EQ(artifact_count(done), 1u) << done;
    const auto types = event_types(done);
    EXPECT_EQ(types.count("accepted"), 1u) << done;
    EXPECT_EQ(types.count("artifact_persisted"), 1u) << done;
    EXPECT_EQ(types.count("completed"), 1u) << done;
    const Json assets = done["result"].value("assets", Json::array());
    EXPECT_EQ(assets.size(), 1u) << done;
  }
  for (const std::string& job_id : cancelled) {
    // The worker is done once its slot is back; the job stays as the cancel left it,
    // with the first image only.
    Json ended = app.job(job_id);
    EXPECT_EQ(ended.value("status", ""), "cancelled") << ended;
    EXPECT_EQ(artifact_count(ended), 1u) << ended;
    EXPECT_EQ(event_types(ended).count("artifact_persisted"), 1u) << ended;
  }
  // The freed slots serve a new job as before.
  Json after = app.invoke("generation:submit-image", Json{{"prompt", "two more"}});
  ASSERT_TRUE(after.contains("ok")) << after;
  Json done = app.wait_job(after["ok"].value("jobId", ""),
                           [](const Json& job) { return job.value("status", "") == "completed"; });
  EXPECT_EQ(done.value("status", ""), "completed") << done;
  EXPECT_EQ(child.finish(20s), 0);
}

}  // namespace
}  // namespace vantor::media_runtime::group_commit_headless
