// The rough cut fetches web clips itself through the checked download and hands ffmpeg
// local files only: driven through `vantor --headless` with the real ffmpeg, the user's
// video source played on 127.0.0.1 and another local host on 127.0.0.2.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/headless_child.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::commands::kestrix {
namespace rough_cut_headless_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool have_ffmpeg() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

double probed_seconds(const fs::path& file) {
  const std::string command =
      "ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 \"" + file.string() + "\"";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  char buffer[64] = {};
  if (!pipe || !std::fgets(buffer, sizeof buffer, pipe.get())) return -1;
  return std::atof(buffer);
}

// A one-second test clip made by ffmpeg, as MP4 or MPEG-TS by the name's extension.
void make_clip(const fs::path& path) {
  const std::string command = "ffmpeg -y -loglevel error -f lavfi -i testsrc=duration=1:size=160x120:rate=10 "
                              "-pix_fmt yuv420p \"" + path.string() + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A server on 127.0.0.2, a local host that is not the user's configured source; it
// counts every request.
class OtherLocalHost {
 public:
  explicit OtherLocalHost(std::string clip) : clip_(std::move(clip)) {
    server_.Get(R"(.*)", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content(clip_, "video/mp4");
    });
    port_ = server_.bind_to_any_port("127.0.0.2");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~OtherLocalHost() {
    server_.stop();
    thread_.join();
  }
  std::string url(std::string_view path) const { return "http://127.0.0.2:" + std::to_string(port_) + std::string(path); }
  int hits() const { return hits_.load(); }

 private:
  std::string clip_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> hits_{0};
};

// A project whose media agent planned these timeline entries.
Json project_with_timeline(const std::string& id, const Json& timeline) {
  const Json plan = {{"timelinePlan", timeline}};
  return Json{{"id", id},
              {"goal", "A rough cut"},
              {"status", "draft"},
              {"createdAt", "1"},
              {"updatedAt", "1"},
              {"metadata",
               {{"orchestrationOutputs",
                 Json::array({{{"roleId", "media_agent"}, {"artifact", "```json\n" + plan.dump() + "\n```"}}})}}}};
}

// A stored runner state (which must be complete to be read) holding the projects.
Json runner_state_with(const Json& projects) {
  return Json{{"enabled", false},
              {"lockState", "owner"},
              {"intervalMinutes", 20},
              {"keepAliveWhenNoWindow", true},
              {"maxProjectsPerTick", 1},
              {"maxAutomationPerTick", 2},
              {"isTicking", false},
              {"inFlightTaskIds", Json::array()},
              {"inFlightLongCycleTaskIds", Json::array()},
              {"heartbeatInFlight", false},
              {"heartbeat", nullptr},
              {"scheduledTasks", Json::array()},
              {"longCycleTasks", Json::array()},
              {"projects", projects}};
}

TEST(RoughCutHeadless, WebClipsAreFetchedCheckedAndFfmpegReadsOnlyTheListedLocalFiles) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  testing::TempHome home;
  // The program's workspace is ~/.vantor; the clips lie in a folder of their own.
  const fs::path clips = home.root() / "clips";
  const fs::path outside = home.root() / "outside";
  fs::create_directories(clips);
  fs::create_directories(outside);
  make_clip(clips / "local.mp4");
  make_clip(outside / "web.mp4");
  make_clip(outside / "secret.ts");
  const std::string web_clip = read_bytes(outside / "web.mp4");

  OtherLocalHost other(web_clip);
  testing::StubServer source;
  source.server().Get("/clip.mp4", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(web_clip, "video/mp4");
  });
  source.server().Get("/hop.mp4", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url("/clip.mp4"));
  });
  const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + other.url("/seg.ts") +
                               "\n#EXTINF:1,\nfile://" + (outside / "secret.ts").string() + "\n#EXT-X-ENDLIST\n";
  source.server().Get("/list.m3u8", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(playlist, "video/mp4");
  });
  source.start();
  // Local playlists, under names a media plan may give any clip.
  std::ofstream(clips / "network.mp4") << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" << other.url("/seg.ts")
                                       << "\n#EXT-X-ENDLIST\n";
  const std::string outside_list = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile://" +
                                   (outside / "secret.ts").string() + "\n#EXT-X-ENDLIST\n";
  std::ofstream(clips / "outside.mp4") << outside_list;
  // ffmpeg looks through an ID3 tag in front of a playlist.
  std::ofstream(clips / "tagged.mp4", std::ios::binary)
      << std::string("ID3\x04\0\0\0\0\0\x0a", 10) << std::string(10, '\0') << outside_list;

  const Json projects = Json::array({
      project_with_timeline("joined", Json::array({{{"url", source.base_url() + "/clip.mp4"}, {"duration", 1}},
                                                   {{"path", (clips / "local.mp4").string()}}})),
      project_with_timeline("hop", Json::array({{{"url", source.base_url() + "/hop.mp4"}}})),
      project_with_timeline("direct", Json::array({{{"url", other.url("/clip.mp4")}}})),
      project_with_timeline("weblist", Json::array({{{"url", source.base_url() + "/list.m3u8"}}})),
      project_with_timeline("netlist", Json::array({{{"path", (clips / "network.mp4").string()}}})),
      project_with_timeline("filelist", Json::array({{{"path", (clips / "outside.mp4").string()}}})),
      project_with_timeline("taggedlist", Json::array({{{"path", (clips / "tagged.mp4").string()}}})),
  });
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"settings",
                                     {{"video_endpoint", source.base_url() + "/v1"},
                                      {"video_model", "video-model"},
                                      {"video_api_key", "sk-video"}}},
                                    {"kestrixState", runner_state_with(projects)}}
                                   .dump();
  testing::HeadlessChild child(home);
  int id = 0;
  auto render = [&](const std::string& project) {
    return child.request(++id, "ipc_invoke",
                         Json{{"channel", "kestrix:media-plan-render"}, {"payload", {{"projectId", project}}}}, 120s);
  };

  // A clip on the user's own video source is fetched and joined with the local one.
  const fs::path plans = home.home() / ".vantor" / "kestrix" / "media-plans";
  const Json joined = render("joined");
  EXPECT_TRUE(joined.contains("ok")) << joined.dump();
  if (joined.contains("ok")) {
    EXPECT_EQ(joined["ok"]["inputCount"], 2);
    const fs::path package = joined["ok"]["packagePath"].get<std::string>();
    EXPECT_EQ(package, plans / "joined");
    EXPECT_NEAR(probed_seconds(package / "rough-cut.mp4"), 2.0, 0.25);
    // The fetched clips go with the render.
    for (const auto& entry : fs::directory_iterator(package)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".rough-cut-work")) << entry.path();
    }
  }

  struct Refused {
    std::string project;
    std::string reason;
  };
  const Refused cases[] = {
      {"hop", "已拒绝"},          // a redirect from the source to another local host
      {"direct", "已拒绝"},       // another local host named at once
      {"weblist", "播放列表"},    // a web playlist naming a local host and a local file
      {"netlist", "a playlist"},  // a local playlist naming another local host
      {"filelist", "a playlist"}, // a local playlist naming a file outside the plan
      {"taggedlist", "a playlist"}, // the same behind an ID3 tag
  };
  for (const Refused& c : cases) {
    const Json answer = render(c.project);
    EXPECT_TRUE(answer.contains("error")) << c.project << ": " << answer.dump();
    EXPECT_NE(answer.value("error", "").find(c.reason), std::string::npos) << c.project << ": " << answer;
    EXPECT_FALSE(fs::exists(plans / c.project / "rough-cut.mp4")) << c.project;
  }
  EXPECT_EQ(other.hits(), 0) << "another local host was reached";
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace rough_cut_headless_test
}  // namespace vantor::commands::kestrix
