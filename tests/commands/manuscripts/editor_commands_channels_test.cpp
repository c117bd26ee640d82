/*
 * Sends requests to the manuscripts editor channels and checks the answer together with the
 * `editor.project.json` left on disk. EditorCommandsWorld gives a test its own package "v" and
 * reads the stored file back after a call, while EditorCommandsModel puts a local chat endpoint
 * behind the generating channel. Failures take two forms: a successful call whose answer equals
 * `refused(...)`, and a call that itself returns an error. Tests use `e.call` for the first form
 * and `e.w.call` for the second, because `e.call` reports an error as a test failure.
 */
#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/manuscripts/manuscripts_world.h"
#include "manuscript_package/editor_project.h"
#include "manuscripts/editor/editor_runtime.h"
#include "persistence/store_access.h"
#include "support/cloud_service_stub.h"

namespace vantor::manuscripts {
namespace {

namespace fs = std::filesystem;
using test_world::ManuscriptsWorld;
using test_world::refused;

// A world with one video package "v" whose editor project is `project`.
struct EditorCommandsWorld {
  ManuscriptsWorld w;

  // The default `{}` yields a null Json, which means "seed nothing"; an empty object would be
  // written to disk. The checks are EXPECT because gtest's fatal ASSERT macros cannot be used in a
  // constructor.
  explicit EditorCommandsWorld(const Json& project = {}) {
    auto created = w.call("manuscripts:create-file", {{"kind", "video"}, {"name", "v"}, {"title", "V"}});
    EXPECT_TRUE(created) << created.error();
    // Without a scene the package layer brings no motion of its own into the project.
    fs::remove(w.root() / "v" / "remotion.scene.json");
    if (!project.is_null()) write_project(project);
  }

  fs::path project_file() const { return w.root() / "v" / "editor.project.json"; }
  Json project() const { return knowledge::IngestAppWorld::read_json(project_file()); }
  std::string project_text() const { return ManuscriptsWorld::read(project_file()); }
  // Stores the project as the package layer completes it, so later loads leave it be.
  void write_project(const Json& project) const {
    // The raw write has to come first, since ensure_editor_project gets only the folder and works
    // on what is stored there. This path goes around the channels and adds no undo step: the
    // malformed marker test seeds twice and still finds canUndo false.
    knowledge::IngestAppWorld::write(project_file(), project.dump(2));
    auto completed = manuscript_package::ensure_editor_project(w.root() / "v");
    EXPECT_TRUE(completed) << completed.error();
  }
  // Reads the runtime state rather than the file. An error is reported as a test failure and then
  // counts as "cannot undo", as does a state without a canUndo member.
  bool can_undo() const {
    auto value = editor_runtime_state_value(*w.world.state, "v");
    EXPECT_TRUE(value) << value.error();
    return value && value->value("canUndo", false);
  }
  // Unwraps an answer that must not be an error. On an error the test is marked failed and null
  // comes back, so `call(...)["success"]` on that temporary compares unequal to true instead of
  // throwing.
  Json call(const std::string& channel, const Json& payload) const {
    auto answer = w.call(channel, payload);
    EXPECT_TRUE(answer) << channel << ": " << answer.error();
    return answer ? *answer : Json();
  }
};

// A complete editor project as the package layer keeps it.
Json editor_commands_stored_project() {
  auto track = [](const std::string& id, const std::string& kind, int order) {
    return Json{{"id", id}, {"kind", kind}, {"name", id}, {"order", order}, {"ui", Json::object()}};
  };
  // On the timeline "a" covers 0 to 2000 on V1 and "b" covers 2000 to 5000 on T1; the split and
  // duplicate tests compute their expected times from these. There is no motion track here, which
  // lets the apply tests see M1 appear.
  return Json{
      {"version", 1},
      {"project", {{"id", "editor-project-1"}, {"title", "V"}}},
      {"script", {{"body", ""}}},
      {"assets", Json::array()},
      {"tracks", Json::array({track("V1", "video", 0), track("T1", "text", 1)})},
      {"items",
       Json::array({{{"id", "a"}, {"type", "media"}, {"trackId", "V1"}, {"fromMs", 0}, {"durationMs", 2000}},
                    {{"id", "b"}, {"type", "text"}, {"trackId", "T1"}, {"fromMs", 2000}, {"durationMs", 3000}}})},
      {"animationLayers", Json::array()},
      {"stage",
       {{"itemTransforms", Json::object()},
        {"itemVisibility", Json::object()},
        {"itemLocks", Json::object()},
        {"itemOrder", Json::array()},
        {"itemGroups", Json::object()},
        {"focusedGroupId", nullptr}}},
      {"markers", Json::array()}};
}

TEST(EditorCommandChannels, ApplyRefusesWithoutAPackageFolder) {
  EditorCommandsWorld e;
  // A plain file next to the package shows that an existing path that is no package gets the same
  // refusal as a missing one.
  e.w.write("a.md", "a");
  for (const std::string channel : {"manuscripts:apply-editor-commands", "manuscripts:generate-editor-commands"}) {
    EXPECT_EQ(e.call(channel, Json::object()), refused("filePath is required")) << channel;
    EXPECT_EQ(e.call(channel, {{"filePath", "  "}}), refused("filePath is required")) << channel;
    EXPECT_EQ(e.call(channel, {{"filePath", "a.md"}}), refused("Not a manuscript package")) << channel;
    EXPECT_EQ(e.call(channel, {{"filePath", "missing"}}), refused("Not a manuscript package")) << channel;
    // Leaving the manuscripts root is an error of the call, not a refusal in the answer, hence the
    // direct `w.call`.
    auto outside = e.w.call(channel, {{"filePath", "../x"}});
    ASSERT_FALSE(outside) << channel;
    EXPECT_EQ(outside.error().message(), "Path is outside manuscripts root");
  }
}

TEST(EditorCommandChannels, ApplyStoresTheWholeListOrNothing) {
  EditorCommandsWorld e(editor_commands_stored_project());
  // The stage is removed so that a command late in the list has something to fail on. This relies
  // on the package layer leaving a missing stage missing.
  e.write_project([] {
    Json project = editor_commands_stored_project();
    project.erase("stage");
    return project;
  }());
  const std::string before = e.project_text();
  const bool could_undo = e.can_undo();
  // The first two commands would add a track and delete "b" on their own. The third needs the
  // stage and fails, and the unchanged file text then proves that the work of the first two was
  // not stored.
  auto failed =
      e.w.call("manuscripts:apply-editor-commands",
               {{"filePath", "v"},
                {"commands", Json::array({{{"type", "add_track"}, {"kind", "audio"}},
                                          {{"type", "delete_item"}, {"itemId", "b"}},
                                          {{"type", "update_stage_item"}, {"itemId", "a"}, {"visible", false}},
                                          {{"type", "add_track"}}})}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Editor project stage missing");
  EXPECT_EQ(e.project_text(), before);

  // The failed half left a project without a stage on disk, so a whole one is seeded before the
  // list that should succeed.
  e.write_project(editor_commands_stored_project());
  const Json answer =
      e.call("manuscripts:apply-editor-commands",
             {{"filePath", "v"},
              {"commands", Json::array({{{"type", "add_track"}, {"kind", "audio"}},
                                        {{"type", "split_item"}, {"itemId", "b"}, {"splitMs", 3000}},
                                        {{"type", "update_stage_item"}, {"itemId", "a"}, {"visible", false}}})}});
  EXPECT_EQ(answer["success"], true);
  EXPECT_TRUE(answer["state"].is_object());
  const Json stored = e.project();
  std::vector<std::string> tracks;
  for (const Json& track : stored["tracks"]) tracks.push_back(track["id"]);
  // M1 stands before A1, so the motion track is already in place when the listed add_track runs.
  EXPECT_EQ(tracks, (std::vector<std::string>{"V1", "T1", "M1", "A1"}));
  // "b" ran from 2000 to 5000. Cut at 3000 it keeps 3000 - 2000 = 1000 ms, and the new item starts
  // at 3000 with the remaining 2000 ms. The size is asserted first because the lines below index
  // into the list.
  ASSERT_EQ(stored["items"].size(), 3u);
  EXPECT_EQ(stored["items"][1]["durationMs"], 1000);
  EXPECT_EQ(stored["items"][2]["fromMs"], 3000);
  EXPECT_EQ(stored["items"][2]["durationMs"], 2000);
  EXPECT_EQ(stored["stage"]["itemVisibility"], (Json{{"a", false}}));
  // Applying commands records no undo step.
  EXPECT_EQ(e.can_undo(), could_undo);
}

TEST(EditorCommandChannels, ApplyWithoutCommandsStillAddsTheMotionTrack) {
  EditorCommandsWorld e(editor_commands_stored_project());
  // A missing list, a string and an object are all taken as an empty list, not as an error.
  for (const Json& commands : {Json(), Json("x"), Json::object()}) {
    Json payload = {{"filePath", "v"}};
    if (!commands.is_null()) payload["commands"] = commands;
    EXPECT_EQ(e.call("manuscripts:apply-editor-commands", payload)["success"], true) << commands.dump();
    const Json stored = e.project();
    // The three passes share one stored project, so a count that stays at 3 also shows that M1 is
    // not added a second time.
    ASSERT_EQ(stored["tracks"].size(), 3u);
    EXPECT_EQ(stored["tracks"][2]["id"], "M1");
    // Normalising packs the primary video track from 0. "a" is its only item and already starts
    // there, so nothing moves.
    EXPECT_EQ(stored["items"], editor_commands_stored_project()["items"]);
  }
}

// The chat model on 127.0.0.1, answering every request with `content`.
struct EditorCommandsModel {
  testing::CloudServiceStub provider;
  std::string content;

  explicit EditorCommandsModel(AppState& state) {
    // The handler reads `content` through `this` when a request arrives. A test may therefore
    // change the answer between requests, but the object has to stay where it was built.
    provider.on("/v1/chat/completions", [this](const testing::CloudRequest&) {
      return testing::CloudReply{200, Json{{"choices", {{{"message", {{"content", content}}}}}}}.dump()};
    });
    auto configured = persistence::with_store_mut(state, [&](store::AppStore& store) {
      // The "/v1" belongs to the endpoint setting: with "/chat/completions" added it gives the
      // path the stub listens on.
      store.settings["api_endpoint"] = provider.base_url() + "/v1";
      store.settings["model_name"] = "planner";
    });
    EXPECT_TRUE(configured);
  }
  // The system and user messages of the last request.
  std::pair<std::string, std::string> last_prompt() const {
    // Needs at least one request to have arrived, since it takes the back of the request list.
    const Json body = Json::parse(provider.requests().back().body);
    return {body["messages"][0]["content"], body["messages"][1]["content"]};
  }
};

TEST(EditorCommandChannels, GenerateAsksTheModelAndCleansItsCommands) {
  EditorCommandsWorld e(editor_commands_stored_project());
  const std::string before = e.project_text();
  // Asked before the model below is configured, so this reaches the error for a missing model.
  // Building EditorCommandsModel earlier would hide that case.
  auto missing = e.w.call("manuscripts:generate-editor-commands", {{"filePath", "v"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "当前未配置可用模型");

  EditorCommandsModel model(*e.w.world.state);
  // The answer is wrapped in a code fence that has to be stripped before parsing. Its commands
  // cover three cases: an extra member "why" that is dropped, an unknown type that is dropped
  // whole, and a move_items whose missing members are filled in.
  model.content =
      "```json\n" +
      Json{{"brief", "cut b"},
           {"commands", Json::array({{{"type", "split_item"}, {"itemId", "b"}, {"splitMs", 3000}, {"why", "x"}},
                                     {{"type", "motion_item"}},
                                     {{"type", "move_items"}, {"itemIds", {"a"}}}})}}
          .dump() +
      "\n```";
  const Json answer =
      e.call("manuscripts:generate-editor-commands",
             {{"filePath", "v"}, {"instructions", " 在 3 秒处切开 "}, {"modelConfig", {{"model", "x"}}}});
  EXPECT_EQ(
      answer,
      (Json{{"brief", "cut b"},
            {"commands",
             Json::array({{{"type", "split_item"}, {"itemId", "b"}, {"splitMs", 3000}},
                          {{"type", "move_items"}, {"itemIds", {"a"}}, {"deltaMs", 0}, {"targetTrackId", nullptr}}})},
            {"success", true}}));
  const auto [system, user] = model.last_prompt();
  EXPECT_EQ(system, "你是当前品牌 AI 的视频编辑命令规划器。只输出严格 JSON。");
  const std::string lead = "把用户的编辑要求转换成结构化命令 JSON。\n只输出 JSON，不要输出解释。\n允许命令：add_track";
  EXPECT_EQ(user.substr(0, lead.size()), lead);
  // Offsets in a std::string count bytes, and the Chinese text takes several bytes per character.
  // The 549 pins the length of the prompt up to the project, so any change of wording there that
  // alters its length must change this number too.
  const std::size_t project_start = user.find("当前工程 JSON：") + std::string("当前工程 JSON：").size();
  EXPECT_EQ(project_start, 549u);
  // Searching from the end picks the closing request line even if the same words occur earlier.
  // The expected tail has no blanks around the instructions, so they are trimmed.
  const std::size_t tail = user.rfind("\n用户要求：");
  ASSERT_NE(tail, std::string::npos);
  EXPECT_EQ(user.substr(tail), "\n用户要求：在 3 秒处切开");
  // What lies between the two labels must parse as the stored project. The check after it shows
  // that generating only proposes commands and leaves the file alone.
  EXPECT_EQ(Json::parse(user.substr(project_start, tail - project_start)), e.project());
  EXPECT_EQ(e.project_text(), before);

  // Prose, or JSON with a blank brief, hands the whole answer back as the brief.
  for (const std::string& content :
       {std::string("I cannot help with that."), std::string(R"({"brief":"  ","commands":{"type":"split_item"}})")}) {
    model.content = content;
    // The second answer is valid JSON, yet its blank brief brings back the raw text, and its
    // `commands`, an object instead of a list, becomes an empty list.
    EXPECT_EQ(e.call("manuscripts:generate-editor-commands", {{"filePath", "v"}}),
              (Json{{"brief", content}, {"commands", Json::array()}, {"success", true}}));
    EXPECT_EQ(model.last_prompt().second.substr(model.last_prompt().second.rfind('\n')), "\n用户要求：");
  }
}

TEST(EditorMarkerChannels, AddUpdateAndDeleteRecordOneUndoStepEach) {
  EditorCommandsWorld e(editor_commands_stored_project());
  EXPECT_EQ(e.call("manuscripts:add-editor-project-marker", Json::object()), refused("filePath is required"));
  EXPECT_EQ(e.call("manuscripts:update-editor-project-marker", {{"filePath", "v"}}),
            refused("filePath and markerId are required"));
  EXPECT_EQ(e.call("manuscripts:delete-editor-project-marker", {{"markerId", "m"}}),
            refused("filePath and markerId are required"));
  // None of the refused requests above may leave a history entry.
  EXPECT_FALSE(e.can_undo());

  // A null frame stands for a payload without the key, which is different from sending null.
  struct Case {
    Json frame;
    int stored;
  };
  // A missing frame becomes 0 and a negative one is raised to 0, so -5 is stored as 0. New markers
  // go to the end, which is why `back()` finds the one just added.
  for (const Case& c : {Case{Json(), 0}, Case{0, 0}, Case{-5, 0}, Case{1, 1}, Case{90, 90}}) {
    Json payload = {{"filePath", "v"}};
    if (!c.frame.is_null()) payload["frame"] = c.frame;
    EXPECT_EQ(e.call("manuscripts:add-editor-project-marker", payload)["success"], true);
    EXPECT_EQ(e.project()["markers"].back()["frame"], c.stored) << c.frame.dump();
  }
  Json markers = e.project()["markers"];
  ASSERT_EQ(markers.size(), 5u);
  // The id cannot be predicted, so it is copied from the marker itself; the other members pin the
  // defaults.
  EXPECT_EQ(markers[0], (Json{{"color", "#3B82F6"}, {"frame", 0}, {"id", markers[0]["id"]}, {"label", ""}}));
  // Markers added in quick succession still get ids of their own.
  std::vector<std::string> ids;
  for (const Json& marker : markers) {
    EXPECT_TRUE(std::regex_match(marker["id"].get<std::string>(), std::regex("marker-[0-9]+"))) << marker;
    ids.push_back(marker["id"]);
  }
  // Sorting brings equal ids next to each other, where adjacent_find can see them.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  EXPECT_TRUE(e.can_undo());

  const std::string first = markers[0]["id"];
  EXPECT_EQ(
      e.call(
          "manuscripts:update-editor-project-marker",
          {{"filePath", "v"}, {"markerId", first}, {"label", "Intro"}, {"color", "#fff"}})["success"],
      true);
  EXPECT_EQ(e.project()["markers"][0], (Json{{"color", "#fff"}, {"frame", 0}, {"id", first}, {"label", "Intro"}}));
  // Members left out keep their value, here the color. A blank label counts as left out, so
  // "Intro" stays.
  EXPECT_EQ(e.call("manuscripts:update-editor-project-marker",
                   {{"filePath", "v"}, {"markerId", first}, {"frame", 30}, {"label", "  "}})["success"],
            true);
  EXPECT_EQ(e.project()["markers"][0], (Json{{"color", "#fff"}, {"frame", 30}, {"id", first}, {"label", "Intro"}}));

  // Undo steps back over the last update; a redo is then possible.
  EXPECT_EQ(e.call("manuscripts:undo-editor-project", {{"filePath", "v"}})["success"], true);
  EXPECT_EQ(e.project()["markers"][0]["frame"], 0);

  // A refused request changes neither the file nor the history, so the redo survives.
  const std::string before = e.project_text();
  for (const std::string channel :
       {"manuscripts:update-editor-project-marker", "manuscripts:delete-editor-project-marker"}) {
    EXPECT_EQ(e.call(channel, {{"filePath", "v"}, {"markerId", "nope"}}),
              refused("Marker not found in editor project"));
  }
  EXPECT_EQ(e.project_text(), before);
  EXPECT_EQ(e.call("manuscripts:redo-editor-project", {{"filePath", "v"}})["success"], true);
  EXPECT_EQ(e.project()["markers"][0]["frame"], 30);

  // Deleting takes the list from 5 to 4, and a single undo brings the marker back.
  EXPECT_EQ(e.call("manuscripts:delete-editor-project-marker", {{"filePath", "v"}, {"markerId", first}})["success"],
            true);
  EXPECT_EQ(e.project()["markers"].size(), 4u);
  EXPECT_EQ(e.call("manuscripts:undo-editor-project", {{"filePath", "v"}})["success"], true);
  EXPECT_EQ(e.project()["markers"].size(), 5u);
}

TEST(EditorMarkerChannels, MalformedMarkerListsFailWithoutAnUndoStep) {
  EditorCommandsWorld e(editor_commands_stored_project());
  Json project = editor_commands_stored_project();
  project["markers"] = "not a list";
  e.write_project(project);
  // A list of the wrong type is reported as malformed when adding, but as missing when updating or
  // deleting.
  for (const auto& [channel, error] : std::vector<std::pair<std::string, std::string>>{
           {"manuscripts:add-editor-project-marker", "Editor project markers malformed"},
           {"manuscripts:update-editor-project-marker", "Editor project markers missing"},
           {"manuscripts:delete-editor-project-marker", "Editor project markers missing"}}) {
    Json payload = {{"filePath", "v"}};
    if (channel != "manuscripts:add-editor-project-marker") payload["markerId"] = "m";
    auto answer = e.w.call(channel, payload);
    ASSERT_FALSE(answer) << channel;
    EXPECT_EQ(answer.error().message(), error);
  }
  EXPECT_FALSE(e.can_undo());

  // A folder that does not exist yet gets its editor project and the marker.
  EXPECT_EQ(e.call("manuscripts:add-editor-project-marker", {{"filePath", "fresh"}})["success"], true);
  EXPECT_EQ(knowledge::IngestAppWorld::read_json(e.w.root() / "fresh" / "editor.project.json")["markers"].size(), 1u);
}

TEST(EditorMarkerChannels, ConcurrentChangesOfOnePackageAllLand) {
  EditorCommandsWorld e(editor_commands_stored_project());
  constexpr int kWriters = 8;
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    // `writer` is captured by value because the loop goes on changing it. `e` is captured by
    // reference, which holds because the threads are joined before it goes out of scope.
    writers.emplace_back([&e, writer] {
      auto added = e.w.call("manuscripts:add-editor-project-marker", {{"filePath", "v"}, {"frame", writer}});
      EXPECT_TRUE(added) << added.error();
    });
  }
  for (std::thread& writer : writers) writer.join();
  // Read only after the joins. The writers finish in no fixed order, so the frames are sorted; a
  // lost write would show as a missing number between 0 and 7.
  const Json markers = e.project()["markers"];
  std::vector<int> frames;
  for (const Json& marker : markers) frames.push_back(marker["frame"]);
  std::sort(frames.begin(), frames.end());
  EXPECT_EQ(frames, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(EditorClipChannels, DuplicatePlacesACopyWithANewId) {
  EditorCommandsWorld e(editor_commands_stored_project());
  EXPECT_EQ(e.call("manuscripts:duplicate-editor-project-clip", {{"filePath", "v"}}),
            refused("filePath and clipId are required"));
  EXPECT_EQ(e.call("manuscripts:duplicate-editor-project-clip", {{"filePath", "nope"}, {"clipId", "b"}}),
            refused("Not a manuscript package"));

  struct Case {
    Json payload;
    int from;
    std::string track;
  };
  // Without fromMs the copy starts where the source ends: 2000 + 3000 = 5000. A negative start is
  // raised to 0. A trackId is stored as given, even "V2", which the project does not have.
  for (const Case& c : {Case{{{"filePath", "v"}, {"clipId", "b"}}, 5000, "T1"},
                        Case{{{"filePath", "v"}, {"clipId", "b"}, {"fromMs", -50}}, 0, "T1"},
                        Case{{{"filePath", "v"}, {"clipId", "b"}, {"fromMs", 700}, {"trackId", "V2"}}, 700, "V2"}}) {
    // Seeding again for each case keeps earlier copies out of the count.
    e.write_project(editor_commands_stored_project());
    EXPECT_EQ(e.call("manuscripts:duplicate-editor-project-clip", c.payload)["success"], true) << c.payload.dump();
    const Json items = e.project()["items"];
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1], editor_commands_stored_project()["items"][1]);
    const Json& copy = items[2];
    EXPECT_TRUE(std::regex_match(copy["id"].get<std::string>(), std::regex("clip_pkg-[0-9]+"))) << copy;
    EXPECT_EQ(copy["fromMs"], c.from) << c.payload.dump();
    EXPECT_EQ(copy["trackId"], c.track);
    EXPECT_EQ(copy["durationMs"], 3000);
    EXPECT_EQ(copy["type"], "text");
  }
  EXPECT_TRUE(e.can_undo());
}

TEST(EditorClipChannels, ReplaceAssetRecordsAnUndoStepOnlyWhenTheClipExists) {
  EditorCommandsWorld e(editor_commands_stored_project());
  EXPECT_EQ(e.call("manuscripts:replace-editor-project-clip-asset", {{"filePath", "v"}, {"clipId", "a"}}),
            refused("filePath, clipId, and assetId are required"));
  const std::string before = e.project_text();
  // The clip id matches no item, so the request must leave both the file and the history as they
  // were.
  EXPECT_EQ(e.call("manuscripts:replace-editor-project-clip-asset",
                   {{"filePath", "v"}, {"clipId", "V1:x:0"}, {"assetId", "n"}}),
            refused("Clip not found in editor project"));
  EXPECT_EQ(e.project_text(), before);
  EXPECT_FALSE(e.can_undo());

  EXPECT_EQ(e.call("manuscripts:replace-editor-project-clip-asset",
                   {{"filePath", "v"}, {"clipId", "a"}, {"assetId", "n"}})["success"],
            true);
  // Only assetId is added. The item had none before, so undo has to remove the member again.
  Json expected = editor_commands_stored_project()["items"];
  expected[0]["assetId"] = "n";
  EXPECT_EQ(e.project()["items"], expected);
  EXPECT_TRUE(e.can_undo());
  EXPECT_EQ(e.call("manuscripts:undo-editor-project", {{"filePath", "v"}})["success"], true);
  EXPECT_EQ(e.project()["items"], editor_commands_stored_project()["items"]);

  Json broken = editor_commands_stored_project();
  // An object where the item list belongs gives an error of the call, not the refusal for an
  // unknown clip.
  broken["items"] = Json::object();
  e.write_project(broken);
  auto failed =
      e.w.call("manuscripts:replace-editor-project-clip-asset", {{"filePath", "v"}, {"clipId", "a"}, {"assetId", "n"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Editor project items missing");
}

}  // namespace
}  // namespace vantor::manuscripts
