// The media gallery's back end through `vantor --headless`: the list answers while the
// stills are still being made, the stills (a video's frame made by the real ffmpeg, a
// picture scaled by the image library), lengths and a voice clip's waveform come as
// events and are cached on disk, a broken file gives nothing without holding anything
// up, and the list narrows by kind, source, tag and date.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "platform/process.h"
#include "support/headless_child.h"
#include "support/temp_home.h"

namespace vantor::media_gallery {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool run(const std::vector<std::string>& argv, std::string* out = nullptr) {
  platform::process::ProcessOptions options;
  options.argv = argv;
  options.timeout = 60s;
  auto done = platform::process::run_process(options);
  if (!done || !done->status.success()) return false;
  if (out) *out = done->stdout_text;
  return true;
}

// A local path from a "file://" URL the program answered.
fs::path path_of(const Json& url) {
  const std::string text = url.get<std::string>();
  EXPECT_TRUE(text.starts_with("file://")) << text;
  return fs::path(text.substr(7));
}

class MediaGalleryHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/ffprobe")) GTEST_SKIP() << "no ffmpeg here";
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  }
  void TearDown() override {
    if (!saved_path_.empty()) setenv("PATH", saved_path_.c_str(), 1);
  }

  fs::path workspace() const { return home_.root() / "ws"; }
  fs::path files() const { return home_.root() / "files"; }
  fs::path gate() const { return home_.root() / "gate-open"; }
  fs::path ffmpeg_log() const { return home_.root() / "ffmpeg-runs.txt"; }

  void write_store(const Json& assets) {
    const fs::path state_file = home_.config() / "Vantor" / "vantor-state.json";
    fs::create_directories(state_file.parent_path());
    std::ofstream(state_file) << Json{{"settings", {{"workspace_dir", workspace().string()}}},
                                      {"activeSpaceId", "default"},
                                      {"mediaAssets", assets}}
                                     .dump();
  }

  // An `ffmpeg` in front of the real one that notes each run and waits until the gate
  // file exists: while it is shut, a list that waited for a still would never answer.
  void put_gated_ffmpeg_first() {
    const fs::path bin = home_.root() / "gated-bin";
    fs::create_directories(bin);
    std::ofstream(bin / "ffmpeg") << "#!/bin/sh\necho run >> '" << ffmpeg_log().string() << "'\n"
                                  << "n=0\nwhile [ ! -e '" << gate().string() << "' ] && [ $n -lt 2400 ]; do "
                                  << "sleep 0.05; n=$((n+1)); done\nexec /usr/bin/ffmpeg \"$@\"\n";
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    setenv("PATH", (bin.string() + ":" + saved_path_).c_str(), 1);
  }

  int ffmpeg_runs() const {
    std::ifstream in(ffmpeg_log());
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

  static Json record(const std::string& id, const fs::path& file, const std::string& mime,
                     const std::string& created) {
    return Json{{"id", id},           {"source", "imported"}, {"title", id},        {"mimeType", mime},
                {"absolutePath", file.string()}, {"createdAt", created}, {"updatedAt", created}, {"exists", true}};
  }

  Json invoke(vantor::testing::HeadlessChild& child, const std::string& channel, const Json& payload) {
    Json answer = child.request(++id_, "ipc_invoke", Json{{"channel", channel}, {"payload", payload}}, 20s);
    EXPECT_TRUE(answer.contains("ok")) << channel << ": " << answer;
    return answer.value("ok", Json());
  }

  vantor::testing::TempHome home_;
  std::string saved_path_;
  int id_ = 0;
};

TEST_F(MediaGalleryHeadless, StillsLengthsAndWaveformsAreMadeBehindTheListAndCached) {
  fs::create_directories(files());
  const fs::path video = files() / "red clip.mp4";
  const fs::path voice = files() / "voice.m4a";
  const fs::path picture = files() / "picture.png";
  const fs::path broken = files() / "broken.mp4";
  // A red two-second video, a one-second tone and a blue picture, made by the real ffmpeg.
  ASSERT_TRUE(run({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=320x240:d=2:r=25",
                   "-pix_fmt", "yuv420p", video.string()}));
  ASSERT_TRUE(run({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                   voice.string()}));
  ASSERT_TRUE(run({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=blue:s=1200x800:d=1",
                   "-frames:v", "1", picture.string()}));
  std::ofstream(broken) << "not a video at all, only text with the name of one";
  write_store(Json::array({record("media-video", video, "video/mp4", "2026-01-04T00:00:00.000Z"),
                           record("media-voice", voice, "audio/mp4", "2026-01-03T00:00:00.000Z"),
                           record("media-picture", picture, "image/png", "2026-01-02T00:00:00.000Z"),
                           record("media-broken", broken, "video/mp4", "2026-01-01T00:00:00.000Z")}));
  put_gated_ffmpeg_first();
  const std::vector<std::string> ids{"media-video", "media-voice", "media-picture", "media-broken"};

  {
    vantor::testing::HeadlessChild child(home_);
    // Both answer while every ffmpeg run waits at the shut gate.
    const Json page = invoke(child, "media:list", Json{{"limit", 50}});
    ASSERT_EQ(page["assets"].size(), 4u) << page;
    EXPECT_TRUE(page["assets"][0]["thumbnailUrl"].is_null());
    const Json previews = invoke(child, "media:previews", Json{{"assetIds", ids}});
    ASSERT_EQ(previews["previews"].size(), 4u) << previews;
    for (const Json& preview : previews["previews"]) {
      if (preview["assetId"] != "media-picture") EXPECT_EQ(preview["state"], "pending") << preview;
    }
    EXPECT_FALSE(fs::exists(gate()));

    std::ofstream(gate()) << "open";
    std::map<std::string, Json> ready;
    for (const std::string& id : ids) {
      ready[id] = child.wait_for_event("media:preview-ready", [&](const Json& p) { return p["assetId"] == id; }, 120s)["payload"];
    }

    const Json& still = ready["media-video"];
    EXPECT_EQ(still["state"], "ready");
    const fs::path frame = path_of(still["thumbnailUrl"]);
    EXPECT_EQ(frame.parent_path(), workspace() / "media" / "thumbnails");
    // The frame is the video's own: one pixel of it is red.
    std::string pixel;
    ASSERT_TRUE(run({"/usr/bin/ffmpeg", "-v", "error", "-i", frame.string(), "-vf", "scale=1:1", "-f", "rawvideo",
                     "-pix_fmt", "rgb24", "-"},
                    &pixel));
    ASSERT_EQ(pixel.size(), 3u);
    EXPECT_GT(static_cast<unsigned char>(pixel[0]), 200);
    EXPECT_LT(static_cast<unsigned char>(pixel[1]), 60);
    EXPECT_NEAR(still["durationMs"].get<double>(), 2000, 100);

    const Json& clip = ready["media-voice"];
    EXPECT_EQ(clip["state"], "ready");
    EXPECT_NEAR(clip["durationMs"].get<double>(), 1000, 100);
    ASSERT_EQ(clip["waveform"].size(), 48u);
    EXPECT_GT(clip["waveform"][24].get<int>(), 50) << "a steady tone is loud all through";
    EXPECT_TRUE(clip["thumbnailUrl"].is_null());

    const Json& scaled = ready["media-picture"];
    EXPECT_EQ(scaled["state"], "ready");
    EXPECT_NE(path_of(scaled["thumbnailUrl"]), picture);
    EXPECT_LT(fs::file_size(path_of(scaled["thumbnailUrl"])), fs::file_size(picture) + 1);

    EXPECT_EQ(ready["media-broken"]["state"], "none");
    EXPECT_TRUE(ready["media-broken"]["thumbnailUrl"].is_null());

    // The list's own record gets its still too, as the next listing shows.
    Json listed;
    for (int attempt = 0; attempt < 300; ++attempt) {
      listed = invoke(child, "media:list", Json{{"limit", 50}});
      if (!listed["assets"][0]["thumbnailUrl"].is_null()) break;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(path_of(listed["assets"][0]["thumbnailUrl"]), frame);
    child.finish(60s);
  }

  // After a restart everything, the broken file's failure included, comes from the
  // cache at once: no ffmpeg runs.
  const int runs = ffmpeg_runs();
  fs::remove(gate());
  vantor::testing::HeadlessChild child(home_);
  const Json again = invoke(child, "media:previews", Json{{"assetIds", ids}});
  std::map<std::string, std::string> states;
  for (const Json& preview : again["previews"]) states[preview["assetId"]] = preview["state"];
  EXPECT_EQ(states, (std::map<std::string, std::string>{{"media-broken", "none"},
                                                        {"media-picture", "ready"},
                                                        {"media-video", "ready"},
                                                        {"media-voice", "ready"}}));
  invoke(child, "media:list", Json::object());
  EXPECT_EQ(ffmpeg_runs(), runs);
  child.finish(60s);
}

TEST_F(MediaGalleryHeadless, TheListNarrowsByKindSourceTagAndDate) {
  Json assets = Json::array();
  auto add = [&](const std::string& id, const std::string& mime, const std::string& source, const Json& project,
                 const std::string& created) {
    Json entry = record(id, files() / (id + ".bin"), mime, created);
    entry["source"] = source;
    entry["projectId"] = project;
    assets.push_back(entry);
  };
  add("old-picture", "image/png", "imported", nullptr, "1767225600000");  // 2026-01-01 as milliseconds
  add("new-picture", "image/png", "generated", "spring", "2026-03-01T00:00:00.000Z");
  add("new-video", "video/mp4", "generated", "spring", "2026-03-02T00:00:00.000Z");
  add("voice", "audio/mpeg", "chat-upload", "podcast", "2026-02-01T00:00:00.000Z");
  write_store(assets);
  vantor::testing::HeadlessChild child(home_);

  struct Case {
    Json filter;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases{
      {Json::object(), {"new-video", "new-picture", "voice", "old-picture"}},
      {{{"kind", "image"}}, {"new-picture", "old-picture"}},
      {{{"kind", "video"}, {"limit", 10}}, {"new-video"}},
      {{{"source", "generated"}}, {"new-video", "new-picture"}},
      {{{"projectId", "podcast"}}, {"voice"}},
      // 2026-02-01T00:00:00Z: the millisecond record is older, the text one on the instant counts.
      {{{"sinceMs", 1769904000000}}, {"new-video", "new-picture", "voice"}},
      {{{"sinceMs", 1767225600000}, {"kind", "image"}}, {"new-picture", "old-picture"}},
      {{{"kind", " "}}, {"new-video", "new-picture", "voice", "old-picture"}},
  };
  for (const Case& c : cases) {
    Json payload = c.filter;
    if (!payload.contains("limit")) payload["limit"] = 50;
    const Json page = invoke(child, "media:list", payload);
    std::vector<std::string> ids;
    for (const Json& asset : page["assets"]) ids.push_back(asset["id"]);
    EXPECT_EQ(ids, c.ids) << c.filter;
    EXPECT_EQ(page["total"], c.ids.size()) << c.filter;
    EXPECT_EQ(page["facets"]["sources"], Json::array({"chat-upload", "generated", "imported"}));
    EXPECT_EQ(page["facets"]["projectIds"], Json::array({"podcast", "spring"}));
  }
  // Later pages of a filtered list follow its cursor and carry no facets.
  const Json second = invoke(child, "media:list", Json{{"source", "generated"}, {"limit", 1}, {"cursor", "1"}});
  ASSERT_EQ(second["assets"].size(), 1u);
  EXPECT_EQ(second["assets"][0]["id"], "new-picture");
  EXPECT_TRUE(second["nextCursor"].is_null());
  EXPECT_FALSE(second.contains("facets"));
  child.finish(60s);
}

}  // namespace
}  // namespace vantor::media_gallery
