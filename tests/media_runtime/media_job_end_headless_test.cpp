// The end of a media job's stage, through `vantor --headless`: the lease's renewals stop
// with the stage, and nothing of the program touches what the stage let go. Run against
// the build with the sanitizers (scripts/sanitize), a read of freed memory there ends the
// program with a report; the ordinary build shows only that the jobs end as they should.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::media_runtime {
namespace media_job_end_headless_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Json invoke(testing::HeadlessChild& child, int& id, const std::string& channel, const Json& payload) {
  return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 180s);
}

// The program has ended well (a sanitizer report also fails the test as the child goes).
void expect_clean_exit(testing::HeadlessChild& child) { EXPECT_EQ(child.finish(60s), 0) << child.stderr_tail(); }

// An audio job with nothing to say fails its submit stage and is queued again: each of
// those ends lets its lease go while the renewals of the process wait for its next
// renewal. Two ends are awaited, so the renewals have run on past the first.
TEST(MediaJobEndHeadless, AnAudioJobSubmittedEmptyOnAFreshHomeEndsItsStagesCleanly) {
  testing::TempHome home;
  testing::HeadlessChild child(home);
  int id = 0;
  const Json queued = invoke(child, id, "generation:submit-audio", Json::object());
  ASSERT_TRUE(queued.contains("ok")) << queued;
  const std::string job = queued["ok"].value("jobId", "");
  ASSERT_FALSE(job.empty()) << queued;
  int ends = 0;
  child.wait_for_event(
      "generation:job-log",
      [&](const Json& log) {
        if (log.value("jobId", "") != job) return false;
        EXPECT_NE(log.value("message", "").find("voice.speech requires input"), std::string::npos) << log;
        return ++ends == 2;
      },
      120s);
  const Json listed = invoke(child, id, "generation:get-job", Json{{"jobId", job}});
  ASSERT_TRUE(listed.contains("ok")) << listed;
  EXPECT_EQ(listed["ok"]["attempt"]["lastError"], "voice.speech requires input") << listed;
  expect_clean_exit(child);
}

// The voice jobs that finish: a speech and a clone, both queued and awaited, against a
// voice gateway on 127.0.0.1.
TEST(MediaJobEndHeadless, VoiceJobsThatFinishEndTheirStagesCleanly) {
  testing::StubServer gateway;
  gateway.server().Post("/v1/audio/speech", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(32, '\0'), "audio/wav");
  });
  gateway.server().Post("/v1/audio/voices/clone", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(Json{{"voice_id", "cloned-narrator"}, {"name", "narrator"}}.dump(), "application/json");
  });
  gateway.start();

  testing::TempHome home;
  const Json settings{{"ai_model_defaults_initialized_at", "1"},
                      {"voice_endpoint", gateway.base_url() + "/v1"},
                      {"voice_api_key", "sk-voice-test"},
                      {"voice_tts_model", "tts-model"},
                      {"voice_clone_model", "voice-clone-v1"}};
  fs::create_directories(home.home() / ".vantor");
  const fs::path folder = home.config() / "Vantor";
  fs::create_directories(folder);
  std::ofstream(folder / "vantor-state.json") << Json{{"activeSpaceId", "default"}, {"settings", settings}}.dump();
  std::ofstream(folder / "model-config.json")
      << dump_pretty(ai_model_manager::legacy_config::settings_to_model_config(settings));
  const fs::path sample = home.home() / ".vantor" / "samples" / "narrator.wav";
  fs::create_directories(sample.parent_path());
  std::ofstream(sample) << "RIFF-sample";

  testing::HeadlessChild child(home);
  int id = 0;
  struct Call {
    std::string channel;
    Json payload;
  };
  const std::vector<Call> calls = {
      {"voice:speech", {{"text", "你好"}, {"voiceId", "male-qn-qingse"}, {"waitForCompletion", true},
                        {"timeoutMs", 120000}}},
      {"voice:clone", {{"samplePath", sample.string()}, {"name", "narrator"}, {"waitForCompletion", true},
                       {"timeoutMs", 120000}}},
  };
  for (const Call& call : calls) {
    const Json answer = invoke(child, id, call.channel, call.payload);
    ASSERT_TRUE(answer.contains("ok")) << call.channel << ": " << answer;
  }
  const Json jobs = invoke(child, id, "generation:list-jobs", Json{{"includeArchived", true}});
  ASSERT_TRUE(jobs.contains("ok")) << jobs;
  std::vector<std::string> statuses;
  for (const Json& job : jobs["ok"]["items"]) statuses.push_back(job.value("kind", "") + " " + job.value("status", ""));
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<std::string>{"audio completed", "voice_clone completed"}));
  expect_clean_exit(child);
}

}  // namespace media_job_end_headless_test
}  // namespace vantor::media_runtime
