// What a render exports, read back from the file with the real ffmpeg and ffprobe: the
// sound of the scenes' media where the scenes show it, and filled shapes that show in a
// transparent motion layer as in a full video. Driven through the headless program with
// the real node, ffmpeg and render script on small clips made here.
#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/desktop_session.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::manuscripts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<platform::process::ProcessOutput> run_tool(const std::vector<std::string>& argv) {
  platform::process::ProcessOptions options;
  options.argv = argv;
  options.timeout = 120s;
  auto ran = platform::process::run_process(options);
  if (!ran) return std::nullopt;
  return std::move(*ran);
}

void make_media(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"ffmpeg", "-v", "error", "-nostdin", "-y"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto made = run_tool(argv);
  ASSERT_TRUE(made && made->status.success()) << (made ? made->stderr_text : "ffmpeg did not start");
}

bool programs_present() {
  for (const char* name : {"ffmpeg", "ffprobe", "node"}) {
    if (!platform::desktop_session::find_program(name)) return false;
  }
  return true;
}

// The file's streams as ffprobe lists them: codec type and duration in seconds.
struct Stream {
  std::string type;
  double seconds = 0;
};
std::vector<Stream> streams_of(const fs::path& file) {
  auto probed = run_tool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,duration", "-of", "json",
                          file.string()});
  std::vector<Stream> streams;
  if (!probed || !probed->status.success()) return streams;
  const Json listed = Json::parse(probed->stdout_text, nullptr, false);
  for (const Json& stream : listed.value("streams", Json::array())) {
    const std::string duration = stream.value("duration", "0");
    streams.push_back(Stream{stream.value("codec_type", ""), std::stod(duration)});
  }
  return streams;
}

std::optional<Stream> stream_of_type(const fs::path& file, const std::string& type) {
  for (const Stream& stream : streams_of(file)) {
    if (stream.type == type) return stream;
  }
  return std::nullopt;
}

// The loudest sample, in dB, of the file's sound from `from` for `seconds`.
std::optional<double> loudest_db(const fs::path& file, double from, double seconds) {
  auto measured = run_tool({"ffmpeg", "-nostdin", "-hide_banner", "-ss", std::to_string(from), "-t",
                            std::to_string(seconds), "-i", file.string(), "-vn", "-af", "volumedetect", "-f", "null",
                            "-"});
  if (!measured || !measured->status.success()) return std::nullopt;
  std::smatch found;
  static const std::regex kMax(R"(max_volume: (-?[0-9.]+|-inf) dB)");
  if (!std::regex_search(measured->stderr_text, found, kMax)) return std::nullopt;
  return found[1] == "-inf" ? -200.0 : std::stod(found[1]);
}

// One pixel of the frame at `at` seconds as RGBA.
std::optional<std::array<int, 4>> pixel_rgba(const fs::path& video, double at, int x, int y) {
  auto read = run_tool({"ffmpeg", "-v", "error", "-nostdin", "-ss", std::to_string(at), "-i", video.string(),
                        "-frames:v", "1", "-vf", "format=rgba,crop=1:1:" + std::to_string(x) + ":" + std::to_string(y),
                        "-pix_fmt", "rgba", "-f", "rawvideo", "-"});
  if (!read || !read->status.success() || read->stdout_text.size() < 4) return std::nullopt;
  std::array<int, 4> rgba{};
  for (int i = 0; i < 4; ++i) rgba[i] = static_cast<unsigned char>(read->stdout_text[i]);
  return rgba;
}

struct VideoPackage {
  testing::TempHome home;
  fs::path workspace = home.root() / "ws";
  fs::path package = workspace / "manuscripts" / "v";
  std::optional<testing::HeadlessChild> child;
  int next_id = 1;

  VideoPackage() {
    const fs::path state_file = home.config() / "Vantor" / "vantor-state.json";
    fs::create_directories(state_file.parent_path());
    fs::create_directories(workspace / "manuscripts");
    std::ofstream(state_file) << Json{{"activeSpaceId", "default"}, {"settings", {{"workspace_dir", workspace.string()}}}}.dump();
    child.emplace(home);
    const Json created = invoke("manuscripts:create-file", {{"kind", "video"}, {"name", "v"}, {"title", "Clip"}});
    EXPECT_TRUE(created.contains("ok")) << created;
    fs::create_directories(package / "media");
  }
  ~VideoPackage() { EXPECT_EQ(child->finish(30s), 0); }

  Json invoke(const std::string& channel, const Json& payload) {
    return child->request(next_id++, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 240s);
  }
  void write_scene(const Json& scene) const { std::ofstream(package / "remotion.scene.json") << scene.dump(); }
  // The export's path, or empty (with the failure added) when the render failed.
  fs::path render(const Json& payload) {
    const Json answer = invoke("manuscripts:render-remotion-video", payload);
    const bool rendered = answer.contains("ok") && answer["ok"].value("success", false) == true;
    if (!rendered) {
      ADD_FAILURE() << "render failed: " << answer;
      return {};
    }
    return answer["ok"].value("outputPath", "");
  }
};

// A small scene document of `seconds` at 10 frames a second on a 96x64 canvas.
Json small_scene(int frames, Json scenes) {
  return Json{{"version", 2},         {"title", "Clip"}, {"width", 96},           {"height", 64},
              {"fps", 10},            {"durationInFrames", frames}, {"backgroundColor", "#000000"},
              {"scenes", std::move(scenes)}};
}

TEST(RenderExportHeadless, AFullRenderKeepsTheSoundOfTheSceneMediaWhereTheSceneShowsIt) {
  if (!programs_present()) GTEST_SKIP() << "ffmpeg, ffprobe or node is not installed";
  VideoPackage p;
  const fs::path talk = p.package / "media" / "talk.mp4";
  const fs::path silent = p.package / "media" / "silent.mp4";
  make_media({"-f", "lavfi", "-i", "testsrc=d=2:s=96x64:r=10", "-f", "lavfi", "-i", "sine=f=440:d=2", "-shortest",
              "-c:v", "libx264", "-c:a", "aac", talk.string()});
  make_media({"-f", "lavfi", "-i", "testsrc=d=1:s=96x64:r=10", "-c:v", "libx264", silent.string()});

  // The creator's way: a trim of the talking clip becomes the scene's base media, and the
  // render of a scene with base media is a full one.
  const Json edited = p.invoke("manuscripts:ffmpeg-edit",
                               {{"filePath", "v"},
                                {"operations", Json::array({{{"type", "trim"}, {"inputPath", "media/talk.mp4"},
                                                             {"startMs", 500}, {"durationMs", 1000}}})}});
  ASSERT_TRUE(edited.contains("ok") && edited["ok"].value("success", false) == true) << edited;
  const fs::path trimmed = p.render({{"filePath", "v"}});
  ASSERT_FALSE(trimmed.empty());
  ASSERT_TRUE(stream_of_type(trimmed, "video"));
  const auto trimmed_sound = stream_of_type(trimmed, "audio");
  ASSERT_TRUE(trimmed_sound) << "the export of a talking clip has no sound: " << trimmed;
  EXPECT_NEAR(trimmed_sound->seconds, 1.0, 0.2);
  EXPECT_GT(loudest_db(trimmed, 0.1, 0.8).value_or(-200), -30.0);

  // A clip shown from the second second of a two-second scene, skipping its first half
  // second: silence before it, its tone while it shows.
  p.write_scene(small_scene(20, Json::array({{{"id", "s1"}, {"clipId", "c1"}, {"src", "media/talk.mp4"},
                                              {"assetKind", "video"}, {"startFrame", 10}, {"durationInFrames", 10},
                                              {"trimInFrames", 5}}})));
  const fs::path offset = p.render({{"filePath", "v"}, {"renderMode", "full"}});
  ASSERT_FALSE(offset.empty());
  const auto offset_sound = stream_of_type(offset, "audio");
  ASSERT_TRUE(offset_sound) << "the export has no sound: " << offset;
  EXPECT_NEAR(offset_sound->seconds, 2.0, 0.2);
  EXPECT_LT(loudest_db(offset, 0.0, 0.8).value_or(0), -60.0) << "sound before the clip shows";
  EXPECT_GT(loudest_db(offset, 1.15, 0.7).value_or(-200), -30.0) << "no sound while the clip shows";

  // Media without sound still renders, as a video.
  p.write_scene(small_scene(10, Json::array({{{"id", "s1"}, {"src", "media/silent.mp4"}, {"assetKind", "video"},
                                              {"startFrame", 0}, {"durationInFrames", 10}}})));
  const fs::path quiet = p.render({{"filePath", "v"}, {"renderMode", "full"}});
  ASSERT_FALSE(quiet.empty());
  const auto quiet_video = stream_of_type(quiet, "video");
  ASSERT_TRUE(quiet_video) << quiet;
  EXPECT_NEAR(quiet_video->seconds, 1.0, 0.2);
}

TEST(RenderExportHeadless, FilledShapesShowInAMotionLayerAndInAFullVideo) {
  if (!programs_present()) GTEST_SKIP() << "ffmpeg, ffprobe or node is not installed";
  VideoPackage p;
  p.write_scene(small_scene(
      10, Json::array({{{"id", "s1"},
                        {"startFrame", 0},
                        {"durationInFrames", 10},
                        {"entities", Json::array({{{"id", "box"}, {"type", "shape"}, {"shape", "rect"},
                                                   {"fill", "#ff0000"}, {"x", 10}, {"y", 10}, {"width", 30},
                                                   {"height", 20}},
                                                  {{"id", "veil"}, {"type", "shape"}, {"shape", "rect"},
                                                   {"fill", "#0000ff80"}, {"x", 60}, {"y", 30}, {"width", 20},
                                                   {"height", 20}}})}}})));

  const fs::path layer = p.render({{"filePath", "v"}, {"renderMode", "motion-layer"}});
  ASSERT_FALSE(layer.empty());
  EXPECT_EQ(layer.extension(), ".mov");
  const auto box = pixel_rgba(layer, 0.5, 25, 20);
  ASSERT_TRUE(box) << layer;
  EXPECT_GT((*box)[0], 200);
  EXPECT_GT((*box)[3], 240) << "the filled box is transparent in the motion layer";
  // A fill with its own alpha keeps it; the canvas around the shapes stays clear.
  const auto veil = pixel_rgba(layer, 0.5, 70, 40);
  ASSERT_TRUE(veil);
  EXPECT_GT((*veil)[2], 200);
  EXPECT_NEAR((*veil)[3], 128, 12);
  const auto clear = pixel_rgba(layer, 0.5, 50, 5);
  ASSERT_TRUE(clear);
  EXPECT_LT((*clear)[3], 10);

  const fs::path full = p.render({{"filePath", "v"}, {"renderMode", "full"}});
  ASSERT_FALSE(full.empty());
  const auto shown = pixel_rgba(full, 0.5, 25, 20);
  ASSERT_TRUE(shown) << full;
  EXPECT_GT((*shown)[0], 180);
  EXPECT_LT((*shown)[1], 80);
  EXPECT_LT((*shown)[2], 80);
}

}  // namespace
}  // namespace vantor::manuscripts
