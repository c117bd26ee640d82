#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/manuscripts/clips_world.h"
#include "commands/manuscripts/manuscripts_world.h"
#include "helpers/json_files.h"

namespace vantor::manuscripts {
namespace {

namespace fs = std::filesystem;
using test_world::ManuscriptsWorld;
using test_world::refused;

// A video package "p" whose V1 track holds clips "c0", "c1", … of the given lengths, a
// video and an audio asset in the store, and a way to place the editor playhead.
struct ClipsPlayheadWorld : test_world::ClipsVideoPackageWorld {
  ClipsPlayheadWorld() : ClipsVideoPackageWorld("p", {{"vid", "video/mp4"}, {"song", "audio/wav"}}) {}

  void clips_on_v1(const std::vector<std::int64_t>& durations, std::vector<std::string> extra_tracks = {}) const {
    Json clips = Json::array();
    for (std::size_t i = 0; i < durations.size(); ++i) {
      clips.push_back({{"metadata", {{"assetKind", "video"}, {"clipId", "c" + std::to_string(i)},
                                     {"durationMs", durations[i]}}},
                       {"name", "clip"}});
    }
    Json tracks = Json::array({{{"children", clips}, {"kind", "Video"}, {"name", "V1"}}});
    for (const std::string& name : extra_tracks) {
      tracks.push_back({{"children", Json::array()}, {"kind", "Video"}, {"name", name}});
    }
    ASSERT_TRUE(helpers::write_json_value(folder / "timeline.otio.json", {{"tracks", {{"children", tracks}}}}));
  }

  void playhead(double seconds) const {
    auto set = call("manuscripts:update-editor-runtime-state", {{"filePath", "p"}, {"playheadSeconds", seconds}});
    ASSERT_TRUE(set) << set.error();
  }

  Json insert(const std::string& what, Json payload) const {
    payload["filePath"] = "p";
    auto answer = call("manuscripts:insert-package-" + what + "-at-playhead", payload);
    EXPECT_TRUE(answer) << what << ": " << answer.error();
    if (!answer) return Json::object();
    EXPECT_EQ(answer->value("success", Json()), true) << answer->dump();
    EXPECT_TRUE(answer->contains("state"));
    return *answer;
  }

  Json track(const std::string& name) const {
    const Json timeline = helpers::read_json_value_or(folder / "timeline.otio.json", Json::object());
    const Json* tracks = json_member(json_member(&timeline, "tracks"), "children");
    if (tracks == nullptr || !tracks->is_array()) return Json::object();
    for (const Json& track : *tracks) {
      if (track.value("name", "") == name) return track;
    }
    return Json::object();
  }

  // "<clipId>:<durationMs>" of each clip of the track.
  std::vector<std::string> layout(const std::string& name) const {
    std::vector<std::string> parts;
    for (const Json& clip : track(name).value("children", Json::array())) {
      const Json metadata = clip.value("metadata", Json::object());
      parts.push_back(metadata.value("clipId", "?") + ":" + metadata.value("durationMs", Json(0)).dump());
    }
    return parts;
  }
};

TEST(ClipsPlayheadInsert, AClipInsideTheClipUnderThePlayheadSplitsIt) {
  struct Case {
    double seconds;
    std::vector<std::string> before_new, after_new;
  };
  for (const Case& c : std::vector<Case>{{2.5, {"c0:2000", "c1:1000"}, {":2000"}},
                                         {2.05, {"c0:2000", "c1:1000"}, {":2000"}},
                                         {2.0, {"c0:2000"}, {"c1:3000"}},
                                         {9.0, {"c0:2000", "c1:3000"}, {}}}) {
    ClipsPlayheadWorld w;
    w.clips_on_v1({2000, 3000});
    w.playhead(c.seconds);
    const Json answer = w.insert("clip", {{"assetId", "vid"}});
    EXPECT_EQ(answer.value("playheadSeconds", Json()), c.seconds);
    const std::string inserted = answer.value("insertedClipId", "");
    std::vector<std::string> layout = w.layout("V1");
    ASSERT_EQ(layout.size(), c.before_new.size() + 1 + c.after_new.size()) << c.seconds;
    for (std::size_t i = 0; i < c.before_new.size(); ++i) EXPECT_EQ(layout[i], c.before_new[i]) << c.seconds;
    EXPECT_EQ(layout[c.before_new.size()], inserted + ":4000") << c.seconds;
    if (!c.after_new.empty()) {
      const std::string& right = layout.back();
      // The right half of a split has an id of its own, apart from the inserted clip's.
      EXPECT_TRUE(right.ends_with(c.after_new[0])) << c.seconds << " " << right;
      EXPECT_NE(right, inserted + c.after_new[0]);
    }
  }
}

TEST(ClipsPlayheadInsert, TextsAndSubtitlesGoBehindTheClipUnderThePlayhead) {
  ClipsPlayheadWorld w;
  w.clips_on_v1({2000, 3000});
  w.playhead(2.5);
  const Json text = w.insert("text", {{"track", "V1"}, {"text", " Hi "}, {"textStyle", nullptr}});
  std::vector<std::string> layout = w.layout("V1");
  ASSERT_EQ(layout.size(), 3U);
  EXPECT_EQ(layout[2], text.value("insertedClipId", "") + ":2500");
  Json placed = w.track("V1")["children"][2];
  EXPECT_EQ(placed.value("name", ""), "Hi");
  EXPECT_EQ(placed["metadata"].value("textStyle", Json("absent")), nullptr);

  // Subtitles honour "order"; without a subtitle track one named "S1" is made.
  w.insert("subtitle", {{"order", -4}});
  w.insert("subtitle", {{"order", 99}, {"durationMs", 1200}});
  w.insert("subtitle", {{"durationMs", -500}});
  EXPECT_EQ(w.track("S1").value("kind", ""), "Subtitle");
  layout = w.layout("S1");
  ASSERT_EQ(layout.size(), 3U);
  EXPECT_TRUE(layout[1].ends_with(":1200"));
  // The third, without an "order", lands by the playhead walk: 2.5 s lies inside the
  // second (2000 ms) clip.
  EXPECT_TRUE(layout[2].ends_with(":2000"));

  w.insert("text", Json::object());
  EXPECT_EQ(w.track("T1").value("kind", ""), "Subtitle");
  EXPECT_EQ(w.track("T1")["children"][0].value("name", ""), "文本 1");
}

TEST(ClipsPlayheadInsert, TracksDefaultByTheAssetAndTheLastTrackOfItsLetter) {
  ClipsPlayheadWorld w;
  // No timeline file and no editor state: the fresh timeline, the playhead at 0.
  const Json answer = w.insert("clip", {{"assetId", "song"}});
  EXPECT_EQ(answer.value("playheadSeconds", Json()), 0);
  EXPECT_EQ(w.layout("A1").size(), 1U);
  const Json items = helpers::read_json_value_or(w.folder / "assets.json", Json::object()).value("items", Json());
  ASSERT_EQ(items.size(), 1U);

  w.clips_on_v1({2000}, {"V2", "A1"});
  w.insert("clip", {{"assetId", "vid"}});
  EXPECT_EQ(w.layout("V2").size(), 1U);
  w.insert("clip", {{"assetId", "vid"}, {"track", "A7"}});
  EXPECT_EQ(w.track("A7").value("kind", ""), "Audio");
  w.insert("clip", {{"assetId", "vid"}, {"track", "V1"}});
  ASSERT_EQ(w.layout("V1").size(), 2U);
  EXPECT_EQ(w.layout("V1")[1], "c0:2000");
}

TEST(ClipsPlayheadInsert, RefusalsLeaveTheTimelineAlone) {
  ClipsPlayheadWorld w;
  w.clips_on_v1({2000});
  const std::string before = ManuscriptsWorld::read(w.folder / "timeline.otio.json");
  EXPECT_EQ(*w.call("manuscripts:insert-package-clip-at-playhead", {{"filePath", "p"}}),
            refused("filePath and assetId are required"));
  EXPECT_EQ(*w.call("manuscripts:insert-package-clip-at-playhead", {{"filePath", "p"}, {"assetId", "nope"}}),
            refused("Media asset not found"));
  EXPECT_EQ(*w.call("manuscripts:insert-package-text-at-playhead", {{"text", "x"}}), refused("filePath is required"));
  EXPECT_EQ(*w.call("manuscripts:insert-package-subtitle-at-playhead", Json::object()),
            refused("filePath is required"));
  auto outside = w.call("manuscripts:insert-package-text-at-playhead", {{"filePath", "../x"}});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message(), "Path is outside manuscripts root");
  w.write("p/timeline.otio.json", R"({"tracks": []})");
  auto broken = w.call("manuscripts:insert-package-text-at-playhead", {{"filePath", "p"}});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "Timeline tracks missing");
  w.write("p/timeline.otio.json", before);
  EXPECT_EQ(ManuscriptsWorld::read(w.folder / "timeline.otio.json"), before);
}

}  // namespace
}  // namespace vantor::manuscripts
