#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "helpers/prompt_library.h"
#include "knowledge/ingest_app_world.h"
#include "manuscripts/scene/media_scope.h"
#include "manuscripts/scene/render.h"
#include "platform/process.h"

namespace vantor::manuscripts::scene {
namespace {

namespace fs = std::filesystem;

Json render_script_probe(const fs::path& file) {
  platform::process::ProcessOptions options;
  options.argv = {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height:format=duration",
                  "-of", "json", file.string()};
  auto probed = platform::process::run_process(options);
  if (!probed || !probed->status.success()) return nullptr;
  return Json::parse(probed->stdout_text, nullptr, false);
}

// The script shipped in the project's "remotion" folder renders a small scene (local
// clip, CJK title, a filled box, an untrusted remote source that is ignored) into a
// real video of the scene's size and length.
TEST(ShippedRenderScript, RendersASmallSceneIntoARealVideo) {
  knowledge::IngestAppWorld world;
  const fs::path clip = world.workspace / "clip.mp4";
  fs::create_directories(world.workspace);
  platform::process::ProcessOptions make;
  make.argv = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=d=1:s=160x90:r=10",
               "-c:v", "libx264", clip.string()};
  auto made = platform::process::run_process(make);
  ASSERT_TRUE(made && made->status.success());

  set_remotion_render_root_override(helpers::vantor_project_root());
  const Json scene = {
      {"durationInFrames", 20},
      {"fps", 10},
      {"height", 180},
      {"renderMode", "full"},
      {"scenes",
       {{{"clipId", "c1"}, {"durationInFrames", 10}, {"overlayTitle", "标题"}, {"src", clip.string()}, {"startFrame", 0},
         {"entities", {{{"fill", "#ff0000"}, {"height", 20}, {"width", 40}, {"x", 4}, {"y", 4}}}}},
        {{"clipId", "c2"}, {"durationInFrames", 10}, {"src", "http://127.0.0.1:9/remote.mp4"}, {"startFrame", 10},
         {"entities", {{{"svgMarkup", "<svg onload=\"alert(1)\"/>"}}}}}}},
      {"transitions", {{{"durationInFrames", 3}, {"leftClipId", "c1"}, {"rightClipId", "c2"}}}},
      {"width", 320}};
  const fs::path output = world.workspace / "exports" / "out.mp4";
  const Json props = scene_render_props(scene, {world.workspace}, world.workspace);
  auto result = render_remotion_video(*world.state, props, output, std::nullopt, world.app.get(), "v");
  set_remotion_render_root_override(std::nullopt);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["codec"], "h264");
  EXPECT_EQ((*result)["durationInFrames"], 20);

  const Json probe = render_script_probe(output);
  ASSERT_TRUE(probe.is_object());
  ASSERT_EQ(probe["streams"].size(), 1u);
  EXPECT_EQ(probe["streams"][0]["codec_name"], "h264");
  EXPECT_EQ(probe["streams"][0]["width"], 320);
  EXPECT_EQ(probe["streams"][0]["height"], 180);
  EXPECT_NEAR(std::stod(probe["format"]["duration"].get<std::string>()), 2.0, 0.15);

  const auto events = world.events->payloads_of("manuscripts:render-progress");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["status"], "done");
}

}  // namespace
}  // namespace vantor::manuscripts::scene
