// Imported media get their own length: a 4 s and a 2 s clip become 4 s and 2 s clips
// laid end to end, and a file ffprobe cannot read keeps the default length and says
// why. Driven through the headless program with the real ffmpeg and ffprobe.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/desktop_session.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::commands::video_editor_v2 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes a small test picture with a tone, both of the given length. ASSERT_TRUE returns from the
// function it stands in, so this helper has to return void.
void make_clip(const fs::path& file, const std::string& seconds) {
  platform::process::ProcessOptions options;
  // With -nostdin ffmpeg cannot wait for input, and -y overwrites without asking, so the run
  // cannot hang on a prompt.
  options.argv = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=d=" + seconds + ":s=64x48:r=10",
                  "-f", "lavfi", "-i", "sine=d=" + seconds, "-shortest", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                  file.string()};
  options.timeout = 120s;
  auto made = platform::process::run_process(options);
  ASSERT_TRUE(made && made->status.success()) << (made ? made->stderr_text : made.error());
}

TEST(WorkbenchImportHeadless, ImportedClipsTakeTheLengthFfprobeReads) {
  for (const char* name : {"ffmpeg", "ffprobe"}) {
    // Both programs are needed, one to make the clips and one to read them; without either the
    // test is skipped, not failed.
    if (!platform::desktop_session::find_program(name)) GTEST_SKIP() << name << " is not installed";
  }
  testing::TempHome home;
  fs::create_directories(home.home() / ".vantor");
  const fs::path media = home.root() / "media";
  fs::create_directories(media);
  make_clip(media / "four.mp4", "4");
  make_clip(media / "two.mp4", "2");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // import reads it.
  std::ofstream(media / "broken.mp4") << "not a video";

  testing::HeadlessChild child(home);
  int next_id = 1;
  // The counter gives each request its own id, so a reply can be matched to it.
  const auto invoke = [&](const std::string& channel, const Json& payload) {
    return child.request(next_id++, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 120s);
  };
  const Json created = invoke("videoEditorV2:create-project", {{"title", "剪辑"}});
  // The defaults turn a reply without "ok" into an empty id, which the next check reports together
  // with the whole reply.
  const std::string project = created.value("ok", Json::object()).value("project", Json::object()).value("id", "");
  ASSERT_FALSE(project.empty()) << created;
  const Json imported = invoke("videoEditorV2:import-assets",
                               {{"projectId", project},
                                {"sourcePaths", Json::array({(media / "four.mp4").string(), (media / "two.mp4").string(),
                                                             (media / "broken.mp4").string()})}});
  ASSERT_EQ(imported.value("ok", Json::object()).value("success", false), true) << imported;
  const Json& result = imported["ok"]["project"];
  const Json& assets = result["assets"];
  ASSERT_EQ(assets.size(), 3u) << result;
  // A tolerance of 100 ms, one frame at 10 frames per second, because encoded streams seldom end
  // exactly on the requested length.
  EXPECT_NEAR(assets[0]["durationMs"].get<double>(), 4000, 100) << assets[0];
  EXPECT_NEAR(assets[1]["durationMs"].get<double>(), 2000, 100) << assets[1];
  // The unreadable file is still imported, with the default of 60000 ms and the reason in its
  // probe.
  EXPECT_EQ(assets[2]["durationMs"], 60000) << assets[2];
  EXPECT_FALSE(assets[2]["probe"].value("error", std::string()).empty()) << assets[2];

  const Json& clips = result["timeline"]["tracks"][0]["clips"];
  ASSERT_EQ(clips.size(), 3u) << result["timeline"];
  // The clip uses the whole asset, so its source end is the length that was read.
  EXPECT_EQ(clips[0]["sourceEndMs"], assets[0]["durationMs"]);
  EXPECT_EQ(clips[1]["timelineStartMs"], clips[0]["timelineEndMs"]);
  EXPECT_EQ(clips[1]["sourceEndMs"], assets[1]["durationMs"]);
  // The child must also end by itself with status 0 within 30 seconds.
  EXPECT_EQ(child.finish(30s), 0);
}

}  // namespace
}  // namespace vantor::commands::video_editor_v2
