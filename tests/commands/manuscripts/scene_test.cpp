#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_runtime/executor.h"
#include "cli_runtime/process_store.h"
#include "commands/manuscripts/manuscripts_world.h"
#include "manuscript_package/remotion_scene.h"
#include "manuscript_package/scene_values.h"
#include "manuscript_package/scene_vocabulary.h"
#include "manuscripts/scene/ai_scene.h"
#include "manuscripts/scene/render.h"
#include "manuscripts/scene/scene_context.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"

namespace vantor::manuscripts::scene {
namespace {

namespace fs = std::filesystem;
using test_world::ManuscriptsWorld;
using test_world::refused;

Json scene_test_json(std::string_view text) { return Json::parse(text); }

TEST(SceneMerge, DeepMergeReplacesEverythingButObjects) {
  struct Case {
    const char* base;
    const char* patch;
    const char* merged;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"a":{"x":1,"y":2},"b":[1,2]})", R"({"a":{"y":null},"b":[3]})", R"({"a":{"x":1,"y":null},"b":[3]})"},
           {"5", R"({"k":1})", R"({"k":1})"},
           {R"({"k":1})", "5", "5"},
           {R"({"k":{"deep":{"a":1}}})", R"({"k":{"deep":{"b":2}},"n":true})", R"({"k":{"deep":{"a":1,"b":2}},"n":true})"}}) {
    EXPECT_EQ(merge_json_objects(scene_test_json(c.base), scene_test_json(c.patch)), scene_test_json(c.merged))
        << c.base << " + " << c.patch;
  }
}

TEST(SceneMerge, PatchScenesMatchByIdThenByPosition) {
  const Json two = scene_test_json(R"({"scenes":[{"id":"s1","a":1},{"id":"s2","a":2}],"title":"T"})");
  struct Case {
    Json base;
    const char* patch;
    const char* scenes;
  };
  for (const Case& c : std::vector<Case>{
           {two, R"({"scenes":[{"id":"s2","x":1}]})", R"([{"id":"s1","a":1},{"id":"s2","a":2,"x":1}])"},
           {two, R"({"scenes":[{"x":1},{"id":"new"}]})", R"([{"id":"s1","a":1,"x":1},{"id":"new","a":2}])"},
           {scene_test_json(R"({"scenes":[{"id":"s1"}]})"), R"({"scenes":[{"id":"s9"},{"id":"s8"}]})",
            R"([{"id":"s9"},{"id":"s8"}])"},
           {scene_test_json(R"({"title":"no scenes"})"), R"({"scenes":[{"id":"p1"},{"id":"p2"}]})",
            R"([{"id":"p1"},{"id":"p2"}])"},
           {two, R"({"scenes":[]})", "[]"},
           {two, R"({"scenes":[{"id":"s2","b":1},{"id":"s2","c":2}]})",
            R"([{"id":"s1","a":1},{"id":"s2","a":2,"b":1,"c":2}])"}}) {
    const Json merged = merge_remotion_scene_patch(c.base, scene_test_json(c.patch));
    EXPECT_EQ(merged["scenes"], scene_test_json(c.scenes)) << c.patch;
  }
  EXPECT_EQ(merge_remotion_scene_patch(two, nullptr), two);
  EXPECT_EQ(merge_remotion_scene_patch(two, "text"), two);
  EXPECT_EQ(merge_remotion_scene_patch(two, {{"title", "U"}})["title"], "U");
}

TEST(SceneExportScale, ShrinksToThePresetBoxButNeverEnlarges) {
  struct Case {
    std::int64_t width, height;
    const char* preset;
    std::optional<double> scale;
  };
  for (const Case& c : std::vector<Case>{{3840, 2160, "1080p", 0.5},
                                         {1080, 1920, "720p", 720.0 / 1080.0},
                                         {1920, 1080, "1080p", std::nullopt},
                                         {1000, 800, "1080p", std::nullopt},
                                         {2000, 2000, "720p", 0.36},
                                         {3840, 2160, "1080P", std::nullopt},
                                         {3840, 2160, " 1080p", std::nullopt},
                                         {3840, 2160, "source", std::nullopt},
                                         {0, 0, "1080p", std::nullopt}}) {
    const auto scale = remotion_export_scale(c.width, c.height, c.preset);
    ASSERT_EQ(scale.has_value(), c.scale.has_value()) << c.width << "x" << c.height << " " << c.preset;
    if (scale) {
      EXPECT_NEAR(*scale, *c.scale, 1e-9);
    }
  }
}

TEST(SceneContext, DefaultsWithoutSceneOrRuntimeRecord) {
  const Json context = remotion_context_from_state(Json{{"editorProject", {{"assets", {{{"id", "a"}, {"x", 1}}}}}}},
                                                   std::nullopt);
  EXPECT_EQ(context["composition"]["title"], "Motion");
  EXPECT_EQ(context["composition"]["sceneCount"], 1);
  EXPECT_EQ(context["composition"]["render"]["defaultOutName"], "Motion");
  EXPECT_EQ(context["assetMetadata"],
            scene_test_json(R"([{"durationMs":null,"id":"a","kind":null,"metadata":null,"mimeType":null,"src":null,"title":null}])"));
  EXPECT_EQ(context["selectionMapping"],
            scene_test_json(R"({"activeSceneClipId":null,"activeSceneId":"scene-1","playheadFrame":0,
                "playheadSeconds":0.0,"sceneIdsAtPlayhead":["scene-1"],"selectedClipId":null,"selectedSceneId":"scene-1"})"));

  const Json bare = remotion_context_from_state(
      Json{{"remotion", {{"width", nullptr}, {"render", "odd"}}}, {"videoProject", {{"assets", Json::object()}}}},
      std::nullopt);
  EXPECT_EQ(bare["composition"],
            scene_test_json(R"({"backgroundColor":null,"durationInFrames":90,"entryCompositionId":"VantorVideoMotion",
                "fps":30,"height":1920,"render":{"codec":"prores","defaultOutName":"Motion","imageFormat":"png",
                "pixelFormat":"yuva444p10le","proResProfile":"4444"},"renderMode":"motion-layer","sceneCount":0,
                "title":null,"transitionCount":0,"width":null})"));
  EXPECT_EQ(bare["assetMetadata"], Json::array());
  EXPECT_EQ(bare["activeScene"], nullptr);
  EXPECT_EQ(bare["scenes"], Json::array());
}

TEST(SceneContext, PlayheadAndSelectionPickTheActiveScene) {
  const Json state = {{"remotion", scene_test_json(R"({"fps":30,"scenes":[
      {"id":"a","startFrame":0,"durationInFrames":30,"clipId":"c-a"},
      {"id":"b","startFrame":30,"durationInFrames":30,"entities":[1,2],"overlays":"x"},
      {"id":"c","startFrame":35,"durationInFrames":0},
      {"id":7,"startFrame":30,"durationInFrames":5}]})")}};
  struct Case {
    double seconds;
    std::optional<std::string> selected;
    std::int64_t frame;
    const char* active;
    const char* at_playhead;
  };
  for (const Case& c : std::vector<Case>{{1.0, std::nullopt, 30, "b", R"(["b"])"},
                                         {1.25, std::nullopt, 38, "b", R"(["b"])"},
                                         {35.0 / 30.0, std::nullopt, 35, "b", R"(["b","c"])"},
                                         {-3, std::nullopt, 0, "a", R"(["a"])"},
                                         {0.5, std::string("c"), 15, "c", R"(["a"])"},
                                         {0.5, std::string("zzz"), 15, "a", R"(["a"])"}}) {
    store::EditorRuntimeStateRecord record;
    record.playhead_seconds = c.seconds;
    record.selected_scene_id = c.selected;
    record.selected_clip_id = "clip-9";
    const Json context = remotion_context_from_state(state, record);
    const Json& selection = context["selectionMapping"];
    EXPECT_EQ(selection["playheadFrame"], c.frame) << c.seconds;
    EXPECT_EQ(selection["activeSceneId"], c.active) << c.seconds;
    EXPECT_EQ(selection["sceneIdsAtPlayhead"], scene_test_json(c.at_playhead)) << c.seconds;
    EXPECT_EQ(selection["selectedSceneId"], c.selected ? Json(*c.selected) : Json(c.active)) << c.seconds;
    EXPECT_EQ(selection["selectedClipId"], "clip-9");
  }
  const Json summaries = remotion_context_from_state(state, std::nullopt)["scenes"];
  EXPECT_EQ(summaries[1], scene_test_json(R"({"assetId":null,"clipId":null,"durationInFrames":30,"entityCount":2,
      "id":"b","overlayCount":0,"overlayTitle":null,"startFrame":30})"));
  EXPECT_EQ(summaries[2]["durationInFrames"], 0);
  // 29.97 fps counts as 30 for the playhead while the composition shows it as stored.
  store::EditorRuntimeStateRecord record;
  record.playhead_seconds = 1.0;
  const Json odd_fps = remotion_context_from_state(Json{{"remotion", {{"fps", 29.97}}}}, record);
  EXPECT_EQ(odd_fps["selectionMapping"]["playheadFrame"], 30);
  EXPECT_EQ(odd_fps["composition"]["fps"], 29.97);
}


// A render script played by the test: `body` runs after the common preamble, which
// reads the arguments and notes what the script was given in "seen.json" beside its
// output (the render runs confined, with only that folder writable).
class SceneRenderStub {
 public:
  SceneRenderStub(const fs::path& root, const std::string& body) : root_(root) {
    fs::create_directories(root / "remotion");
    std::ofstream(root / "remotion" / "render.mjs")
        << "import fs from 'node:fs';\n"
           "const [props, output, scale] = process.argv.slice(2);\n"
           "const scene = JSON.parse(fs.readFileSync(props, 'utf8'));\n"
           "fs.writeFileSync(output + '.seen.json', JSON.stringify({props, output, scale: scale ?? null, cwd: process.cwd(),\n"
           "  mode: fs.statSync(props).mode & 0o777, args: process.argv.length - 2, scene}));\n"
        << body << "\n";
    set_remotion_render_root_override(root);
  }
  ~SceneRenderStub() {
    set_remotion_render_root_override(std::nullopt);
    set_remotion_render_time_limit_override(std::nullopt);
  }
  SceneRenderStub(const SceneRenderStub&) = delete;
  SceneRenderStub& operator=(const SceneRenderStub&) = delete;

  // What the last run under the test's home was given.
  Json seen() const {
    fs::path newest;
    fs::file_time_type newest_time{};
    std::error_code error;
    for (fs::recursive_directory_iterator it(root_.parent_path(), error), end; !error && it != end; it.increment(error)) {
      if (!it->path().filename().string().ends_with(".seen.json")) continue;
      const auto written = fs::last_write_time(it->path(), error);
      if (!error && (newest.empty() || written >= newest_time)) {
        newest = it->path();
        newest_time = written;
      }
    }
    return knowledge::IngestAppWorld::read_json(newest);
  }

 private:
  fs::path root_;
};

// The "manuscripts:render-progress" payloads as (status, percent, stage) lines.
std::vector<std::string> scene_render_progress(const ManuscriptsWorld& w) {
  std::vector<std::string> lines;
  for (const Json& payload : w.world.events->payloads_of("manuscripts:render-progress")) {
    lines.push_back(payload["status"].get<std::string>() + " " + std::to_string(payload["percent"].get<int>()) + " " +
                    payload["stage"].get<std::string>());
  }
  return lines;
}

TEST(SceneRender, RendersThePackageSceneAndRecordsTheRender) {
  ManuscriptsWorld w;
  ASSERT_TRUE(w.call("manuscripts:create-file", {{"kind", "video"}, {"name", "v"}, {"title", "My Video"}}));
  SceneRenderStub stub(w.world.home.root() / "render-root",
                       "process.stderr.write('__REMOTION_PROGRESS__{\"percent\":42,\"stitchStage\":\"拼接\"}\\n');\n"
                       "process.stderr.write('__REMOTION_PROGRESS__{\"percent\":150}\\r\\n   \\n');\n"
                       "process.stderr.write('__REMOTION_PROGRESS__{\"percent\":42.5}\\n__REMOTION_PROGRESS__\\n');\n"
                       "process.stderr.write('__REMOTION_PROGRESS__{\"percent\":-4,\"stitchStage\":7}');\n"
                       "fs.writeFileSync(output, 'video');\n"
                       "console.log(JSON.stringify({codec: 'h264', durationInFrames: 90, extra: 1}));");
  auto answer = w.call("manuscripts:render-remotion-video", {{"filePath", "v"}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ((*answer)["success"], true);
  const std::string output = (*answer)["outputPath"].get<std::string>();
  EXPECT_TRUE(std::regex_match(output, std::regex(".*/v/exports/v-remotion-[0-9]+\\.mp4"))) << output;
  EXPECT_EQ(ManuscriptsWorld::read(output), "video");

  EXPECT_EQ(scene_render_progress(w),
            (std::vector<std::string>{"running 0 准备导出", "running 42 拼接", "running 100 处理中", "running 0 处理中",
                                      "running 0 处理中", "done 100 导出完成"}));
  const Json last = w.world.events->payloads_of("manuscripts:render-progress").back();
  EXPECT_EQ(last["filePath"], "v");
  EXPECT_EQ(last["outputPath"], output);
  EXPECT_EQ(last["error"], nullptr);

  const Json seen = stub.seen();
  EXPECT_EQ(seen["mode"], 0600);
  EXPECT_EQ(seen["args"], 2);
  EXPECT_EQ(seen["cwd"], (w.world.home.root() / "render-root").string());
  EXPECT_EQ(fs::path(seen["props"].get<std::string>()).parent_path(), w.world.home.tmp());
  EXPECT_FALSE(fs::exists(seen["props"].get<std::string>()));
  EXPECT_EQ(seen["scene"]["composition"]["renderMode"], "full");
  EXPECT_EQ(seen["scene"]["mediaBase"], (w.root() / "v").string());
  EXPECT_FALSE(seen["scene"]["mediaRoots"].empty());

  const Json stored = knowledge::IngestAppWorld::read_json(w.root() / "v" / "remotion.scene.json");
  const Json& render = stored["render"];
  EXPECT_EQ(render["codec"], "h264");
  EXPECT_EQ(render["compositionId"], "VantorVideoMotion");
  EXPECT_EQ(render["defaultOutName"], "My-Video");
  EXPECT_EQ(render["durationInFrames"], 90);
  EXPECT_EQ(render["imageFormat"], nullptr);
  EXPECT_EQ(render["outputPath"], output);
  EXPECT_EQ(render["renderMode"], "full");
  EXPECT_TRUE(render["renderedAt"].is_number_integer());
  EXPECT_FALSE(render.contains("extra"));
  EXPECT_EQ(knowledge::IngestAppWorld::read_json(w.root() / "v" / "remotion.input-props.json")["composition"], stored);
  EXPECT_EQ((*answer)["state"]["remotion"]["render"], render);
}

TEST(SceneRender, MotionLayerRendersScaleDownAndGivenPathsAreChecked) {
  ManuscriptsWorld w;
  ASSERT_TRUE(w.call("manuscripts:create-file", {{"kind", "video"}, {"name", "v"}, {"title", "V"}}));
  SceneRenderStub stub(w.world.home.root() / "render-root", "fs.writeFileSync(output, 'mov');");
  const fs::path exports = w.root() / "v" / "exports";
  fs::create_directories(exports);

  auto answer = w.call("manuscripts:render-remotion-video",
                       {{"filePath", "v"}, {"renderMode", "motion-layer"}, {"resolutionPreset", "720p"},
                        {"outputPath", (exports / "cut").string()}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["outputPath"], (exports / "cut.mov").string());
  EXPECT_EQ(stub.seen()["scale"], "0.666667");
  EXPECT_EQ(stub.seen()["scene"]["composition"]["renderMode"], "motion-layer");
  const Json stored = knowledge::IngestAppWorld::read_json(w.root() / "v" / "remotion.scene.json");
  EXPECT_EQ(stored["renderMode"], "motion-layer");
  EXPECT_EQ(stored["render"]["renderMode"], "motion-layer");
  // A result without "compositionId" records the default composition.
  EXPECT_EQ(stored["render"]["compositionId"], "VantorVideoMotion");

  auto upper = w.call("manuscripts:render-remotion-video",
                      {{"filePath", "v"}, {"renderMode", "Full"}, {"outputPath", (exports / "a.MOV").string()}});
  ASSERT_TRUE(upper) << upper.error();
  EXPECT_EQ((*upper)["outputPath"], (exports / "a.MOV").string());

  // Paths from a payload may only write where exports go.
  w.world.events->clear();
  const fs::path outside = w.world.home.root() / "elsewhere";
  fs::create_directories(outside);
  auto refused_path = w.call("manuscripts:render-remotion-video",
                             {{"filePath", "v"}, {"outputPath", (outside / "x.mp4").string()}});
  ASSERT_FALSE(refused_path);
  EXPECT_EQ(refused_path.error().message(), "Export path is not allowed: " + (outside / "x.mp4").string());
  EXPECT_FALSE(fs::exists(outside / "x.mp4"));
  EXPECT_TRUE(w.world.events->payloads_of("manuscripts:render-progress").empty());

  EXPECT_EQ(*w.call("manuscripts:render-remotion-video", {{"filePath", "missing"}}), refused("Not a manuscript package"));
}

TEST(SceneRender, FailuresEndInOneErrorEventAndLeaveTheSceneAlone) {
  struct Case {
    std::string name;
    std::string body;
    std::string error;
    bool done_event = false;
  };
  for (const Case& c : std::vector<Case>{
           {"error lines", "console.error('__REMOTION_PROGRESS__{\"percent\":5}'); console.error('boom'); "
                           "console.error('  '); console.error('second'); process.exit(1);",
            "boom\nsecond"},
           {"silent failure", "process.exit(2);", "Remotion render failed with status Failed"},
           {"no output file", "process.stderr.write('  nothing written  ');", "  nothing written  "},
           {"no output, silent", "", "Remotion render failed with status Completed"},
           {"bad result", "fs.writeFileSync(output, 'v'); console.log('not json');",
            "Remotion renderer returned invalid JSON", true}}) {
    ManuscriptsWorld w;
    ASSERT_TRUE(w.call("manuscripts:create-file", {{"kind", "video"}, {"name", "v"}}));
    const std::string before = ManuscriptsWorld::read(w.root() / "v" / "remotion.scene.json");
    SceneRenderStub stub(w.world.home.root() / "render-root", c.body);
    auto answer = w.call("manuscripts:render-remotion-video", {{"filePath", "v"}});
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().message(), c.error) << c.name;
    const auto events = w.world.events->payloads_of("manuscripts:render-progress");
    ASSERT_FALSE(events.empty()) << c.name;
    EXPECT_EQ(events.back()["status"], c.done_event ? "done" : "error") << c.name;
    if (!c.done_event) {
      EXPECT_EQ(events.back()["stage"], "导出失败") << c.name;
      EXPECT_EQ(events.back()["error"], c.error.starts_with("Remotion render failed") ? "" : c.error) << c.name;
    }
    EXPECT_EQ(ManuscriptsWorld::read(w.root() / "v" / "remotion.scene.json"), before) << c.name;
    EXPECT_FALSE(fs::exists(stub.seen()["props"].get<std::string>())) << c.name;
  }
}

TEST(SceneRender, MissingScriptHangingScriptAndNoAppHandle) {
  ManuscriptsWorld w;
  ASSERT_TRUE(w.call("manuscripts:create-file", {{"kind", "video"}, {"name", "v"}}));
  const fs::path empty_root = w.world.home.root() / "no-script";
  fs::create_directories(empty_root);
  set_remotion_render_root_override(empty_root);
  auto missing = w.call("manuscripts:render-remotion-video", {{"filePath", "v"}});
  set_remotion_render_root_override(std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Remotion render script not found: " + (empty_root / "remotion" / "render.mjs").string());
  EXPECT_TRUE(w.world.events->payloads_of("manuscripts:render-progress").empty());

  SceneRenderStub stub(w.world.home.root() / "render-root",
                       "console.error('working'); setTimeout(() => fs.writeFileSync(output, 'late'), 20000);");
  set_remotion_render_time_limit_override(std::chrono::milliseconds(1500));
  const auto started = std::chrono::steady_clock::now();
  auto hung = w.call("manuscripts:render-remotion-video", {{"filePath", "v"}});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().message(), "working\nRemotion render stopped after the time limit of 2 s");
  EXPECT_EQ(w.world.events->payloads_of("manuscripts:render-progress").back()["status"], "error");

  w.world.events->clear();
  const fs::path target = w.world.home.root() / "direct.mp4";
  auto no_handle = render_remotion_video(*w.world.state, Json::object(), target, 0.5, nullptr, "v");
  ASSERT_FALSE(no_handle);
  EXPECT_EQ(no_handle.error().message(), "Remotion render requires an app handle");
  set_remotion_render_time_limit_override(std::nullopt);
  // Without a file path nothing is announced, and a scale of 0 adds no argument.
  SceneRenderStub quiet(w.world.home.root() / "quiet-root", "fs.writeFileSync(output, 'q');");
  auto direct = render_remotion_video(*w.world.state, Json{{"k", 1}}, target, 0.0, w.world.app.get(), std::nullopt);
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(*direct, (Json{{"outputLocation", target.string()}, {"success", true}}));
  EXPECT_EQ(quiet.seen()["args"], 2);
  EXPECT_TRUE(w.world.events->payloads_of("manuscripts:render-progress").empty());
}

// The script runs as a managed background execution of the CLI runtime; an execution
// that waits for the user's approval ends the render, and is cancelled before its props
// file goes, so a later approval cannot start node without it.
TEST(SceneRender, RunsAsAManagedExecutionAndWithdrawsOneWaitingForApproval) {
  namespace cli = cli_runtime::types;
  ManuscriptsWorld w;
  ASSERT_TRUE(w.call("manuscripts:create-file", {{"kind", "video"}, {"name", "v"}}));
  SceneRenderStub stub(w.world.home.root() / "render-root", "fs.writeFileSync(output, 'v');");
  struct Seen {
    std::optional<cli::CliExecuteRequest> request;
    bool props_present = false;
  };
  auto seen = std::make_shared<Seen>();
  const auto launch_as = [seen](std::optional<cli::CliExecutionStatus> held) {
    return [seen, held](const state::AppHandle& app, AppState& state,
                        cli::CliExecuteRequest request) -> Result<cli::CliExecutionRecord> {
      seen->request = request;
      seen->props_present = fs::exists(request.argv.at(2));
      if (!held) return cli_runtime::executor::execute_cli_command(app, state, std::move(request));
      cli::CliExecutionRecord record;
      record.id = "cli-exec-held";
      record.session_id = request.session_id.value_or("");
      record.command = request.argv;
      record.status = *held;
      return cli_runtime::process_store::upsert_cli_execution_record(state, std::move(record));
    };
  };
  const fs::path target = w.root() / "v" / "exports" / "out.mp4";

  set_remotion_render_launcher_override(launch_as(std::nullopt));
  auto rendered = render_remotion_video(*w.world.state, Json::object(), target, 0.5, w.world.app.get(), "v");
  ASSERT_TRUE(rendered) << rendered.error();
  ASSERT_TRUE(seen->request);
  const cli::CliExecuteRequest& request = *seen->request;
  EXPECT_EQ(request.session_id, "manuscript-video:v");
  EXPECT_EQ(request.runtime_id, "video-editor");
  EXPECT_EQ(request.tool_id, "node");
  EXPECT_FALSE(request.task_id || request.environment_id);
  // The app's own program on files it chose runs unconfined, whatever mode is set.
  EXPECT_EQ(request.execution_mode, cli_runtime::types::CliExecutionMode::unrestricted);
  EXPECT_TRUE(request.use_pty);
  EXPECT_TRUE(request.env.empty());
  EXPECT_EQ(request.cwd, (w.world.home.root() / "render-root").string());
  ASSERT_EQ(request.argv.size(), 5U);
  EXPECT_EQ(request.argv[0], "node");
  EXPECT_EQ(request.argv[3], target.string());
  EXPECT_EQ(request.argv[4], "0.500000");
  ASSERT_EQ(request.verification_rules.size(), 2U);
  EXPECT_EQ(record_io::to_value(request.verification_rules[0]), (Json{{"expected", 0}, {"type", "exit_code"}}));
  EXPECT_EQ(record_io::to_value(request.verification_rules[1]), (Json{{"path", target.string()}, {"type", "file_exists"}}));
  EXPECT_TRUE(seen->props_present);
  EXPECT_FALSE(fs::exists(request.argv[2]));

  for (const auto held : {cli::CliExecutionStatus::awaiting_escalation, cli::CliExecutionStatus::pending}) {
    w.world.events->clear();
    set_remotion_render_launcher_override(launch_as(held));
    auto waiting = render_remotion_video(*w.world.state, Json::object(), target, std::nullopt, w.world.app.get(), "v");
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error().message(), held == cli::CliExecutionStatus::pending
                                   ? "Remotion render failed with status Pending"
                                   : "Remotion render failed with status AwaitingEscalation");
    EXPECT_TRUE(seen->props_present);
    EXPECT_FALSE(fs::exists(seen->request->argv.at(2)));
    auto stored = cli_runtime::process_store::find_cli_execution(*w.world.state, "cli-exec-held");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->status, cli::CliExecutionStatus::cancelled);
    EXPECT_EQ(w.world.events->payloads_of("manuscripts:render-progress").back()["status"], "error");
  }
  set_remotion_render_launcher_override({});

  // A run stopped at the time limit is cancelled, not left running.
  SceneRenderStub hung(w.world.home.root() / "hung-root", "setTimeout(() => {}, 20000);");
  set_remotion_render_time_limit_override(std::chrono::milliseconds(600));
  auto stopped = render_remotion_video(*w.world.state, Json::object(), target, std::nullopt, w.world.app.get(), "v");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "Remotion render stopped after the time limit of 1 s");
  const auto executions =
      persistence::with_store(*w.world.state, [](const store::AppStore& store) { return store.cli_executions; }).value();
  ASSERT_FALSE(executions.empty());
  EXPECT_EQ(executions.back().status, cli::CliExecutionStatus::cancelled);
}

TEST(SceneChannels, SaveMergesThePatchAndStoresANormalisedScene) {
  ManuscriptsWorld w;
  ASSERT_TRUE(w.call("manuscripts:create-file", {{"kind", "video"}, {"name", "v"}, {"title", "Clip"}}));
  const fs::path folder = w.root() / "v";
  auto saved = w.call("manuscripts:save-remotion-scene",
                      {{"filePath", "v"},
                       {"scene", scene_test_json(R"({"fps":25,"extra":true,"scenes":[
                           {"id":"scene-1","overlayTitle":"Hello","motionPreset":" pan-left ","durationInFrames":50,
                            "overlays":[{"text":"Hi","startFrame":500,"animation":"Slide-Left"},{"text":5,"content":"x"}]},
                           {"durationInFrames":5}]})")}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["success"], true);
  const Json stored = knowledge::IngestAppWorld::read_json(folder / "remotion.scene.json");
  EXPECT_EQ(knowledge::IngestAppWorld::read_json(folder / "remotion.input-props.json")["composition"], stored);
  EXPECT_FALSE(stored.contains("extra"));
  EXPECT_EQ(stored["fps"], 25);
  EXPECT_EQ(stored["version"], 2);
  ASSERT_EQ(stored["scenes"].size(), 2u);
  const Json& first = stored["scenes"][0];
  EXPECT_EQ(first["overlayTitle"], "Hello");
  EXPECT_EQ(first["motionPreset"], "pan-left");
  EXPECT_EQ(first["durationInFrames"], 50);
  ASSERT_EQ(first["overlays"].size(), 1u);
  EXPECT_EQ(first["overlays"][0]["startFrame"], 49);
  EXPECT_EQ(first["overlays"][0]["durationInFrames"], 1);
  EXPECT_EQ(first["overlays"][0]["animation"], "slide-left");
  const Json& second = stored["scenes"][1];
  EXPECT_EQ(second["id"], "scene-2");
  EXPECT_EQ(second["durationInFrames"], 12);
  EXPECT_EQ(second["startFrame"], 50);
  EXPECT_EQ(second["overlayTitle"], "场景 2");
  EXPECT_EQ(stored["durationInFrames"], 62);
  EXPECT_EQ((*saved)["state"]["remotion"]["scenes"][0]["overlayTitle"], "Hello");

  // A patch without scenes keeps the stored scene as it is.
  ASSERT_TRUE(w.call("manuscripts:save-remotion-scene", {{"filePath", "v"}, {"scene", {{"title", "Other"}}}}));
  EXPECT_EQ(knowledge::IngestAppWorld::read_json(folder / "remotion.scene.json")["title"], "Other");
  EXPECT_EQ(*w.call("manuscripts:save-remotion-scene", {{"filePath", "nope"}}), refused("Not a manuscript package"));
  EXPECT_FALSE(w.call("manuscripts:save-remotion-scene", {{"filePath", "../x"}}));
}

TEST(SceneChannels, SceneUiIsStoredAsGiven) {
  ManuscriptsWorld w;
  ASSERT_TRUE(w.call("manuscripts:create-file", {{"kind", "video"}, {"name", "v"}}));
  const fs::path file = w.root() / "v" / "scene-ui.json";
  auto stored = w.call("manuscripts:update-package-scene-ui", {{"filePath", "v"}, {"sceneUi", {1, 2}}});
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ((*stored)["success"], true);
  EXPECT_TRUE((*stored)["state"].is_object());
  EXPECT_EQ(knowledge::IngestAppWorld::read_json(file), Json::array({1, 2}));
  ASSERT_TRUE(w.call("manuscripts:update-package-scene-ui", {{"filePath", "v"}}));
  EXPECT_EQ(knowledge::IngestAppWorld::read_json(file),
            scene_test_json(R"({"focusedGroupId":null,"itemGroups":{},"itemLocks":{},"itemOrder":[],"itemVisibility":{}})"));
  EXPECT_EQ(*w.call("manuscripts:update-package-scene-ui", {{"sceneUi", 1}}), refused("filePath is required"));
  EXPECT_EQ(*w.call("manuscripts:update-package-scene-ui", {{"filePath", "zz"}}), refused("Not a manuscript package"));
}

TEST(SceneChannels, ContextAndGenerateRefuseWhatIsNoPackage) {
  ManuscriptsWorld w;
  EXPECT_EQ(*w.call("manuscripts:get-remotion-context", nullptr), refused("filePath is required"));
  EXPECT_EQ(*w.call("manuscripts:get-remotion-context", "  "), refused("filePath is required"));
  EXPECT_EQ(*w.call("manuscripts:get-remotion-context", "missing"), refused("Not a manuscript package"));
  EXPECT_EQ(*w.call("manuscripts:get-remotion-context", {{"filePath", "missing"}}), refused("Not a manuscript package"));
  EXPECT_EQ(*w.call("manuscripts:generate-remotion-scene", {{"filePath", "missing"}}),
            refused("Not a manuscript package"));
}

TEST(SceneAiNormalisation, ProposalsWithoutScenesKeepTheBase) {
  const Json base = manuscript_package::build_default_remotion_scene("Base", Json::array());
  for (const Json& proposal : {Json(nullptr), Json{{"title", "x"}}, Json{{"scenes", Json::array()}, {"fps", 60}},
                               Json{{"scenes", "many"}}}) {
    EXPECT_EQ(normalize_ai_remotion_scene(proposal, base, Json::array(), "T"), base) << proposal.dump();
  }
}

TEST(SceneAiNormalisation, CanvasFramesAndSourcesFallBackInOrder) {
  const Json base = scene_test_json(R"({"fps":25,"width":720,"height":300,"renderMode":"full",
      "baseMedia":{"width":640,"outputPath":"/b.mp4"},
      "transitions":[{"leftClipId":"a","rightClipId":"b"}],
      "scenes":[{"id":"b1","durationInFrames":90,"clipId":"c1","assetId":"a1","assetKind":"video","src":"/v.mp4",
                 "motionPreset":"slide-down"}]})");
  const Json clips = scene_test_json(R"([{"clipId":"c1","assetId":"a1","assetKind":"video","durationMs":1000},
      {"clipId":"c2","assetId":"a2","assetKind":"audio","name":"Voice","mediaPath":"/a.mp3"}])");
  const Json proposal = scene_test_json(R"({"fps":29.97,"width":300,"backgroundColor":"  #fff ","renderMode":"Full",
      "scenes":[{"clipId":"   ","motionPreset":"PAN-LEFT","startFrame":0,"durationInFrames":30},
                {"clipId":"c2","entities":[{"y":300,"animations":[{"kind":"drop","fromY":300,"floorY":900}]}]}],
      "transitions":[{"leftClipId":" c1 ","rightClipId":"c2","timing":" ease-in ","direction":"From-top",
                      "durationInFrames":0,"presentation":"iris"},{"leftClipId":"c1","rightClipId":" "}]})");
  const Json scene = normalize_ai_remotion_scene(proposal, base, clips, "Title");
  EXPECT_EQ(scene["fps"], 25);
  EXPECT_EQ(scene["width"], 720);
  EXPECT_EQ(scene["height"], 300);
  EXPECT_EQ(scene["backgroundColor"], "  #fff ");
  EXPECT_EQ(scene["renderMode"], "motion-layer");
  EXPECT_EQ(scene["title"], "Title");
  // Neither side holds render settings: the mode's defaults alone.
  EXPECT_EQ(scene["render"], manuscript_package::default_remotion_render_config("Title", "motion-layer"));
  EXPECT_EQ(scene["baseMedia"]["width"], 640);
  EXPECT_EQ(scene["baseMedia"]["height"], 300);
  EXPECT_EQ(scene["baseMedia"]["outputPath"], "/b.mp4");
  EXPECT_EQ(scene["baseMedia"]["status"], "ready");

  const Json& first = scene["scenes"][0];
  EXPECT_EQ(first["clipId"], nullptr);
  EXPECT_EQ(first["assetId"], "a1");
  EXPECT_EQ(first["assetKind"], "video");
  EXPECT_EQ(first["src"], "/v.mp4");
  EXPECT_EQ(first["motionPreset"], "slide-down");
  EXPECT_EQ(first["id"], "b1");
  const Json& second = scene["scenes"][1];
  EXPECT_EQ(second["startFrame"], 30);
  EXPECT_EQ(second["durationInFrames"], 75);  // 3 s at 25 fps for a clip without a length
  EXPECT_EQ(second["clipId"], "c2");
  EXPECT_EQ(second["assetKind"], "audio");
  EXPECT_EQ(second["src"], "/a.mp3");
  EXPECT_EQ(second["motionPreset"], "static");
  EXPECT_EQ(second["overlayTitle"], "Voice");
  EXPECT_EQ(scene["durationInFrames"], 105);
  const Json& entity = second["entities"][0];
  EXPECT_EQ(entity["y"], 900.0);
  EXPECT_EQ(entity["durationInFrames"], 75);
  EXPECT_EQ(entity["animations"][0]["kind"], "fall-bounce");
  EXPECT_EQ(entity["animations"][0]["params"], scene_test_json(R"({"floorY":0.0,"fromY":-600.0})"));
  EXPECT_EQ(entity["positionMode"], "canvas-space");
  EXPECT_TRUE(entity["id"].get<std::string>().starts_with("entity-"));

  ASSERT_EQ(scene["transitions"].size(), 1u);
  EXPECT_EQ(scene["transitions"][0]["leftClipId"], "c1");
  EXPECT_EQ(scene["transitions"][0]["timing"], "ease-in");
  EXPECT_EQ(scene["transitions"][0]["direction"], nullptr);
  EXPECT_EQ(scene["transitions"][0]["durationInFrames"], 1);
  EXPECT_EQ(scene["transitions"][0]["presentation"], "iris");
  EXPECT_EQ(scene["transitions"][0]["type"], "crossfade");

  Json emptied = proposal;
  emptied["transitions"] = Json::array();
  EXPECT_EQ(normalize_ai_remotion_scene(emptied, base, clips, "T")["transitions"], Json::array());
}

TEST(SceneAiNormalisation, TextLayerRequestsAndRemoval) {
  struct Case {
    const char* instructions;
    bool requested;
  };
  for (const Case& c : std::vector<Case>{{"Add a TITLE CARD please", true},
                                         {"加字幕", true},
                                         {"纯动画，加字幕", false},
                                         {"no caption, only motion", false},
                                         {"   ", false},
                                         {"make it pop", false}}) {
    EXPECT_EQ(instructions_request_visual_text_layers(c.instructions), c.requested) << c.instructions;
  }
  Json scene = scene_test_json(R"({"scenes":[{"overlayTitle":"a","overlays":[1],"entities":[2]},5]})");
  strip_incidental_remotion_text_layers(scene);
  EXPECT_EQ(scene, scene_test_json(R"({"scenes":[{"overlayBody":null,"overlayTitle":null,"overlays":[],"entities":[2]},5]})"));
  EXPECT_EQ(run_animation_director_subagent().error().message(), "该生成功能已关闭");
}

TEST(SceneVocabulary, FreeWordsMapOntoTheClosedSets) {
  namespace mp = manuscript_package;
  EXPECT_EQ(mp::normalize_entity_animation_kind(" Slide-Left "), "slide-in-left");
  EXPECT_EQ(mp::normalize_overlay_animation(" Slide-Left "), "slide-left");
  EXPECT_EQ(mp::normalize_entity_animation_kind("FADE-OUT"), "fade-out");
  EXPECT_EQ(mp::normalize_overlay_animation("FADE-OUT"), "fade-in");
  EXPECT_EQ(mp::normalize_entity_animation_kind("from-bottom"), "slide-up");
  EXPECT_EQ(mp::normalize_entity_animation_kind(std::nullopt), "fade-in");
  EXPECT_EQ(mp::normalize_transition_timing("Ease-in"), "linear");
  EXPECT_EQ(mp::normalize_transition_direction("from-Top"), nullptr);
  EXPECT_EQ(mp::normalize_transition_presentation("clockWipe"), "clockWipe");
  EXPECT_EQ(mp::normalize_transition_presentation("clockwipe"), "fade");
  EXPECT_EQ(mp::normalize_entity_position_mode("MEDIA"), "video-space");
  EXPECT_EQ(mp::normalize_entity_position_mode("canvas"), "canvas-space");
  EXPECT_EQ(mp::entity_axis_value(scene_test_json(R"({"y":"1","style":{"y":80}})")), 80.0);
  EXPECT_EQ(mp::entity_axis_value(scene_test_json(R"({"style":{"y":"80"}})")), std::nullopt);
}

TEST(SceneVocabulary, EntityAnimationsAreRebuiltOneForOne) {
  namespace mp = manuscript_package;
  const Json entity = scene_test_json(R"({"y":300,"animations":[
      {"id":null,"kind":"fall","fromY":-200,"toY":0},
      {"id":"b","kind":"fall","fromY":-200,"toY":0,"params":{"fromY":10}},
      {"id":"c","fromFrame":500},
      {"id":"d","fromFrame":10,"durationInFrames":30.0,"frames":"x","durationFrames":20,"params":"bad","fromX":9,"bounceCount":3},
      {"id":"e","kind":"from-top","fromY":"up","params":{"fromX":5},"fromX":9},
      7]})");
  const Json animations = mp::normalize_entity_animations(entity, 90, std::nullopt);
  ASSERT_EQ(animations.size(), 6u);
  EXPECT_EQ(animations[0]["id"], nullptr);
  EXPECT_EQ(animations[0]["params"], scene_test_json(R"({"floorY":-300.0,"fromY":-500.0})"));
  EXPECT_EQ(animations[1]["params"], scene_test_json(R"({"floorY":-300.0,"fromY":10})"));
  EXPECT_EQ(animations[2]["fromFrame"], 89);
  EXPECT_EQ(animations[2]["durationInFrames"], 1);
  EXPECT_EQ(animations[3]["fromFrame"], 10);
  EXPECT_EQ(animations[3]["durationInFrames"], 20);
  EXPECT_EQ(animations[3]["params"], scene_test_json(R"({"bounces":3,"fromX":9})"));
  EXPECT_EQ(animations[4]["kind"], "slide-down");
  EXPECT_EQ(animations[4]["params"], scene_test_json(R"({"fromX":5,"fromY":"up"})"));
  EXPECT_EQ(animations[5]["kind"], "fade-in");
  EXPECT_EQ(animations[5]["durationInFrames"], 90);
  EXPECT_EQ(mp::normalize_entity_animations(Json{{"animations", "x"}}, 90, std::nullopt), Json::array());
  for (const Json& animation : mp::normalize_entity_animations(entity, 1, std::nullopt)) {
    EXPECT_EQ(animation["fromFrame"], 0);
    EXPECT_EQ(animation["durationInFrames"], 1);
  }
}

TEST(SceneChannels, ContextReadsThePackageAndTheEditorSelection) {
  ManuscriptsWorld w;
  ASSERT_TRUE(w.call("manuscripts:create-file", {{"kind", "video"}, {"name", "v"}, {"title", "Clip"}}));
  ASSERT_TRUE(w.call("manuscripts:save-remotion-scene",
                     {{"filePath", "v"},
                      {"scene", scene_test_json(R"({"scenes":[{"id":"s1","durationInFrames":30},
                          {"id":"s2","startFrame":30,"durationInFrames":30,"clipId":"c2"}]})")}}));
  auto fresh = w.call("manuscripts:get-remotion-context", " v ");
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ((*fresh)["success"], true);
  EXPECT_EQ((*fresh)["state"]["composition"]["title"], "Clip");
  EXPECT_EQ((*fresh)["state"]["selectionMapping"]["activeSceneId"], "s1");

  ASSERT_TRUE(w.call("manuscripts:update-editor-runtime-state",
                     {{"filePath", "v"}, {"playheadSeconds", 1.2}, {"selectedClipId", "c2"}}));
  auto moved = w.call("manuscripts:get-remotion-context", {{"filePath", "v"}});
  ASSERT_TRUE(moved) << moved.error();
  const Json& selection = (*moved)["state"]["selectionMapping"];
  EXPECT_EQ(selection["playheadFrame"], 36);
  EXPECT_EQ(selection["activeSceneId"], "s2");
  EXPECT_EQ(selection["activeSceneClipId"], "c2");
  EXPECT_EQ(selection["selectedClipId"], "c2");
  EXPECT_EQ((*moved)["state"]["activeScene"]["id"], "s2");
}

TEST(SceneChannels, GenerateLogsTheRequestAndAnswersThatItIsSwitchedOff) {
  ManuscriptsWorld w;
  ASSERT_TRUE(w.call("manuscripts:create-file", {{"kind", "video"}, {"name", "v"}}));
  const std::string before = ManuscriptsWorld::read(w.root() / "v" / "remotion.scene.json");
  ::testing::internal::CaptureStderr();
  auto answer = w.call("manuscripts:generate-remotion-scene",
                       {{"filePath", "v"},
                        {"instructions", " 加标题 "},
                        {"sessionId", "s-1"},
                        {"modelConfig", {{"baseURL", "http://127.0.0.1:9"}, {"modelName", "m"}, {"apiKey", "sk-x"}}}});
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "该生成功能已关闭");
  EXPECT_NE(logged.find("[video][remotion_generate] start | filePath=v | sessionId=s-1 | clips=0 | "
                        "instructionsChars=3 | payloadModelConfig=baseURL=http://127.0.0.1:9 | modelName=m | "
                        "protocol= | apiKeyPresent=true | resolvedConfig="),
            std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("sk-x"), std::string::npos);
  EXPECT_EQ(ManuscriptsWorld::read(w.root() / "v" / "remotion.scene.json"), before);
}

}  // namespace
}  // namespace vantor::manuscripts::scene
