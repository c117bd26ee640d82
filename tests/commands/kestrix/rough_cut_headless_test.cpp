// The rough cut fetches web clips itself through the checked download and hands ffmpeg
// local files only, those of the workspace, to an ffmpeg confined by bubblewrap: driven
// through `vantor --headless` with the real ffmpeg and bwrap, the user's video source
// played on 127.0.0.1 and another local host on 127.0.0.2.
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "cli_runtime/bwrap_test_support.h"
#include "platform/desktop_session.h"
#include "platform/desktop_test_support.h"
#include "support/headless_child.h"
#include "support/kestrix_runner_seed.h"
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
  Json state = testing::kestrix_runner_seed(Json::array(), Json::array(), projects);
  state["heartbeat"] = nullptr;
  return state;
}

TEST(RoughCutHeadless, WebClipsAreFetchedCheckedAndFfmpegReadsOnlyTheListedLocalFiles) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  testing::TempHome home;
  // The program's workspace is ~/.vantor; the local clips lie in a folder of it.
  const fs::path clips = home.home() / ".vantor" / "clips";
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
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"},
                                    {"settings",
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

// Writes the state the program starts from: the runner state with these projects.
void write_state(const testing::TempHome& home, const Json& projects) {
  const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"kestrixState", runner_state_with(projects)}}.dump();
}

// Every open of a file in a folder, as inotify reports it.
class OpenWatch {
 public:
  explicit OpenWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ACCESS);
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ready() const { return fd_ >= 0; }
  // The names opened or read since the watch began.
  std::vector<std::string> opened() const {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        names.emplace_back(event->len > 0 ? event->name : "");
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names;
  }

 private:
  int fd_;
};

// A plan's local clips are those of the workspace (or the app's media folders in it,
// wherever those lead), once links are followed: a clip named elsewhere, through a link
// to a file or a folder outside, or by climbing out of the package is refused by name
// and never opened, while a plan of workspace clips renders under the confinement.
TEST(RoughCutHeadless, OnlyWorkspaceClipsAreJoinedAndOthersAreNeverOpened) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  if (!vantor::testing::bwrap_can_confine()) GTEST_SKIP() << vantor::testing::kBwrapSkipReason;
  testing::TempHome home;
  const fs::path workspace = home.home() / ".vantor";
  const fs::path clips = workspace / "clips";
  const fs::path outside = home.root() / "outside";
  fs::create_directories(clips);
  fs::create_directories(outside);
  make_clip(clips / "first.mp4");
  make_clip(clips / "second.mp4");
  make_clip(outside / "secret.mp4");
  make_clip(outside / "linked.mp4");
  fs::create_symlink(outside / "linked.mp4", clips / "link.mp4");
  fs::create_symlink(outside, clips / "away");
  // The app's media folder may itself be a link to a library elsewhere.
  const fs::path library = home.root() / "library";
  fs::create_directories(library);
  make_clip(library / "third.mp4");
  fs::create_symlink(library, workspace / "media");
  // A relative entry is read from the package, <workspace>/kestrix/media-plans/<project>.
  const fs::path plans = workspace / "kestrix" / "media-plans";
  const std::string climbing = (outside / "secret.mp4").lexically_relative(plans / "climbing").string();

  struct Refused {
    std::string project;
    std::string entry;
  };
  const Refused refused[] = {
      {"elsewhere", (outside / "secret.mp4").string()},
      {"filelink", (clips / "link.mp4").string()},
      {"folderlink", (clips / "away" / "secret.mp4").string()},
      {"climbing", climbing},
  };
  Json projects = Json::array({project_with_timeline(
      "inside", Json::array({{{"path", (clips / "first.mp4").string()}},
                             {{"path", "../../../clips/second.mp4"}},
                             {{"path", (workspace / "media" / "third.mp4").string()}}}))});
  for (const Refused& c : refused) {
    // Each refused clip follows a workspace clip, so the whole list is checked first.
    projects.push_back(project_with_timeline(
        c.project, Json::array({{{"path", (clips / "first.mp4").string()}}, {{"path", c.entry}}})));
  }
  write_state(home, projects);
  OpenWatch watch(outside);
  ASSERT_TRUE(watch.ready());

  testing::HeadlessChild child(home);
  int id = 0;
  auto render = [&](const std::string& project) {
    return child.request(++id, "ipc_invoke",
                         Json{{"channel", "kestrix:media-plan-render"}, {"payload", {{"projectId", project}}}}, 120s);
  };
  for (const Refused& c : refused) {
    const Json answer = render(c.project);
    EXPECT_TRUE(answer.contains("error")) << c.project << ": " << answer.dump();
    const std::string error = answer.value("error", "");
    EXPECT_NE(error.find("outside the workspace"), std::string::npos) << c.project << ": " << error;
    EXPECT_NE(error.find(c.entry), std::string::npos) << c.project << ": " << error;
    EXPECT_FALSE(fs::exists(plans / c.project / "rough-cut.mp4")) << c.project;
  }
  EXPECT_EQ(watch.opened(), std::vector<std::string>{}) << "a clip outside the workspace was opened";

  const Json joined = render("inside");
  ASSERT_TRUE(joined.contains("ok")) << joined.dump();
  EXPECT_EQ(joined["ok"]["inputCount"], 3);
  EXPECT_NEAR(probed_seconds(plans / "inside" / "rough-cut.mp4"), 3.0, 0.25);
  EXPECT_EQ(child.finish(30s), 0);
}

// Without bubblewrap the rough cut is refused, naming it, as the app's other ffmpeg runs
// are: ffmpeg never joins a plan unconfined.
TEST(RoughCutHeadless, WithoutBubblewrapTheRoughCutIsRefusedNamingIt) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const auto ffmpeg = platform::desktop_session::find_program("ffmpeg");
  ASSERT_TRUE(ffmpeg);
  testing::TempHome home;
  const fs::path clips = home.home() / ".vantor" / "clips";
  const fs::path bin = home.root() / "bin";
  fs::create_directories(clips);
  fs::create_directories(bin);
  fs::create_symlink(fs::canonical(*ffmpeg), bin / "ffmpeg");
  make_clip(clips / "first.mp4");
  write_state(home, Json::array({project_with_timeline("plain", Json::array({{{"path", (clips / "first.mp4").string()}}}))}));
  std::optional<testing::HeadlessChild> child;
  {
    // ffmpeg alone is on PATH, bwrap is not.
    testing::ScopedEnvironment environment;
    environment.set("PATH", bin.string());
    child.emplace(home);
  }
  const Json answer = child->request(
      1, "ipc_invoke", Json{{"channel", "kestrix:media-plan-render"}, {"payload", {{"projectId", "plain"}}}}, 120s);
  EXPECT_FALSE(answer.contains("ok")) << "joined unconfined: " << answer.dump();
  EXPECT_NE(answer.dump().find("bubblewrap"), std::string::npos) << answer;
  EXPECT_FALSE(fs::exists(home.home() / ".vantor" / "kestrix" / "media-plans" / "plain" / "rough-cut.mp4"));
  EXPECT_EQ(child->finish(30s), 0);
}

// A clip ffmpeg cannot open at its turn fails the rough cut, naming it, rather than
// being left out of a cut reported as made; no partial rough cut is left behind.
TEST(RoughCutHeadless, AClipFfmpegCannotOpenFailsTheRoughCutInsteadOfBeingLeftOut) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  if (!vantor::testing::bwrap_can_confine()) GTEST_SKIP() << vantor::testing::kBwrapSkipReason;
  testing::TempHome home;
  const fs::path clips = home.home() / ".vantor" / "clips";
  fs::create_directories(clips);
  make_clip(clips / "first.mp4");
  // Named as a clip, but no video: ffmpeg finds no "moov" atom in it.
  std::ofstream(clips / "broken.mp4", std::ios::binary) << std::string(3000, '\x5a');
  write_state(home, Json::array({project_with_timeline(
                        "broken", Json::array({{{"path", (clips / "first.mp4").string()}},
                                               {{"path", (clips / "broken.mp4").string()}}}))}));
  testing::HeadlessChild child(home);
  const Json answer = child.request(
      1, "ipc_invoke", Json{{"channel", "kestrix:media-plan-render"}, {"payload", {{"projectId", "broken"}}}}, 120s);
  ASSERT_TRUE(answer.contains("error")) << "a cut without the broken clip was reported as made: " << answer.dump();
  EXPECT_NE(answer["error"].get<std::string>().find("broken.mp4"), std::string::npos) << answer;
  const fs::path package = home.home() / ".vantor" / "kestrix" / "media-plans" / "broken";
  EXPECT_FALSE(fs::exists(package / "rough-cut.mp4"));
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace rough_cut_headless_test
}  // namespace vantor::commands::kestrix
