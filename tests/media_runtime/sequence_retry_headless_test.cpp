// Retrying a speech or video sequence job that already finished keeps the finished file
// the media library lists: driven through `vantor --headless` with the speech and video
// providers played on 127.0.0.1 and the clips made and joined by the real ffmpeg.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"
#include "workspace/local_files.h"

namespace vantor::media_runtime {
namespace sequence_retry_headless_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binary mode keeps the bytes exact. A file that cannot be opened gives an empty string, not an
// error.
std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Makes a clip with ffmpeg from the lavfi source `source` into `file`; its bytes.
std::string made_clip(const fs::path& file, const std::string& source, std::vector<std::string> encoding) {
  platform::process::ProcessOptions options;
  // ffmpeg applies options to the next file named, so the encoding arguments go after the input
  // and before the output. -nostdin keeps it from waiting on a terminal, and -y from asking before
  // overwriting.
  options.argv = {"ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", source};
  for (std::string& argument : encoding) options.argv.push_back(std::move(argument));
  options.argv.push_back(file.string());
  options.timeout = std::chrono::seconds(120);
  auto run = platform::process::run_process(options);
  // A failed run is recorded without ending the test here; the function still returns whatever
  // bytes the file holds.
  EXPECT_TRUE(run && run->status.success()) << (run ? run->stderr_text : run.error());
  return read_bytes(file);
}

// A failed hash becomes text naming the file, so comparing it with a real hash fails and prints
// which file was at fault.
std::string content_hash(const fs::path& file) {
  auto hash = workspace::file_content_hash(file);
  return hash ? *hash : std::string("unreadable: ") + file.string();
}

// The headless program with a settings file, and the calls these tests make.
class Program {
 public:
  // The settings are written and closed before the child starts, so it finds them when it
  // launches.
  Program(testing::TempHome& home, const Json& settings) {
    const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
    fs::create_directories(state_file.parent_path());
    std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", settings}}.dump();
    child_.emplace(home);
  }

  // Each call takes a new id. The answer comes back whole, with the result under "ok", so callers
  // unwrap it themselves.
  Json invoke(const std::string& channel, const Json& payload) {
    return child_->request(++id_, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 300s);
  }

  // The job once it has ended (its "ok" member), read again until then.
  Json ended_job(const std::string& job_id) {
    // After 300 seconds the last job read is returned as it is, so a stuck job shows up as an
    // unexpected status in the caller. An answer without "ok" reads as an empty job and is simply
    // asked for again.
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    Json job;
    while (std::chrono::steady_clock::now() < deadline) {
      job = invoke("generation:get-job", Json{{"jobId", job_id}}).value("ok", Json::object());
      const std::string status = job.value("status", "");
      if (status == "completed" || status == "failed" || status == "dead_lettered" || status == "cancelled") break;
      std::this_thread::sleep_for(200ms);
    }
    return job;
  }

  // Retries the job and waits for the retry to end; its status.
  std::string retried(const std::string& job_id) {
    const Json retry = invoke("generation:retry-job", Json{{"jobId", job_id}});
    EXPECT_TRUE(retry.contains("ok")) << retry.dump();
    const std::int64_t attempt = retry.value("ok", Json::object()).value("attemptNo", 0);
    Json job;
    // The job reads as ended until the retry's attempt is the current one.
    for (int read = 0; read < 50; ++read) {
      job = ended_job(job_id);
      if (job.value("attempt", Json::object()).value("attemptNo", 0) == attempt) break;
      std::this_thread::sleep_for(200ms);
    }
    return job.value("status", "");
  }

  // The library's assets: id -> {absolute path, recorded content hash}.
  std::map<std::string, std::pair<std::string, std::string>> library() {
    std::map<std::string, std::pair<std::string, std::string>> listed;
    const Json answer = invoke("media:list", Json::object());
    for (const Json& asset : answer.value("ok", Json::object()).value("assets", Json::array())) {
      // Keyed by id, so the map's size counts distinct assets and two maps can be compared whole.
      listed[asset.value("id", "")] = {asset.value("absolutePath", ""), asset.value("contentHash", "")};
    }
    return listed;
  }

  int finish() { return child_->finish(30s); }

 private:
  // Optional so that construction can wait until the settings file exists.
  std::optional<testing::HeadlessChild> child_;
  int id_ = 0;
};

TEST(SequenceRetryHeadless, RetryingAFinishedSpeechSequenceKeepsTheFirstAudio) {
  testing::TempHome home;
  // One second of mono sound. The second clip differs only in pitch, which is enough to give the
  // joined files different hashes.
  const std::string low = made_clip(home.tmp() / "low.wav", "sine=frequency=440:sample_rate=24000",
                                    {"-t", "1", "-ac", "1"});
  const std::string high = made_clip(home.tmp() / "high.wav", "sine=frequency=880:sample_rate=24000",
                                     {"-t", "1", "-ac", "1"});
  testing::StubServer gateway;
  // "up": the low tone, then the high one; "down": HTTP 500.
  std::atomic<int> mode{0};
  gateway.server().Post("/v1/audio/speech", [&](const httplib::Request&, httplib::Response& response) {
    if (mode == 1) {
      response.status = 500;
      response.set_content(R"({"error":{"message":"down"}})", "application/json");
      return;
    }
    response.set_content(mode == 0 ? low : high, "audio/wav");
  });
  gateway.start();
  const fs::path workspace = home.root() / "ws";
  fs::create_directories(workspace);
  Program program(home, Json{{"workspace_dir", workspace.string()},
                             {"voice_endpoint", gateway.base_url() + "/v1"},
                             {"voice_api_key", "sk-voice"},
                             {"voice_tts_model", "tts-model"}});

  // Two segments make this a sequence that has to be joined. With waitForCompletion the answer
  // already carries the final audio's path, so no polling is needed for the first run.
  const Json payload{{"voiceId", "male-qn-qingse"},
                     {"responseFormat", "wav"},
                     {"segments", Json::array({Json{{"input", "第一段"}, {"pauseAfterSeconds", 0.5}},
                                               Json{{"input", "第二段"}}})},
                     {"waitForCompletion", true},
                     {"timeoutMs", 120000}};
  const Json first = program.invoke("voice:speech", payload);
  ASSERT_TRUE(first.contains("ok")) << first.dump().substr(0, 3000);
  // The id is taken from the top level of the answer, or else from the nested job.
  const std::string job_id = first["ok"].value("jobId", first["ok"].value("job", Json::object()).value("jobId", ""));
  ASSERT_FALSE(job_id.empty()) << first.dump().substr(0, 3000);
  const fs::path first_audio = first["ok"].value("finalAudio", Json::object()).value("path", "");
  ASSERT_TRUE(fs::is_regular_file(first_audio)) << first.dump().substr(0, 3000);
  const std::string first_hash = content_hash(first_audio);
  const auto after_first = program.library();
  // Just the joined audio is listed; the two segments do not appear as assets of their own.
  ASSERT_EQ(after_first.size(), 1u);
  const std::string first_asset = after_first.begin()->first;
  EXPECT_EQ(after_first.begin()->second.first, first_audio.string());

  // A retry that fails leaves the delivered audio on disk and listed.
  mode = 1;
  EXPECT_EQ(program.retried(job_id), "dead_lettered");
  EXPECT_EQ(content_hash(first_audio), first_hash) << first_audio;
  // Compares ids, paths and recorded hashes together, so a dropped, moved or added asset would
  // fail here.
  EXPECT_EQ(program.library(), after_first);

  // A retry that succeeds adds its own audio beside it.
  mode = 2;
  EXPECT_EQ(program.retried(job_id), "completed");
  const auto after_retry = program.library();
  ASSERT_EQ(after_retry.size(), 2u);
  EXPECT_EQ(after_retry.at(first_asset).first, first_audio.string());
  EXPECT_EQ(content_hash(first_audio), first_hash) << first_audio;
  // A set of paths: two entries mean the retry wrote to a different file. Removing the first path
  // then leaves the retry's file to compare.
  std::set<std::string> files;
  for (const auto& [id, asset] : after_retry) {
    EXPECT_TRUE(fs::is_regular_file(asset.first)) << id << " " << asset.first;
    files.insert(asset.first);
  }
  ASSERT_EQ(files.size(), 2u);
  files.erase(first_audio.string());
  // The retry was given the high tone, so equal hashes would mean it delivered the old audio
  // again.
  EXPECT_NE(content_hash(*files.begin()), first_hash);
  EXPECT_EQ(program.finish(), 0);
}

TEST(SequenceRetryHeadless, RetryingAFinishedVideoSequenceWritesItsOwnFinalVideo) {
  testing::TempHome home;
  // The clips last one second although the segments ask for five; the stub ignores the requested
  // duration.
  const std::vector<std::string> encoding{"-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p"};
  const std::string red = made_clip(home.tmp() / "red.mp4", "color=c=red:s=160x120:r=10", encoding);
  const std::string blue = made_clip(home.tmp() / "blue.mp4", "color=c=blue:s=160x120:r=10", encoding);
  testing::StubServer provider;
  std::atomic<int> submits{0};
  // The first run's two segments are red, the retry's blue.
  provider.server().Post("/v1/videos/generations/async", [&](const httplib::Request&, httplib::Response& res) {
    // The increment gives each request its own number even if two arrive at once: 1 and 2 get red,
    // 3 and 4 get blue.
    const int number = ++submits;
    // The answer names the clip's address at once, and the stub offers no route for asking about
    // progress.
    res.set_content(
        Json{{"data", Json::array({{{"url", provider.base_url() + (number <= 2 ? "/red.mp4" : "/blue.mp4")}}})}}
            .dump(),
        "application/json");
  });
  provider.server().Get("/red.mp4", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(red, "video/mp4");
  });
  provider.server().Get("/blue.mp4", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(blue, "video/mp4");
  });
  provider.start();
  const fs::path workspace = home.root() / "ws";
  fs::create_directories(workspace);
  Program program(home, Json{{"workspace_dir", workspace.string()},
                             {"video_endpoint", provider.base_url() + "/v1"},
                             {"video_model", "video-model"},
                             {"video_api_key", "sk-video"}});

  const Json submitted = program.invoke(
      "generation:submit-video",
      Json{{"prompt", "story"},
           {"videoSegments", Json::array({Json{{"prompt", "part one"}, {"durationSeconds", 5}},
                                          Json{{"prompt", "part two"}, {"durationSeconds", 5}}})}});
  ASSERT_TRUE(submitted.contains("ok")) << submitted.dump();
  const Json job = submitted["ok"];
  const std::string job_id = job.contains("jobId") ? job.value("jobId", "") : job["job"].value("jobId", "");
  // This submission does not ask to wait, so the job is polled until it ends before the library is
  // read.
  ASSERT_EQ(program.ended_job(job_id).value("status", ""), "completed");
  const auto after_first = program.library();
  ASSERT_EQ(after_first.size(), 1u);
  const auto [first_asset, first_file] = *after_first.begin();
  // Ties the library's recorded hash to the bytes on disk before the retry, so the later
  // comparison starts from a known state.
  ASSERT_EQ(content_hash(first_file.first), first_file.second);

  EXPECT_EQ(program.retried(job_id), "completed");
  // Two requests for each run: the retry generates both segments anew instead of reusing the red
  // ones.
  EXPECT_EQ(submits.load(), 4);
  const auto after_retry = program.library();
  ASSERT_EQ(after_retry.size(), 2u);
  EXPECT_EQ(after_retry.at(first_asset), first_file);
  std::set<std::string> files, hashes;
  for (const auto& [id, asset] : after_retry) {
    // Hashes are recomputed from disk. Had the retry overwritten the first video, that file would
    // no longer match the hash recorded for it.
    EXPECT_EQ(content_hash(asset.first), asset.second) << id << " " << asset.first;
    files.insert(asset.first);
    hashes.insert(asset.second);
  }
  EXPECT_EQ(files.size(), 2u);
  // Different hashes show that the second video was really built from the blue clips.
  EXPECT_EQ(hashes.size(), 2u);
  EXPECT_EQ(program.finish(), 0);
}

}  // namespace sequence_retry_headless_test
}  // namespace vantor::media_runtime
