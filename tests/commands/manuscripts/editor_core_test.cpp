/*
 * Drives the editor project and its runtime state through the "manuscripts:" channels, against a
 * package on disk and the in-memory application state. Saves write editor.project.json and push
 * the previous project onto an undo history kept in the runtime record; undo and redo move
 * snapshots between that history, the file and the redo history. Tests therefore compare three
 * views: the channel's answer, the file, and the record. Refusals come back as ordinary answers,
 * while errors such as a path outside the root or a broken lock come back as a failed Result.
 */
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/manuscripts/manuscripts_world.h"
#include "manuscripts/editor/editor_runtime.h"
#include "state/app_state.h"

namespace vantor::manuscripts {
namespace {

namespace fs = std::filesystem;
using test_world::ManuscriptsWorld;
using test_world::refused;

// A manuscripts world with one video package "v" (entry "script.md").
struct EditorCoreWorld : ManuscriptsWorld {
  // EXPECT is used because gtest's fatal ASSERT macros cannot return from a constructor. The error
  // text is streamed only when the check fails, so error() is not called on a good result.
  EditorCoreWorld() {
    auto created = call("manuscripts:create-file", {{"kind", "video"}, {"name", "v"}, {"title", "Video"}});
    EXPECT_TRUE(created) << created.error();
  }
  fs::path package() const { return root() / "v"; }
  // Reads the disk directly, without the get channel, so a test can tell what was written from
  // what is answered.
  Json project_file() const { return knowledge::IngestAppWorld::read_json(package() / "editor.project.json"); }
  // Goes through the channel, which creates the project file when it is absent. On failure the
  // test is marked as failed and a null value is returned, so the empty Result is not
  // dereferenced.
  Json stored_project() const {
    auto answer = call("manuscripts:get-editor-project", "v");
    EXPECT_TRUE(answer) << answer.error();
    return answer ? (*answer)["project"] : Json();
  }
  Result<Json> save(const Json& project) const {
    return call("manuscripts:save-editor-project", {{"filePath", "v"}, {"project", project}});
  }
  Json runtime_state() const {
    auto answer = call("manuscripts:get-editor-runtime-state", "v");
    EXPECT_TRUE(answer) << answer.error();
    return answer ? (*answer)["state"] : Json();
  }
};

// Takes the project by value, so the caller's copy stays usable as the state to compare with
// later.
Json editor_core_with_body(Json project, const std::string& body) {
  project["script"]["body"] = body;
  return project;
}

// The marker is an extra key that makes two otherwise equal projects differ, so that each save
// counts as a change and its number tells which save is in the file.
Json editor_core_with_marker(Json project, int n) {
  project["editorCoreMarker"] = n;
  return project;
}

// A Result that holds a value is not enough, since a refusal holds one too. The "success" flag has
// to be present and true.
bool editor_core_succeeded(const Result<Json>& answer) {
  return answer && answer->is_object() && answer->contains("success") && (*answer)["success"] == true;
}

TEST(EditorCoreRuntimeState, GetAnswersDefaultsWithoutCreatingARecord) {
  EditorCoreWorld w;
  // The spaces around the path check trimming: the state has to name "a/b". No such package exists
  // in this world, and the get answers all the same.
  auto answer = w.call("manuscripts:get-editor-runtime-state", "  a/b  ");
  ASSERT_TRUE(answer) << answer.error();
  const Json& state = (*answer)["state"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : state.items()) keys.push_back(key);
  // The full list of keys is compared, so a field that is added, renamed or dropped shows up here.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "activePanel",         "activeTrackId",     "canRedo",          "canUndo",
                      "canvasRatioPreset",   "drawerPanel",       "filePath",         "focusedGroupId",
                      "playheadSeconds",     "previewTab",        "sceneItemGroups",  "sceneItemLocks",
                      "sceneItemOrder",      "sceneItemTransforms", "sceneItemVisibility", "selectedClipId",
                      "selectedClipIds",     "selectedSceneId",   "selectedTrackIds", "sessionId",
                      "timelineZoomPercent", "trackUi",           "updatedAt",        "viewportMaxScrollLeft",
                      "viewportMaxScrollTop", "viewportScrollLeft", "viewportScrollTop"}));
  EXPECT_EQ(state["filePath"], "a/b");
  EXPECT_EQ(state["selectedClipIds"], Json::array());
  EXPECT_EQ(state["canUndo"], false);
  EXPECT_EQ(state["activePanel"], nullptr);
  // dump() is compared because 100 and 100.0 are equal as JSON numbers; the answer has to carry a
  // float.
  EXPECT_EQ(state["timelineZoomPercent"].dump(), "100.0");
  EXPECT_EQ(state["playheadSeconds"].dump(), "0.0");
  EXPECT_TRUE(state["updatedAt"].is_number_integer());
  // Reading must not store the defaults it answers. The outer dereference opens the Result, and
  // has_value() then asks whether a record exists.
  EXPECT_FALSE(editor_runtime_state_record(*w.world.state, "a/b")->has_value());
  ASSERT_TRUE(w.call("manuscripts:get-editor-runtime-state", {{"filePath", "a/b"}}));
  EXPECT_FALSE(editor_runtime_state_record(*w.world.state, "a/b")->has_value());

  EXPECT_EQ(*w.call("manuscripts:get-editor-runtime-state", Json::object()), refused("filePath is required"));
  EXPECT_EQ(*w.call("manuscripts:get-editor-runtime-state", "  "), refused("filePath is required"));
  // A bare path is the get channel's shorthand only: an update of one names no package.
  EXPECT_EQ(*w.call("manuscripts:update-editor-runtime-state", "v"), refused("filePath is required"));
}

TEST(EditorCoreRuntimeState, UpdateReplacesTheViewButKeepsSelectionsAndHistory) {
  EditorCoreWorld w;
  // The first update without the two lists stores none for them.
  auto first = w.call("manuscripts:update-editor-runtime-state", {{"filePath", "v"}, {"activePanel", "media"}});
  ASSERT_TRUE(first) << first.error();
  // Null here differs from the empty array that a get answers when there is no record.
  EXPECT_EQ((*first)["state"]["selectedClipIds"], nullptr);
  EXPECT_EQ((*first)["state"]["activePanel"], "media");

  ASSERT_TRUE(w.call("manuscripts:update-editor-runtime-state",
                     {{"filePath", "v"},
                      {"selectedClipIds", Json::array({"c1"})},
                      {"selectedTrackIds", Json::array({"V1"})},
                      {"activePanel", " media "},
                      {"trackUi", nullptr},
                      {"timelineZoomPercent", 150}}));
  // Pushed straight into the state so that there is history for the next update to keep, without a
  // save.
  ASSERT_TRUE(push_editor_project_undo_snapshot(*w.world.state, "v", Json{{"n", 1}}));
  // This update names neither the zoom, trackUi nor the two lists. The zoom falls back from 150 to
  // 100.0, while the lists and the undo history stay. An empty activePanel reads as null.
  auto next = w.call("manuscripts:update-editor-runtime-state",
                     {{"filePath", "v"}, {"playheadSeconds", 12.5}, {"activePanel", ""}});
  ASSERT_TRUE(next) << next.error();
  const Json& state = (*next)["state"];
  EXPECT_EQ(state["playheadSeconds"], 12.5);
  EXPECT_EQ(state["timelineZoomPercent"].dump(), "100.0");
  EXPECT_EQ(state["activePanel"], nullptr);
  EXPECT_EQ(state["trackUi"], nullptr);
  EXPECT_EQ(state["selectedClipIds"], Json::array({"c1"}));
  EXPECT_EQ(state["selectedTrackIds"], Json::array({"V1"}));
  EXPECT_EQ(state["canUndo"], true);

  // A number given as text is no number: the playhead goes back to the start.
  ASSERT_TRUE(w.call("manuscripts:update-editor-runtime-state", {{"filePath", "v"}, {"playheadSeconds", "3"}}));
  EXPECT_EQ((*editor_runtime_state_record(*w.world.state, "v"))->playhead_seconds, 0);
  // An explicit null clears the selection, whereas leaving the key out keeps it, as the update
  // before showed.
  auto numbers = w.call("manuscripts:update-editor-runtime-state",
                        {{"filePath", "v"}, {"selectedClipIds", nullptr}, {"timelineZoomPercent", 150},
                         {"trackUi", Json{{"V1", {{"muted", true}}}}}});
  ASSERT_TRUE(numbers);
  EXPECT_EQ((*numbers)["state"]["selectedClipIds"], nullptr);
  EXPECT_EQ((*numbers)["state"]["timelineZoomPercent"].dump(), "150.0");
  EXPECT_EQ((*numbers)["state"]["playheadSeconds"].dump(), "0.0");
  EXPECT_EQ((*numbers)["state"]["trackUi"], (Json{{"V1", {{"muted", true}}}}));
  // The stored record answers the same as the channel.
  EXPECT_EQ((*editor_runtime_state_record(*w.world.state, "v"))->timeline_zoom_percent, 150.0);
}

TEST(EditorCoreRuntimeState, HistoryKeepsTheNewestEightySnapshotsPerKey) {
  EditorCoreWorld w;
  AppState& state = *w.world.state;
  // One push more than the limit of 80: snapshot 1 drops off the front, leaving 2 to 81 with the
  // newest at the back.
  for (int n = 1; n <= 81; ++n) ASSERT_TRUE(push_editor_project_undo_snapshot(state, "v", Json{{"n", n}}));
  // The key is used as spelled: "./v" gets a history of its own and does not push another snapshot
  // out of "v".
  ASSERT_TRUE(push_editor_project_undo_snapshot(state, "./v", Json{{"n", 0}}));
  auto record = editor_runtime_state_record(state, "v");
  ASSERT_TRUE(record && *record);
  ASSERT_EQ((*record)->undo_history.size(), 80u);
  // Snapshots are held in packed form and have to be unpacked before they can be compared.
  EXPECT_EQ(*unpack_editor_project_snapshot((*record)->undo_history.front()), (Json{{"n", 2}}));
  EXPECT_EQ(*unpack_editor_project_snapshot((*record)->undo_history.back()), (Json{{"n", 81}}));
  EXPECT_EQ((*editor_runtime_state_record(state, "./v"))->undo_history.size(), 1u);
}

TEST(EditorCoreRuntimeState, BrokenLockIsReportedByEveryOperation) {
  EditorCoreWorld w;
  AppState& state = *w.world.state;
  // An exception that leaves the callback marks the lock as broken for good. It still reaches the
  // caller, hence EXPECT_THROW; later uses get the error message instead.
  EXPECT_THROW((void)state.editor_runtime_states.with([](auto&) -> int { throw std::runtime_error("boom"); }, "x"),
               std::runtime_error);
  const std::string broken = "editor runtime state lock 已损坏";
  EXPECT_EQ(editor_runtime_state_value(state, "v").error().message(), broken);
  EXPECT_EQ(push_editor_project_undo_snapshot(state, "v", Json::object()).error().message(), broken);
  EXPECT_EQ(w.call("manuscripts:update-editor-runtime-state", {{"filePath", "v"}}).error().message(), broken);
  EXPECT_EQ(w.call("manuscripts:undo-editor-project", {{"filePath", "v"}}).error().message(), broken);
  // stored_project() expects success itself, so this line also shows that reading the project
  // works with the lock broken, while saving does not.
  EXPECT_EQ(w.save(editor_core_with_marker(w.stored_project(), 1)).error().message(), broken);
}

TEST(EditorCoreProject, GetCreatesTheProjectAndRefusesWhatIsNotAPackage) {
  EditorCoreWorld w;
  // Removes the file so that the get has to build the project again; the answer must then equal
  // what it wrote.
  fs::remove(w.package() / "editor.project.json");
  auto answer = w.call("manuscripts:get-editor-project", {{"filePath", "v"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["success"], true);
  EXPECT_EQ((*answer)["project"], w.project_file());
  EXPECT_EQ((*answer)["state"]["manifest"]["title"], "Video");
  // The bare path and the object form give the same answer, and a second get changes nothing in
  // it.
  EXPECT_EQ(*w.call("manuscripts:get-editor-project", "v"), *answer);

  w.write("plain.md", "text");
  for (const std::string channel : {"get-editor-project", "save-editor-project", "undo-editor-project",
                                    "redo-editor-project", "import-legacy-editor-project"}) {
    SCOPED_TRACE(channel);
    Json plain = {{"filePath", "plain.md"}};
    // Save gets a valid project here, so the only thing left to refuse is the path.
    if (channel == "save-editor-project") plain["project"] = Json::object();
    EXPECT_EQ(*w.call("manuscripts:" + channel, plain), refused("Not a manuscript package"));
    // No project is passed, not even for save: the path is checked first, so the refusal names
    // filePath.
    EXPECT_EQ(*w.call("manuscripts:" + channel, {{"filePath", " "}}), refused("filePath is required"));
    // A path that climbs out of the root is a failed Result, not a refusal, and so is read through
    // error().
    EXPECT_EQ(w.call("manuscripts:" + channel, {{"filePath", "../outside"}}).error().message(),
              "Path is outside manuscripts root");
  }
  EXPECT_EQ(*w.call("manuscripts:get-editor-project", "  "), refused("filePath is required"));
}

TEST(EditorCoreProject, SavingANewScriptMarksItPendingWritesTheEntryAndRecordsOneStep) {
  EditorCoreWorld w;
  const Json before = w.stored_project();
  // The body differs from the stored one, which is what sets the approval to pending and names
  // "user" as the source.
  auto saved = w.save(editor_core_with_body(before, "第一版脚本"));
  ASSERT_TRUE(editor_core_succeeded(saved)) << (saved ? saved->dump() : saved.error());
  const Json stored = w.project_file();
  // Refers into the const copy "stored", not into the file, so it still holds the old approval
  // when it is compared after later saves.
  const Json& approval = stored["ai"]["scriptApproval"];
  EXPECT_EQ(approval["status"], "pending");
  EXPECT_EQ(approval["lastScriptUpdateSource"], "user");
  EXPECT_EQ(approval["confirmedAt"], nullptr);
  EXPECT_EQ(ManuscriptsWorld::read(w.package() / "script.md"), "第一版脚本");
  EXPECT_EQ(w.runtime_state()["canUndo"], true);
  EXPECT_EQ((*editor_runtime_state_record(*w.world.state, "v"))->undo_history.size(), 1u);

  // The same body again: nothing changed, no step, yet both files are rewritten.
  w.write("v/script.md", "edited elsewhere");
  // The script file was changed behind the project's back. Saving an unchanged project records no
  // step but still writes the body over that edit.
  ASSERT_TRUE(editor_core_succeeded(w.save(stored)));
  EXPECT_EQ((*editor_runtime_state_record(*w.world.state, "v"))->undo_history.size(), 1u);
  EXPECT_EQ(ManuscriptsWorld::read(w.package() / "script.md"), "第一版脚本");

  // A project without a string body leaves the entry and the approval alone.
  Json without_body = stored;
  // The marker makes this save a real change, so it adds a second step even though the script
  // takes no part in it.
  without_body["script"] = Json::object();
  without_body["editorCoreMarker"] = 1;
  ASSERT_TRUE(editor_core_succeeded(w.save(without_body)));
  EXPECT_EQ(ManuscriptsWorld::read(w.package() / "script.md"), "第一版脚本");
  EXPECT_EQ(w.project_file()["ai"]["scriptApproval"], approval);

  // Undo goes back to exactly the project read before the first save.
  ASSERT_TRUE(editor_core_succeeded(w.call("manuscripts:undo-editor-project", {{"filePath", "v"}})));
  // Two undos are needed, one for the marker save and one for the first save; the unchanged save
  // in between added none.
  ASSERT_TRUE(editor_core_succeeded(w.call("manuscripts:undo-editor-project", {{"filePath", "v"}})));
  EXPECT_EQ(w.project_file(), before);
}

TEST(EditorCoreProject, ASaveThatIsNotAnObjectIsRefusedAndWritesNothing) {
  EditorCoreWorld w;
  const std::string file_before = ManuscriptsWorld::read(w.package() / "editor.project.json");
  // Covers an array, a string and an explicit null; the call after the loop leaves the key out and
  // gets the same refusal.
  for (const Json& project : {Json::array({1}), Json("text"), Json(nullptr)}) {
    EXPECT_EQ(*w.save(project), refused("Editor project must be an object"));
  }
  EXPECT_EQ(*w.call("manuscripts:save-editor-project", {{"filePath", "v"}}), refused("Editor project must be an object"));
  EXPECT_EQ(ManuscriptsWorld::read(w.package() / "editor.project.json"), file_before);
  EXPECT_EQ(w.runtime_state()["canUndo"], false);
}

TEST(EditorCoreProject, EightyOneSavesGiveEightyUndosAndRedoRestores) {
  EditorCoreWorld w;
  const Json base = w.stored_project();
  // Each save starts from the same base and differs only in its marker. The steps pushed are base,
  // 1, 2 and so on up to 80, while 81 is in the file. With room for 80, base is the one dropped.
  for (int n = 1; n <= 81; ++n) ASSERT_TRUE(editor_core_succeeded(w.save(editor_core_with_marker(base, n))));
  int undone = 0;
  while (editor_core_succeeded(w.call("manuscripts:undo-editor-project", {{"filePath", "v"}}))) ++undone;
  EXPECT_EQ(undone, 80);
  EXPECT_EQ(*w.call("manuscripts:undo-editor-project", {{"filePath", "v"}}), refused("Nothing to undo"));
  // The oldest step (the project before the first save) fell off: saves 1.. remain.
  EXPECT_EQ(w.project_file()["editorCoreMarker"], 1);

  // After 80 undos the file holds marker 1, so one redo brings back 2, and each further undo or
  // redo moves by exactly one.
  ASSERT_TRUE(editor_core_succeeded(w.call("manuscripts:redo-editor-project", {{"filePath", "v"}})));
  EXPECT_EQ(w.project_file()["editorCoreMarker"], 2);
  ASSERT_TRUE(editor_core_succeeded(w.call("manuscripts:undo-editor-project", {{"filePath", "v"}})));
  EXPECT_EQ(w.project_file()["editorCoreMarker"], 1);
  ASSERT_TRUE(editor_core_succeeded(w.call("manuscripts:redo-editor-project", {{"filePath", "v"}})));
  EXPECT_EQ(w.project_file(), editor_core_with_marker(w.stored_project(), 2));

  // A new step empties the redo history.
  EXPECT_EQ(w.runtime_state()["canRedo"], true);
  // After the redo to 2 there are still later steps to redo. Saving 99 discards them.
  ASSERT_TRUE(editor_core_succeeded(w.save(editor_core_with_marker(base, 99))));
  EXPECT_EQ(w.runtime_state()["canRedo"], false);
  EXPECT_EQ(*w.call("manuscripts:redo-editor-project", {{"filePath", "v"}}), refused("Nothing to redo"));
}

TEST(EditorCoreProject, UndoWithNothingToTakeLeavesFileAndTimeButCreatesTheRecord) {
  EditorCoreWorld w;
  (void)w.stored_project();
  // Read after a get, because the get may itself create the file; from here on the text must not
  // change.
  const std::string file_before = ManuscriptsWorld::read(w.package() / "editor.project.json");
  EXPECT_EQ(*w.call("manuscripts:undo-editor-project", {{"filePath", "v"}}), refused("Nothing to undo"));
  EXPECT_EQ(ManuscriptsWorld::read(w.package() / "editor.project.json"), file_before);
  auto record = editor_runtime_state_record(*w.world.state, "v");
  ASSERT_TRUE(record && *record);
  // The refused undo creates the record with an empty list, unlike a first update without the
  // lists, which stores null.
  EXPECT_EQ((*record)->selected_clip_ids, Json::array());
  const std::uint64_t created = (*record)->updated_at;
  EXPECT_EQ(*w.call("manuscripts:redo-editor-project", {{"filePath", "v"}}), refused("Nothing to redo"));
  // A refused redo on an existing record does not touch its time.
  EXPECT_EQ((*editor_runtime_state_record(*w.world.state, "v"))->updated_at, created);
}

// Writes larger than the limit fail (with EFBIG) while the guard lives.
struct EditorCoreFileSizeLimit {
  // Both the old limit and the old signal handler are kept, as the destructor has to put both
  // back. The limit applies to the whole process, so the guard should live no longer than the one
  // call it is meant for.
  rlimit saved{};
  void (*saved_handler)(int) = nullptr;
  explicit EditorCoreFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved);
    // By default SIGXFSZ ends the process. With the signal ignored, the write that is too large
    // returns an error instead.
    saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~EditorCoreFileSizeLimit() {
    // The limit is lifted before the handler returns, so there is no moment when a large write
    // could raise the signal with its default action in place.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);
  }
};

TEST(EditorCoreProject, AFailedRestoreWriteKeepsTheSnapshotInItsHistory) {
  EditorCoreWorld w;
  // Sets up a history of two steps, the original project and the big one, with the small project
  // in the file. The next undo therefore has to write over 256 KiB.
  Json big = w.stored_project();
  big["editorCoreBulk"] = std::string(256 * 1024, 'x');
  ASSERT_TRUE(editor_core_succeeded(w.save(big)));
  Json small = w.stored_project();
  small.erase("editorCoreBulk");
  ASSERT_TRUE(editor_core_succeeded(w.save(small)));
  ASSERT_EQ((*editor_runtime_state_record(*w.world.state, "v"))->undo_history.size(), 2u);
  {
    // 64 KiB is below the size of the big project, so writing it fails. The block ends the guard
    // before the undo is tried again.
    EditorCoreFileSizeLimit limit(64 * 1024);
    EXPECT_FALSE(w.call("manuscripts:undo-editor-project", {{"filePath", "v"}}));
  }
  auto record = editor_runtime_state_record(*w.world.state, "v");
  // Neither history moved: the snapshot was not taken from undo and not added to redo, so the same
  // undo can be repeated.
  EXPECT_EQ((*record)->undo_history.size(), 2u);
  EXPECT_TRUE((*record)->redo_history.empty());
  ASSERT_TRUE(editor_core_succeeded(w.call("manuscripts:undo-editor-project", {{"filePath", "v"}})));
  // The full length shows that the retried undo restored the whole snapshot.
  EXPECT_EQ(w.project_file()["editorCoreBulk"].get<std::string>().size(), 256u * 1024u);
}

TEST(EditorCoreProject, ImportRebuildsFromLegacyFilesWithoutAStep) {
  EditorCoreWorld w;
  // Leaves one undo step and a marker that the legacy files do not contain.
  ASSERT_TRUE(editor_core_succeeded(w.save(editor_core_with_marker(w.stored_project(), 7))));
  auto imported = w.call("manuscripts:import-legacy-editor-project", {{"filePath", "v"}});
  ASSERT_TRUE(editor_core_succeeded(imported)) << (imported ? imported->dump() : imported.error());
  EXPECT_FALSE(w.project_file().contains("editorCoreMarker"));
  // Still the one step from the save: the import replaced the project without recording what was
  // there before, so undo cannot bring marker 7 back.
  EXPECT_EQ((*editor_runtime_state_record(*w.world.state, "v"))->undo_history.size(), 1u);
}

}  // namespace
}  // namespace vantor::manuscripts
