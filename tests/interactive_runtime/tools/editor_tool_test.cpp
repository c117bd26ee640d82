/*
 * Runs the editor tool against a real temporary workspace and checks its answers, the package
 * files on disk, the view state held in AppState and the checkpoints it sends. The fixture builds
 * one post and one video package, then offers two ways in: run() goes through the tool, while
 * area() calls a manuscripts operation directly, so a tool answer can be compared with the
 * operation's own. Both share one state and one event recorder, so each call in a test sees what
 * earlier calls left behind. Timeline, marker and export actions need a confirmed script, which is
 * why many tests begin with confirm_script(). The last test works without the fixture and calls
 * the in-process channel entry point itself.
 */
#include "interactive_runtime/tools/editor_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "interactive_runtime/tools/tool_outcome_text.h"
#include "manuscripts/operations.h"
#include "manuscripts/scene/render.h"
#include "persistence/store_access.h"
#include "persistence/store_reads.h"
#include "platform/process.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::interactive_runtime {
namespace {

namespace fs = std::filesystem;
using test::tool_outcome_text;

// Metadata stays optional here because a session with no metadata and one with an empty object are
// separate cases, and both have to count as unbound.
store::ChatSessionRecord editor_session(std::string id, std::optional<Json> metadata) {
  store::ChatSessionRecord record;
  record.id = std::move(id);
  record.metadata = std::move(metadata);
  return record;
}

// Reads in binary mode so that comparisons are byte for byte. A file that can't be opened gives an
// empty string and no error, so a missing file and an empty one look the same; use saved_file()
// where that matters.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Parsing doesn't throw: malformed or missing content gives a discarded value, and the failure
// only shows when a test then looks up a member in it.
Json read_json(const fs::path& file) { return Json::parse(read_file(file), nullptr, false); }

// Replaces the whole file, creating parent folders first. The stream is a temporary that is closed
// at the end of its statement, so the bytes can be read back as soon as this returns.
void write_file(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// A file's bytes, or none when it is not there; and the file put back as it was.
std::optional<std::string> saved_file(const fs::path& file) {
  // No value means the file was absent, which restore_file() turns into a removal; an empty file
  // gives an empty string and is written back as such.
  if (!fs::exists(file)) return std::nullopt;
  return read_file(file);
}
void restore_file(const fs::path& file, const std::optional<std::string>& bytes) {
  if (bytes) {
    write_file(file, *bytes);
  } else {
    // Removing a file that isn't there is not an error, so this also works when the damage step
    // never created one.
    fs::remove(file);
  }
}

// Every file below `folder` with its bytes: what an action that must not change a
// package is compared by.
std::map<std::string, std::string> files_below(const fs::path& folder) {
  // A sorted map makes two snapshots comparable with ==, whatever order the directory iterator
  // visits the files in.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Keys are relative to the folder and only regular files are kept, so a newly created empty
    // directory would not show up as a difference.
    if (entry.is_regular_file()) files[entry.path().lexically_relative(folder).string()] = read_file(entry.path());
  }
  return files;
}

// A workspace with a post package "posts/a" and a video package "videos/v", made by the
// manuscripts area itself, an image "a1" in the media library and chat sessions bound
// to the packages in the ways a session can be.
class EditorToolTest : public ::testing::Test {
 protected:
  // The order matters: the store is filled before it is moved into AppState, and the packages and
  // the media asset come after that because creating them needs a live state.
  EditorToolTest() {
    store::AppStore store{};
    store.settings = Json{{"workspace_dir", ws().string()}};
    store.active_space_id = "default";
    // The spaces around the path are deliberate: the binding has to be trimmed before it names
    // posts/a.
    store.chat_sessions.push_back(editor_session("s-bound", Json{{"associatedFilePath", " posts/a "}}));
    // A blank associatedFilePath has to count as absent, so that contextId supplies the package.
    store.chat_sessions.push_back(editor_session("s-video", Json{{"associatedFilePath", "  "}, {"contextId", "videos/v"}}));
    // This session and the next are unbound in two ways: metadata without either key, and no
    // metadata at all.
    store.chat_sessions.push_back(editor_session("s-none", Json::object()));
    store.chat_sessions.push_back(editor_session("s-null", std::nullopt));
    state = std::make_unique<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
    // The assertions inside create_package() return only from that helper, so a failed creation is
    // recorded but the constructor still carries on.
    create_package("posts", "a", "post", "# post a");
    create_package("videos", "v", "video", "# video v");

    // The content is just three letters and not a decodable image, so tests can use this asset for
    // its id and path but not for picture data.
    write_file(ws() / "pic.png", "png");
    store::MediaAssetRecord asset;
    asset.id = "a1";
    asset.source = "imported";
    asset.mime_type = "image/png";
    asset.absolute_path = (ws() / "pic.png").string();
    asset.created_at = "1";
    asset.updated_at = "2";
    asset.exists = true;
    // EXPECT is used because gtest's ASSERT macros return from the enclosing function and don't
    // compile in a constructor.
    EXPECT_TRUE(persistence::append_media_asset(*state, asset));
  }

  fs::path ws() const { return home.home() / "ws"; }
  // The folder follows from the parentPath and name given to create_package(), below the
  // workspace's manuscripts folder; video() is built the same way.
  fs::path post() const { return ws() / "manuscripts" / "posts" / "a"; }
  fs::path video() const { return ws() / "manuscripts" / "videos" / "v"; }

  // The name doubles as the title, and the body becomes the script text that tests later read back
  // to tell the two packages apart.
  void create_package(std::string_view parent, std::string_view name, std::string_view kind, std::string_view body) {
    auto created = area("manuscripts:create-file",
                        {{"parentPath", parent}, {"name", name}, {"kind", kind}, {"title", name}, {"content", body}});
    ASSERT_TRUE(created) << created.error();
    // A result that holds a value is not yet a success: an operation can answer with success set
    // to false, so both levels are checked.
    ASSERT_EQ((*created)["success"], true) << *created;
  }

  // One operation of the manuscripts area called directly, as the editor tool's caller
  // is held to the workspace.
  Result<Json> area(std::string_view channel, const Json& payload) {
    const auto* entry = manuscripts::find_manuscripts_operation(channel, /*workspace_only=*/true);
    // An unknown channel becomes an error that names it, so a mistyped channel in a test doesn't
    // end in a null dereference.
    if (entry == nullptr) return fail("no operation " + std::string(channel));
    return entry->operation(events, *state, payload);
  }

  // Leaving out the session means the arguments must carry filePath, and that changes are made
  // without sending checkpoints.
  InternalToolResult run(Json arguments, std::optional<std::string_view> session = std::nullopt) {
    return execute_editor_tool(events, *state, session, arguments);
  }

  // Moves the package's script through its approval, as the agent and the user do,
  // without a session, so nothing is announced.
  void confirm_script(std::string_view file_path) {
    // The update comes first and leaves "# confirmed" as the script text, replacing the body the
    // package was created with. The ASSERT lines here leave only this helper, so a calling test
    // goes on after a failure.
    auto updated = run({{"action", "script_update"}, {"filePath", file_path}, {"content", "# confirmed"}});
    ASSERT_TRUE(updated) << tool_outcome_text(updated);
    auto confirmed = run({{"action", "script_confirm"}, {"filePath", file_path}});
    ASSERT_TRUE(confirmed) << tool_outcome_text(confirmed);
    ASSERT_EQ((*confirmed)["approval"]["status"], "confirmed") << *confirmed;
  }

  // The package's editor view state as the area holds it; its time stamp left out.
  Json runtime_state(std::string_view file_path) {
    auto answer = area("manuscripts:get-editor-runtime-state", {{"filePath", file_path}});
    EXPECT_TRUE(answer) << answer.error();
    // On failure the view is null, so callers get failed comparisons next to the recorded error
    // and no access to a missing answer.
    Json view = answer ? (*answer)["state"] : Json(nullptr);
    // The stamp would make two otherwise equal views differ, so it is dropped before any
    // comparison.
    if (view.is_object()) view.erase("updatedAt");
    return view;
  }

  // Reads the timeline from disk on every call, so each check sees what the last action saved and
  // not a copy held in memory.
  Json post_tracks() const { return read_json(post() / "timeline.otio.json")["tracks"]["children"]; }
  Json post_track(std::string_view name) const {
    for (const Json& track : post_tracks()) {
      if (track["name"] == name) return track["children"];
    }
    // A track that doesn't exist gives null, whose size is 0 and which counts as empty. A check
    // for emptiness therefore can't tell a missing track from one without clips.
    return nullptr;
  }
  // Names keep the order of the file, which the add and reorder checks depend on.
  std::vector<std::string> post_track_names() const {
    std::vector<std::string> names;
    for (const Json& track : post_tracks()) names.push_back(track["name"]);
    return names;
  }
  Json post_project() const { return read_json(post() / "editor.project.json"); }

  // The "editor." checkpoints sent: {checkpointType, summary, payload}.
  std::vector<Json> checkpoints() const {
    // Checkpoints are kept in the order they were sent, and other runtime events are skipped. The
    // filter looks at the event type alone and not at the checkpoint's name.
    std::vector<Json> found;
    for (const Json& envelope : events.payloads_of("runtime:event")) {
      if (envelope["eventType"] == "runtime:checkpoint") found.push_back(envelope["payload"]);
    }
    return found;
  }

  // Members are destroyed in reverse order, so the state goes first, while the event recorder and
  // the temporary home it was given still exist.
  testing::TempHome home;
  testing::EventRecorder events;
  std::unique_ptr<AppState> state;
};

// Covers how the package is chosen: a non-blank filePath wins, then the session's binding, and
// without either the call fails. The texts differ for a call with no session and a call whose
// session is unbound or unknown.
TEST_F(EditorToolTest, FindsThePackageFromArgumentsOrTheSessionBinding) {
  struct Case {
    Json arguments;
    std::optional<std::string_view> session;
    std::string outcome;  // the package whose script state comes back, or the plain error
  };
  for (const auto& [arguments, session, outcome] : {
           // The action here is unknown too, yet the answer is about the missing path, so the
           // package is looked for before the action name is judged. In the rows below a blank
           // filePath counts as missing: an error without a session, posts/a with s-bound.
           Case{{{"action", "nonsense"}}, std::nullopt,
                "plain: filePath is required for editor tool calls outside a bound session"},
           Case{{{"action", "script_read"}, {"filePath", "   "}}, std::nullopt,
                "plain: filePath is required for editor tool calls outside a bound session"},
           Case{{{"action", "script_read"}, {"filePath", " videos/v "}}, "s-bound", "videos/v"},
           Case{{{"action", "script_read"}, {"filePath", "   "}}, "s-bound", "posts/a"},
           Case{{{"action", "script_read"}}, "s-video", "videos/v"},
           Case{{{"action", "script_read"}}, "s-none", "plain: editor session is not bound to a manuscript package"},
           Case{{{"action", "script_read"}}, "s-null", "plain: editor session is not bound to a manuscript package"},
           Case{{{"action", "script_read"}}, "s-missing",
                "plain: editor session is not bound to a manuscript package"},
       }) {
    auto result = run(arguments, session);
    if (outcome.starts_with("plain: ")) {
      EXPECT_EQ(tool_outcome_text(result), outcome) << arguments.dump();
      continue;
    }
    ASSERT_TRUE(result) << tool_outcome_text(result);
    // The script body shows which package was opened; the next line then compares the whole answer
    // with that of the operation called directly.
    EXPECT_EQ((*result)["script"]["body"], outcome == "posts/a" ? "# post a" : "# video v") << arguments.dump();
    EXPECT_EQ(*result, *area("manuscripts:get-package-script-state", {{"filePath", outcome}})) << arguments.dump();
  }

  // An exception thrown while the store is held leaves its lock marked as broken, and the tool
  // must report that as a plain error when it looks up the session. Nothing here repairs the lock,
  // so this has to stay at the end of the test.
  EXPECT_THROW(persistence::with_store_mut(*state, [](store::AppStore&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(tool_outcome_text(run({{"action", "script_read"}}, "s-bound")), "plain: 状态锁已损坏");
}

TEST_F(EditorToolTest, ReadActionsAnswerWithTheirOperationsOwnAnswer) {
  struct Case {
    Json arguments;
    std::string channel;
    Json payload;
  };
  const Json post_payload = {{"filePath", "posts/a"}};
  const Json video_payload = {{"filePath", "videos/v"}};
  // Rows mix hyphenated and underscored names, which must reach the same operation. project_read
  // depends on the package kind: a post uses get-package-state, which takes the bare path as its
  // payload, while a video uses get-video-project-state with an object.
  for (const auto& [arguments, channel, payload] : {
           Case{{{"action", "script-read"}, {"filePath", "posts/a"}}, "manuscripts:get-package-script-state",
                post_payload},
           Case{{{"action", "script_read"}, {"filePath", "videos/v"}}, "manuscripts:get-package-script-state",
                video_payload},
           Case{{{"action", "project_read"}, {"filePath", "posts/a"}}, "manuscripts:get-package-state", "posts/a"},
           Case{{{"action", "project-read"}, {"filePath", "videos/v"}}, "manuscripts:get-video-project-state",
                video_payload},
           Case{{{"action", "clips"}, {"filePath", "posts/a"}}, "manuscripts:get-package-state", "posts/a"},
           Case{{{"action", "timeline_read"}, {"filePath", "posts/a"}}, "manuscripts:get-package-state", "posts/a"},
       }) {
    auto result = run(arguments);
    ASSERT_TRUE(result) << arguments.dump() << ": " << tool_outcome_text(result);
    // Neither the tool nor the read operation may add or drop anything: the two answers have to be
    // equal as a whole.
    EXPECT_EQ(*result, *area(channel, payload)) << arguments.dump();
  }
  // The two project views differ, so the package kind chose between them.
  EXPECT_TRUE((*run({{"action", "project_read"}, {"filePath", "videos/v"}})).contains("project"));
  EXPECT_TRUE((*run({{"action", "project_read"}, {"filePath", "posts/a"}})).contains("state"));

  // The view state reads, after a seek has left its mark on the package's view.
  ASSERT_TRUE(run({{"action", "playhead_seek"}, {"filePath", "videos/v"}, {"seconds", 2.5}}));
  // All six reads return the entire view and not just the part they are named after, so a zoom or
  // panel read also shows the playhead at 2.5.
  for (const char* action : {"panel-read", "panel_read", "timeline_zoom_read", "timeline-scroll-read",
                             "playhead_read", "selection_read"}) {
    auto result = run({{"action", action}, {"filePath", "videos/v"}});
    ASSERT_TRUE(result) << action << ": " << tool_outcome_text(result);
    EXPECT_EQ((*result)["state"]["playheadSeconds"], 2.5) << action;
    EXPECT_EQ((*result)["state"]["filePath"], "videos/v") << action;
  }
}

// Runs one long editing session on the post package. Each step builds on the files left by the one
// before, so steps can't be reordered or removed on their own.
TEST_F(EditorToolTest, TimelineAndProjectEditsChangeThePackagesFiles) {
  confirm_script("posts/a");
  // A post keeps its script in content.md and its approval in editor.project.json; the video
  // package uses script.md and manifest.json instead.
  const std::string content = read_file(post() / "content.md");
  EXPECT_EQ(content, "# confirmed");
  EXPECT_EQ(post_project()["ai"]["scriptApproval"]["status"], "confirmed");

  // Each step runs one action on the post package and looks at what it changed.
  std::string clip;
  // These ids are only known once a step has run. The checks fill them in, and later steps read
  // them through reference captures.
  std::string inserted;
  std::string marker;
  // Arguments are a function and not a value because they must be built at the moment the step
  // runs, after earlier checks have stored the ids they need.
  struct Step {
    std::function<Json()> arguments;  // filePath added
    std::function<void(const Json& answer)> check;
  };
  const std::vector<Step> steps = {
      {[] { return Json{{"action", "clip-add"}, {"assetId", "a1"}, {"durationMs", 1500}}; },
       [&](const Json& answer) {
         clip = answer["insertedClipId"];
         const Json clips = post_track("V1");
         // No track was named, so the clip is expected on V1. The size is asserted before
         // indexing, since indexing an empty list would be invalid.
         ASSERT_EQ(clips.size(), 1U);
         EXPECT_EQ(clips[0]["metadata"]["clipId"], clip);
         EXPECT_EQ(clips[0]["metadata"]["assetId"], "a1");
         EXPECT_EQ(clips[0]["metadata"]["durationMs"], 1500);
       }},
      // Only the move's own arguments reach the operation: the length stays.
      {[&] { return Json{{"action", "clip_move"}, {"clipId", clip}, {"track", "V2"}, {"durationMs", 9}}; },
       [&](const Json&) {
         EXPECT_TRUE(post_track("V1").empty());
         ASSERT_EQ(post_track("V2").size(), 1U);
         // The move passed durationMs 9, which must be dropped; 1500 from the first step still
         // stands.
         EXPECT_EQ(post_track("V2")[0]["metadata"]["durationMs"], 1500);
       }},
      {[&] { return Json{{"action", "clip_toggle_enabled"}, {"clipId", clip}, {"enabled", false}}; },
       [&](const Json&) { EXPECT_EQ(post_track("V2")[0]["metadata"]["enabled"], false); }},
      {[&] { return Json{{"action", "clip-update"}, {"clipId", clip}, {"name", "Intro"}, {"trimInMs", 200}}; },
       [&](const Json&) {
         EXPECT_EQ(post_track("V2")[0]["name"], "Intro");
         EXPECT_EQ(post_track("V2")[0]["metadata"]["trimInMs"], 200);
       }},
      {[&] { return Json{{"action", "clip_split"}, {"clipId", clip}}; },
       [&](const Json&) { EXPECT_EQ(post_track("V2").size(), 2U); }},
      {[&] { return Json{{"action", "clip-delete"}, {"clipId", post_track("V2")[1]["metadata"]["clipId"]}}; },
       [&](const Json&) { EXPECT_EQ(post_track("V2").size(), 1U); }},
      {[] { return Json{{"action", "clip_insert_at_playhead"}, {"assetId", "a1"}}; },
       [&](const Json& answer) {
         inserted = answer["insertedClipId"];
         EXPECT_FALSE(inserted.empty());
         // The split made two clips on V2 and the delete left one, so the clip inserted at the
         // playhead brings the count back to 2.
         EXPECT_EQ(post_track("V2").size(), 2U);
         // Inserting at the playhead also changes the view state, by selecting the new clip.
         EXPECT_EQ(runtime_state("posts/a")["selectedClipId"], inserted);
       }},
      {[] { return Json{{"action", "text-add"}, {"text", "Hello"}}; },
       [&](const Json&) {
         ASSERT_EQ(post_track("T1").size(), 1U);
         EXPECT_NE(post_track("T1")[0].dump().find("Hello"), std::string::npos);
       }},
      {[] { return Json{{"action", "subtitle_add"}, {"text", "Words"}}; },
       [&](const Json&) {
         ASSERT_EQ(post_track("S1").size(), 1U);
         EXPECT_NE(post_track("S1")[0].dump().find("Words"), std::string::npos);
       }},
      {[] { return Json{{"action", "track_add"}, {"kind", "audio"}}; },
       [&](const Json&) { EXPECT_EQ(post_track_names().back(), "A2"); }},
      {[] { return Json{{"action", "track-reorder"}, {"trackId", "A2"}, {"direction", "up"}}; },
       [&](const Json&) {
         const auto names = post_track_names();
         // A2 was added at the end, so one move up puts it second from last.
         EXPECT_EQ(names[names.size() - 2], "A2");
       }},
      {[] { return Json{{"action", "track_delete"}, {"trackId", "A2"}}; },
       [&](const Json&) {
         const auto names = post_track_names();
         EXPECT_EQ(std::count(names.begin(), names.end(), "A2"), 0);
       }},
      {[] { return Json{{"action", "marker_add"}, {"frame", 42}, {"label", "one"}}; },
       [&](const Json&) {
         const Json markers = post_project()["markers"];
         ASSERT_EQ(markers.size(), 1U);
         EXPECT_EQ(markers[0]["frame"], 42);
         EXPECT_EQ(markers[0]["label"], "one");
         // Kept for the update and delete steps. After the delete, undo must bring back the marker
         // with its later label "two", and redo must remove it again.
         marker = markers[0]["id"];
       }},
      {[&] { return Json{{"action", "marker-update"}, {"markerId", marker}, {"label", "two"}}; },
       [&](const Json&) { EXPECT_EQ(post_project()["markers"][0]["label"], "two"); }},
      {[&] { return Json{{"action", "marker_delete"}, {"markerId", marker}}; },
       [&](const Json&) { EXPECT_TRUE(post_project()["markers"].empty()); }},
      {[] { return Json{{"action", "undo"}}; },
       [&](const Json&) { EXPECT_EQ(post_project()["markers"][0]["label"], "two"); }},
      {[] { return Json{{"action", "redo"}}; }, [&](const Json&) { EXPECT_TRUE(post_project()["markers"].empty()); }},
  };
  for (const Step& step : steps) {
    Json arguments = step.arguments();
    arguments["filePath"] = "posts/a";
    auto result = run(arguments);
    ASSERT_TRUE(result) << arguments.dump() << ": " << tool_outcome_text(result);
    // A refused operation still comes back as a valid result with success set to false, so testing
    // the result alone would let a refused step through.
    ASSERT_EQ((*result)["success"], true) << arguments.dump() << ": " << *result;
    step.check(*result);
    // An ASSERT inside a check leaves only that lambda. Without this stop the remaining steps
    // would run on files that are already wrong and bury the first failure.
    if (HasFailure()) FAIL() << "after " << arguments.dump();
  }

  // The project's own items: a copy placed, then an asset swapped in.
  Json project = post_project();
  // The item is written straight into the project file, which gives the next two actions a known
  // id, i1, to work on.
  project["items"] = Json::array({{{"id", "i1"}, {"type", "text"}, {"fromMs", 0}, {"durationMs", 3000}}});
  write_file(post() / "editor.project.json", project.dump());
  ASSERT_TRUE(run({{"action", "clip_duplicate"}, {"filePath", "posts/a"}, {"clipId", "i1"}, {"fromMs", 700}}));
  ASSERT_EQ(post_project()["items"].size(), 2U);
  // The copy is appended after the original and takes its start from the call, 700, where the
  // original starts at 0.
  EXPECT_EQ(post_project()["items"][1]["fromMs"], 700);
  ASSERT_TRUE(run({{"action", "clip-replace-asset"}, {"filePath", "posts/a"}, {"clipId", "i1"}, {"assetId", "a1"}}));
  // Index 0 is the original item i1: the replacement has to hit the item named and not the copy
  // made above.
  EXPECT_EQ(post_project()["items"][0]["assetId"], "a1");

  // A refusal of the operation is its answer, passed on as it is.
  auto refused = run({{"action", "clip_delete"}, {"filePath", "posts/a"}, {"clipId", "nope"}});
  ASSERT_TRUE(refused) << tool_outcome_text(refused);
  EXPECT_EQ(*refused, (Json{{"error", "Clip not found in timeline"}, {"success", false}}));
}

TEST_F(EditorToolTest, VideoEditsRunFfmpegAndTheRenderScriptOnTheConfirmedPackage) {
  confirm_script("videos/v");
  EXPECT_EQ(read_json(video() / "manifest.json")["videoAi"]["scriptApproval"]["status"], "confirmed");
  // ffmpeg doesn't create missing folders for its output, so this one has to exist before the clip
  // is made.
  fs::create_directories(video() / "media");
  platform::process::ProcessOptions make;
  // Makes a one-second test picture of 64 by 48 at 10 frames a second, so 10 frames and no sound
  // track. It needs an ffmpeg with libx264 on the machine running the test; -nostdin keeps ffmpeg
  // from waiting on the terminal.
  make.argv = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=d=1:s=64x48:r=10",
               "-c:v", "libx264", (video() / "media" / "clip.mp4").string()};
  auto made = platform::process::run_process(make);
  // The message depends on how it failed: ffmpeg's own error output if it ran, or the launch error
  // if it could not be started.
  ASSERT_TRUE(made && made->status.success()) << (made ? made->stderr_text : std::string(made.error().message()));
  // Overwrites the package's asset list with a single entry. The edit below names the clip by its
  // id, c1, and the path is relative to the package folder.
  write_file(video() / "assets.json",
             Json{{"items", {{{"assetId", "c1"}, {"relativePath", "media/clip.mp4"}}}}}.dump());

  auto edited = run({{"action", "ffmpeg-edit"},
                     {"filePath", "videos/v"},
                     {"operations", {{{"type", "mute"}, {"assetId", "c1"}}}},
                     {"intentSummary", "quiet"}});
  ASSERT_TRUE(edited) << tool_outcome_text(edited);
  ASSERT_EQ((*edited)["success"], true) << *edited;
  const std::string cut = (*edited)["outputPath"];
  // file_size() throws when the file is missing, so this line checks both that the cut exists and
  // that it isn't empty.
  EXPECT_GT(fs::file_size(cut), 0U);
  const Json scene = read_json(video() / "remotion.scene.json");
  // The edit has to be recorded in the scene file: the cut becomes the base media and the
  // intentSummary is kept as the recipe's summary.
  EXPECT_EQ(scene["baseMedia"]["outputPath"], cut);
  EXPECT_EQ(scene["ffmpegRecipe"]["summary"], "quiet");

  // The export runs the render script shipped with the program on the scene.
  auto exported = run({{"action", "export"}, {"filePath", "videos/v"}});
  ASSERT_TRUE(exported) << tool_outcome_text(exported);
  ASSERT_EQ((*exported)["success"], true) << *exported;
  const fs::path output = (*exported)["outputPath"].get<std::string>();
  EXPECT_EQ(output.parent_path(), video() / "exports");
  EXPECT_GT(fs::file_size(output), 0U);
  // The scene also records where the render went, and that has to match the path given in the
  // answer.
  EXPECT_EQ(read_json(video() / "remotion.scene.json")["render"]["outputPath"], output.string());
}

TEST_F(EditorToolTest, UnknownActionsAreEnvelopedAndSomeHaveNoHyphenatedForm) {
  ASSERT_TRUE(run({{"action", "script_read"}, {"filePath", "posts/a"}}));
  // The snapshot follows a successful read, so anything that read itself may write is not mistaken
  // for a change by the rejected actions.
  const auto before = files_below(post());
  // Names are matched exactly, so other case, a space or an empty name is refused. The script is
  // still a draft here, yet the answer is about the name and not about the missing approval.
  for (const char* action : {"playhead-read", "selection-read", "timeline-read", "Undo", "", "clip add"}) {
    EXPECT_EQ(tool_outcome_text(run({{"action", action}, {"filePath", "posts/a"}})),
              std::string("enveloped: unsupported editor action: ") + action);
  }
  EXPECT_EQ(files_below(post()), before);
}

// Follows both packages from draft to confirmed and pins down which refusal comes first when more
// than one could apply.
TEST_F(EditorToolTest, VideoPackagesRetireTimelineEditsAndEveryEditWaitsForTheConfirmedScript) {
  const std::string retired_read =
      "plain: 视频稿件已切换到 AI 简化编辑流，`timeline_read` 不再可用。请改用 `project_read` 读取工程，或用 "
      "`ffmpeg_edit` 执行受控剪辑。";
  // The video script is still a draft, but the answer says the action is retired, so that check
  // comes before the approval guard. `clips` gets the same text as `timeline_read`, and a
  // hyphenated clip-add is reported as `clip_add`.
  EXPECT_EQ(tool_outcome_text(run({{"action", "timeline_read"}}, "s-video")), retired_read);
  EXPECT_EQ(tool_outcome_text(run({{"action", "clips"}}, "s-video")), retired_read);
  EXPECT_EQ(tool_outcome_text(run({{"action", "clip-add"}, {"assetId", "a1"}}, "s-video")),
            "plain: 视频稿件已切换到 AI 简化编辑流，`clip_add` 不再可用。请改用 `project_read` 读取工程，或用 "
            "`ffmpeg_edit` 执行受控剪辑。");

  // A fresh package's script is a draft: nothing is edited or exported yet.
  ASSERT_TRUE(run({{"action", "script_read"}}, "s-bound"));
  const auto post_before = files_below(post());
  const auto video_before = files_below(video());
  const std::string guard_text =
      "脚本尚未确认，暂时不能执行 `{}`。请先使用 `script_read` 读取脚本，再用 `script_update` "
      "写入脚本草案，让用户阅读；用户明确确认后，再调用 `script_confirm`，之后才能剪辑或导出。";
  // Puts the action's name in place of the two characters {} in the shared text. Callers pass the
  // underscored form, since that is what the message shows even for a hyphenated call.
  auto guard_for = [&](std::string_view name) {
    std::string text = guard_text;
    text.replace(text.find("{}"), 2, name);
    return "plain: " + text;
  };
  EXPECT_EQ(tool_outcome_text(run({{"action", "export"}}, "s-video")), guard_for("export"));
  EXPECT_EQ(tool_outcome_text(run({{"action", "ffmpeg-edit"}, {"operations", {{{"type", "mute"}}}}}, "s-video")),
            guard_for("ffmpeg_edit"));
  // No clipId is given, and the marker below has no frame: the guard answers before missing
  // arguments are looked at.
  EXPECT_EQ(tool_outcome_text(run({{"action", "clip-split"}}, "s-bound")), guard_for("clip_split"));
  EXPECT_EQ(tool_outcome_text(run({{"action", "clip_insert_at_playhead"}, {"assetId", "a1"}}, "s-bound")),
            guard_for("clip_insert_at_playhead"));
  EXPECT_EQ(tool_outcome_text(run({{"action", "marker_add"}}, "s-bound")), guard_for("marker_add"));
  EXPECT_EQ(files_below(post()), post_before);
  EXPECT_EQ(files_below(video()), video_before);
  // These calls did have a session, so the empty list shows that refused edits announce nothing.
  EXPECT_TRUE(checkpoints().empty());

  // The approval flow itself is never guarded, and once through it the edits run.
  ASSERT_TRUE(run({{"action", "script_update"}, {"content", "# cut"}}, "s-video"));
  EXPECT_EQ(read_file(video() / "script.md"), "# cut");
  ASSERT_TRUE(run({{"action", "script_confirm"}}, "s-video"));
  EXPECT_EQ(read_json(video() / "manifest.json")["videoAi"]["scriptApproval"]["status"], "confirmed");
  auto refused = run({{"action", "ffmpeg_edit"}}, "s-video");
  ASSERT_TRUE(refused) << tool_outcome_text(refused);
  // With the script confirmed the call gets past the guard and reaches the operation, which
  // refuses an empty operations list in its own words. The refusal is an ordinary answer and not a
  // tool error.
  EXPECT_EQ(*refused, (Json{{"error", "operations 不能为空"}, {"success", false}}));

  // The guard's own failures pass through as they are.
  EXPECT_EQ(tool_outcome_text(run({{"action", "undo"}, {"filePath", "../../elsewhere"}})),
            "plain: Path is outside manuscripts root");
}

TEST_F(EditorToolTest, OperationErrorsArePlainWhereTheActionAnnouncesOrChangesState) {
  // Both scripts are confirmed first, otherwise the guard would answer in place of the operation
  // errors under test. This is done without a session, so it adds no checkpoints to the empty list
  // expected at the end.
  confirm_script("posts/a");
  confirm_script("videos/v");
  const fs::path timeline = post() / "timeline.otio.json";
  const fs::path project = post() / "editor.project.json";
  // An existing but empty folder, used as the render root in the export case so that the script
  // can't be found there.
  const fs::path no_script = home.root() / "no-script";
  fs::create_directories(no_script);
  struct Case {
    Json arguments;  // run for the session bound to posts/a
    std::function<void()> damage;  // what makes the operation fail, undone after the case
    std::string error;
    bool enveloped;
  };
  // The file stays valid JSON but tracks is a number, so the failure comes from the operation's
  // look at the structure and not from parsing.
  const auto broken_timeline = [&] { write_file(timeline, R"({"tracks": 5})"); };
  // The same failure can come back in either form depending on the action: with a broken timeline,
  // clip_add and track_add give an enveloped error, while clip_insert_at_playhead gives a plain
  // one.
  for (const auto& [arguments, damage, error, enveloped] : {
           Case{{{"action", "script_read"}, {"filePath", "../../elsewhere"}}, nullptr,
                "Path is outside manuscripts root", true},
           Case{{{"action", "project_read"}, {"filePath", "../../elsewhere"}}, nullptr,
                "Path is outside manuscripts root", true},
           Case{{{"action", "script_update"}, {"filePath", "../../elsewhere"}, {"content", "x"}}, nullptr,
                "Path is outside manuscripts root", false},
           Case{{{"action", "clip_add"}, {"assetId", "a1"}}, broken_timeline, "Timeline tracks missing", true},
           Case{{{"action", "track_add"}}, broken_timeline, "Timeline tracks missing", true},
           Case{{{"action", "clip_insert_at_playhead"}, {"assetId", "a1"}}, broken_timeline,
                "Timeline tracks missing", false},
           Case{{{"action", "marker_add"}},
                [&] {
                  // Only the markers member is spoiled; the rest of the project, including the
                  // script approval, must stay intact or the guard would stop the call first.
                  Json broken = read_json(project);
                  broken["markers"] = "not a list";
                  write_file(project, broken.dump());
                },
                "Editor project markers malformed", false},
           Case{{{"action", "ffmpeg_edit"},
                 {"filePath", "videos/v"},
                 {"operations", {{{"type", "mute"}, {"inputPath", "media/none.mp4"}}}}},
                nullptr, "ffmpeg 输入文件不存在或不是普通文件: media/none.mp4", true},
           Case{{{"action", "export"}, {"filePath", "videos/v"}},
                [&] { manuscripts::scene::set_remotion_render_root_override(no_script); },
                "Remotion render script not found: " + (no_script / "remotion" / "render.mjs").string(), true},
       }) {
    // Both files are saved for every case, before any damage, so a case doesn't have to say which
    // of them it touches.
    const auto timeline_before = saved_file(timeline);
    const auto project_before = saved_file(project);
    // Cases that fail by their arguments alone pass nullptr, which makes an empty function that
    // must not be called.
    if (damage) damage();
    auto result = run(arguments, "s-bound");
    // The override isn't tied to this test's state, so it is cleared after each case. This and the
    // file restores come before the assertions, because a failing ASSERT leaves the test at once
    // and would skip them.
    manuscripts::scene::set_remotion_render_root_override(std::nullopt);
    restore_file(timeline, timeline_before);
    restore_file(project, project_before);
    ASSERT_FALSE(result) << arguments.dump() << ": " << *result;
    EXPECT_EQ(result.error().text, error) << arguments.dump();
    EXPECT_EQ(result.error().enveloped, enveloped) << arguments.dump();
  }

  // The editor's view state and undo history: once their lock is broken, a read, a view
  // change and an undo each fail with its text.
  EXPECT_THROW((void)state->editor_runtime_states.with([](auto&) -> int { throw std::runtime_error("x"); }, "x"),
               std::runtime_error);
  // The store's own lock is still intact, so the session still leads to posts/a and the failure
  // comes from the view state. Only the read is enveloped; the seek and the undo are plain.
  for (const auto& [action, enveloped] : std::vector<std::pair<std::string, bool>>{
           {"panel_read", true}, {"playhead_seek", false}, {"undo", false}}) {
    auto result = run({{"action", action}}, "s-bound");
    ASSERT_FALSE(result) << action;
    EXPECT_EQ(result.error().text, "editor runtime state lock 已损坏") << action;
    EXPECT_EQ(result.error().enveloped, enveloped) << action;
  }
  EXPECT_TRUE(checkpoints().empty());
}

// Checks each view action twice: in the answer and in the view the area holds afterwards. It runs
// on the video package, whose script is still a draft, so view changes need no approval.
TEST_F(EditorToolTest, UiStateActionsClampNumbersAndFillTheRuntimeState) {
  struct Case {
    Json arguments;
    Json state_members;  // the view state's members after the action
  };
  // Zoom is held between 25 and 400, so 10 becomes 25 and 1000 becomes 400, and it defaults to
  // 100. Scroll can't go below 0, and its maximum is raised to at least the position: 500 with a
  // maximum of 300 gives 500 for both. Seconds sent as the text "3" don't count as a number and
  // give 0.
  for (const auto& [arguments, members] : {
           Case{{{"action", "timeline_zoom_set"}, {"zoomPercent", 10}}, {{"timelineZoomPercent", 25.0}}},
           Case{{{"action", "timeline-zoom-set"}, {"zoomPercent", 1000}}, {{"timelineZoomPercent", 400.0}}},
           Case{{{"action", "timeline_zoom_set"}}, {{"timelineZoomPercent", 100.0}}},
           Case{{{"action", "timeline_zoom_set"}, {"zoomPercent", 150.5}}, {{"timelineZoomPercent", 150.5}}},
           Case{{{"action", "timeline_scroll_set"}, {"scrollLeft", 500}, {"maxScrollLeft", 300}},
                {{"viewportScrollLeft", 500.0}, {"viewportMaxScrollLeft", 500.0}}},
           Case{{{"action", "timeline_scroll_set"}, {"scrollLeft", -20}},
                {{"viewportScrollLeft", 0.0}, {"viewportMaxScrollLeft", 0.0}}},
           Case{{{"action", "timeline-scroll-set"}, {"scrollLeft", 10}, {"maxScrollLeft", 900}},
                {{"viewportScrollLeft", 10.0}, {"viewportMaxScrollLeft", 900.0}}},
           Case{{{"action", "playhead_seek"}, {"seconds", "3"}}, {{"playheadSeconds", 0.0}}},
           Case{{{"action", "playhead-seek"}, {"seconds", -4}}, {{"playheadSeconds", 0.0}}},
           Case{{{"action", "playhead_seek"}, {"seconds", 2.5}}, {{"playheadSeconds", 2.5}}},
           // An empty id is sent, which the view state keeps as no selection.
           Case{{{"action", "focus_clip"}}, {{"selectedClipId", nullptr}}},
           Case{{{"action", "focus-clip"}, {"clipId", " c1 "}}, {{"selectedClipId", "c1"}}},
           Case{{{"action", "selection_set"}, {"clipId", "c2"}}, {{"selectedClipId", "c2"}, {"selectedSceneId", nullptr}}},
           Case{{{"action", "selection-set"}}, {{"selectedClipId", nullptr}}},
           Case{{{"action", "focus-item"}, {"sceneId", "s2"}}, {{"selectedClipId", nullptr}, {"selectedSceneId", "s2"}}},
           Case{{{"action", "panel_open"}, {"activePanel", "assets"}, {"drawerPanel", " "}},
                {{"activePanel", "assets"}, {"drawerPanel", nullptr}, {"previewTab", nullptr}}},
       }) {
    // A view change replaces the whole view: the zoom of an earlier case is gone.
    ASSERT_TRUE(run({{"action", "timeline_zoom_set"}, {"filePath", "videos/v"}, {"zoomPercent", 30}}));
    Json with_path = arguments;
    with_path["filePath"] = "videos/v";
    auto result = run(with_path);
    ASSERT_TRUE(result) << arguments.dump() << ": " << tool_outcome_text(result);
    const Json view = runtime_state("videos/v");
    // The answer carries the new view, and it has to equal the stored one once its time stamp is
    // removed as well.
    Json answered = (*result)["state"];
    answered.erase("updatedAt");
    EXPECT_EQ(answered, view) << arguments.dump();
    for (const auto& [key, value] : members.items()) EXPECT_EQ(view[key], value) << key << ": " << arguments.dump();
    // The zoom was set to 30 just before, so finding 100 shows that it went back to its default
    // and was not carried over.
    if (!members.contains("timelineZoomPercent")) EXPECT_EQ(view["timelineZoomPercent"], 100.0) << arguments.dump();
    EXPECT_EQ(view["sessionId"], nullptr);
  }
  // Without a session nothing is announced.
  EXPECT_TRUE(checkpoints().empty());
}

TEST_F(EditorToolTest, ChangesMadeForASessionAreAnnounced) {
  // Without a source the change is attributed to "ai"; the next call's " user " has to be trimmed
  // before it is announced.
  ASSERT_TRUE(run({{"action", "script_update"}, {"content", "x"}}, "s-bound"));
  ASSERT_TRUE(run({{"action", "script_update"}, {"content", "x"}, {"source", " user "}}, "s-bound"));
  // Confirmation has to come before the marker, track and clip calls below, which are refused
  // while the script is a draft.
  ASSERT_TRUE(run({{"action", "script_confirm"}}, "s-bound"));
  ASSERT_TRUE(run({{"action", "marker_add"}, {"frame", 42}}, "s-bound"));
  // The direction is left out on purpose: the event still carries the key, with null as its value.
  ASSERT_TRUE(run({{"action", "track_reorder"}, {"trackId", "A1"}}, "s-bound"));
  ASSERT_TRUE(run({{"action", "clip_add"}, {"assetId", "a1"}}, "s-bound"));  // no event of its own
  ASSERT_TRUE(run({{"action", "timeline_zoom_set"}, {"zoomPercent", 50}}, "s-bound"));
  ASSERT_TRUE(run({{"action", "focus_item"}, {"clipId", "c"}}, "s-bound"));
  // Seven events are expected from eight calls, since clip_add sends none. Members that were not
  // given, such as sceneId, appear as null and are not left out.
  const std::vector<Json> expected = {
      {{"checkpointType", "editor.script_changed"},
       {"summary", "editor script changed"},
       {"payload", {{"filePath", "posts/a"}, {"source", "ai"}}}},
      {{"checkpointType", "editor.script_changed"},
       {"summary", "editor script changed"},
       {"payload", {{"filePath", "posts/a"}, {"source", "user"}}}},
      {{"checkpointType", "editor.script_confirmed"},
       {"summary", "editor script confirmed"},
       {"payload", {{"filePath", "posts/a"}}}},
      {{"checkpointType", "editor.timeline_changed"},
       {"summary", "editor marker added"},
       {"payload", {{"filePath", "posts/a"}, {"frame", 42}}}},
      {{"checkpointType", "editor.timeline_changed"},
       {"summary", "editor track reordered"},
       {"payload", {{"direction", nullptr}, {"filePath", "posts/a"}, {"trackId", "A1"}}}},
      {{"checkpointType", "editor.viewport_changed"},
       {"summary", "editor viewport changed"},
       {"payload", {{"filePath", "posts/a"}, {"zoomPercent", 50.0}}}},
      {{"checkpointType", "editor.selection_changed"},
       {"summary", "editor selection changed"},
       {"payload", {{"clipId", "c"}, {"filePath", "posts/a"}, {"sceneId", nullptr}}}},
  };
  // Comparing the whole list checks order, number and content together. Json compares numbers by
  // value, so 50 and 50.0 would both match here.
  EXPECT_EQ(checkpoints(), expected);
  // The view remembers the session that last changed it, unlike changes made without one, which
  // leave sessionId null.
  EXPECT_EQ(runtime_state("posts/a")["sessionId"], "s-bound");
  EXPECT_EQ(runtime_state("posts/a")["selectedClipId"], "c");
  EXPECT_EQ(post_project()["markers"][0]["frame"], 42);
}

TEST_F(EditorToolTest, ClipInsertionSelectsTheNewClip) {
  // Confirming without a session sends no checkpoint, so the list compared below holds the
  // insertion's events alone.
  confirm_script("posts/a");
  auto inserted = run({{"action", "clip-insert-at-playhead"}, {"assetId", "a1"}}, "s-bound");
  ASSERT_TRUE(inserted) << tool_outcome_text(inserted);
  const std::string clip = (*inserted)["insertedClipId"];
  ASSERT_FALSE(clip.empty());
  EXPECT_EQ(post_track("V1")[0]["metadata"]["clipId"], clip);
  EXPECT_EQ(runtime_state("posts/a")["selectedClipId"], clip);
  EXPECT_EQ(runtime_state("posts/a")["sessionId"], "s-bound");
  // The timeline event has to come before the selection event, and both carry the id of the clip
  // just created. The action is given in its underscored form although the call used hyphens.
  EXPECT_EQ(checkpoints(),
            (std::vector<Json>{
                {{"checkpointType", "editor.timeline_changed"},
                 {"summary", "editor timeline changed"},
                 {"payload", {{"action", "clip_insert_at_playhead"}, {"clipId", clip}, {"filePath", "posts/a"}}}},
                {{"checkpointType", "editor.selection_changed"},
                 {"summary", "editor selection changed"},
                 {"payload", {{"clipId", clip}, {"filePath", "posts/a"}}}},
            }));

  // An insertion the operation refuses selects nothing: the timeline event carries an
  // empty id.
  events.clear();
  auto refused = run({{"action", "clip_insert_at_playhead"}, {"assetId", "missing"}}, "s-bound");
  ASSERT_TRUE(refused) << tool_outcome_text(refused);
  EXPECT_EQ(*refused, (Json{{"error", "Media asset not found"}, {"success", false}}));
  // The selection still points at the clip from the first insertion: a refused one must not clear
  // it.
  EXPECT_EQ(runtime_state("posts/a")["selectedClipId"], clip);
  // One event and not two: the timeline change is still sent, but no selection change follows it.
  ASSERT_EQ(checkpoints().size(), 1U);
  EXPECT_EQ(checkpoints()[0]["payload"]["clipId"], "");
}

// Uses its own small workspace because it checks the channel entry point and needs only a plain
// note, not a package.
TEST(EditorToolChannels, InProcessCallsReachOnlyTheAreasOperationsInTheirWorkspaceForms) {
  testing::EventRecorder events;
  testing::TempHome home;
  const fs::path ws = home.home() / "ws";
  write_file(ws / "manuscripts" / "note.md", "inside");
  // This file sits outside the workspace folder, so it can stand for a path the in-process caller
  // must be refused.
  write_file(home.root() / "outside.md", "outside");
  store::AppStore store{};
  store.settings = Json{{"workspace_dir", ws.string()}};
  store.active_space_id = "default";
  AppState state(home.root() / "vantor-state.json", std::move(store));

  // One channel of another area, one that doesn't exist and one manuscripts channel not offered
  // here all get the same answer, so having the manuscripts prefix isn't enough.
  for (const char* channel : {"media:list", "manuscripts:nope", "manuscripts:attach-package-file"}) {
    EXPECT_EQ(manuscripts::call_editor_manuscripts_channel(events, state, channel, Json::object()).error().message(),
              std::string("Manuscript channel not handled: ") + channel);
  }
  // The payload is a bare string and is resolved against the manuscripts folder, not the workspace
  // folder above it.
  auto inside = manuscripts::call_editor_manuscripts_channel(events, state, "manuscripts:read", "note.md");
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ((*inside)["content"], "inside");
  // The front end may read a note outside the manuscripts folder; an in-process caller may not.
  EXPECT_EQ(manuscripts::call_editor_manuscripts_channel(events, state, "manuscripts:read",
                                                         (home.root() / "outside.md").string())
                .error().message(),
            "Path is outside manuscripts root");

  // A state without a workspace: the operation's own failure comes back.
  AppState bare(home.root() / "bare-state.json", store::AppStore{});
  // The path is given in the arguments, so no session is needed and the call gets as far as the
  // operation before it fails.
  auto read = execute_editor_tool(events, bare, std::nullopt, {{"action", "script_read"}, {"filePath", "p"}});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, "Invalid space id: ");
}

}  // namespace
}  // namespace vantor::interactive_runtime
