/*
 * Makes short clips with ffmpeg, passes them to prepare_source and checks which are handed back as
 * they are, which are rescaled into a new copy and which are refused. The size arithmetic is first
 * tested alone, through scaled_frame_size and target_short_edge, and the same numbers then return
 * in the prepared clip's JSON. Both ffmpeg and ffprobe have to be installed, because the tests
 * start them as child processes.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "commands/media_jobs/video_retalk/source_preparation.h"
#include "knowledge/ingest_app_world.h"
#include "platform/process.h"

namespace vantor::commands::media_jobs::video_retalk {
namespace {

namespace fs = std::filesystem;

// A workspace in which test clips are made with ffmpeg's own sources.
struct RetalkWorld {
  knowledge::IngestAppWorld world;

  // Puts the caller's inputs and options between the fixed flags and the output path, which ffmpeg
  // expects last. A failed run is recorded as a test failure, but the path is still returned,
  // since a fatal assertion cannot be used in a function that returns a value.
  fs::path clip(const std::string& relative, const std::vector<std::string>& source_args) const {
    const fs::path file = world.workspace / relative;
    fs::create_directories(file.parent_path());
    platform::process::ProcessOptions options;
    options.argv = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
    options.argv.insert(options.argv.end(), source_args.begin(), source_args.end());
    options.argv.push_back(file.string());
    auto made = platform::process::run_process(options);
    EXPECT_TRUE(made && made->status.success()) << (made ? made->stderr_text : made.error());
    return file;
  }
  // Takes the size as "480x854". The clip has 0.4 seconds at 10 frames a second, so about four
  // frames, plus a tone, which gives the sound-removal check something to remove.
  fs::path video(const std::string& relative, const std::string& size) const {
    return clip(relative, {"-f", "lavfi", "-i", "testsrc=size=" + size + ":d=0.4:r=10", "-f", "lavfi", "-i",
                           "sine=d=0.4", "-shortest", "-pix_fmt", "yuv420p"});
  }
  Result<Json> prepare(const Json& payload) const {
    return prepare_source(*world.app, *world.state, payload, ChannelCaller::front_end);
  }
};

TEST(RetalkSourceSizes, ScalesIntoTheBoundsWithoutCropping) {
  struct Case {
    FrameSize source;
    std::uint32_t short_edge;
    // Empty means the frame already fits and needs no scaling; a frame that cannot fit is an error
    // instead.
    std::optional<FrameSize> scaled;
  };
  // 480x854 grows by 1.5 to a short edge of 720, and its long side of 1281 becomes the even 1282.
  // For 500x1600 a short edge of 1080 would need a long side of 3456, so the 2048 limit decides
  // and gives 640x2048. A frame with a larger short edge, such as 1920x1080 for a target of 720,
  // is left alone while its long side is within 2048.
  for (const auto& c : std::vector<Case>{
           {{1920, 1080}, 720, std::nullopt},
           {{1280, 720}, 1080, FrameSize{1920, 1080}},
           {{480, 854}, 720, FrameSize{720, 1282}},
           {{3840, 2160}, 720, FrameSize{2048, 1152}},
           {{500, 1600}, 1080, FrameSize{640, 2048}},
           {{3000, 1000}, 720, FrameSize{2048, 682}},
           {{2048, 720}, 720, std::nullopt},
       }) {
    auto scaled = scaled_frame_size(c.source, c.short_edge);
    ASSERT_TRUE(scaled) << c.source.width << "x" << c.source.height << ": " << scaled.error();
    EXPECT_EQ(*scaled, c.scaled) << c.source.width << "x" << c.source.height;
  }
  // Bringing 3000 down to 2048 leaves about 478 for the other side, below the minimum of 640.
  auto refused = scaled_frame_size({3000, 700}, 720);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "VideoRetalk reference video aspect ratio cannot fit 640~2048px bounds without cropping: 3000x700");
}

TEST(RetalkSourceSizes, FullHdResolutionNames) {
  struct Case {
    std::optional<std::string> resolution;
    std::uint32_t edge;
  };
  // Case and outer spaces are ignored, but "full hd" with a space inside is not a known name and
  // falls back to 720, as does a missing resolution.
  for (const auto& c : std::vector<Case>{{std::nullopt, 720},
                                         {" Full_HD ", 1080},
                                         {"1080P", 1080},
                                         {"fhd", 1080},
                                         {"fullhd", 1080},
                                         {"720p", 720},
                                         {"full hd", 720}}) {
    EXPECT_EQ(target_short_edge(c.resolution), c.edge) << c.resolution.value_or("(none)");
  }
}

TEST(RetalkSourcePrepare, ScalesAPortraitClipIntoAnEvenCopyWithoutSound) {
  RetalkWorld w;
  const fs::path source = w.video("in/portrait.mp4", "480x854");
  auto first = w.prepare(Json{{"path", "file://" + source.string()}});
  ASSERT_TRUE(first) << first.error();
  const fs::path copy = first->at("path").get<std::string>();
  EXPECT_EQ(copy.parent_path(), w.world.media() / "prepared" / "video-retalk");
  EXPECT_TRUE(copy.filename().string().starts_with("video-retalk-source-"));
  EXPECT_EQ(*first, (Json{{"success", true},
                          {"path", copy.string()},
                          {"normalized", true},
                          {"width", 720},
                          {"height", 1282},
                          {"sourceWidth", 480},
                          {"sourceHeight", 854},
                          {"targetShortEdge", 720}}));
  platform::process::ProcessOptions probe;
  probe.argv = {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", copy.string()};
  auto streams = platform::process::run_process(probe);
  ASSERT_TRUE(streams);
  // The probe prints one line for each stream, so a lone "video" shows that the tone is gone.
  EXPECT_EQ(trim_text(streams->stdout_text), "video");

  // A second preparation right away never writes into the first copy.
  auto second = w.prepare(Json{{"sourcePath", "in/portrait.mp4"}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->at("path"), first->at("path"));
  EXPECT_TRUE(fs::exists(copy));
}

TEST(RetalkSourcePrepare, FittingRemoteAndRefusedSources) {
  RetalkWorld w;
  w.video("in/wide.mp4", "1280x720");
  // At the default short edge of 720 this clip already fits, so its own path comes back and the
  // answer has no source size or target fields.
  auto fits = w.prepare(Json{{"path", " in/wide.mp4 "}});
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(*fits, (Json{{"success", true},
                         {"path", (w.world.workspace / "in/wide.mp4").string()},
                         {"normalized", false},
                         {"width", 1280},
                         {"height", 720}}));

  // A remote address is passed through as given, without a width or height.
  auto remote = w.prepare(Json{{"filePath", "https://cdn.example/v.mp4"}});
  ASSERT_TRUE(remote);
  EXPECT_EQ(*remote, (Json{{"success", true}, {"path", "https://cdn.example/v.mp4"}, {"normalized", false}, {"remote", true}}));

  w.video("in/banner.mp4", "3000x700");
  w.clip("in/sound.wav", {"-f", "lavfi", "-i", "sine=d=0.3"});
  struct Case {
    Json payload;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {{{"path", "in/banner.mp4"}},
            "VideoRetalk reference video aspect ratio cannot fit 640~2048px bounds without cropping: 3000x700"},
           {{{"path", "in/sound.wav"}}, "VideoRetalk reference video has no video stream"},
           {{{"path", " "}}, "generation:prepare-video-retalk-source requires path"},
           {{{"path", "in/banner.mp4"}, {"resolution", 1080}}, "请求参数 `resolution` 应为文本"},
           {{{"path", "HTTPS://cdn.example/v.mp4"}},
            "VideoRetalk reference video does not exist: " + (w.world.workspace / "HTTPS://cdn.example/v.mp4").string()},
           {{{"path", "file://"}}, "VideoRetalk reference video does not exist: " + (w.world.workspace / "").string()},
       }) {
    auto answer = w.prepare(c.payload);
    ASSERT_FALSE(answer) << c.payload;
    EXPECT_EQ(answer.error().message(), c.error) << c.payload;
  }
  // Fitting, remote and refused sources must not even create the folder for prepared copies.
  EXPECT_FALSE(fs::exists(w.world.media() / "prepared"));
}

}  // namespace
}  // namespace vantor::commands::media_jobs::video_retalk
