/*
 * Tests the rough cut render from the media plan to the finished video, and the steps under it one
 * at a time. The render tests seed a store with one project, call the render on its metadata, then
 * read the same store back to see which exports, renders and artifacts were recorded. The narrower
 * tests hand ffconcat text, entry lists or a scripted program straight to the functions that
 * parse, check and run them. Tests that need ffmpeg or a bwrap sandbox skip themselves where the
 * machine lacks it.
 */
#include "kestrix/rough_cut.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "cli_runtime/bwrap_test_support.h"
#include "kestrix/export_documents.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"
#include "workspace/workspace.h"

namespace vantor::kestrix {
namespace rough_cut_test {

namespace fs = std::filesystem;
using runtime_records::KestrixProjectRecord;

bool have_ffmpeg() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

// The stream closes on return, so a script written here is complete and no longer open for writing
// when it is started; Linux refuses to execute a file that is.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A stand-in for ffmpeg: a shell script with the given body.
fs::path fake_program(const fs::path& folder, const std::string& body) {
  const fs::path path = folder / "fake-ffmpeg";
  // The name is fixed, so a second program in the same folder replaces the first.
  write_text(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// The inner braces make the value an array with one output object, so the plan must be found by
// its role and then taken out of the text around it.
Json media_agent_metadata(const Json& plan) {
  // The agent's plan inside a fenced block with prose around it, as models write it.
  return Json{{"orchestrationOutputs",
               {{{"roleId", "media_agent"}, {"artifact", "Plan:\n```json\n" + plan.dump() + "\n```\nDone."}}}}};
}

// Members are built in the order they are declared, and state's initializer calls home.root(), so
// home must stay above state.
struct RenderWorld {
  testing::TempHome home;
  AppState state;
  testing::EventRecorder app;

  // Passing nullopt leaves the project without metadata, which is not the same as an empty object.
  explicit RenderWorld(std::optional<Json> metadata, std::string id = "Rough Cut")
      : state(home.root() / "Vantor" / "vantor-state.json", make_store(home.root(), std::move(id), std::move(metadata))) {}

  // Static because it runs while state is still being built; it may use only its arguments.
  static store::AppStore make_store(const fs::path& root, std::string id, std::optional<Json> metadata) {
    KestrixProjectRecord project;
    project.id = std::move(id);
    project.goal = "A rough cut";
    project.status = "draft";
    project.metadata = std::move(metadata);
    project.updated_at = "1";
    store::AppStore store;
    store.settings = Json{{"workspace_dir", (root / "ws").string()}};
    store.active_space_id = "default";
    store.kestrix_state.projects = {std::move(project)};
    return store;
  }
  // Replaces the whole metadata of the one seeded project. The join test needs this second step
  // because its plan names clips under the home folder, whose path is known only once the world
  // exists.
  void set_metadata(Json metadata) {
    (void)persistence::with_store_mut(state, [&](store::AppStore& store) {
      store.kestrix_state.projects[0].metadata = std::move(metadata);
    });
  }
  // Returns a copy taken at the time of the call, so it must be called after the render to see
  // what was recorded.
  KestrixProjectRecord project() {
    return *persistence::with_store(state, [](const store::AppStore& store) { return store.kestrix_state.projects[0]; });
  }
  // Missing metadata, a missing key and a value that is not an array all count as 0, so a test can
  // ask for a list that was never started.
  std::size_t list_size(std::string_view key) {
    const KestrixProjectRecord record = project();
    const Json* list = record.metadata ? json_member(&*record.metadata, key) : nullptr;
    return list && list->is_array() ? list->size() : 0;
  }
};

// Gives -1 when the pipe cannot be opened or ffprobe prints nothing, a value that no real duration
// can match.
double probed_seconds(const fs::path& file) {
  const std::string command =
      "ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 \"" + file.string() + "\"";
  // pclose as the deleter closes the pipe and waits for ffprobe on both return paths.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  char buffer[64] = {};
  if (!pipe || !std::fgets(buffer, sizeof buffer, pipe.get())) return -1;
  return std::atof(buffer);
}

// Two clips made by ffmpeg, one named with a quote, named by a fenced media plan: the
// render joins them into rough-cut.mp4 as long as both, and records one export, one
// render and one artifact that carries the render entry.
TEST(KestrixRoughCut, JoinsTheClipsOfTheMediaPlanWithFfmpeg) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  if (!vantor::testing::bwrap_can_confine()) GTEST_SKIP() << vantor::testing::kBwrapSkipReason;
  RenderWorld world(std::nullopt);
  // The clips lie in the workspace (<root>/ws), where a plan's clips must be.
  const fs::path clips = world.home.root() / "ws" / "clips";
  fs::create_directories(clips);
  // The apostrophe is also the quote character of the ffconcat format, so the second clip opens
  // only if the list escapes it.
  for (const char* name : {"first.mp4", "it's.mp4"}) {
    // Both clips share size, frame rate and pixel format, which lets the render join them by
    // copying the streams without encoding again.
    const std::string command = "ffmpeg -y -loglevel error -f lavfi -i testsrc=duration=1:size=160x120:rate=10 "
                                "-pix_fmt yuv420p \"" + (clips / name).string() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // The entries name their clips under different keys, path and filePath, and only the first has a
  // duration; both must still count as inputs.
  const Json plan = {{"timelinePlan",
                      {{{"path", (clips / "first.mp4").string()}, {"duration", 1}},
                       {{"filePath", (clips / "it's.mp4").string()}}}}};
  world.set_metadata(media_agent_metadata(plan));

  // The blanks around the id are trimmed while the request is read; otherwise the lookup would not
  // find the project.
  auto result = render_kestrix_rough_cut(world.app, world.state, *read_kestrix_project_request(Json{{"projectId", " Rough Cut "}}));
  ASSERT_TRUE(result) << result.error();
  const fs::path package = (*result)["packagePath"].get<std::string>();
  EXPECT_EQ(package.filename(), "rough-cut");
  EXPECT_EQ((*result)["path"], (package / "rough-cut.mp4").string());
  EXPECT_EQ((*result)["inputCount"], 2);
  EXPECT_EQ((*result)["sizeBytes"], fs::file_size(package / "rough-cut.mp4"));
  EXPECT_EQ((*result)["ffmpeg"]["status"], 0);
  // Two clips of one second should give about 2; the tolerance accepts 1.75 to 2.25, so a lost
  // clip (1) or a failed probe (-1) does not pass.
  EXPECT_NEAR(probed_seconds(package / "rough-cut.mp4"), 2.0, 0.25);

  const KestrixProjectRecord project = world.project();
  EXPECT_EQ(world.list_size("mediaPlanExports"), 1u);
  ASSERT_EQ(world.list_size("mediaPlanRenders"), 1u);
  // This reference points into the local copy above; taken from a temporary world.project() it
  // would dangle.
  const Json& render = (*project.metadata)["mediaPlanRenders"][0];
  EXPECT_EQ(render["renderer"], "ffmpeg.concat.copy");
  EXPECT_EQ(render["concatPath"], (package / "rough-cut.ffconcat").string());
  // The entry and the project carry the same timestamp.
  EXPECT_EQ(render["createdAt"], project.updated_at);
  ASSERT_EQ(project.artifacts.size(), 1u);
  EXPECT_EQ(project.artifacts[0]["artifactType"], "kestrix-rough-cut");
  EXPECT_EQ(project.artifacts[0]["payload"], render);
  EXPECT_EQ((*result)["project"]["artifacts"].size(), 1u);
}

// Failures after the export keep the fresh export and record no render.
TEST(KestrixRoughCut, RefusesListsWithoutEntriesMissingFilesOrLocalAddresses) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    std::optional<Json> metadata;
    std::string error;
  };
  // The second case mixes two local names with a web address that cannot resolve. Its error names
  // only a.mp4 and b.mp4, so the local check comes before any fetch. Its names also show that
  // timelinePlan entries come before matchedAssets.
  const std::vector<Case> cases = {
      {std::nullopt, "rough-cut.ffconcat has no media file entries"},
      {media_agent_metadata({{"timelinePlan", {{{"path", "a.mp4"}}, {{"url", "https://x.invalid/c.mp4"}}}},
                             {"matchedAssets", {{{"src", "b.mp4"}}}}}),
       "rough-cut.ffconcat references missing files: a.mp4, b.mp4"},
      {media_agent_metadata({{"timelinePlan", {{{"url", "http://127.0.0.1/a.mp4"}}}}}),
       "rough-cut.ffconcat entry could not be fetched: http://127.0.0.1/a.mp4 (媒体地址指向本机或内网地址，已拒绝：127.0.0.1)"},
  };
  for (const Case& item : cases) {
    // A new world for each case starts the counts at zero, so the single export below comes from
    // this render.
    RenderWorld world(item.metadata);
    auto result = render_kestrix_rough_cut(world.app, world.state, KestrixProjectRequest{"Rough Cut"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), item.error);
    EXPECT_EQ(world.list_size("mediaPlanExports"), 1u);
    EXPECT_EQ(world.list_size("mediaPlanRenders"), 0u);
    EXPECT_TRUE(world.project().artifacts.empty());
  }
  RenderWorld world(std::nullopt);
  for (const Json& payload : {Json::object(), Json{{"projectId", " "}}, Json(nullptr)}) {
    auto request = read_kestrix_project_request(payload);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().message(), "projectId is required");
  }
  // A number is not turned into text: 7 gets the same error as a missing id.
  EXPECT_EQ(read_kestrix_project_request(Json{{"projectId", 7}}).error().message(), "projectId is required");
  EXPECT_EQ(read_kestrix_project_request(Json{{"projectId", " p "}})->project_id, "p");
  // Differs from the seeded "Rough Cut" only in its capitals, so ids are matched exactly.
  auto unknown = render_kestrix_rough_cut(world.app, world.state, KestrixProjectRequest{"rough cut"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "Kestrix project not found");
}

TEST(KestrixRoughCut, ReadsBackTheEntriesTheExportWrote) {
  const std::string list = build_ffconcat({{"it's.mp4", 2.5}, {"C:\\clips\\b.mp4", std::nullopt}});
  EXPECT_EQ(ffconcat_file_entries(list), (std::vector<std::string>{"it's.mp4", "C:\\clips\\b.mp4"}));
  // The quotes are optional, and blanks and carriage returns around a line are dropped. The empty
  // name, the tab after file and the word files each disqualify a line, which leaves a.mp4 and
  // d.mp4; the last counts even without a line end.
  EXPECT_EQ(ffconcat_file_entries("ffconcat version 1.0\r\n  file 'a.mp4'  \r\nduration 1.000\r\nfile ''\r\n"
                                  "file\tb.mp4\nfiles 'c.mp4'\nfile d.mp4"),
            (std::vector<std::string>{"a.mp4", "d.mp4"}));
  // The durations come back with their entries; one after a blank entry, or one that is
  // not a number, belongs to none.
  EXPECT_EQ(ffconcat_items(list), (std::vector<ConcatItem>{{"it's.mp4", 2.5}, {"C:\\clips\\b.mp4", std::nullopt}}));
  // The 3 must not fall back to a.mp4, the last entry kept, which still has no duration at that
  // point; 1.25 goes to b.mp4.
  EXPECT_EQ(ffconcat_items("file a.mp4\nduration x\nfile ''\nduration 3\nfile b.mp4\nduration 1.25\n"),
            (std::vector<ConcatItem>{{"a.mp4", std::nullopt}, {"b.mp4", 1.25}}));
}

TEST(KestrixRoughCut, LocalEntriesAreCheckedFromThePackageFolder) {
  testing::TempHome home;
  const fs::path package = home.root() / "package";
  fs::create_directories(package);
  write_text(package / "here.mp4", "x");
  EXPECT_TRUE(check_local_entries_exist({"here.mp4", (package / "here.mp4").string(), "http://a/b", "https://a/b"},
                                        package));
  auto missing = check_local_entries_exist({"gone.mp4", "here.mp4", "/no/such/clip.mp4", "HTTP://a/b"}, package);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "rough-cut.ffconcat references missing files: gone.mp4, /no/such/clip.mp4, HTTP://a/b");
}

// ffmpeg would open these through a protocol rather than as files; web entries are
// fetched by the render itself and are not this check's.
TEST(KestrixRoughCut, OnlyPlainFilesAreLocalEntries) {
  // The loopback address passes here because refusing it belongs to the fetch, as the failing
  // render above shows.
  for (const char* allowed : {"https://media.example/a.mp4", "http://127.0.0.1/a.mp4", "/clips/a.mp4", "clip.mp4",
                              "my clip (1).mp4"}) {
    EXPECT_TRUE(check_entries_are_local_files({allowed})) << allowed;
  }
  // Looking for :// would not be enough: subfile, concat and file take effect without it. A
  // control character in a name is refused too.
  for (const char* refused : {"tcp://127.0.0.1:6379", "tls://10.0.0.1:443", "subfile,,start,0,end,0,,:/etc/passwd",
                              "concat:a.mp4|b.mp4", "file:/etc/passwd", "HTTP://a/b", "clip\x01.mp4"}) {
    // A good entry goes first, so the message must name only the refused one.
    auto result = check_entries_are_local_files({"/clips/ok.mp4", refused});
    ASSERT_FALSE(result) << refused;
    EXPECT_EQ(result.error().message(),
              std::string("rough-cut.ffconcat references refused addresses: ") + refused + " (not a local file)");
  }
}

// The stand-ins run confined as ffmpeg does; each writes the output it was named (its
// last argument), which the run checks for.
TEST(KestrixRoughCut, FfmpegRunsWithoutStdinOnlyOverAllowedProtocols) {
  if (!vantor::testing::bwrap_can_confine()) GTEST_SKIP() << vantor::testing::kBwrapSkipReason;
  RenderWorld world(std::nullopt);
  const fs::path& root = world.home.root();
  // The stand-in prints its arguments and whatever its standard input holds.
  const fs::path program =
      fake_program(root, "echo \"$@\"; cat; echo stderr >&2; for last; do :; done; : > \"$last\"");
  // The shell loop leaves last holding the final argument, the output path, which is then created
  // empty. Since cat adds whatever it reads to the echoed arguments, the exact stdout expected
  // below also shows that standard input was empty.
  auto result = run_ffmpeg_concat(world.app, world.state, program, root, root / "list.ffconcat", root / "out.mp4", {});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["status"], 0);
  // The whitelist leaves ffmpeg only the file protocol, and -safe 0 lets the concat list hold
  // absolute paths.
  EXPECT_EQ((*result)["stdout"], "-nostdin -hide_banner -y -loglevel error -xerror -protocol_whitelist file -safe 0 -f concat -i " +
                                     (root / "list.ffconcat").string() + " -c copy " + (root / "out.mp4").string() +
                                     "\n");
  EXPECT_EQ((*result)["stderr"], "stderr\n");
}

TEST(KestrixRoughCut, FfmpegFailureKeepsTheFirst1200CharactersAndATimeLimitKillsIt) {
  if (!vantor::testing::bwrap_can_confine()) GTEST_SKIP() << vantor::testing::kBwrapSkipReason;
  RenderWorld world(std::nullopt);
  const fs::path& root = world.home.root();
  // 5000 two-byte characters with blanks around them, then a failing exit.
  const fs::path failing = fake_program(root, "printf '  ' >&2; i=0; while [ $i -lt 5000 ]; do printf 'é' >&2; "
                                              "i=$((i+1)); done; printf ' \\n' >&2; exit 3");
  auto failed = run_ffmpeg_concat(world.app, world.state, failing, root, "list", root / "out.mp4", {});
  ASSERT_FALSE(failed);
  const std::string prefix = "ffmpeg rough cut render failed: ";
  ASSERT_EQ(failed.error().message().rfind(prefix, 0), 0u) << failed.error();
  const std::string kept = failed.error().message().substr(prefix.size());
  // The limit counts characters, not bytes: 1200 of these take 2400 bytes, and a cut at 1200 bytes
  // would keep only 600.
  EXPECT_EQ(char_count(kept), 1200u) << kept;
  // One whole é in its two bytes: the leading blanks were trimmed before the cut and took up none
  // of the 1200.
  EXPECT_EQ(kept.substr(0, 2), "é");

  RenderWorld slow_world(std::nullopt);
  // The sleep is a child of the shell and inherits its output. If only the shell were killed, a
  // reader waiting for that output to end could be held for 30 seconds, which the 5 second bound
  // below would catch.
  const fs::path slow = fake_program(slow_world.home.root(), "sleep 30 & wait");
  const auto started = std::chrono::steady_clock::now();
  auto timed_out = run_ffmpeg_concat(slow_world.app, slow_world.state, slow, slow_world.home.root(), "list",
                                     slow_world.home.root() / "out.mp4", {}, std::chrono::milliseconds(300));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message().rfind(prefix, 0), 0u) << timed_out.error();
  EXPECT_NE(timed_out.error().message().find("timed out"), std::string::npos) << timed_out.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace rough_cut_test
}  // namespace vantor::kestrix
