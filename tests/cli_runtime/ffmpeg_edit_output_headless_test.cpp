// An ffmpeg edit counts only when it produced media: a trim that starts past the end of
// its clip leaves a file without streams, which must fail the edit with ffprobe's
// reading of it and leave the scene's base media as it was; an edit ffmpeg itself
// refuses shows ffmpeg's own last error lines. Driven through the headless program
// with the real ffmpeg, ffprobe and bubblewrap.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_runtime/bwrap_test_support.h"
#include "platform/desktop_session.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::ffmpeg_runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void make_clip(const fs::path& file, int seconds) {
  platform::process::ProcessOptions options;
  const std::string length = std::to_string(seconds);
  options.argv = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=d=" + length + ":s=64x48:r=10",
                  "-f", "lavfi", "-i", "sine=d=" + length, "-shortest", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                  file.string()};
  options.timeout = 120s;
  auto made = platform::process::run_process(options);
  ASSERT_TRUE(made && made->status.success()) << (made ? made->stderr_text : made.error());
}

TEST(FfmpegEditOutputHeadless, AnEditThatProducedNoMediaFailsAndLeavesTheSceneAsItWas) {
  if (!vantor::testing::bwrap_can_confine()) GTEST_SKIP() << vantor::testing::kBwrapSkipReason;
  for (const char* name : {"ffmpeg", "ffprobe"}) {
    if (!platform::desktop_session::find_program(name)) GTEST_SKIP() << name << " is not installed";
  }
  testing::TempHome home;
  const fs::path workspace = home.home() / ".vantor";
  fs::create_directories(workspace);
  testing::HeadlessChild child(home);
  int next_id = 1;
  const auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(next_id++, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 240s);
  };
  ASSERT_TRUE(invoke("manuscripts:create-file", {{"kind", "video"}, {"name", "v"}, {"title", "Clip"}}).contains("ok"));
  const fs::path package = workspace / "manuscripts" / "v";
  fs::create_directories(package / "media");
  make_clip(package / "media" / "clip.mp4", 4);
  std::ofstream(package / "media" / "broken.mp4") << "this is not a video";

  const auto trim = [&](const std::string& input, int start_ms) {
    return invoke("manuscripts:ffmpeg-edit",
                  {{"filePath", "v"},
                   {"operations", Json::array({{{"type", "trim"}, {"inputPath", input}, {"startMs", start_ms},
                                                {"durationMs", 1000}}})}});
  };
  const Json good = trim("media/clip.mp4", 1000);
  ASSERT_EQ(good.value("ok", Json::object()).value("success", false), true) << good;
  const fs::path scene_file = package / "remotion.scene.json";
  const std::string scene_before = read_all(scene_file);
  ASSERT_NE(scene_before.find(good["ok"].value("outputPath", "?")), std::string::npos) << scene_before;

  const Json past_end = trim("media/clip.mp4", 10000);
  EXPECT_FALSE(past_end.contains("ok") && past_end["ok"].value("success", false) == true) << past_end;
  EXPECT_NE(past_end.dump().find("不含音视频流"), std::string::npos) << past_end;
  EXPECT_EQ(read_all(scene_file), scene_before);

  // ffmpeg's own words for an input it cannot read, not only its exit code.
  const Json broken = trim("media/broken.mp4", 0);
  EXPECT_FALSE(broken.contains("ok") && broken["ok"].value("success", false) == true) << broken;
  EXPECT_NE(broken.dump().find("Invalid data found"), std::string::npos) << broken;
  EXPECT_EQ(read_all(scene_file), scene_before);
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::ffmpeg_runtime
