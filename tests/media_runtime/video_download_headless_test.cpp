// A generated video that the provider names by address is streamed to disk: driven
// through `vantor --headless` with the video provider played on 127.0.0.1, the child's
// peak memory read from /proc.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::media_runtime {
namespace video_download_headless_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kLargeVideoBytes = 320ull << 20;
constexpr std::uint64_t kVideoCapBytes = 2ull << 30;
// Far enough past the cap that what the socket buffers hold when the program ends the
// transfer (several MiB on loopback) never adds up to the whole body.
constexpr std::uint64_t kOverCapBytes = kVideoCapBytes + (64ull << 20);
// What the program may grow by while it fetches a video, far below the video's size.
constexpr long kAllowedGrowthKib = 96l << 10;

// The peak resident memory in KiB of this process's child running `vantor`, or 0.
long child_peak_kib() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    std::string line, name;
    bool ours = false;
    long peak = 0;
    while (std::getline(status, line)) {
      if (line.starts_with("Name:")) name = line;
      if (line.starts_with("PPid:")) ours = std::stol(line.substr(5)) == ::getpid();
      if (line.starts_with("VmHWM:")) peak = std::stol(line.substr(6));
    }
    if (ours && name.find("vantor") != std::string::npos) return peak;
  }
  return 0;
}

// Serves `total` bytes that begin like an MP4 file, in 1 MiB pieces.
void serve_video_body(httplib::Response& res, std::uint64_t total, std::atomic<std::uint64_t>& sent) {
  res.set_chunked_content_provider("video/mp4", [total, &sent](std::size_t, httplib::DataSink& sink) {
    static const std::string head = std::string("\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom", 24);
    std::string chunk(1u << 20, 'v');
    chunk.replace(0, head.size(), head);
    std::uint64_t offset = 0;
    while (offset < total) {
      const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), total - offset));
      if (!sink.write(chunk.data(), size)) return false;
      offset += size;
      sent += size;
      if (offset == size) chunk.replace(0, head.size(), std::string(head.size(), 'v'));
    }
    sink.done();
    return true;
  });
}

// Every file under the folder (recursively) whose name holds `part` and ends with `ending`.
std::vector<fs::path> files_named_like(const fs::path& folder, std::string_view part, std::string_view ending = "") {
  std::vector<fs::path> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_regular_file() && it->path().filename().string().find(part) != std::string::npos &&
        it->path().filename().string().ends_with(ending)) {
      found.push_back(it->path());
    }
  }
  return found;
}

TEST(VideoDownloadHeadless, AVideoStreamsToDiskAndABodyOverTheCapLeavesNoFile) {
  testing::StubServer provider;
  std::string next_video;
  std::atomic<std::uint64_t> large_sent{0};
  std::atomic<std::uint64_t> huge_sent{0};
  provider.server().Post("/v1/videos/generations/async", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(Json{{"data", Json::array({{{"url", provider.base_url() + next_video}}})}}.dump(),
                    "application/json");
  });
  provider.server().Get("/large.mp4", [&](const httplib::Request&, httplib::Response& res) {
    serve_video_body(res, kLargeVideoBytes, large_sent);
  });
  provider.server().Get("/huge.mp4", [&](const httplib::Request&, httplib::Response& res) {
    serve_video_body(res, kOverCapBytes, huge_sent);
  });
  provider.start();

  testing::TempHome home;
  const fs::path workspace = home.root() / "ws";
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"settings",
                                     {{"workspace_dir", workspace.string()},
                                      {"video_endpoint", provider.base_url() + "/v1"},
                                      {"video_model", "video-model"},
                                      {"video_api_key", "sk-video"}}}}
                                   .dump();
  testing::HeadlessChild child(home);
  int id = 0;
  auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(++id, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 300s);
  };
  std::string last_job_id;
  auto run_video_job = [&](const std::string& path) {
    next_video = path;
    const Json submitted = invoke("generation:submit-video", Json{{"prompt", "a fox runs"}});
    EXPECT_TRUE(submitted.contains("ok")) << submitted.dump();
    const Json job = submitted.value("ok", Json::object());
    const std::string job_id = job.contains("jobId") ? job.value("jobId", "") : job["job"].value("jobId", "");
    EXPECT_FALSE(job_id.empty()) << submitted.dump();
    last_job_id = job_id;
    Json last;
    for (int wait = 0; wait < 10; ++wait) {
      last = invoke("generation:await-job", Json{{"jobId", job_id}, {"timeoutMs", 60000}});
      const std::string status = last.dump();
      // A failed job answers the wait with its error.
      if (last.contains("error") || status.find("\"completed\"") != std::string::npos) break;
    }
    return last;
  };

  // The baseline is taken once the program has started and answers.
  ASSERT_TRUE(invoke("generation:get-runtime-status", Json::object()).contains("ok"));
  const long before_kib = child_peak_kib();
  ASSERT_GT(before_kib, 0);

  // A video far larger than the allowed growth arrives whole, without passing through memory.
  const Json large = run_video_job("/large.mp4");
  ASSERT_NE(large.dump().find("\"completed\""), std::string::npos) << large.dump().substr(0, 2000);
  const std::vector<fs::path> stored = files_named_like(home.root(), "media-", ".mp4");
  ASSERT_EQ(stored.size(), 1u) << large.dump().substr(0, 3000);
  EXPECT_EQ(fs::file_size(stored[0]), kLargeVideoBytes);
  const long after_large_kib = child_peak_kib();
  EXPECT_LT(after_large_kib - before_kib, kAllowedGrowthKib)
      << "peak memory grew from " << before_kib << " KiB to " << after_large_kib << " KiB";

  // A body over the video cap ends the transfer while streaming and leaves nothing:
  // neither a finished file nor a partial one.
  const Json huge = run_video_job("/huge.mp4");
  ASSERT_TRUE(huge.contains("error")) << huge.dump().substr(0, 2000);
  EXPECT_NE(huge["error"].get<std::string>().find("2048 MB"), std::string::npos) << huge.dump();
  const Json ended = invoke("generation:get-job", Json{{"jobId", last_job_id}});
  EXPECT_EQ(ended["ok"]["status"], "failed") << ended.dump().substr(0, 2000);
  EXPECT_LT(huge_sent.load(), kOverCapBytes);
  EXPECT_EQ(files_named_like(home.root(), "media-", ".mp4").size(), 1u);
  EXPECT_TRUE(files_named_like(home.root(), ".part").empty());
  EXPECT_LT(child_peak_kib() - before_kib, kAllowedGrowthKib);
  EXPECT_EQ(child.finish(30s), 0);
}

// The titles the library lists under each asset id, one per time the id is listed.
using Listing = std::map<std::string, std::vector<std::string>>;
Listing listed_titles(testing::HeadlessChild& child, int id) {
  const Json answer = child.request(id, "ipc_invoke", Json{{"channel", "media:list"}, {"payload", Json::object()}}, 60s);
  Listing listed;
  if (answer.contains("ok")) {
    for (const Json& asset : answer["ok"].value("assets", Json::array())) {
      listed[asset.value("id", "")].push_back(asset.value("title", ""));
    }
  }
  return listed;
}

Json image_asset(const std::string& id, const std::string& title, const std::string& updated_at) {
  return Json{{"id", id},
              {"source", "generated"},
              {"title", title},
              {"mimeType", "image/png"},
              {"relativePath", "generated/" + id + ".png"},
              {"createdAt", "2026-01-01T00:00:00Z"},
              {"updatedAt", updated_at},
              {"exists", true}};
}

// A kill can leave the media catalogue ahead of the store file: an asset the store never
// saved, and a later edit of one it holds. A video download that is the run's first media
// write rewrites the catalogue from the store; both are still listed once, as the
// catalogue had them, beside the new video, then and after a restart.
TEST(VideoDownloadHeadless, AFirstDownloadAfterAKillKeepsWhatOnlyTheCatalogueHeld) {
  testing::StubServer provider;
  provider.server().Post("/v1/videos/generations/async", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(Json{{"data", Json::array({{{"url", provider.base_url() + "/small.mp4"}}})}}.dump(),
                    "application/json");
  });
  std::atomic<std::uint64_t> sent{0};
  provider.server().Get("/small.mp4", [&](const httplib::Request&, httplib::Response& res) {
    serve_video_body(res, 4096, sent);
  });
  provider.start();

  testing::TempHome home;
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"settings",
                                     {{"video_endpoint", provider.base_url() + "/v1"},
                                      {"video_model", "video-model"},
                                      {"video_api_key", "sk-video"}}},
                                    {"mediaAssets", Json::array({image_asset("media-edited", "first title",
                                                                             "2026-01-01T00:00:00Z")})}}
                                   .dump();
  // The media folder of the default workspace.
  const fs::path media = home.home() / ".vantor" / "media";
  fs::create_directories(media / "generated");
  for (const char* name : {"media-edited", "media-unsaved"}) {
    std::ofstream(media / "generated" / (std::string(name) + ".png")) << "png";
  }
  std::ofstream(media / "catalog.json")
      << Json{{"version", 1},
              {"assets", Json::array({image_asset("media-edited", "renamed", "2026-01-03T00:00:00Z"),
                                      image_asset("media-unsaved", "before the kill", "2026-01-02T00:00:00Z")})}}
             .dump();

  Listing expected{{"media-edited", {"renamed"}}, {"media-unsaved", {"before the kill"}}};
  {
    testing::HeadlessChild child(home);
    const Json submitted = child.request(
        1, "ipc_invoke", Json{{"channel", "generation:submit-video"}, {"payload", {{"prompt", "a fox runs"}}}}, 60s);
    ASSERT_TRUE(submitted.contains("ok")) << submitted.dump();
    const Json& job = submitted["ok"];
    const std::string job_id = job.contains("jobId") ? job.value("jobId", "") : job["job"].value("jobId", "");
    ASSERT_FALSE(job_id.empty()) << submitted.dump();
    Json done;
    for (int wait = 0; wait < 10; ++wait) {
      done = child.request(2 + wait, "ipc_invoke",
                           Json{{"channel", "generation:await-job"},
                                {"payload", {{"jobId", job_id}, {"timeoutMs", 30000}}}},
                           60s);
      if (done.contains("error") || done.dump().find("\"completed\"") != std::string::npos) break;
    }
    ASSERT_NE(done.dump().find("\"completed\""), std::string::npos) << done.dump().substr(0, 2000);
    const Listing listed = listed_titles(child, 20);
    for (const auto& [id, titles] : listed) {
      if (!expected.contains(id)) expected[id] = {"a fox runs"};
    }
    EXPECT_EQ(expected.size(), 3u);
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(child.finish(30s), 0);
  }

  testing::HeadlessChild restarted(home);
  EXPECT_EQ(listed_titles(restarted, 1), expected);
  EXPECT_EQ(restarted.finish(30s), 0);
}

// A download killed mid-way leaves its hidden temporary file in the media folder. The
// next run's first download into that folder removes such files, and only those: the
// program's own names, older than the run, whose process is gone.
TEST(VideoDownloadHeadless, AKilledRunsPartialDownloadIsRemovedByTheNextDownload) {
  testing::StubServer provider;
  provider.server().Post("/v1/videos/generations/async", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(Json{{"data", Json::array({{{"url", provider.base_url() + "/small.mp4"}}})}}.dump(),
                    "application/json");
  });
  std::atomic<std::uint64_t> sent{0};
  provider.server().Get("/small.mp4", [&](const httplib::Request&, httplib::Response& res) {
    serve_video_body(res, 4096, sent);
  });
  provider.start();

  testing::TempHome home;
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"settings",
                                     {{"video_endpoint", provider.base_url() + "/v1"},
                                      {"video_model", "video-model"},
                                      {"video_api_key", "sk-video"}}}}
                                   .dump();
  // A process that has ended, as a killed run's has.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone);
  const std::string alive = std::to_string(::getpid());

  const fs::path generated = home.home() / ".vantor" / "media" / "generated";
  fs::create_directories(generated);
  const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const auto hour_ahead = fs::file_time_type::clock::now() + std::chrono::hours(1);
  struct Case {
    std::string name;
    fs::file_time_type modified;
    bool removed;
  };
  const std::vector<Case> cases = {
      {".media.mp4." + dead + "-1.part", hour_ago, true},
      {".clip.mp4." + dead + "-7.part", hour_ago, true},
      // A process still running may be another copy of the program downloading.
      {".media.mp4." + alive + "-1.part", hour_ago, false},
      // Newer than the run: not a leftover of an earlier one.
      {".media.mp4." + dead + "-2.part", hour_ahead, false},
      // Not names this program gives its temporary files.
      {"media.mp4." + dead + "-3.part", hour_ago, false},
      {".notes.part", hour_ago, false},
      {".media.mp4." + dead + ".part", hour_ago, false},
  };
  for (const Case& c : cases) {
    std::ofstream(generated / c.name) << "partial";
    fs::last_write_time(generated / c.name, c.modified);
  }

  testing::HeadlessChild child(home);
  const Json submitted = child.request(
      1, "ipc_invoke", Json{{"channel", "generation:submit-video"}, {"payload", {{"prompt", "a fox runs"}}}}, 60s);
  ASSERT_TRUE(submitted.contains("ok")) << submitted.dump();
  const Json& job = submitted["ok"];
  const std::string job_id = job.contains("jobId") ? job.value("jobId", "") : job["job"].value("jobId", "");
  Json done;
  for (int wait = 0; wait < 10; ++wait) {
    done = child.request(2 + wait, "ipc_invoke",
                         Json{{"channel", "generation:await-job"}, {"payload", {{"jobId", job_id}, {"timeoutMs", 30000}}}},
                         60s);
    if (done.contains("error") || done.dump().find("\"completed\"") != std::string::npos) break;
  }
  ASSERT_NE(done.dump().find("\"completed\""), std::string::npos) << done.dump().substr(0, 2000);
  EXPECT_EQ(files_named_like(generated, "media-", ".mp4").size(), 1u);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(generated / c.name), !c.removed) << c.name;
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace video_download_headless_test
}  // namespace vantor::media_runtime
