#include <filesystem>
#include <set>
#include <string>
#include <thread>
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

// A video package "v" and a few media assets in the store.
struct ClipsChannelWorld : test_world::ClipsVideoPackageWorld {
  ClipsChannelWorld()
      : ClipsVideoPackageWorld("v", {{"vid", "video/mp4"},
                                     {"song", "audio/mpeg"},
                                     {"Song", "Audio/mpeg"},
                                     {"pic", "image/png"},
                                     {"bare", std::nullopt}}) {}

  Json timeline() const { return helpers::read_json_value_or(folder / "timeline.otio.json", nullptr); }

  // The track list, empty when the file has none.
  Json tracks() const {
    Json document = timeline();
    const Json* list = json_member(json_member(&document, "tracks"), "children");
    return list != nullptr && list->is_array() ? *list : Json::array();
  }

  std::vector<std::string> track_names() const {
    std::vector<std::string> names;
    for (const Json& track : tracks()) names.push_back(track.value("name", ""));
    return names;
  }

  Json track(const std::string& name) const {
    for (const Json& track : tracks()) {
      if (track.value("name", "") == name) return track;
    }
    return Json::object();
  }

  // The clip ids of a track in order.
  std::vector<std::string> clip_ids(const std::string& name) const {
    std::vector<std::string> ids;
    Json clips = track(name).value("children", Json::array());
    for (const Json& clip : clips) ids.push_back(clip.value("metadata", Json::object()).value("clipId", ""));
    return ids;
  }

  // Calls the channel and expects {"state", "success": true} (plus the channel's keys).
  Json ok(const std::string& channel, Json payload) const {
    payload["filePath"] = payload.value("filePath", Json("v"));
    auto answer = call(channel, payload);
    EXPECT_TRUE(answer) << channel << ": " << answer.error();
    if (!answer) return nullptr;
    EXPECT_EQ(answer->value("success", Json()), true) << channel << ": " << answer->dump();
    EXPECT_TRUE(answer->contains("state")) << channel;
    return *answer;
  }

  std::string add_clip(const std::string& asset, Json extra = Json::object()) const {
    extra["assetId"] = asset;
    return ok("manuscripts:add-package-clip", extra).value("insertedClipId", "");
  }
};

TEST(ClipsTrackChannels, NewTracksTakeTheNextNumberOfTheirLetter) {
  ClipsChannelWorld w;
  w.ok("manuscripts:add-package-track", {{"kind", "audio"}});
  w.ok("manuscripts:add-package-track", {{"kind", "subtitle"}});
  w.ok("manuscripts:add-package-track", {{"kind", "caption"}});
  w.ok("manuscripts:add-package-track", {{"kind", "AUDIO"}});
  EXPECT_EQ(w.track_names(), (std::vector<std::string>{"V1", "A1", "A2", "S1", "S2", "V2"}));
  EXPECT_EQ(w.track("S1")["kind"], "Subtitle");
  EXPECT_EQ(w.track("V2")["kind"], "Video");

  Json timeline = w.timeline();
  for (const std::string name : {"V10", "Video", "V2b", "V-3"}) {
    timeline["tracks"]["children"].push_back({{"OTIO_SCHEMA", "Track.1"}, {"children", Json::array()},
                                              {"kind", "Video"}, {"name", name}});
  }
  ASSERT_TRUE(helpers::write_json_value(w.folder / "timeline.otio.json", timeline));
  w.ok("manuscripts:add-package-track", Json::object());
  EXPECT_EQ(w.track_names().back(), "V11");

  w.write("plain.md", "x");
  EXPECT_EQ(*w.call("manuscripts:add-package-track", {{"filePath", "plain.md"}}), refused("Not a manuscript package"));
  w.write("v/timeline.otio.json", R"({"tracks": {}})");
  auto broken = w.call("manuscripts:add-package-track", {{"filePath", "v"}});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "Timeline tracks missing");
  EXPECT_EQ(ManuscriptsWorld::read(w.folder / "timeline.otio.json"), R"({"tracks": {}})");
}

TEST(ClipsTrackChannels, TracksMoveOnePlaceAndStayAtTheEnds) {
  ClipsChannelWorld w;
  w.ok("manuscripts:add-package-track", {{"kind", "text"}});
  EXPECT_EQ(w.track_names(), (std::vector<std::string>{"V1", "A1", "S1"}));
  const std::string before = ManuscriptsWorld::read(w.folder / "timeline.otio.json");
  w.ok("manuscripts:move-package-track", {{"trackId", "V1"}, {"direction", "up"}});
  w.ok("manuscripts:move-package-track", {{"trackId", "S1"}, {"direction", "down"}});
  EXPECT_EQ(ManuscriptsWorld::read(w.folder / "timeline.otio.json"), before);
  w.ok("manuscripts:move-package-track", {{"trackId", "V1"}, {"direction", "down"}});
  EXPECT_EQ(w.track_names(), (std::vector<std::string>{"A1", "V1", "S1"}));
  w.ok("manuscripts:move-package-track", {{"trackId", "S1"}, {"direction", "Down"}});
  EXPECT_EQ(w.track_names(), (std::vector<std::string>{"A1", "S1", "V1"}));
  w.ok("manuscripts:move-package-track", {{"trackId", "V1"}});
  EXPECT_EQ(w.track_names(), (std::vector<std::string>{"A1", "V1", "S1"}));

  EXPECT_EQ(*w.call("manuscripts:move-package-track", {{"filePath", "v"}}),
            refused("filePath and trackId are required"));
  EXPECT_EQ(*w.call("manuscripts:move-package-track", {{"filePath", "v"}, {"trackId", "X9"}}),
            refused("Track not found in timeline"));
}

TEST(ClipsTrackChannels, OnlyEmptyTracksGoAndEachKindKeepsOne) {
  ClipsChannelWorld w;
  w.ok("manuscripts:add-package-track", {{"kind", "video"}});
  w.add_clip("vid", {{"track", "V2"}});
  // "T1" and "C1" count as subtitle tracks, so one of them may go.
  Json timeline = w.timeline();
  for (const std::string name : {"T1", "C1"}) {
    timeline["tracks"]["children"].push_back({{"OTIO_SCHEMA", "Track.1"}, {"kind", "Subtitle"}, {"name", name}});
  }
  ASSERT_TRUE(helpers::write_json_value(w.folder / "timeline.otio.json", timeline));

  EXPECT_EQ(*w.call("manuscripts:delete-package-track", {{"filePath", "v"}, {"trackId", "V2"}}),
            refused("Only empty tracks can be deleted"));
  EXPECT_EQ(*w.call("manuscripts:delete-package-track", {{"filePath", "v"}, {"trackId", "A1"}}),
            refused("At least one track per media kind must remain"));
  EXPECT_EQ(*w.call("manuscripts:delete-package-track", {{"filePath", "v"}, {"trackId", "Z1"}}),
            refused("Track not found in timeline"));
  EXPECT_EQ(*w.call("manuscripts:delete-package-track", {{"trackId", "V1"}}),
            refused("filePath and trackId are required"));
  w.ok("manuscripts:delete-package-track", {{"trackId", "V1"}});
  w.ok("manuscripts:delete-package-track", {{"trackId", "T1"}});
  EXPECT_EQ(w.track_names(), (std::vector<std::string>{"A1", "V2", "C1"}));
  EXPECT_EQ(*w.call("manuscripts:delete-package-track", {{"filePath", "v"}, {"trackId", "C1"}}),
            refused("At least one track per media kind must remain"));
}

TEST(ClipsTrackChannels, TrackUiIsStoredAsSent) {
  ClipsChannelWorld w;
  w.ok("manuscripts:update-package-track-ui", {{"trackUi", Json::array({1, "x"})}});
  EXPECT_EQ(helpers::read_json_value_or(w.folder / "track-ui.json", nullptr), Json::array({1, "x"}));
  w.ok("manuscripts:update-package-track-ui", {{"trackUi", nullptr}});
  EXPECT_EQ(ManuscriptsWorld::read(w.folder / "track-ui.json"), "null");
  w.ok("manuscripts:update-package-track-ui", Json::object());
  EXPECT_EQ(ManuscriptsWorld::read(w.folder / "track-ui.json"), "{}");
  EXPECT_EQ(*w.call("manuscripts:update-package-track-ui", {{"trackUi", 1}}), refused("filePath is required"));
  EXPECT_EQ(*w.call("manuscripts:update-package-track-ui", {{"filePath", "nope"}}), refused("Not a manuscript package"));
}

TEST(ClipsClipChannels, AddedClipsGoToTheAssetsTrackAtTheAskedPlace) {
  ClipsChannelWorld w;
  const std::string first = w.add_clip("song");
  for (const std::string id : {"Song", "pic", "bare"}) w.add_clip(id);
  EXPECT_EQ(w.clip_ids("A1"), std::vector<std::string>{first});
  ASSERT_EQ(w.clip_ids("V1").size(), 3U);
  EXPECT_EQ(w.track("V1")["children"][1]["metadata"]["assetId"], "pic");

  const std::string front = w.add_clip("vid", {{"order", -3}});
  const std::string back = w.add_clip("vid", {{"order", 99}});
  const std::string second = w.add_clip("vid", {{"order", 1}, {"durationMs", 1200}});
  const std::vector<std::string> ids = w.clip_ids("V1");
  ASSERT_EQ(ids.size(), 6U);
  EXPECT_EQ(ids.front(), front);
  EXPECT_EQ(ids[1], second);
  EXPECT_EQ(ids[5], back);
  EXPECT_EQ(w.track("V1")["children"][1]["metadata"]["durationMs"], 1200);
  EXPECT_EQ(w.track("V1")["children"][1]["metadata"]["order"], 1);

  w.add_clip("vid", {{"track", "S2"}});
  EXPECT_EQ(w.track("S2")["kind"], "Video");
  // The asset is registered with the package.
  Json items = helpers::read_json_value_or(w.folder / "assets.json", nullptr)["items"];
  EXPECT_EQ(items.size(), 5U);

  const std::string before = ManuscriptsWorld::read(w.folder / "timeline.otio.json");
  EXPECT_EQ(*w.call("manuscripts:add-package-clip", {{"filePath", "v"}, {"assetId", "nope"}}),
            refused("Media asset not found"));
  EXPECT_EQ(*w.call("manuscripts:add-package-clip", {{"filePath", "v"}, {"assetId", " "}}),
            refused("filePath and assetId are required"));
  EXPECT_EQ(ManuscriptsWorld::read(w.folder / "timeline.otio.json"), before);
  // A place that is no whole number is none: the clip goes to the end of its track.
  const Json added = w.ok("manuscripts:add-package-clip", {{"filePath", "v"}, {"assetId", "vid"}, {"order", 1.5}});
  EXPECT_EQ(w.track("V1")["children"].back()["metadata"]["clipId"], added["insertedClipId"]);
}

TEST(ClipsClipChannels, SplitGivesTwoClipsWithTheKindsMinimums) {
  ClipsChannelWorld w;
  const std::string id = w.add_clip("vid", {{"durationMs", 1500}});
  Json answer = w.ok("manuscripts:split-package-clip", {{"clipId", id}, {"splitRatio", 0.5}});
  EXPECT_EQ(answer["state"]["manifest"]["title"], "Video");
  Json clips = w.track("V1")["children"];
  ASSERT_EQ(clips.size(), 2U);
  EXPECT_EQ(clips[0]["metadata"]["clipId"], id);
  EXPECT_NE(clips[1]["metadata"]["clipId"], id);
  EXPECT_EQ(clips[0]["metadata"]["durationMs"], 1000);
  EXPECT_EQ(clips[1]["metadata"]["durationMs"], 1000);
  EXPECT_EQ(clips[1]["metadata"]["trimInMs"], 1000);
  EXPECT_EQ(answer["state"]["timelineSummary"]["clips"].size(), 2U);

  struct Case {
    Json ratio;
    std::int64_t first, second;
  };
  // A ratio that is no number is the middle.
  for (const Case& c :
       std::vector<Case>{{0.25, 1000, 3000}, {0.05, 1000, 3000}, {nullptr, 2000, 2000}, {"x", 2000, 2000}, {1, 3600, 1000}}) {
    const std::string clip = w.add_clip("vid", {{"durationMs", 4000}, {"track", "V9"}});
    w.ok("manuscripts:split-package-clip", {{"clipId", clip}, {"splitRatio", c.ratio}});
    Json parts = w.track("V9")["children"];
    ASSERT_GE(parts.size(), 2U) << c.ratio.dump();
    EXPECT_EQ(parts[parts.size() - 2]["metadata"]["durationMs"], c.first) << c.ratio.dump();
    EXPECT_EQ(parts.back()["metadata"]["durationMs"], c.second) << c.ratio.dump();
  }
  const std::string image = w.add_clip("pic", {{"durationMs", 800}});
  w.ok("manuscripts:split-package-clip", {{"clipId", image}});
  Json parts = w.track("V1")["children"];
  EXPECT_EQ(parts[2]["metadata"]["durationMs"], 500);
  EXPECT_EQ(parts[3]["metadata"]["durationMs"], 500);

  const std::string before = ManuscriptsWorld::read(w.folder / "timeline.otio.json");
  EXPECT_EQ(*w.call("manuscripts:split-package-clip", {{"filePath", "v"}, {"clipId", "none"}}),
            refused("Clip not found in timeline"));
  EXPECT_EQ(ManuscriptsWorld::read(w.folder / "timeline.otio.json"), before);
}

TEST(ClipsClipChannels, UpdateMovesAndSetsOnlyTheGivenKeys) {
  ClipsChannelWorld w;
  const std::string a = w.add_clip("vid");
  const std::string b = w.add_clip("vid");
  w.ok("manuscripts:update-package-clip", {{"clipId", a}});
  EXPECT_EQ(w.clip_ids("V1"), (std::vector<std::string>{b, a}));
  w.ok("manuscripts:update-package-clip",
       {{"clipId", a}, {"track", "A3"}, {"enabled", nullptr}, {"name", " Renamed "}, {"trimInMs", 5}});
  Json moved = w.track("A3")["children"][0];
  EXPECT_EQ(w.track("A3")["kind"], "Audio");
  EXPECT_EQ(moved["metadata"]["enabled"], nullptr);
  EXPECT_EQ(moved["metadata"]["trimInMs"], 5);
  EXPECT_EQ(moved["metadata"]["durationMs"], 4000);
  EXPECT_EQ(moved["name"], "Renamed");
  EXPECT_EQ(w.clip_ids("V1"), std::vector<std::string>{b});
  EXPECT_EQ(*w.call("manuscripts:update-package-clip", {{"filePath", "v"}}),
            refused("filePath and clipId are required"));
  EXPECT_EQ(*w.call("manuscripts:update-package-clip", {{"filePath", "v"}, {"clipId", "gone"}}),
            refused("Clip not found in timeline"));
}

TEST(ClipsClipChannels, DeleteRemovesEveryClipOfTheIdentity) {
  ClipsChannelWorld w;
  // Two clips without ids showing one asset on one track share an identity.
  w.add_clip("vid");
  Json timeline = w.timeline();
  Json& clips = timeline["tracks"]["children"][0]["children"];
  clips = Json::array({{{"metadata", {{"assetId", "same"}}}},
                       {{"metadata", {{"assetId", "same"}}}},
                       {{"metadata", {{"assetId", "other"}}}}});
  ASSERT_TRUE(helpers::write_json_value(w.folder / "timeline.otio.json", timeline));
  w.ok("manuscripts:delete-package-clip", {{"clipId", "V1:same:0"}});
  ASSERT_EQ(w.track("V1")["children"].size(), 1U);
  EXPECT_EQ(w.track("V1")["children"][0]["metadata"]["assetId"], "other");
  EXPECT_EQ(*w.call("manuscripts:delete-package-clip", {{"filePath", "v"}, {"clipId", "V1:same:0"}}),
            refused("Clip not found in timeline"));
}

TEST(ClipsClipChannels, ConcurrentAddsOnOnePackageAreAllKept) {
  ClipsChannelWorld w;
  constexpr int kThreads = 4;
  constexpr int kEach = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) w.add_clip("vid");
    });
  }
  for (auto& thread : threads) thread.join();
  const std::vector<std::string> ids = w.clip_ids("V1");
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

}  // namespace
}  // namespace vantor::manuscripts
