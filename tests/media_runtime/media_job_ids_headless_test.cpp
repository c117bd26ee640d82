// Job, attempt, event and artifact ids carry the epoch millisecond, and a run of the
// program makes them one millisecond apart in a burst, ahead of the clock. A run killed
// moments after such a burst leaves ids that the next run's clock has not reached yet.
// In the real program: the next run's jobs are accepted, run once and complete beside
// those ids instead of failing on the first one it makes again.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "commands/generation/image_batch_stub.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::media_runtime::ids_headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ImageProvider {
 public:
  ImageProvider() {
    server_.server().Post("/v1/images/generations", [this](const httplib::Request& request,
                                                           httplib::Response& response) {
      auto body = parse_json(request.body);
      {
        std::lock_guard lock(mutex_);
        ++asked_[body && body->is_object() ? body->value("prompt", "") : ""];
      }
      response.set_content(std::string(R"({"data":[{"b64_json":")") +
                               commands::generation::image_batch_testing::kOnePixelPng + "\"}]}",
                           "application/json");
    });
    server_.start();
  }
  std::string endpoint() const { return server_.base_url() + "/v1"; }
  int asked(const std::string& prompt) {
    std::lock_guard lock(mutex_);
    return asked_[prompt];
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> asked_;
  testing::StubServer server_;
};

Json call(testing::HeadlessChild& child, int id, const std::string& channel, const Json& payload,
          std::chrono::milliseconds limit = 30s) {
  return child.request(id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, limit);
}

fs::path find_job_database(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename() == "media_jobs.sqlite") return entry.path();
  }
  return {};
}

// What a killed run leaves behind: one finished job with its attempt, artifact and
// event under each of the ids from now on for `window_ms`.
void leave_ids_ahead_of_the_clock(const fs::path& database, int window_ms) {
  SQLite::Database db(database.string(), SQLite::OPEN_READWRITE);
  db.setBusyTimeout(5000);
  SQLite::Transaction transaction(db);
  SQLite::Statement job(db,
                        "INSERT INTO media_jobs (job_id, kind, source, priority, status, provider_key, request_json, "
                        "current_attempt_no, created_at, updated_at, completed_at) VALUES (?1, 'image', 'tool', "
                        "'interactive', 'completed', 'openai-compatible', '{}', 1, ?2, ?2, ?2)");
  SQLite::Statement attempt(db,
                            "INSERT INTO media_job_attempts (attempt_id, job_id, attempt_no, status, idempotency_key, "
                            "created_at, updated_at) VALUES (?1, ?2, 1, 'completed', ?3, ?4, ?4)");
  SQLite::Statement artifact(db,
                             "INSERT INTO media_job_artifacts (artifact_id, job_id, kind, created_at) "
                             "VALUES (?1, ?2, 'media', ?3)");
  SQLite::Statement event(db,
                          "INSERT INTO media_job_events (event_id, job_id, event_type, message, created_at) "
                          "VALUES (?1, ?2, 'completed', 'done', ?3)");
  const std::int64_t from = now_ms();
  for (std::int64_t ms = from; ms < from + window_ms; ++ms) {
    const std::string stamp = std::to_string(ms);
    const std::string job_id = "media-job-" + stamp;
    job.bind(1, job_id);
    job.bind(2, stamp);
    job.exec();
    job.reset();
    attempt.bind(1, "media-job-attempt-" + stamp);
    attempt.bind(2, job_id);
    attempt.bind(3, "media-idempotency-" + stamp);
    attempt.bind(4, stamp);
    attempt.exec();
    attempt.reset();
    artifact.bind(1, "media-job-artifact-" + stamp);
    artifact.bind(2, job_id);
    artifact.bind(3, stamp);
    artifact.exec();
    artifact.reset();
    event.bind(1, "media-job-event-" + stamp);
    event.bind(2, job_id);
    event.bind(3, stamp);
    event.exec();
    event.reset();
  }
  transaction.commit();
}

TEST(MediaJobIdsHeadless, JobsOfARunStartedJustAfterAKilledBurstAreAcceptedAndCompleteOnce) {
  ImageProvider provider;
  testing::TempHome home;
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"settings",
                                     {{"image_endpoint", provider.endpoint()},
                                      {"image_model", "gpt-image-1"},
                                      {"image_api_key", "sk-image"}}}}
                                   .dump();
  {
    testing::HeadlessChild first(home);
    Json submitted = call(first, 1, "generation:submit-image", Json{{"prompt", "the first run"}});
    ASSERT_TRUE(submitted.contains("ok")) << submitted;
    Json done = call(first, 2, "generation:await-job",
                     Json{{"jobId", submitted["ok"].value("jobId", "")}, {"timeoutMs", 60000}}, 90s);
    ASSERT_TRUE(done.contains("ok")) << done;
    ASSERT_EQ(first.finish(20s), 0);
  }
  const fs::path database = find_job_database(home.root());
  ASSERT_FALSE(database.empty()) << "the first run made no job database";
  // Far enough ahead that the next run's first ids, made while it starts and takes the
  // jobs below, still meet them.
  leave_ids_ahead_of_the_clock(database, 20'000);

  testing::HeadlessChild second(home);
  int next_id = 1;
  std::vector<std::string> jobs;
  for (const char* prompt : {"a fox", "a heron", "a lynx"}) {
    Json submitted = call(second, next_id++, "generation:submit-image", Json{{"prompt", prompt}});
    ASSERT_TRUE(submitted.contains("ok")) << submitted;
    jobs.push_back(submitted["ok"].value("jobId", ""));
  }
  for (const std::string& job_id : jobs) {
    Json done = call(second, next_id++, "generation:await-job", Json{{"jobId", job_id}, {"timeoutMs", 60000}}, 90s);
    ASSERT_TRUE(done.contains("ok")) << done;
    EXPECT_EQ(done["ok"].value("status", ""), "completed") << done;
  }
  for (const char* prompt : {"a fox", "a heron", "a lynx"}) EXPECT_EQ(provider.asked(prompt), 1) << prompt;
  EXPECT_EQ(second.finish(20s), 0);
}

}  // namespace
}  // namespace vantor::media_runtime::ids_headless
