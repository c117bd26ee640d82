// A generated video that the provider names by address is streamed to disk: driven
// through `vantor --headless` with the video provider played on 127.0.0.1, the child's
// peak memory read from /proc.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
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

}  // namespace video_download_headless_test
}  // namespace vantor::media_runtime
