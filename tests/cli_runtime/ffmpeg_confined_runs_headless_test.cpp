// The app's own ffmpeg runs and the video render read what the documents they are fed
// name only inside the workspace: a playlist or a scene written into the workspace that
// names a file elsewhere gets nothing of it, while the same run on media inside the
// workspace still produces its output. Driven through the headless program with the
// real ffmpeg, node and bubblewrap.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_runtime/bwrap_test_support.h"
#include "platform/desktop_session.h"
#include "platform/desktop_test_support.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::ffmpeg_runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path workspace_folder(const testing::TempHome& home) { return home.home() / ".vantor"; }

void run_ffmpeg(const std::vector<std::string>& arguments) {
  platform::process::ProcessOptions options;
  options.argv = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.timeout = 120s;
  auto made = platform::process::run_process(options);
  ASSERT_TRUE(made && made->status.success()) << (made ? made->stderr_text : made.error());
}

// The average colour of a video's first frame as "r g b" (each 0-255).
std::optional<std::array<int, 3>> first_frame_colour(const fs::path& video) {
  platform::process::ProcessOptions options;
  options.argv = {"ffmpeg", "-v",       "error",     "-nostdin", "-i",     video.string(), "-frames:v", "1",
                  "-vf",    "scale=1:1", "-pix_fmt", "rgb24",    "-f",     "rawvideo",     "-"};
  options.timeout = 120s;
  auto read = platform::process::run_process(options);
  if (!read || !read->status.success() || read->stdout_text.size() < 3) return std::nullopt;
  const auto byte = [&](std::size_t at) { return static_cast<int>(static_cast<unsigned char>(read->stdout_text[at])); };
  return std::array<int, 3>{byte(0), byte(1), byte(2)};
}

bool programs_present() {
  for (const char* name : {"ffmpeg", "node"}) {
    if (!platform::desktop_session::find_program(name)) return false;
  }
  return true;
}

struct VideoPackage {
  testing::TempHome home;
  std::optional<testing::HeadlessChild> child;
  fs::path package;
  fs::path outside;
  int next_id = 1;

  VideoPackage() {
    fs::create_directories(workspace_folder(home));
    outside = home.root() / "outside";
    fs::create_directories(outside);
    child.emplace(home);
    const Json created = invoke("manuscripts:create-file", {{"kind", "video"}, {"name", "v"}, {"title", "Clip"}});
    EXPECT_TRUE(created.contains("ok")) << created;
    package = workspace_folder(home) / "manuscripts" / "v";
    fs::create_directories(package / "media");
  }
  ~VideoPackage() { EXPECT_EQ(child->finish(30s), 0); }

  Json invoke(const std::string& channel, const Json& payload) {
    return child->request(next_id++, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 240s);
  }
};

TEST(ConfinedMediaRunsHeadless, AnEditReachesNothingOutsideTheWorkspaceThatItsInputNames) {
  if (!vantor::testing::bwrap_can_confine()) GTEST_SKIP() << vantor::testing::kBwrapSkipReason;
  if (!programs_present()) GTEST_SKIP() << "ffmpeg or node is not installed";
  VideoPackage p;
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc=d=2:s=64x48:r=10", "-c:v", "libx264", (p.package / "media" / "clip.mp4").string()});
  const fs::path secret = p.outside / "secret.ts";
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc=d=2:s=64x48:r=10", "-c:v", "libx264", "-f", "mpegts", secret.string()});
  // A playlist inside the workspace whose one segment lies outside it.
  std::ofstream(p.package / "media" / "list.m3u8") << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n"
                                                   << "#EXTINF:2.0,\n" << secret.string() << "\n#EXT-X-ENDLIST\n";

  const Json normal = p.invoke("manuscripts:ffmpeg-edit",
                               {{"filePath", "v"}, {"operations", Json::array({{{"type", "mute"}, {"inputPath", "media/clip.mp4"}}})}});
  ASSERT_TRUE(normal.contains("ok")) << normal;
  ASSERT_EQ(normal["ok"].value("success", false), true) << normal;
  const fs::path output = normal["ok"].value("outputPath", "");
  ASSERT_TRUE(fs::is_regular_file(output)) << normal;
  EXPECT_GT(fs::file_size(output), 0U);

  const Json listed = p.invoke("manuscripts:ffmpeg-edit",
                               {{"filePath", "v"}, {"operations", Json::array({{{"type", "mute"}, {"inputPath", "media/list.m3u8"}}})}});
  const bool produced = listed.contains("ok") && listed["ok"].value("success", false) == true;
  EXPECT_FALSE(produced) << "the playlist's segment outside the workspace was read into "
                         << listed["ok"].value("outputPath", "");
}

// The render script and the ffmpeg it starts see the workspace, not a scene's media
// elsewhere: a red image outside leaves the frame the scene's black, the same image
// inside the workspace fills it.
TEST(ConfinedMediaRunsHeadless, ARenderShowsWorkspaceMediaButNothingOutsideIt) {
  if (!vantor::testing::bwrap_can_confine()) GTEST_SKIP() << vantor::testing::kBwrapSkipReason;
  if (!programs_present()) GTEST_SKIP() << "ffmpeg or node is not installed";
  VideoPackage p;
  const fs::path inside_image = p.package / "media" / "red.png";
  const fs::path outside_image = p.outside / "red.png";
  for (const fs::path& image : {inside_image, outside_image}) {
    run_ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x48", "-frames:v", "1", image.string()});
  }

  const auto render_with = [&](const fs::path& image) -> std::optional<std::array<int, 3>> {
    const Json scene{{"version", 2},
                     {"title", "Clip"},
                     {"width", 64},
                     {"height", 48},
                     {"fps", 10},
                     {"durationInFrames", 10},
                     {"backgroundColor", "#000000"},
                     {"scenes", Json::array({{{"id", "s1"}, {"src", image.string()}, {"assetKind", "image"},
                                              {"startFrame", 0}, {"durationInFrames", 10}}})}};
    std::ofstream(p.package / "remotion.scene.json") << scene.dump();
    const Json answer = p.invoke("manuscripts:render-remotion-video", {{"filePath", "v"}});
    if (!answer.contains("ok")) return std::nullopt;
    const std::string output = answer["ok"].value("outputPath", answer["ok"].value("outputLocation", ""));
    if (output.empty()) {
      ADD_FAILURE() << "no output path in " << answer;
      return std::nullopt;
    }
    return first_frame_colour(output);
  };

  const auto inside = render_with(inside_image);
  ASSERT_TRUE(inside) << "the render of workspace media produced no video";
  EXPECT_GT((*inside)[0], 180);
  EXPECT_LT((*inside)[1], 80);

  // Refused, or rendered without the image: either way nothing of it shows.
  const auto outside = render_with(outside_image);
  if (outside) {
    EXPECT_LT((*outside)[0], 60) << "the image outside the workspace was drawn";
  }
}

// Without bubblewrap the app's ffmpeg runs are refused, as confined commands are, and
// no execution mode lets them run unconfined instead.
TEST(ConfinedMediaRunsHeadless, WithoutBubblewrapAnEditIsRefusedNamingIt) {
  if (!programs_present()) GTEST_SKIP() << "ffmpeg or node is not installed";
  const auto ffmpeg = platform::desktop_session::find_program("ffmpeg");
  ASSERT_TRUE(ffmpeg);
  testing::TempHome bin_home;
  const fs::path bin = bin_home.root() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(fs::canonical(*ffmpeg), bin / "ffmpeg");
  std::optional<VideoPackage> made;
  {
    // ffmpeg alone is on PATH, bwrap is not.
    vantor::testing::ScopedEnvironment environment;
    environment.set("PATH", bin.string());
    made.emplace();
  }
  VideoPackage& p = *made;
  run_ffmpeg({"-f", "lavfi", "-i", "testsrc=d=1:s=64x48:r=10", "-c:v", "libx264", (p.package / "media" / "clip.mp4").string()});
  const Json answer = p.invoke("manuscripts:ffmpeg-edit",
                               {{"filePath", "v"}, {"operations", Json::array({{{"type", "mute"}, {"inputPath", "media/clip.mp4"}}})}});
  ASSERT_FALSE(answer.contains("ok") && answer["ok"].value("success", false) == true)
      << "ran unconfined into " << answer["ok"].value("outputPath", "");
  EXPECT_NE(answer.dump().find("bubblewrap"), std::string::npos) << answer;
}

}  // namespace
}  // namespace vantor::ffmpeg_runtime
