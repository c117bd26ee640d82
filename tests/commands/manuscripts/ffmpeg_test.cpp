/*
 * Checks how a list of edit operations on a video package turns into ffmpeg runs and then into the
 * package's stored scene. The value tests call the recipe functions directly, while the channel
 * tests build an FfmpegPackage, send operations through its edit helper, and read back the answer,
 * remotion.scene.json and the files in cache/ai-edits. Where the arguments matter, an
 * FfmpegArgumentRecorder puts a stub ahead of the real ffmpeg; it needs the package's path and has
 * to exist before the edit it records. Within one edit an operation without an input of its own
 * takes the output before it, so many expected values depend on the order of the operations.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/manuscripts/manuscripts_world.h"
#include "ffmpeg_runtime/media_binary.h"
#include "manuscripts/ffmpeg_recipe.h"
#include "persistence/store_access.h"
#include "platform/desktop_test_support.h"
#include "platform/process.h"

namespace vantor::manuscripts {
namespace {

namespace fs = std::filesystem;
using test_world::ManuscriptsWorld;
using test_world::refused;

// A video package "v" whose asset "a1" is a four-second clip at media/clip.mp4 (relative
// to the package; a real video when asked for) and "voice" a file by absolute path.
struct FfmpegPackage {
  ManuscriptsWorld w;
  fs::path package;

  // With real_clips false the clip is a few bytes of text, which is enough when ffmpeg is replaced
  // by a stub or never reached. With true, a working ffmpeg with libx264 has to be on PATH.
  explicit FfmpegPackage(bool real_clips = true) {
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns from its function and
    // cannot be used in a constructor.
    EXPECT_TRUE(w.call("manuscripts:create-file", {{"kind", "video"}, {"name", "v"}, {"title", "Clip"}}));
    package = w.root() / "v";
    fs::create_directories(package / "media");
    if (real_clips) {
      ffmpeg_make_clip(package / "media" / "clip.mp4");
    } else {
      knowledge::IngestAppWorld::write(package / "media" / "clip.mp4", "clip");
    }
    knowledge::IngestAppWorld::write(package / "media" / "voice.mp4", "voice");
    // The two entries differ on purpose: one is named by assetId with a path relative to the
    // package, the other by id with an absolute path, so both forms of lookup are exercised.
    const Json assets = {{"items",
                          {{{"assetId", "a1"}, {"relativePath", "media/clip.mp4"}},
                           {{"id", "voice"}, {"absolutePath", (package / "media" / "voice.mp4").string()}}}}};
    knowledge::IngestAppWorld::write(package / "assets.json", assets.dump());
  }

  // Makes 4 s at 10 frames a second, 40 tiny frames, so that encoding stays quick. It is a void
  // function, so ASSERT works here, but a failure ends only this helper and the calling test runs
  // on.
  static void ffmpeg_make_clip(const fs::path& file) {
    platform::process::ProcessOptions options;
    options.argv = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=d=4:s=64x48:r=10",
                    "-c:v", "libx264", file.string()};
    auto made = platform::process::run_process(options);
    ASSERT_TRUE(made && made->status.success()) << (made ? made->stderr_text : made.error());
  }

  // Some refusals come back as a value holding a refusal object and others as an error, so callers
  // either dereference the result or look at error().
  Result<Json> edit(const Json& operations) const {
    return w.call("manuscripts:ffmpeg-edit", {{"filePath", "v"}, {"operations", operations}});
  }
  Json scene() const { return knowledge::IngestAppWorld::read_json(package / "remotion.scene.json"); }
  // Directory iteration has no defined order, hence the sort. The error code keeps a folder that
  // does not exist yet from throwing; the list is then empty.
  std::vector<std::string> edits() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(package / "cache" / "ai-edits", error)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// An "ffmpeg" first on PATH that writes its arguments (one per line, then "--") to a
// file, notes any standard input it was given and creates its output (the last argument)
// as a copy of a real clip, since an edit's output is read back before it counts.
// ffmpeg runs confined, with only its output's folder writable, so the log lies in the
// package's edit folder.
struct FfmpegArgumentRecorder {
  vantor::testing::ScopedEnvironment environment;
  // The log lies among the outputs that FfmpegPackage::edits lists, so a test using both would
  // count it as one more name.
  fs::path log;

  FfmpegArgumentRecorder(const fs::path& folder, const fs::path& package)
      : log(package / "cache" / "ai-edits" / "ffmpeg-args.txt") {
    // The stub's ">>" creates the log file but not its folder, so the folder has to be there
    // before the first run.
    fs::create_directories(log.parent_path());
    fs::create_directories(folder / "stub-bin");
    const fs::path sample = folder / "stub-bin" / "output-sample.mp4";
    // The sample must be made before the stub goes first on PATH: ffmpeg_make_clip starts "ffmpeg"
    // by name and would otherwise run the stub. So a test with this recorder needs a real ffmpeg
    // even if its package holds only text files.
    FfmpegPackage::ffmpeg_make_clip(sample);
    // The empty loop over the arguments leaves the last one, the output path, in $last, which is
    // how a plain shell reaches it. The paths are put in single quotes, so spaces in them do no
    // harm.
    vantor::testing::write_script(folder / "stub-bin" / "ffmpeg",
                                  "printf '%s\\n' \"$@\" -- >> '" + log.string() +
                                      "'\nif read -r line; then echo STDIN >> '" + log.string() +
                                      "'; fi\nfor last; do :; done\ncp '" + sample.string() + "' \"$last\"");
    environment.prepend_path(folder / "stub-bin");
  }

  // The argument lists of the runs so far.
  std::vector<std::vector<std::string>> runs() const {
    // Starts with one open list, and each "--" closes the current list by opening the next. Two
    // runs thus give three lists, the last of which is dropped below. A log that was never written
    // leaves just the first list, so the result is empty.
    std::vector<std::vector<std::string>> all(1);
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line == "--") {
        all.emplace_back();
      } else {
        all.back().push_back(line);
      }
    }
    all.pop_back();
    return all;
  }
};

TEST(FfmpegRecipeValues, DurationsSourceIdsAssetPathsAndInputs) {
  // Only trims count: 2000 + 3000 = 5000, without the mute's 9. The second argument is the
  // fallback for when no trim gives a duration, so 7 is not used here.
  EXPECT_EQ(ffmpeg_recipe_duration_ms(Json::parse(R"([{"type":"trim","durationMs":2000},
      {"type":"mute","durationMs":9},{"type":"trim","durationMs":3000}])"), 7), 5000);
  // The type is compared without its surrounding spaces, so " trim " adds its 4000.
  EXPECT_EQ(ffmpeg_recipe_duration_ms(Json::parse(R"([{"type":"mute","durationMs":1000},
      {"type":" trim ","durationMs":4000},{"type":"speed"}])"), 7), 4000);
  // A negative sum is passed on as it is, whereas the negative fallback on the next line comes out
  // as 0.
  EXPECT_EQ(ffmpeg_recipe_duration_ms(Json::parse(R"([{"type":"trim","durationMs":-10}])"), 7), -10);
  EXPECT_EQ(ffmpeg_recipe_duration_ms(Json::array(), -5), 0);
  // An entry without a type is no trim, so the fallback of 250 stands.
  EXPECT_EQ(ffmpeg_recipe_duration_ms(Json::parse(R"([{"durationMs":1.5}])"), 250), 250);

  // Ids are trimmed, kept in order of first appearance and listed once. The number 7 and the empty
  // text are dropped, and " b" in the last operation is the "b" already found.
  EXPECT_EQ(ffmpeg_recipe_source_asset_ids(Json::parse(R"([{"assetId":"a"},{"assetIds":["a"," b ",7,""]},
      {"audioAssetId":"c","assetId":" b"}])")),
            (std::vector<std::string>{"a", "b", "c"}));

  const std::vector<Json> items = Json::parse(R"([{"id":"x","src":"later.mp4"},
      {"assetId":"dup","previewUrl":" "},{"assetId":"dup","src":"never.mp4"},
      {"assetId":"x","id":"y","mediaPath":"m.mp4","relativePath":"r.mp4"}])");
  // The first matching entry decides, so the later one with assetId "x" is not reached.
  EXPECT_EQ(resolve_ffmpeg_asset_path(items, "x").value(), "later.mp4");
  // The first "dup" has only a blank path, and the search does not go on to the second one, which
  // has a usable src.
  EXPECT_EQ(resolve_ffmpeg_asset_path(items, "dup").error().message(), "未找到素材 `dup` 的可用路径");
  // An entry's assetId hides its id: the last item answers to "x" and not to "y".
  EXPECT_EQ(resolve_ffmpeg_asset_path(items, "y").error().message(), "未找到素材 `y` 的可用路径");

  const std::optional<std::string> previous = "prev.mp4";
  // The input is chosen in the order inputPath, assetId, previous output. A value that is blank or
  // not text counts as missing and lets the next one in, as the 5 and the " " in the following
  // checks do.
  EXPECT_EQ(ffmpeg_operation_input_path(Json{{"inputPath", " in.mp4 "}, {"assetId", "x"}}, previous, items).value(),
            "in.mp4");
  EXPECT_EQ(ffmpeg_operation_input_path(Json{{"inputPath", 5}, {"assetId", "x"}}, previous, items).value(),
            "later.mp4");
  EXPECT_EQ(ffmpeg_operation_input_path(Json{{"assetId", " "}}, previous, items).value(), "prev.mp4");
  EXPECT_EQ(ffmpeg_operation_input_path(Json::object(), std::nullopt, items).error().message(),
            "当前操作缺少输入视频，请提供 assetId 或 inputPath");

  // Entries are handed on unchecked, even a number or a text; only an items value that is no list
  // gives an empty result.
  EXPECT_EQ(ffmpeg_asset_items(Json{{"assets", {{"items", Json::array({1, "two"})}}}}).size(), 2U);
  EXPECT_TRUE(ffmpeg_asset_items(Json{{"assets", {{"items", "none"}}}}).empty());
}

TEST(FfmpegRecipeValues, OutputNamesCountFromOneWithTwoDigitsAndNeverRepeat) {
  vantor::testing::TempHome home;
  const fs::path package = home.root() / "pkg";
  // The index counts from 0 and the name from 1, so index 11 gives "12-". Two digits are the least
  // width, not a limit: index 99 gives "100-".
  const fs::path twelfth = ffmpeg_output_path(package, 11, "crop-scale").value();
  EXPECT_EQ(twelfth.parent_path(), package / "cache" / "ai-edits");
  EXPECT_TRUE(fs::is_directory(twelfth.parent_path()));
  EXPECT_TRUE(twelfth.filename().string().starts_with("12-crop-scale-")) << twelfth;
  EXPECT_EQ(twelfth.extension(), ".mp4");
  EXPECT_TRUE(ffmpeg_output_path(package, 0, "trim")->filename().string().starts_with("01-trim-"));
  EXPECT_TRUE(ffmpeg_output_path(package, 99, "mute")->filename().string().starts_with("100-mute-"));
  // Same folder, index and type, yet two names: the part after the type differs per call, so a
  // later edit does not overwrite an earlier one's output.
  EXPECT_NE(ffmpeg_output_path(package, 0, "mute").value(), ffmpeg_output_path(package, 0, "mute").value());

  // A regular file where the package folder should be makes it impossible to create
  // cache/ai-edits, and that has to come back as an error.
  knowledge::IngestAppWorld::write(home.root() / "file", "x");
  EXPECT_FALSE(ffmpeg_output_path(home.root() / "file", 0, "mute"));
}

TEST(FfmpegEditChannel, RefusalsComeBeforeAnyFileIsTouched) {
  FfmpegPackage p(false);
  ASSERT_TRUE(p.w.call("manuscripts:create-file", {{"kind", "article"}, {"name", "a"}, {"title", "A"}}));
  EXPECT_EQ(*p.w.call("manuscripts:ffmpeg-edit", {{"filePath", " "}}), refused("filePath is required"));
  EXPECT_EQ(*p.w.call("manuscripts:ffmpeg-edit", {{"filePath", "nope"}}), refused("Not a manuscript package"));
  // A path that leaves the manuscripts root is an error of the call itself, unlike the refusals
  // around it, which are ordinary answers.
  EXPECT_EQ(p.w.call("manuscripts:ffmpeg-edit", {{"filePath", "../x"}}).error().message(), "Path is outside manuscripts root");
  // The kind decides before the operations are looked at.
  EXPECT_EQ(*p.w.call("manuscripts:ffmpeg-edit", {{"filePath", "a"}}), refused("当前类型不支持 ffmpeg_edit"));
  EXPECT_EQ(*p.edit(Json::array()), refused("operations 不能为空"));
  // Operations that are no list are none.
  EXPECT_EQ(*p.w.call("manuscripts:ffmpeg-edit", {{"filePath", "v"}, {"operations", "mute"}}), refused("operations 不能为空"));
  // This holds only because no recorder is used here, as its constructor creates the same folder.
  EXPECT_FALSE(fs::exists(p.package / "cache" / "ai-edits"));
}

TEST(FfmpegEditChannel, EachOperationHandsFfmpegItsArgumentsAndNoStandardInput) {
  FfmpegPackage p(false);
  FfmpegArgumentRecorder ffmpeg(p.w.root(), p.package);
  // Inputs reach ffmpeg with links and dots resolved, so the expected paths have to be made
  // canonical too.
  const std::string clip = fs::weakly_canonical(p.package / "media" / "clip.mp4").string();
  const std::string voice = fs::weakly_canonical(p.package / "media" / "voice.mp4").string();
  // One chain of nine operations. Both trims name their input; the concat names none and joins the
  // outputs so far; everything after it works on the output just before it.
  auto answer = p.edit(Json::parse(R"([
      {"type":"trim","assetId":"a1","startMs":1500,"trimInMs":800,"durationMs":2000},
      {"type":"trim","inputPath":"media/clip.mp4","startMs":1500.5,"trimInMs":800},
      {"type":"concat"},
      {"type":" speed ","speed":0.5},
      {"type":"speed"},
      {"type":"crop_scale","width":1080,"height":1920,"x":-4,"targetWidth":"720","outputWidth":720,"outputHeight":1280},
      {"type":"crop_scale","targetWidth":720,"outputHeight":1280},
      {"type":"mute"},
      {"type":"replace_audio","audioAssetId":"voice"}])"));
  ASSERT_TRUE(answer) << answer.error();
  auto runs = ffmpeg.runs();
  ASSERT_EQ(runs.size(), 9U);
  // ffmpeg is told never to read standard input, and none is given to it.
  for (auto& run : runs) {
    EXPECT_NE(run.back(), "STDIN");
    ASSERT_GE(run.size(), 2U);
    ASSERT_EQ(run[0], "-nostdin");
    ASSERT_EQ(run[1], "-hide_banner");
    // With the two common flags gone, index 0 is "-y" in the checks below.
    run.erase(run.begin(), run.begin() + 2);
  }
  const auto as_file = [](const std::string& path) { return "file:" + path; };
  // startMs wins over trimInMs, so 1500 ms becomes "1.500" and the 800 is ignored. The comparison
  // leaves out the last argument, the output path, because its name is different each time.
  const std::vector<std::string> first_trim{"-y", "-ss", "1.500", "-i", as_file(clip), "-t", "2.000", "-c:v", "libx264",
                                            "-preset", "veryfast", "-c:a", "aac"};
  EXPECT_EQ(std::vector<std::string>(runs[0].begin(), runs[0].end() - 1), first_trim);
  EXPECT_EQ(runs[1][1], "-ss");
  // A startMs of 1500.5 is no whole number and counts as missing, so trimInMs supplies 800 ms,
  // "0.800".
  EXPECT_EQ(runs[1][2], "0.800");
  EXPECT_EQ(runs[1][5], "-c:v");  // no "-t" without a duration
  // The concat joins the two trims, video only.
  const std::string trim_one = runs[0].back();
  const std::string trim_two = runs[1].back();
  EXPECT_EQ(std::vector<std::string>(runs[2].begin(), runs[2].end() - 1),
            (std::vector<std::string>{"-y", "-i", as_file(trim_one), "-i", as_file(trim_two), "-filter_complex",
                                      "[0:v:0][1:v:0]concat=n=2:v=1:a=0[v]", "-map", "[v]", "-pix_fmt", "yuv420p",
                                      "-c:v", "libx264"}));
  // The factor is 1 / speed: half speed doubles each timestamp, 1 / 0.5 = 2. Without a speed it is
  // 1, and ffmpeg still runs.
  EXPECT_EQ(runs[3][4], "setpts=2.000000*PTS");
  EXPECT_EQ(runs[3][2], as_file(runs[2].back()));
  EXPECT_EQ(runs[4][4], "setpts=1.000000*PTS");
  // A missing y becomes 0 and the negative x is kept. No scale follows the crop: targetWidth is
  // present as a text, which hides the valid outputWidth, and scaling needs both a width and a
  // height.
  EXPECT_EQ(runs[5][4], "crop=1080:1920:-4:0");
  // The target and output names can be mixed: the width comes from targetWidth, the height from
  // outputHeight.
  EXPECT_EQ(runs[6][4], "scale=720:1280");
  EXPECT_EQ(std::vector<std::string>(runs[7].begin() + 3, runs[7].end() - 1),
            (std::vector<std::string>{"-an", "-c:v", "libx264"}));
  // Picture comes from the first input and sound from the second. The video stream is copied
  // rather than encoded again, and "-shortest" ends the file with the shorter of the two.
  EXPECT_EQ(std::vector<std::string>(runs[8].begin(), runs[8].end() - 1),
            (std::vector<std::string>{"-y", "-i", as_file(runs[7].back()), "-i", as_file(voice), "-map", "0:v:0", "-map", "1:a:0",
                                      "-c:v", "copy", "-c:a", "aac", "-shortest"}));

  const Json recipe = p.scene()["ffmpegRecipe"];
  ASSERT_EQ(recipe["artifacts"].size(), 9U);
  // sourcePath keeps the path as the asset list spells it, not the absolute path that ffmpeg was
  // given.
  EXPECT_EQ(recipe["artifacts"][0],
            (Json{{"path", trim_one}, {"sourcePath", "media/clip.mp4"}, {"type", "trim"}}));
  EXPECT_EQ(recipe["artifacts"][2], (Json{{"inputs", {trim_one, trim_two}}, {"path", runs[2].back()},
                                          {"type", "concat"}}));
  EXPECT_EQ(recipe["artifacts"][3]["type"], "speed");
  // Compared as text because the JSON library treats 1 and 1.0 as equal; only the dump shows that
  // the default speed is stored as a floating-point number.
  EXPECT_EQ(recipe["artifacts"][3]["speed"].dump(), "0.5");
  EXPECT_EQ(recipe["artifacts"][4]["speed"].dump(), "1.0");
  EXPECT_EQ(recipe["artifacts"][8]["audioPath"], voice);
  // The edit helper sends no intentSummary, so this is the default text.
  EXPECT_EQ(recipe["summary"], "AI video edit");
  EXPECT_EQ((*answer)["outputPath"], runs[8].back());
  EXPECT_EQ(p.scene()["baseMedia"]["sourceAssetIds"], (Json{"a1", "voice"}));
  // Only the first trim has a duration, so the total is 2000. The half-speed step does not
  // lengthen it.
  EXPECT_EQ(p.scene()["baseMedia"]["durationMs"], 2000);
}

TEST(FfmpegEditChannel, ConcatOfOnePieceRunsNothingAndTheNextOperationUsesIt) {
  FfmpegPackage p(false);
  FfmpegArgumentRecorder ffmpeg(p.w.root(), p.package);
  // The first concat has a single piece and just passes it on as the mute's input. The last one
  // finds only the mute's output to join, so it starts no run and adds no artifact either.
  auto answer = p.edit(Json::parse(R"([{"type":"concat","assetIds":["a1"]},{"type":"mute"},{"type":"concat"}])"));
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(ffmpeg.runs().size(), 1U);
  const Json artifacts = p.scene()["ffmpegRecipe"]["artifacts"];
  ASSERT_EQ(artifacts.size(), 1U);
  EXPECT_EQ(artifacts[0]["sourcePath"], "media/clip.mp4");
  EXPECT_EQ((*answer)["outputPath"], artifacts[0]["path"]);

  struct Case {
    const char* operations;
    const char* error;
  };
  // Each edit starts without earlier outputs, so the lone concat has nothing to join although the
  // edit above produced a file. Type names are case-sensitive, a width without a height is no
  // crop, and an asset id that is a number is skipped.
  for (const auto& c : {Case{R"([{"type":"concat"}])", "concat 操作缺少可拼接的输入片段"},
                        Case{R"([{"type":"Mute","assetId":"a1"}])", "暂不支持的 ffmpeg operation: Mute"},
                        Case{R"([{"type":" "}])", "ffmpeg operation 缺少 type"},
                        Case{R"([{"type":"mute","assetId":"zz"}])", "未找到素材 `zz` 的可用路径"},
                        Case{R"([{"type":"speed","assetId":"a1","speed":0}])", "speed 必须大于 0"},
                        Case{R"([{"type":"crop_scale","assetId":"a1","width":10}])",
                             "crop_scale 至少需要裁剪参数或目标尺寸"},
                        Case{R"([{"type":"replace_audio","inputPath":"media/clip.mp4"}])",
                             "replace_audio 缺少 audioAssetId"},
                        Case{R"([{"type":"concat","assetIds":[1]}])", "concat 操作缺少可拼接的输入片段"}}) {
    auto refused_edit = p.edit(Json::parse(c.operations));
    ASSERT_FALSE(refused_edit) << c.operations;
    EXPECT_EQ(refused_edit.error().message(), c.error) << c.operations;
  }
  // Still the single run from the first edit: none of the refused operations got as far as ffmpeg.
  EXPECT_EQ(ffmpeg.runs().size(), 1U);
}

TEST(FfmpegEditChannel, InputsMustBeFilesInsideTheWorkspace) {
  FfmpegPackage p(false);
  FfmpegArgumentRecorder ffmpeg(p.w.root(), p.package);
  // The file really exists, so it is refused for where it lies and not for being absent.
  knowledge::IngestAppWorld::write(p.w.world.home.root() / "outside.mp4", "x");
  for (const std::string& input : {(p.w.world.home.root() / "outside.mp4").string(), std::string("../../../outside.mp4"),
                                  "file://" + (p.w.world.home.root() / "outside.mp4").string()}) {
    auto answer = p.edit(Json::array({{{"type", "mute"}, {"inputPath", input}}}));
    ASSERT_FALSE(answer) << input;
    EXPECT_EQ(answer.error().message(), "ffmpeg 输入文件不在工作区内: " + input);
  }
  // Inside the workspace only existing regular files pass: no protocol, no standard
  // input, no folder, no URL that ffmpeg would fetch.
  for (const std::string input : {"concat:media/clip.mp4|media/voice.mp4", "-", "media", "media/missing.mp4",
                                  "http://127.0.0.1:9/x.mp4"}) {
    auto answer = p.edit(Json::array({{{"type", "mute"}, {"inputPath", input}}}));
    ASSERT_FALSE(answer) << input;
    EXPECT_EQ(answer.error().message(), "ffmpeg 输入文件不存在或不是普通文件: " + input);
  }
  // Relative names come from the package folder, the same asset from the asset list
  // resolves there too, and a protocol-looking name that is a real file is only ever that
  // file: ffmpeg gets every input as an absolute "file:" path.
  knowledge::IngestAppWorld::write(p.package / "concat:media" / "clip.mp4|x", "x");
  // The second operation's own inputPath wins over the output of the first, so both inputs can be
  // checked separately.
  ASSERT_TRUE(p.edit(Json::array({{{"type", "mute"}, {"inputPath", "concat:media/clip.mp4|x"}},
                                  {{"type", "replace_audio"}, {"inputPath", "./media/../media/clip.mp4"},
                                   {"audioAssetId", "voice"}}})));
  ASSERT_TRUE(p.edit(Json::array({{{"type", "trim"}, {"assetId", "a1"}}})));
  const auto runs = ffmpeg.runs();
  // The log goes on across edits: two runs from the first and one from the second.
  ASSERT_EQ(runs.size(), 3U);
  const std::string package = fs::weakly_canonical(p.package).string();
  // Each run's arguments: "-nostdin", "-hide_banner", "-y", "-i", the input, ….
  EXPECT_EQ(runs[0].at(4), "file:" + package + "/concat:media/clip.mp4|x");
  // The "./media/../media" detour is gone, so the same file reaches ffmpeg under the same path
  // however it was named.
  EXPECT_EQ(runs[1].at(4), "file:" + package + "/media/clip.mp4");
  EXPECT_EQ(runs[1].at(6), "file:" + package + "/media/voice.mp4");
  EXPECT_EQ(runs[2].at(4), "file:" + package + "/media/clip.mp4");
}

TEST(FfmpegEditChannel, RealClipsBecomeTheSceneBaseMediaAndFailuresKeepEarlierOutputs) {
  FfmpegPackage p;
  // A stored scene at 25 fps: two 2000 ms trims give 100 frames.
  Json stored = p.scene();
  stored["fps"] = 25;
  // A key the edit knows nothing about, to show that the stored scene is updated and not replaced.
  stored["customKey"] = "kept";
  knowledge::IngestAppWorld::write(p.package / "remotion.scene.json", stored.dump());

  auto answer = p.w.call("manuscripts:ffmpeg-edit",
                         {{"filePath", " v "},
                          {"intentSummary", "two halves"},
                          {"operations", Json::parse(R"([{"type":"trim","assetId":"a1","durationMs":2000},
                              {"type":"trim","assetId":"a1","startMs":2000,"durationMs":2000},
                              {"type":"concat"}])")}});
  ASSERT_TRUE(answer) << answer.error();
  const std::string output = (*answer)["outputPath"];
  // The number is the operation's place in this edit, and the concat is the third.
  EXPECT_TRUE(fs::path(output).filename().string().starts_with("03-concat-")) << output;
  EXPECT_GT(fs::file_size(output), 0U);
  EXPECT_EQ((*answer)["success"], true);
  EXPECT_EQ((*answer)["state"]["remotion"]["baseMedia"]["outputPath"], output);

  const Json scene = p.scene();
  EXPECT_EQ(scene["version"], 2);
  EXPECT_EQ(scene["renderMode"], "full");
  EXPECT_EQ(scene["customKey"], "kept");
  EXPECT_EQ(scene["durationInFrames"], 100);
  // The two trims add up to 2000 + 2000 = 4000 ms, and at the stored 25 fps that is 4 × 25 = 100
  // frames.
  EXPECT_EQ(scene["baseMedia"]["durationMs"], 4000);
  EXPECT_EQ(scene["baseMedia"]["status"], "ready");
  EXPECT_EQ(scene["baseMedia"]["sourceAssetIds"], Json::array({"a1"}));
  EXPECT_TRUE(scene["baseMedia"]["updatedAt"].is_number_integer());
  EXPECT_EQ(scene["scenes"][0]["src"], output);
  EXPECT_EQ(scene["scenes"][0]["assetKind"], "video");
  EXPECT_EQ(scene["scenes"][0]["durationInFrames"], 100);
  EXPECT_EQ(scene["ffmpegRecipe"]["summary"], "two halves");
  // The input props carry a full copy of the scene, so both files have to be written by the same
  // edit.
  EXPECT_EQ(knowledge::IngestAppWorld::read_json(p.package / "remotion.input-props.json")["composition"], scene);
  EXPECT_EQ(p.edits().size(), 3U);

  // The second operation fails: the first one's file stays, the scene does not change.
  auto failed = p.edit(Json::parse(R"([{"type":"speed","assetId":"a1","speed":2},
      {"type":"trim","inputPath":"media/missing.mp4"}])"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "ffmpeg 输入文件不存在或不是普通文件: media/missing.mp4");
  EXPECT_EQ(p.scene(), scene);
  const auto names = p.edits();
  // Three outputs of the first edit plus the speed step that finished before the failure.
  // Numbering starts again at 01 in each edit, so that file stands beside the earlier "01-trim-"
  // one.
  ASSERT_EQ(names.size(), 4U);
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("01-speed-"); }),
            1);
}

// Every run is a managed execution of the CLI runtime, recorded under the package's
// session; a run that fails or leaves no output is reported with the runtime's text.
TEST(FfmpegEditChannel, RunsAreManagedExecutionsAndTheirFailuresAreReported) {
  FfmpegPackage p(false);
  const fs::path bin = p.w.world.home.root() / "failing-bin";
  fs::create_directories(bin);
  vantor::testing::ScopedEnvironment environment;
  // The folder goes on PATH while still empty; each case then writes its own script there under
  // the same name before its edit.
  environment.prepend_path(bin);
  struct Case {
    const char* name;
    std::string script;
    std::string error_start;
  };
  // An exit code of 0 is not enough: without an output file the edit fails too, with a text of its
  // own in place of ffmpeg's error output.
  for (const Case& c : {Case{"exit 1", "echo 'Invalid data found' >&2; exit 1", "执行 ffmpeg 失败: Invalid data found"},
                        Case{"no output", "exit 0", "执行 ffmpeg 失败: ffmpeg 没有生成输出文件"}}) {
    vantor::testing::write_script(bin / "ffmpeg", c.script);
    auto answer = p.edit(Json::array({{{"type", "mute"}, {"assetId", "a1"}}}));
    ASSERT_FALSE(answer) << c.name;
    EXPECT_TRUE(answer.error().message().starts_with(c.error_start)) << c.name << ": " << answer.error();
    EXPECT_GT(answer.error().message().size(), std::string("执行 ffmpeg 失败: ").size()) << c.name;
  }
  const auto executions = persistence::with_store(*p.w.world.state, [](const store::AppStore& store) {
                            return store.cli_executions;
                          }).value();
  ASSERT_EQ(executions.size(), 2U);
  for (const auto& execution : executions) {
    EXPECT_EQ(execution.session_id, "manuscript-video:v");
    EXPECT_EQ(execution.runtime_id, "video-editor");
    EXPECT_EQ(execution.tool_id, "ffmpeg");
    EXPECT_EQ(execution.cwd, p.package.string());
    ASSERT_GE(execution.command.size(), 2U);
    EXPECT_EQ(execution.command[0], (bin / "ffmpeg").string());
    EXPECT_EQ(execution.command[1], "-nostdin");
  }
  // The runtime's status follows the exit code alone. The second run ended with 0 and is recorded
  // as completed, although its edit was refused for the missing output.
  EXPECT_EQ(executions[0].status, cli_runtime::types::CliExecutionStatus::failed);
  EXPECT_EQ(executions[1].status, cli_runtime::types::CliExecutionStatus::completed);
}

TEST(FfmpegEditChannel, MissingFfmpegAnswersTheLookupText) {
  FfmpegPackage p(false);
  vantor::testing::ScopedEnvironment environment;
  // PATH names only a folder this test never creates, so the search for ffmpeg finds nothing, even
  // on a machine that has it installed.
  environment.set("PATH", (p.w.world.home.root() / "empty-bin").string());
  auto answer = p.edit(Json::array({{{"type", "mute"}, {"assetId", "a1"}}}));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "ffmpeg binary is not bundled for " + std::string(ffmpeg_runtime::kMediaBinaryTarget) +
                                " and was not found in PATH");
}

}  // namespace
}  // namespace vantor::manuscripts
