// A video that the provider names on the direct path (`video-gen:generate` with
// "runtimeBypass") is fetched through the checked download and streamed to its file:
// driven through `vantor --headless` with the provider on 127.0.0.1 (the configured
// source) and another local host on 127.0.0.2.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::commands::generation {
namespace direct_video_download_headless_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The literal is split after \x18 because the "f" of "ftyp" is a hex digit and would be read as
// part of the escape. The explicit length of 24 keeps the zero bytes and equals the box size
// stored in the first four bytes (0x18). With the filler the file has 4120 bytes.
const std::string kVideo = std::string("\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom", 24) + std::string(4096, 'v');

// A server on 127.0.0.2, a local host that is not the configured source.
class OtherLocalHost {
 public:
  OtherLocalHost() {
    // Matches any GET path, so whichever address is tried here is counted, and it would succeed
    // with a valid answer.
    server_.Get(R"(.*)", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content(kVideo, "video/mp4");
    });
    // Binding comes before the thread starts, so the port is known by the time `url()` is used.
    // The constructor then waits until the server runs.
    port_ = server_.bind_to_any_port("127.0.0.2");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~OtherLocalHost() {
    // Stopping makes the listening call return. The join must follow, because destroying a thread
    // that is still joinable ends the process.
    server_.stop();
    thread_.join();
  }
  std::string url(std::string_view path) const { return "http://127.0.0.2:" + std::to_string(port_) + std::string(path); }
  int hits() const { return hits_.load(); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> hits_{0};
};

TEST(DirectVideoDownloadHeadless, TheProvidersVideoAddressIsCheckedAndTheVideoStreamsToItsFile) {
  OtherLocalHost other;
  testing::StubServer provider;
  std::string next_url;
  // Any POST under /v1/ is answered with the address that `generate` set just before its request.
  provider.server().Post(R"(/v1/.*)", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(Json{{"data", Json::array({{{"url", next_url}}})}}.dump(), "application/json");
  });
  provider.server().Get("/clip.mp4", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kVideo, "video/mp4");
  });
  // The first address is on the configured source, so checking that one alone would let this
  // through; the redirect target has to be checked too.
  provider.server().Get("/hop.mp4", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url("/clip.mp4"));
  });
  provider.server().Get("/list.m3u8", [&](const httplib::Request&, httplib::Response& res) {
    // Served as video/mp4, so the declared type does not give the playlist away; its text does.
    // The segment address would show up in `other.hits()` if it were fetched.
    res.set_content("#EXTM3U\n#EXTINF:1,\n" + other.url("/seg.ts") + "\n", "video/mp4");
  });
  provider.start();

  testing::TempHome home;
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  // Must be written before the child below starts with this home.
  std::ofstream(state_file) << Json{{"settings",
                                     {{"video_endpoint", provider.base_url() + "/v1"},
                                      {"video_model", "video-model"},
                                      {"video_api_key", "sk-video"}}}}
                                   .dump();
  testing::HeadlessChild child(home);
  int id = 0;
  auto generate = [&](const std::string& url) {
    next_url = url;
    return child.request(++id, "ipc_invoke",
                         Json{{"channel", "video-gen:generate"},
                              {"payload", {{"prompt", "a fox runs"}, {"runtimeBypass", true}}}},
                         120s);
  };

  // The configured source's own host may be local: its video arrives whole.
  const Json own = generate(provider.base_url() + "/clip.mp4");
  ASSERT_TRUE(own.contains("ok")) << own.dump();
  ASSERT_EQ(own["ok"]["assets"].size(), 1u) << own.dump();
  const fs::path stored = own["ok"]["assets"][0]["absolutePath"].get<std::string>();
  std::ifstream in(stored, std::ios::binary);
  // Binary mode and a whole-file comparison catch a truncated or altered download as well as a
  // missing one.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), kVideo);

  struct Refused {
    std::string name;
    std::string url;
    std::string reason;
  };
  // The expected fragments mean "refused" for the two address cases and "playlist" for the last.
  const Refused cases[] = {
      {"another local host", other.url("/clip.mp4"), "已拒绝"},
      {"a redirect to another local host", provider.base_url() + "/hop.mp4", "已拒绝"},
      {"a playlist", provider.base_url() + "/list.m3u8", "播放列表"},
  };
  for (const Refused& c : cases) {
    const Json answer = generate(c.url);
    EXPECT_TRUE(answer.contains("error")) << c.name << ": " << answer.dump();
    EXPECT_NE(answer.value("error", "").find(c.reason), std::string::npos) << c.name << ": " << answer.dump();
  }
  // An error alone is not enough: the refusal has to come before any request reaches the other
  // host, whether directly, by redirect or through the playlist.
  EXPECT_EQ(other.hits(), 0) << "another local host was reached";
  // Only the one video was stored; nothing half-written stays beside it.
  std::size_t files = 0;
  // Looks in the folder of the stored video, after the refused cases have run, so a partial file
  // left there by one of them would raise the count. Files ending in .jpg are not counted.
  for (const auto& entry : fs::directory_iterator(stored.parent_path())) {
    if (entry.is_regular_file() && entry.path().extension() != ".jpg") ++files;
  }
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace direct_video_download_headless_test
}  // namespace vantor::commands::generation
