// Waiting for media jobs in the real program: a wait for a job that does not exist, or
// for an id no job could have, answers at once; waits for a job still running are
// limited in number, so they never take every thread from the other channels.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/generation/image_batch_stub.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::commands::media_jobs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The error text of an answer line; empty for anything else (or no answer at all).
std::string error_of(const Json& answer) {
  // Each step is checked before the next one uses it, because reading a missing key of a constant
  // JSON value is undefined.
  if (!answer.is_object() || !answer.contains("error") || !answer["error"].is_string()) return {};
  return answer["error"].get<std::string>();
}
using Clock = std::chrono::steady_clock;

// Without an indent, dump writes everything on one line and escapes line breaks inside texts, so
// one request is always one line for the program.
std::string line_of(int id, const std::string& channel, const Json& payload) {
  return Json{{"id", id}, {"command", "ipc_invoke"}, {"args", {{"channel", channel}, {"payload", payload}}}}.dump();
}

// Reads answers into `answers` (every answer, by id) until each id in `wanted` has one
// or `timeout` passes; whether each has one.
bool read_answers(testing::HeadlessChild& child, std::map<int, Json>& answers, const std::set<int>& wanted,
                  std::chrono::milliseconds timeout) {
  // One deadline covers the whole call. A limit for each message would start again with every
  // event, and a busy program could keep the loop going without end.
  const auto deadline = Clock::now() + timeout;
  auto all_there = [&] {
    for (int id : wanted) {
      if (!answers.count(id)) return false;
    }
    return true;
  };
  while (!all_there()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return false;
    auto message = child.read_message(left);
    if (!message) return false;
    // Events and lines without a whole number as id answer no request, so they are passed over.
    if (message->contains("event") || !message->contains("id") || !(*message)["id"].is_number_integer()) continue;
    // Answers nobody asked for yet are kept too, since they may arrive in any order. A later call
    // with the same map finds them there and does not wait for lines already read.
    answers[(*message)["id"].get<int>()] = *message;
  }
  return true;
}

// Sends all the waits without reading in between, then one request on another channel, and checks
// that one first. If each wait held a thread, that request would have none left and would run into
// its limit of 15 seconds.
TEST(AwaitJobHeadless, WaitsForJobsThatDoNotExistAnswerAtOnceAndTheOtherChannelsKeepAnswering) {
  testing::TempHome home;
  testing::HeadlessChild child(home);
  // More waits than the blocking pool has threads, each with the default 30 minutes.
  std::set<int> waits;
  for (int id = 1; id <= 520; ++id) {
    child.send_line(line_of(id, "generation:await-job", Json{{"jobId", "media-job-missing-" + std::to_string(id)}}));
    waits.insert(id);
  }
  child.send_line(Json{{"id", 1000}, {"command", "spaces_list"}, {"args", Json::object()}}.dump());
  std::map<int, Json> answers;
  ASSERT_TRUE(read_answers(child, answers, {1000}, 15s)) << "spaces_list was not answered";
  EXPECT_TRUE(answers[1000].contains("ok")) << answers[1000];

  EXPECT_TRUE(read_answers(child, answers, waits, 30s));
  for (int id : waits) {
    // An id without an answer has already failed the check above; the test here keeps the map's
    // operator from adding an empty entry for it.
    if (answers.count(id)) {
      EXPECT_EQ(error_of(answers[id]), "media job not found") << answers[id];
    }
  }
  EXPECT_EQ(child.finish(10s), 0);
}

// One program serves all the cases, so each refusal also shows that it still answers after the one
// before.
TEST(AwaitJobHeadless, IdsNoJobCouldHaveAreRefusedAtOnce) {
  testing::TempHome home;
  testing::HeadlessChild child(home);
  struct Case {
    const char* name;
    std::string job_id;
    const char* error;
  };
  // The length 15 is needed: ten characters of "media-job-", the NUL and four of "tail". Without
  // it the text would end at the NUL and the case would send a harmless id. The first id has 65536
  // bytes, far above the 256 allowed.
  const Case cases[] = {
      {"64 KB", std::string(64 * 1024, 'j'), "generation:await-job jobId is too long (at most 256 bytes)"},
      {"NUL", std::string("media-job-\0tail", 15), "payload holds a NUL character at /jobId"},
      {"line break", "media-job-\nx", "generation:await-job jobId holds control characters"},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto asked = Clock::now();
    Json answer = child.request(++id, "ipc_invoke",
                                Json{{"channel", "generation:await-job"}, {"payload", {{"jobId", c.job_id}}}}, 20s);
    EXPECT_EQ(error_of(answer), c.error) << answer.dump().substr(0, 300);
    // The limit shows that the request was refused and not held as a wait. It is shorter than the
    // 20 seconds the request itself may take, so a slow answer is told apart from none.
    EXPECT_LT(Clock::now() - asked, 5s);
  }
  EXPECT_EQ(child.finish(10s), 0);
}

// An image provider that holds every answer until the test lets it go.
struct HeldImageProvider {
  testing::StubServer server;
  // Guards `released` and `calls`, which the server's handler and the test use from different
  // threads.
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int calls = 0;

  HeldImageProvider() {
    server.server().Post("/v1/images/generations", [this](const httplib::Request&, httplib::Response& response) {
      {
        // The lock ends with this inner block, before the answer is built. While the handler waits
        // it gives the mutex up, so the test can still get in to release it.
        std::unique_lock lock(mutex);
        ++calls;
        changed.notify_all();
        // The limit of 60 seconds lets the handler end even if it is never released.
        changed.wait_for(lock, 60s, [this] { return released; });
      }
      response.set_content(std::string(R"({"data":[{"b64_json":")") +
                               generation::image_batch_testing::kOnePixelPng + "\"}]}",
                           "application/json");
    });
    server.start();
  }
  // A test that stops early at a failed ASSERT still releases the handler, which would otherwise
  // hold its request until its own limit.
  ~HeldImageProvider() { release(); }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  bool wait_for_call() {
    std::unique_lock lock(mutex);
    // The condition looks at the count, so a call that came in before the test began to wait is
    // noticed as well.
    return changed.wait_for(lock, 30s, [this] { return calls > 0; });
  }
};

// Needs a job that is certain to be running, so the steps are ordered: submit it, see it reach the
// provider, fill up the waits, and release the provider only after the refusals are counted.
TEST(AwaitJobHeadless, WaitsForARunningJobAreLimitedInNumberWithAClearError) {
  HeldImageProvider provider;
  testing::TempHome home;
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  // The settings are written before the program starts, and they point its image requests at the
  // local provider. The stream is a temporary, so the file is closed at the end of this statement.
  std::ofstream(state_file) << Json{{"settings",
                                     {{"image_endpoint", provider.server.base_url() + "/v1"},
                                      {"image_model", "gpt-image-1"},
                                      {"image_api_key", "sk-image"}}}}
                                   .dump();
  testing::HeadlessChild child(home);
  Json submitted = child.request(1, "ipc_invoke",
                                 Json{{"channel", "generation:submit-image"}, {"payload", {{"prompt", "a fox"}}}}, 30s);
  ASSERT_TRUE(submitted.contains("ok")) << submitted;
  const std::string job_id = submitted["ok"].value("jobId", "");
  ASSERT_FALSE(job_id.empty()) << submitted;
  ASSERT_TRUE(provider.wait_for_call()) << "the job never reached the provider";

  // The job is running and cannot end before the provider is released.
  std::set<int> waits;
  // Sends 80 waits for the same job, 16 more than the 64 that can be held. Each may last 120000
  // ms, two minutes, so none runs out before the job is released.
  for (int id = 100; id < 100 + 80; ++id) {
    child.send_line(line_of(id, "generation:await-job", Json{{"jobId", job_id}, {"timeoutMs", 120000}}));
    waits.insert(id);
  }
  // 64 waits are held; the 16 past them are refused at once, and other channels answer.
  const std::string refusal = "too many media job waits at once (64); try again when one has ended";
  child.send_line(Json{{"id", 1000}, {"command", "spaces_list"}, {"args", Json::object()}}.dump());
  std::map<int, Json> answers;
  ASSERT_TRUE(read_answers(child, answers, {1000}, 15s)) << "spaces_list was not answered";
  EXPECT_TRUE(answers[1000].contains("ok")) << answers[1000];
  // Counts only answers with exactly this text, so a wait that failed for another reason does not
  // pass as one of the 16.
  auto refused_count = [&] {
    std::size_t refused = 0;
    for (int id : waits) refused += answers.count(id) && error_of(answers[id]) == refusal;
    return refused;
  };
  const auto deadline = Clock::now() + 20s;
  // Which of the waits are refused is not fixed, so the loop cannot ask for certain ids; it reads
  // until 16 refusals are there or the time is up.
  while (refused_count() < 16 && Clock::now() < deadline) {
    auto message = child.read_message(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (!message) break;
    if (!message->contains("event") && message->contains("id")) answers[(*message)["id"].get<int>()] = *message;
  }
  ASSERT_EQ(refused_count(), 16u);
  for (int id : waits) {
    if (answers.count(id)) {
      // The job cannot have ended yet, so a wait that has an answer by now must be one of those
      // refused.
      EXPECT_EQ(error_of(answers[id]), refusal) << "answered before the job ended";
    }
  }

  provider.release();
  EXPECT_TRUE(read_answers(child, answers, waits, 60s));
  for (int id : waits) {
    // The refused waits got their answer earlier and are passed over. The others were held until
    // the release, and each must now report the job as completed.
    if (!answers.count(id) || error_of(answers[id]) == refusal) continue;
    ASSERT_TRUE(answers[id].contains("ok")) << answers[id];
    EXPECT_EQ(answers[id]["ok"]["status"], "completed");
  }
  EXPECT_EQ(child.finish(20s), 0);
}

}  // namespace
}  // namespace vantor::commands::media_jobs
