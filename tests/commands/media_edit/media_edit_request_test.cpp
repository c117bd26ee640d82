/*
 * Checks the parts of a media edit that need no ffmpeg run: which requests are refused, where the
 * job folder goes, how output files are named and how the command line is put together. The first
 * two tests send whole requests through the edit entry point with a fake clip, and rely on each
 * one failing before ffmpeg would start. The others call the helper functions directly and compare
 * their results.
 */
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "commands/media_edit/media_edit.h"
#include "knowledge/ingest_app_world.h"
#include "persistence/store_access.h"

namespace vantor::commands::media_edit {
namespace {

namespace fs = std::filesystem;

// A workspace with a (fake) source clip at ws/in/clip.mp4; nothing here runs ffmpeg.
struct MediaEditRequestWorld {
  // Must be declared before the clip, whose path is built from the workspace of this member;
  // members are initialised in the order of declaration.
  knowledge::IngestAppWorld world;
  fs::path clip = world.workspace / "in" / "clip.mp4";

  MediaEditRequestWorld() { knowledge::IngestAppWorld::write(clip, "not really a video"); }

  Result<Json> edit(const Json& request) const {
    return execute_media_edit(*world.app, *world.state, std::nullopt, request);
  }
  std::size_t stored_assets() const {
    // If the store cannot be read the count is 99, so the check for no stored assets fails and
    // does not pass by accident.
    return persistence::with_store(*world.state, [](const store::AppStore& store) { return store.media_assets.size(); })
        .value_or(99);
  }
};

// Each case carries one mistake and expects the whole message, so a request refused for some other
// reason fails the test as well.
TEST(MediaEditRequest, RefusesBadRequestsBeforeAnyRun) {
  MediaEditRequestWorld w;
  const std::string clip = w.clip.string();
  const Json trim = {{"type", "trim"}};
  struct Case {
    const char* name;
    Json request;
    std::string error;
  };
  // Several cases fix how values are read. The first source key present decides, so a number in
  // "sourcePath" is not made good by a valid "path". Backslashes in a relative path become
  // slashes, and the path is taken from the workspace: "in\missing.mp4" is looked up as
  // in/missing.mp4 there. An operation type is trimmed but keeps its case, so " Trim " is reported
  // as "Trim" and not accepted.
  const std::vector<Case> cases = {
      {"no source", {{"operations", {trim}}}, "media.edit requires sourcePath"},
      {"first key decides", {{"sourcePath", 7}, {"path", clip}, {"operations", {trim}}}, "media.edit requires sourcePath"},
      {"blank source", {{"toolPath", "  "}, {"operations", {trim}}}, "media.edit requires a non-empty sourcePath"},
      {"relative with backslashes",
       {{"path", "in\\missing.mp4"}, {"operations", {trim}}},
       "media.edit source file not found: " + (w.world.workspace / "in/missing.mp4").string()},
      {"folder as source", {{"sourcePath", w.world.workspace.string()}, {"operations", {trim}}},
       "media.edit source file not found: " + w.world.workspace.string()},
      {"operations missing", {{"sourcePath", clip}}, "media.edit requires at least one operation"},
      {"operations empty", {{"sourcePath", clip}, {"operations", Json::array()}},
       "media.edit requires at least one operation"},
      {"no type", {{"sourcePath", clip}, {"operations", {{{"type", " "}}}}}, "media.edit operation requires type"},
      {"dash spelling", {{"sourcePath", clip}, {"operations", {{{"type", "crop-scale"}}}}},
       "unsupported media.edit operation: crop-scale"},
      {"case matters", {{"sourcePath", clip}, {"operations", {{{"type", " Trim "}}}}},
       "unsupported media.edit operation: Trim"},
      {"speed 0", {{"sourcePath", clip}, {"operations", {{{"type", "speed"}, {"speed", 0}}}}},
       "speed must be greater than 0"},
      {"speed -1", {{"sourcePath", clip}, {"operations", {{{"type", "speed"}, {"speed", -1.5}}}}},
       "speed must be greater than 0"},
      {"crop with width only", {{"sourcePath", clip}, {"operations", {{{"type", "crop_scale"}, {"width", 640}}}}},
       "crop_scale requires crop or target dimensions"},
      {"audio missing", {{"sourcePath", clip}, {"operations", {{{"type", "replace_audio"}, {"audioPath", ""}}}}},
       "replace_audio requires audioPath"},
      // Paths the model writes reach ffmpeg only as local files: no URL, protocol or stdin.
      {"http input",
       {{"sourcePath", clip}, {"operations", {{{"type", "mute"}, {"inputPath", "http://127.0.0.1:9/x.mp4"}}}}},
       "media.edit input must be an existing local file: http://127.0.0.1:9/x.mp4"},
      {"concat protocol",
       {{"sourcePath", clip}, {"operations", {{{"type", "concat"}, {"inputPaths", {"concat:a.mp4|b.mp4", clip}}}}}},
       "media.edit input must be an existing local file: concat:a.mp4|b.mp4"},
      {"standard input",
       {{"sourcePath", clip}, {"operations", {{{"type", "replace_audio"}, {"audioPath", "-"}}}}},
       "media.edit input must be an existing local file: -"},
      {"trim of a folder",
       {{"sourcePath", clip}, {"operations", {{{"type", "trim"}, {"inputPath", w.world.workspace.string()}}}}},
       "media.edit input must be an existing local file: " + w.world.workspace.string()},
  };
  for (const Case& c : cases) {
    auto answer = w.edit(c.request);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().message(), c.error) << c.name;
  }
  // Checked once after all the cases, since they share one store: no refused request may have left
  // a record behind.
  EXPECT_EQ(w.stored_assets(), 0u);
}

TEST(MediaEditRequest, JobFolderLandsInMediaEditsOrTheNamedFolder) {
  MediaEditRequestWorld w;
  // An unknown type gets past the checks on the source and on the empty list, and fails only when
  // its turn comes. By then the job folder exists, which is what this test looks at.
  const Json failing = {{"type", "nope"}};
  const auto job_folders = [](const fs::path& parent) {
    std::vector<std::string> names;
    // With an error code the iterator does not throw on a folder that is missing; the list stays
    // empty and the count check reports it.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(parent, error)) names.push_back(entry.path().filename().string());
    return names;
  };
  // The folder is made before the first operation, and stays when it fails.
  ASSERT_FALSE(w.edit({{"sourcePath", w.clip.string()}, {"outputDirectory", " "}, {"operations", {failing}}}));
  // The same request again: the blank "outputDirectory" counts as not given, so both jobs go to
  // the default "edits" folder, and the second must not reuse the folder of the first.
  ASSERT_FALSE(w.edit({{"sourcePath", w.clip.string()}, {"outputDirectory", " "}, {"operations", {failing}}}));
  const auto edits = job_folders(w.world.media() / "edits");
  ASSERT_EQ(edits.size(), 2u) << "two jobs, two folders";
  for (const std::string& name : edits) EXPECT_EQ(name.rfind("media-edit-job-", 0), 0u) << name;

  // The nested "directory" wins over "outputDirectory", and a relative path is taken from the
  // workspace. The losing folder must not even be created.
  ASSERT_FALSE(w.edit({{"sourcePath", w.clip.string()},
                       {"output", {{"directory", "out/here"}}},
                       {"outputDirectory", "ignored"},
                       {"operations", {failing}}}));
  EXPECT_EQ(job_folders(w.world.workspace / "out" / "here").size(), 1u);
  EXPECT_FALSE(fs::exists(w.world.workspace / "ignored"));
}

TEST(MediaEditRequest, OutputKindReadsTheNestedKeyFirst) {
  struct Case {
    Json request;
    std::string kind;
  };
  // The value is trimmed and put in lower case, so " CLIPS " gives "clips". A nested "kind"
  // decides even when it is not text: 3 gives "auto", and the "clips" beside it is not used.
  for (const auto& [request, kind] : std::vector<Case>{{Json::object(), "auto"},
                                                       {{{"outputKind", " CLIPS "}}, "clips"},
                                                       {{{"output", {{"kind", "Final"}}}, {"outputKind", "clips"}}, "final"},
                                                       {{{"output", {{"kind", 3}}}, {"outputKind", "clips"}}, "auto"},
                                                       {{{"outputKind", ""}}, "auto"}}) {
    EXPECT_EQ(output_kind(request), kind) << request.dump();
  }
}

TEST(MediaEditRequest, OutputNamesCarryPositionSafeStemAndUniqueMillis) {
  const fs::path job = "/jobs/j";
  struct Case {
    std::size_t index;
    std::optional<std::string> label;
    std::string prefix;
  };
  // The number is the index plus one in two digits, so 9 gives "10". Other characters in the label
  // become dashes, and dashes at the ends go: "Intro Clip!" gives "Intro-Clip". A label with
  // nothing left falls back to the type. The cut to 32 characters comes after that trimming: in
  // the last case the 32nd character is the dash made from the space, so it stays and stands next
  // to the separator as "--".
  for (const auto& [index, label, prefix] :
       std::vector<Case>{{0, "Intro Clip!", "01-Intro-Clip-"},
                         {9, std::nullopt, "10-trim-"},
                         {1, "片头", "02-trim-"},
                         {2, "--a_b--", "03-a_b-"},
                         {0, "é-x", "01-x-"},
                         {0, std::string(40, 'a'), "01-" + std::string(32, 'a') + "-"},
                         {0, "abcdefghijklmnopqrstuvwxyz12345 z", "01-abcdefghijklmnopqrstuvwxyz12345--"}}) {
    const std::string name = media_edit_output_path(job, index, "trim", label).filename().string();
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    // What is left between the prefix and the four characters of ".mp4" must be digits only.
    const std::string millis = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    EXPECT_FALSE(millis.empty());
    EXPECT_EQ(millis.find_first_not_of("0123456789"), std::string::npos) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".mp4");
  }
  // Two calls in a row can fall within the same millisecond. The names must still differ, or two
  // operations could write to the same file.
  EXPECT_NE(media_edit_output_path(job, 0, "mute", std::nullopt), media_edit_output_path(job, 0, "mute", std::nullopt));
}

// Relative inputs are resolved against the folder passed in, and ".." is worked out, so the result
// is a plain absolute path. The "file:" in front makes ffmpeg read what follows as a file name,
// even if it looks like a protocol.
TEST(MediaEditRequest, InputsReachFfmpegAsAbsoluteFilePaths) {
  knowledge::IngestAppWorld world;
  const fs::path folder = world.workspace / "job";
  knowledge::IngestAppWorld::write(folder / "a.mp4", "a");
  knowledge::IngestAppWorld::write(world.workspace / "b.mp4", "b");
  EXPECT_EQ(media_edit_input_argument("a.mp4", folder).value_or(""), "file:" + (folder / "a.mp4").string());
  EXPECT_EQ(media_edit_input_argument("../b.mp4", folder).value_or(""), "file:" + (world.workspace / "b.mp4").string());
  // The prefix is added by the function alone: an input that already carries it is refused,
  // although a.mp4 exists in that folder.
  EXPECT_FALSE(media_edit_input_argument("file:a.mp4", folder));
}

TEST(MediaEditRequest, RunRequestHasNoStdinAndLeavesItsOutputToTheCheckAfterTheRun) {
  const auto request =
      media_edit_cli_request("/usr/bin/ffmpeg", std::string("s1"), "/jobs/j", "/jobs/j/01-mute-1.mp4", {"-y", "x"});
  // The two fixed flags stand between the program and the arguments passed in, which follow in
  // their own order. Without -nostdin ffmpeg would read its standard input for commands while it
  // runs.
  EXPECT_EQ(request.argv, (std::vector<std::string>{"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-y", "x"}));
  EXPECT_EQ(request.session_id, "s1");
  EXPECT_EQ(request.runtime_id, "media-edit");
  EXPECT_EQ(request.tool_id, "ffmpeg");
  EXPECT_EQ(request.cwd, "/jobs/j");
  EXPECT_FALSE(request.use_pty);
  EXPECT_EQ(request.time_limit, std::chrono::milliseconds(kMediaEditRunTimeoutMs));
  EXPECT_FALSE(request.task_id || request.environment_id);
  // The app's own program on files it chose runs unconfined, whatever mode is set.
  EXPECT_EQ(request.execution_mode, cli_runtime::types::CliExecutionMode::unrestricted);
  // The exit code decides failure with ffmpeg's own words; the output is read back with
  // ffprobe after the run, which no rule on the run could do.
  EXPECT_TRUE(request.verification_rules.empty());
}

}  // namespace
}  // namespace vantor::commands::media_edit
