/*
 * Runs whole media edits with the real ffmpeg and ffprobe, which must both be installed. Each test
 * makes a short clip in a temporary workspace, sends one or more requests through the edit entry
 * point, and compares the answer with the files on disk and the records in the store. Together
 * they show the difference between artifacts, one for each operation, and outputs, the part of
 * them that is registered as media assets. A run that fails registers none.
 */
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/media_edit/media_edit.h"
#include "knowledge/ingest_app_world.h"
#include "persistence/store_access.h"
#include "platform/process.h"
#include "record_io/codec.h"

namespace vantor::commands::media_edit {
namespace {

namespace fs = std::filesystem;

// A workspace with a real four-second clip (picture and sound) at ws/in/clip.mp4.
struct MediaEditRunWorld {
  knowledge::IngestAppWorld world;
  fs::path clip = world.workspace / "in" / "clip.mp4";

  // A constructor cannot use the ASSERT macros, because they return from the function; a clip that
  // could not be made is therefore reported here while the test goes on.
  MediaEditRunWorld() {
    fs::create_directories(clip.parent_path());
    platform::process::ProcessOptions options;
    // Picture and sound are generated by ffmpeg itself, so no sample file is needed. At ten frames
    // a second one frame lasts 0.1 seconds, which is why lengths are compared with some room.
    options.argv = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=d=4:s=160x90:r=10",
                    "-f", "lavfi", "-i", "sine=d=4", "-shortest", "-c:v", "libx264", "-c:a", "aac", clip.string()};
    auto made = platform::process::run_process(options);
    EXPECT_TRUE(made && made->status.success()) << (made ? made->stderr_text : made.error());
  }

  Result<Json> edit(const Json& request) const {
    return execute_media_edit(*world.app, *world.state, std::nullopt, request);
  }

  // The list is copied out of the store, so the checks can use it after the store access has
  // ended.
  std::vector<store::MediaAssetRecord> stored_assets() const {
    return persistence::with_store(*world.state, [](const store::AppStore& store) { return store.media_assets; })
        .value_or(std::vector<store::MediaAssetRecord>{});
  }

  // Seconds of the file and whether it carries sound, as ffprobe sees them.
  static std::pair<double, bool> probe(const std::string& file) {
    platform::process::ProcessOptions options;
    options.argv = {"ffprobe", "-v", "error", "-show_entries", "format=duration:stream=codec_type", "-of", "json", file};
    auto probed = platform::process::run_process(options);
    if (!probed || !probed->status.success()) return {-1.0, false};
    const Json value = Json::parse(probed->stdout_text, nullptr, false);
    bool sound = false;
    for (const Json& stream : value.value("streams", Json::array())) sound |= stream.value("codec_type", "") == "audio";
    // ffprobe writes the duration as text in its JSON, so it is converted here.
    return {std::stod(value["format"].value("duration", "-1")), sound};
  }

  static std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order. Sorted, the two-digit numbers at the start of the
    // names put the files of a job in the order of their operations.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Follows one complete edit: the answer first, then the files, the stored record and the catalog,
// which must all speak of the same output.
TEST(MediaEditRun, TwoTrimsThenAConcatGiveOneRegisteredOutput) {
  MediaEditRunWorld w;
  // The second trim uses other spellings on purpose: its type has spaces around it, and "start"
  // stands for "startMs". The concat names no inputs and so joins the trims before it.
  auto answer = w.edit({{"sourcePath", "in/clip.mp4"},
                        {"intentSummary", " Highlights "},
                        {"operations",
                         {{{"type", "trim"}, {"durationMs", 1000}, {"label", "Intro Clip!"}},
                          {{"type", " trim "}, {"start", 2000}, {"durationMs", 1500}},
                          {{"type", "concat"}}}}});
  ASSERT_TRUE(answer) << answer.error();
  const Json& result = *answer;
  // With a concat at the end, only the joined file is an output; the two trims are still listed as
  // artifacts.
  ASSERT_EQ(result["outputs"].size(), 1u);
  const std::string output = result["outputs"][0];
  EXPECT_EQ(fs::path(output).parent_path(), fs::path(result["outputDir"].get<std::string>()));
  EXPECT_EQ(fs::path(output).filename().string().rfind("03-concat-", 0), 0u) << output;
  const auto [seconds, sound] = MediaEditRunWorld::probe(output);
  // The trims last 1000 and 1500 ms, so the joined file should last 2500 ms. The tolerance of 0.2
  // seconds is two frames of the clip.
  EXPECT_NEAR(seconds, 2.5, 0.2);
  EXPECT_TRUE(sound);

  ASSERT_EQ(result["artifacts"].size(), 3u);
  EXPECT_EQ(result["artifacts"][0]["label"], "Intro Clip!");
  EXPECT_EQ(fs::path(result["artifacts"][0]["path"].get<std::string>()).filename().string().rfind("01-Intro-Clip-", 0), 0u);
  EXPECT_EQ(result["artifacts"][1]["startMs"], 2000);
  EXPECT_EQ(result["artifacts"][2]["inputs"],
            (Json{result["artifacts"][0]["path"], result["artifacts"][1]["path"]}));
  EXPECT_EQ(result["sourcePath"], w.clip.string());
  EXPECT_EQ(result["outputKind"], "auto");
  // One file for each operation and nothing else: whatever the concat needed for its work is not
  // left in the job folder.
  EXPECT_EQ(MediaEditRunWorld::files_in(result["outputDir"].get<std::string>()).size(), 3u);

  const auto assets = w.stored_assets();
  ASSERT_EQ(assets.size(), 1u);
  const store::MediaAssetRecord& asset = assets[0];
  // The answer holds the same record as the store, in its written form, so the caller need not
  // read it again.
  EXPECT_EQ(result["assets"], Json::array({record_io::to_value(asset)}));
  EXPECT_EQ(asset.title, "Highlights");
  EXPECT_EQ(asset.prompt, " Highlights ") << "the prompt is copied untrimmed";
  EXPECT_EQ(asset.source, "media-edit");
  // The job id is kept as the project id, which ties the record to the job that made it.
  EXPECT_EQ(asset.project_id, result["jobId"]);
  EXPECT_EQ(asset.absolute_path, output);
  EXPECT_EQ(asset.mime_type, "video/*");
  EXPECT_EQ(asset.content_hash.value_or("").size(), 64u);
  EXPECT_TRUE(asset.exists);
  EXPECT_TRUE(asset.thumbnail_url.has_value());
  EXPECT_EQ(asset.id.rfind("media-edit-", 0), 0u);
  // The two dashes are those of "media-edit-" itself. A single output gets no number at its end,
  // unlike the outputs of an edit that has several.
  EXPECT_EQ(std::count(asset.id.begin(), asset.id.end(), '-'), 2) << asset.id;

  // The edit also writes the catalog file, so the new asset is there without a further call.
  const Json catalog = knowledge::IngestAppWorld::read_json(w.world.media() / "catalog.json");
  ASSERT_EQ(catalog["assets"].size(), 1u);
  EXPECT_EQ(catalog["assets"][0]["id"], asset.id);
}

// Mixes trims with other operations to show which input each one takes and which results count as
// outputs.
TEST(MediaEditRun, TrimsWithoutConcatAreEachAnOutputAndTheChainSkipsTrims) {
  MediaEditRunWorld w;
  // A trim always cuts the source; the other operations work on the previous output.
  auto answer = w.edit({{"sourcePath", w.clip.string()},
                        {"instruction", "cut it"},
                        {"operations",
                         {{{"type", "mute"}},
                          {{"type", "trim"}, {"durationMs", 1000}},
                          {{"type", "trim"}, {"startMs", 1000}, {"durationMs", 1000}},
                          {{"type", "speed"}, {"speed", 2}}}}});
  ASSERT_TRUE(answer) << answer.error();
  const Json& artifacts = (*answer)["artifacts"];
  ASSERT_EQ(artifacts.size(), 4u);
  EXPECT_EQ(artifacts[1]["sourcePath"], w.clip.string());
  // The speed change comes after the second trim and so works on that one-second piece: at twice
  // the speed about 0.5 seconds remain, below the limit of 0.8 checked further down.
  EXPECT_EQ(artifacts[3]["sourcePath"], artifacts[2]["path"]);
  EXPECT_EQ(artifacts[3]["speed"], 2.0);
  EXPECT_TRUE(MediaEditRunWorld::probe(artifacts[1]["path"]).second) << "the trim kept the source's sound";
  EXPECT_FALSE(MediaEditRunWorld::probe(artifacts[0]["path"]).second);
  EXPECT_LT(MediaEditRunWorld::probe(artifacts[3]["path"]).first, 0.8) << "a second at twice the speed";

  // When there are trims and no concat, the trims are the outputs. The muted clip and the faster
  // one remain artifacts only, although the faster one was made last.
  EXPECT_EQ((*answer)["outputs"], (Json{artifacts[1]["path"], artifacts[2]["path"]}));
  const auto assets = w.stored_assets();
  ASSERT_EQ(assets.size(), 2u);
  // With two outputs each id ends in its position, counted from 1, and the default titles below
  // are numbered in the same way.
  EXPECT_EQ(assets[0].id.substr(assets[0].id.size() - 2), "-1");
  EXPECT_EQ(assets[1].id.substr(assets[1].id.size() - 2), "-2");
  EXPECT_EQ(assets[0].title, "Video edit 1");
  EXPECT_EQ(assets[1].title, "Video edit 2");
  // Without an "intentSummary" the prompt comes from "instruction", but the title does not and
  // keeps its default.
  EXPECT_EQ(assets[1].prompt, "cut it");
}

TEST(MediaEditRun, AFailingOperationKeepsEarlierFilesAndRegistersNothing) {
  MediaEditRunWorld w;
  // The first two operations are valid and really run; only the third names a file that does not
  // exist. Inputs are thus checked when their operation is reached, not for the whole list
  // beforehand.
  auto answer = w.edit({{"sourcePath", w.clip.string()},
                        {"outputDirectory", (w.world.workspace / "jobs").string()},
                        {"operations",
                         {{{"type", "trim"}, {"durationMs", 500}},
                          {{"type", "crop_scale"}, {"width", 80}, {"height", 60}, {"targetWidth", 40}, {"targetHeight", 30}},
                          {{"type", "replace_audio"}, {"audioPath", (w.world.workspace / "none.wav").string()}}}}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(),
            "media.edit input must be an existing local file: " + (w.world.workspace / "none.wav").string());
  const auto jobs = MediaEditRunWorld::files_in(w.world.workspace / "jobs");
  ASSERT_EQ(jobs.size(), 1u);
  const auto files = MediaEditRunWorld::files_in(w.world.workspace / "jobs" / jobs[0]);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].rfind("01-trim-", 0), 0u);
  // The underscore of "crop_scale" becomes a dash in the file name.
  EXPECT_EQ(files[1].rfind("02-crop-scale-", 0), 0u);
  EXPECT_TRUE(w.stored_assets().empty());

  // A file ffmpeg cannot read fails the run, with the CLI runtime's reason behind the prefix.
  knowledge::IngestAppWorld::write(w.world.workspace / "in" / "text.mp4", "not a video");
  auto broken = w.edit({{"sourcePath", "in/text.mp4"}, {"operations", {{{"type", "mute"}}}}});
  ASSERT_FALSE(broken);
  // Only the start is compared, because the text after it depends on what went wrong in the run.
  EXPECT_EQ(broken.error().message().rfind("ffmpeg failed: ", 0), 0u) << broken.error();

  // "clips" without a trim runs everything and then has nothing to show.
  auto clips = w.edit({{"sourcePath", w.clip.string()}, {"outputKind", "CLIPS"}, {"operations", {{{"type", "mute"}}}}});
  ASSERT_FALSE(clips);
  // "CLIPS" is read as "clips", which asks for trims only. The mute itself succeeds, but its file
  // is not a trim, so the list of outputs is empty and that is an error.
  EXPECT_EQ(clips.error().message(), "media.edit did not produce output");
}

}  // namespace
}  // namespace vantor::commands::media_edit
