#include "interactive_runtime/tools/editor_tool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "interactive_runtime/tools/tool_outcome_text.h"
#include "commands/manuscripts/manuscripts.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::interactive_runtime {
namespace {

namespace fs = std::filesystem;

struct ChannelCallSeen {
  std::string channel;
  Json payload;
};

// Plays the manuscripts handler: records every call and answers from a script.
struct FakeManuscripts {
  std::vector<ChannelCallSeen> calls;
  std::map<std::string, Result<Json>> answers;  // by channel; default {"channel": name}
  std::set<std::string> not_taken;
  std::string script_status = "confirmed";

  std::optional<Result<Json>> run(std::string_view channel, Json payload) {
    calls.push_back({std::string(channel), payload});
    if (not_taken.contains(std::string(channel))) return std::nullopt;
    if (auto found = answers.find(std::string(channel)); found != answers.end()) return found->second;
    if (channel == "manuscripts:get-package-script-state") {
      return Json{{"script", {{"approval", {{"status", script_status}}}}}};
    }
    return Json{{"channel", channel}};
  }
  std::vector<std::string> channels() const {
    std::vector<std::string> names;
    for (const auto& call : calls) names.push_back(call.channel);
    return names;
  }
};

ChatSessionRecord editor_session(std::string id, std::optional<Json> metadata) {
  ChatSessionRecord record;
  record.id = std::move(id);
  record.metadata = std::move(metadata);
  return record;
}

class EditorToolTest : public ::testing::Test {
 protected:
  EditorToolTest() {
    write_manifest("videos/v", "video");
    write_manifest("posts/a", "post");
    AppStore store{};
    store.settings = Json{{"workspace_dir", (home.home() / "ws").string()}};
    store.active_space_id = "default";
    store.chat_sessions.push_back(editor_session("s-bound", Json{{"associatedFilePath", " posts/a "}}));
    store.chat_sessions.push_back(editor_session("s-video", Json{{"associatedFilePath", "  "}, {"contextId", "videos/v"}}));
    store.chat_sessions.push_back(editor_session("s-none", Json::object()));
    store.chat_sessions.push_back(editor_session("s-null", std::nullopt));
    state = std::make_unique<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
    previous = install_manuscripts_channel_runner(
        [this](const shell::AppHandle&, AppState&, std::string_view channel, Json payload) {
          return fake.run(channel, std::move(payload));
        });
  }
  ~EditorToolTest() override { install_manuscripts_channel_runner(std::move(previous)); }

  void write_manifest(std::string_view package, std::string_view kind) {
    const fs::path folder = home.home() / "ws" / "manuscripts" / package;
    fs::create_directories(folder);
    std::ofstream(folder / "manifest.json") << Json{{"packageKind", kind}}.dump();
  }

  InternalToolResult run(Json arguments, std::optional<std::string_view> session = std::nullopt) {
    return execute_editor_tool(events, *state, session, arguments);
  }

  // The "editor." checkpoints sent: {checkpointType, summary, payload}.
  std::vector<Json> checkpoints() const {
    std::vector<Json> found;
    for (const Json& envelope : events.payloads_of("runtime:event")) {
      if (envelope["eventType"] == "runtime:checkpoint") found.push_back(envelope["payload"]);
    }
    return found;
  }

  testing::TempHome home;
  testing::EventRecorder events;
  std::unique_ptr<AppState> state;
  FakeManuscripts fake;
  ManuscriptsChannelRunner previous;
};

using test::tool_outcome_text;

TEST_F(EditorToolTest, FindsThePackageFromArgumentsOrTheSessionBinding) {
  struct Case {
    Json arguments;
    std::optional<std::string_view> session;
    std::string outcome;  // the file path sent, or the plain error
  };
  for (const auto& [arguments, session, outcome] : {
           Case{{{"action", "nonsense"}}, std::nullopt,
                "plain: filePath is required for editor tool calls outside a bound session"},
           Case{{{"action", "script_read"}, {"filePath", "   "}}, std::nullopt,
                "plain: filePath is required for editor tool calls outside a bound session"},
           Case{{{"action", "script_read"}, {"filePath", " posts/b "}}, "s-bound", "posts/b"},
           Case{{{"action", "script_read"}, {"filePath", "   "}}, "s-bound", "posts/a"},
           Case{{{"action", "script_read"}}, "s-video", "videos/v"},
           Case{{{"action", "script_read"}}, "s-none", "plain: editor session is not bound to a manuscript package"},
           Case{{{"action", "script_read"}}, "s-null", "plain: editor session is not bound to a manuscript package"},
           Case{{{"action", "script_read"}}, "s-missing",
                "plain: editor session is not bound to a manuscript package"},
       }) {
    fake.calls.clear();
    auto result = run(arguments, session);
    if (outcome.starts_with("plain: ")) {
      EXPECT_EQ(tool_outcome_text(result), outcome) << arguments.dump();
      EXPECT_TRUE(fake.calls.empty());
      continue;
    }
    ASSERT_TRUE(result) << tool_outcome_text(result);
    ASSERT_EQ(fake.calls.size(), 1U);
    EXPECT_EQ(fake.calls[0].payload, (Json{{"filePath", outcome}})) << arguments.dump();
  }

  EXPECT_THROW(persistence::with_store_mut(*state, [](AppStore&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(tool_outcome_text(run({{"action", "script_read"}}, "s-bound")), "plain: 状态锁已损坏");
}

TEST_F(EditorToolTest, EachActionCallsItsChannelWithItsPayload) {
  struct Case {
    Json arguments;  // filePath added when absent
    std::vector<std::string> channels;
    Json last_payload;
  };
  const std::string guard = "manuscripts:get-package-script-state";
  const Json post = {{"filePath", "posts/a"}};
  for (auto [arguments, channels, last_payload] : {
           Case{{{"action", "script-read"}}, {guard}, post},
           Case{{{"action", "project_read"}}, {"manuscripts:get-package-state"}, "posts/a"},
           Case{{{"action", "project-read"}, {"filePath", "videos/v"}}, {"manuscripts:get-video-project-state"},
                {{"filePath", "videos/v"}}},
           Case{{{"action", "clips"}}, {"manuscripts:get-package-state"}, "posts/a"},
           Case{{{"action", "timeline_read"}}, {"manuscripts:get-package-state"}, "posts/a"},
           Case{{{"action", "panel-read"}}, {"manuscripts:get-editor-runtime-state"}, post},
           Case{{{"action", "selection_read"}}, {"manuscripts:get-editor-runtime-state"}, post},
           Case{{{"action", "script_update"}, {"content", "# s"}, {"source", "user"}, {"extra", 1}},
                {"manuscripts:update-package-script"},
                {{"filePath", "posts/a"}, {"content", "# s"}, {"source", "user"}}},
           Case{{{"action", "script-confirm"}}, {"manuscripts:confirm-package-script"}, post},
           Case{{{"action", "export"}, {"filePath", "videos/v"}}, {guard, "manuscripts:render-remotion-video"},
                {{"filePath", "videos/v"}}},
           Case{{{"action", "ffmpeg-edit"}, {"filePath", "videos/v"}, {"operations", {1, 2}}},
                {guard, "manuscripts:ffmpeg-edit"},
                {{"filePath", "videos/v"}, {"operations", {1, 2}}}},
           Case{{{"action", "undo"}}, {guard, "manuscripts:undo-editor-project"}, post},
           Case{{{"action", "clip-add"}, {"assetId", "a1"}, {"durationMs", 1500}, {"clipId", "ignored"}},
                {guard, "manuscripts:add-package-clip"},
                {{"filePath", "posts/a"}, {"assetId", "a1"}, {"durationMs", 1500}}},
           Case{{{"action", "clip_move"}, {"clipId", "c1"}, {"order", 2}},
                {guard, "manuscripts:update-package-clip"},
                {{"filePath", "posts/a"}, {"clipId", "c1"}, {"order", 2}}},
           Case{{{"action", "clip_toggle_enabled"}, {"clipId", "c1"}, {"enabled", false}},
                {guard, "manuscripts:update-package-clip"},
                {{"filePath", "posts/a"}, {"clipId", "c1"}, {"enabled", false}}},
           Case{{{"action", "track-reorder"}, {"trackId", "t"}, {"direction", "up"}},
                {guard, "manuscripts:move-package-track"},
                {{"filePath", "posts/a"}, {"trackId", "t"}, {"direction", "up"}}},
           Case{{{"action", "marker_delete"}, {"markerId", "m"}},
                {guard, "manuscripts:delete-editor-project-marker"},
                {{"filePath", "posts/a"}, {"markerId", "m"}}},
       }) {
    fake.calls.clear();
    if (!arguments.contains("filePath")) arguments["filePath"] = "posts/a";
    auto result = run(arguments);
    ASSERT_TRUE(result) << arguments.dump() << ": " << tool_outcome_text(result);
    if (channels.back() != guard) {
      EXPECT_EQ(*result, (Json{{"channel", channels.back()}})) << arguments.dump();
    }
    EXPECT_EQ(fake.channels(), channels) << arguments.dump();
    EXPECT_EQ(fake.calls.back().payload, last_payload) << arguments.dump();
  }
}

TEST_F(EditorToolTest, UnknownActionsAreEnvelopedAndSomeHaveNoHyphenatedForm) {
  for (const char* action : {"playhead-read", "selection-read", "timeline-read", "Undo", "", "clip add"}) {
    fake.calls.clear();
    EXPECT_EQ(tool_outcome_text(run({{"action", action}, {"filePath", "posts/a"}})),
              std::string("enveloped: unsupported editor action: ") + action);
    EXPECT_TRUE(fake.calls.empty()) << action;
  }
}

TEST_F(EditorToolTest, VideoPackagesRetireTimelineEditsAndEveryEditWaitsForTheConfirmedScript) {
  const std::string retired_read =
      "plain: 视频稿件已切换到 AI 简化编辑流，`timeline_read` 不再可用。请改用 `project_read` 读取工程，或用 "
      "`ffmpeg_edit` 执行受控剪辑。";
  EXPECT_EQ(tool_outcome_text(run({{"action", "timeline_read"}}, "s-video")), retired_read);
  EXPECT_EQ(tool_outcome_text(run({{"action", "clips"}}, "s-video")), retired_read);
  EXPECT_EQ(tool_outcome_text(run({{"action", "clip-add"}}, "s-video")),
            "plain: 视频稿件已切换到 AI 简化编辑流，`clip_add` 不再可用。请改用 `project_read` 读取工程，或用 "
            "`ffmpeg_edit` 执行受控剪辑。");
  EXPECT_TRUE(fake.calls.empty());

  fake.script_status = "draft";
  const std::string guard_text =
      "脚本尚未确认，暂时不能执行 `{}`。请先使用 `script_read` 读取脚本，再用 `script_update` "
      "写入脚本草案，让用户阅读；用户明确确认后，再调用 `script_confirm`，之后才能剪辑或导出。";
  auto guard_for = [&](std::string_view name) {
    std::string text = guard_text;
    text.replace(text.find("{}"), 2, name);
    return "plain: " + text;
  };
  EXPECT_EQ(tool_outcome_text(run({{"action", "export"}}, "s-video")), guard_for("export"));
  EXPECT_EQ(tool_outcome_text(run({{"action", "ffmpeg-edit"}}, "s-video")), guard_for("ffmpeg_edit"));
  EXPECT_EQ(tool_outcome_text(run({{"action", "clip-split"}}, "s-bound")), guard_for("clip_split"));
  EXPECT_EQ(tool_outcome_text(run({{"action", "clip_insert_at_playhead"}}, "s-bound")),
            guard_for("clip_insert_at_playhead"));
  for (const auto& call : fake.calls) EXPECT_EQ(call.channel, "manuscripts:get-package-script-state");

  // The approval flow itself is never guarded.
  fake.calls.clear();
  EXPECT_TRUE(run({{"action", "script_update"}, {"content", "x"}}, "s-video"));
  EXPECT_TRUE(run({{"action", "script_confirm"}}, "s-video"));
  EXPECT_EQ(fake.channels(),
            (std::vector<std::string>{"manuscripts:update-package-script", "manuscripts:confirm-package-script"}));

  // The guard's own channel failures pass through as they are.
  fake.answers["manuscripts:get-package-script-state"] = fail("package missing");
  EXPECT_EQ(tool_outcome_text(run({{"action", "undo"}}, "s-bound")), "plain: package missing");
  fake.answers.erase("manuscripts:get-package-script-state");
  fake.not_taken.insert("manuscripts:get-package-script-state");
  EXPECT_EQ(tool_outcome_text(run({{"action", "export"}}, "s-bound")),
            "plain: Manuscript channel not handled: manuscripts:get-package-script-state");
}

TEST_F(EditorToolTest, ChannelErrorsArePlainWhereTheActionAnnouncesOrChangesState) {
  struct Case {
    const char* action;
    const char* channel;
    bool enveloped;
  };
  for (const auto& [action, channel, enveloped] : {
           Case{"script_read", "manuscripts:get-package-script-state", true},
           Case{"project_read", "manuscripts:get-package-state", true},
           Case{"export", "manuscripts:render-remotion-video", true},
           Case{"clip_add", "manuscripts:add-package-clip", true},
           Case{"track_add", "manuscripts:add-package-track", true},
           Case{"script_update", "manuscripts:update-package-script", false},
           Case{"undo", "manuscripts:undo-editor-project", false},
           Case{"marker_add", "manuscripts:add-editor-project-marker", false},
           Case{"clip_insert_at_playhead", "manuscripts:insert-package-clip-at-playhead", false},
           Case{"playhead_seek", "manuscripts:update-editor-runtime-state", false},
       }) {
    fake.answers.clear();
    fake.not_taken.clear();
    fake.answers[channel] = fail("boom");
    // An unconfirmed-script check on the same channel must not hide the failure.
    auto result = run({{"action", action}}, "s-bound");
    ASSERT_FALSE(result) << action;
    EXPECT_EQ(result.error().text, "boom") << action;
    EXPECT_EQ(result.error().enveloped, enveloped) << action;

    fake.answers.clear();
    fake.not_taken.insert(channel);
    result = run({{"action", action}}, "s-bound");
    ASSERT_FALSE(result) << action;
    EXPECT_EQ(result.error().text, std::string("Manuscript channel not handled: ") + channel) << action;
  }
  EXPECT_TRUE(checkpoints().empty());
}

TEST_F(EditorToolTest, UiStateActionsClampNumbersAndFillTheRuntimeState) {
  struct Case {
    Json arguments;
    Json state_members;  // besides filePath and sessionId
  };
  for (const auto& [arguments, members] : {
           Case{{{"action", "timeline_zoom_set"}, {"zoomPercent", 10}}, {{"timelineZoomPercent", 25.0}}},
           Case{{{"action", "timeline-zoom-set"}, {"zoomPercent", 1000}}, {{"timelineZoomPercent", 400.0}}},
           Case{{{"action", "timeline_zoom_set"}}, {{"timelineZoomPercent", 100.0}}},
           Case{{{"action", "timeline_zoom_set"}, {"zoomPercent", 150.5}}, {{"timelineZoomPercent", 150.5}}},
           Case{{{"action", "timeline_scroll_set"}, {"scrollLeft", 500}, {"maxScrollLeft", 300}},
                {{"viewportScrollLeft", 500.0}, {"viewportMaxScrollLeft", 500.0}}},
           Case{{{"action", "timeline_scroll_set"}, {"scrollLeft", -20}},
                {{"viewportScrollLeft", 0.0}, {"viewportMaxScrollLeft", 0.0}}},
           Case{{{"action", "timeline_scroll_set"}, {"scrollLeft", 10}, {"maxScrollLeft", 900}},
                {{"viewportScrollLeft", 10.0}, {"viewportMaxScrollLeft", 900.0}}},
           Case{{{"action", "playhead_seek"}, {"seconds", "3"}}, {{"playheadSeconds", 0.0}}},
           Case{{{"action", "playhead-seek"}, {"seconds", -4}}, {{"playheadSeconds", 0.0}}},
           Case{{{"action", "playhead_seek"}, {"seconds", 2.5}}, {{"playheadSeconds", 2.5}}},
           Case{{{"action", "focus_clip"}}, {{"selectedClipId", ""}}},
           Case{{{"action", "focus_clip"}, {"clipId", " c1 "}}, {{"selectedClipId", "c1"}}},
           Case{{{"action", "selection_set"}}, {{"selectedClipId", nullptr}}},
           Case{{{"action", "focus-item"}, {"sceneId", "s2"}}, {{"selectedClipId", nullptr}, {"selectedSceneId", "s2"}}},
           Case{{{"action", "panel_open"}, {"activePanel", "assets"}, {"drawerPanel", " "}},
                {{"activePanel", "assets"}, {"drawerPanel", nullptr}, {"previewTab", nullptr}}},
       }) {
    fake.calls.clear();
    Json with_path = arguments;
    with_path["filePath"] = "videos/v";
    auto result = run(with_path);
    ASSERT_TRUE(result) << arguments.dump() << ": " << tool_outcome_text(result);
    ASSERT_EQ(fake.calls.size(), 1U);
    Json expected = members;
    expected["filePath"] = "videos/v";
    expected["sessionId"] = nullptr;
    EXPECT_EQ(fake.calls[0].channel, "manuscripts:update-editor-runtime-state");
    EXPECT_EQ(fake.calls[0].payload, expected) << arguments.dump();
  }
  // Without a session nothing is announced.
  EXPECT_TRUE(checkpoints().empty());
}

TEST_F(EditorToolTest, ChangesMadeForASessionAreAnnounced) {
  ASSERT_TRUE(run({{"action", "script_update"}, {"content", "x"}}, "s-bound"));
  ASSERT_TRUE(run({{"action", "script_update"}, {"content", "x"}, {"source", " user "}}, "s-bound"));
  ASSERT_TRUE(run({{"action", "script_confirm"}}, "s-bound"));
  ASSERT_TRUE(run({{"action", "marker_add"}, {"frame", 42}}, "s-bound"));
  ASSERT_TRUE(run({{"action", "track_reorder"}, {"trackId", "t1"}}, "s-bound"));
  ASSERT_TRUE(run({{"action", "clip_add"}, {"assetId", "a"}}, "s-bound"));  // no event of its own
  ASSERT_TRUE(run({{"action", "timeline_zoom_set"}, {"zoomPercent", 50}}, "s-bound"));
  ASSERT_TRUE(run({{"action", "focus_item"}, {"clipId", "c"}}, "s-bound"));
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
       {"payload", {{"direction", nullptr}, {"filePath", "posts/a"}, {"trackId", "t1"}}}},
      {{"checkpointType", "editor.viewport_changed"},
       {"summary", "editor viewport changed"},
       {"payload", {{"filePath", "posts/a"}, {"zoomPercent", 50.0}}}},
      {{"checkpointType", "editor.selection_changed"},
       {"summary", "editor selection changed"},
       {"payload", {{"clipId", "c"}, {"filePath", "posts/a"}, {"sceneId", nullptr}}}},
  };
  EXPECT_EQ(checkpoints(), expected);
  EXPECT_EQ(fake.calls.back().payload["sessionId"], "s-bound");
}

TEST_F(EditorToolTest, ClipInsertionSelectsTheNewClip) {
  fake.answers["manuscripts:insert-package-clip-at-playhead"] = Json{{"insertedClipId", "clip-9"}};
  fake.answers["manuscripts:update-editor-runtime-state"] = fail("state store down");
  auto inserted = run({{"action", "clip-insert-at-playhead"}, {"assetId", "a"}}, "s-bound");
  ASSERT_TRUE(inserted) << tool_outcome_text(inserted);
  EXPECT_EQ(*inserted, (Json{{"insertedClipId", "clip-9"}}));
  EXPECT_EQ(fake.calls.back().payload,
            (Json{{"filePath", "posts/a"}, {"selectedClipId", "clip-9"}, {"sessionId", "s-bound"}}));
  EXPECT_EQ(checkpoints(),
            (std::vector<Json>{
                {{"checkpointType", "editor.timeline_changed"},
                 {"summary", "editor timeline changed"},
                 {"payload", {{"action", "clip_insert_at_playhead"}, {"clipId", "clip-9"}, {"filePath", "posts/a"}}}},
                {{"checkpointType", "editor.selection_changed"},
                 {"summary", "editor selection changed"},
                 {"payload", {{"clipId", "clip-9"}, {"filePath", "posts/a"}}}},
            }));

  // No inserted id: the timeline event with an empty id, and nothing selected.
  events.clear();
  fake.calls.clear();
  fake.answers["manuscripts:insert-package-clip-at-playhead"] = Json{{"insertedClipId", 7}};
  ASSERT_TRUE(run({{"action", "clip_insert_at_playhead"}}, "s-bound"));
  EXPECT_EQ(fake.channels(), (std::vector<std::string>{"manuscripts:get-package-script-state",
                                                       "manuscripts:insert-package-clip-at-playhead"}));
  ASSERT_EQ(checkpoints().size(), 1U);
  EXPECT_EQ(checkpoints()[0]["payload"]["clipId"], "");
}

TEST(EditorToolChannels, WithoutTheManuscriptsHandlerNothingPretendsToWork) {
  testing::EventRecorder events;
  testing::TempHome home;
  AppState state(home.root() / "vantor-state.json", AppStore{});  // installs the real runner
  auto previous = install_manuscripts_channel_runner(nullptr);
  EXPECT_EQ(call_editor_manuscripts_channel(events, state, "manuscripts:get-package-state", "p").error(),
            "manuscripts channels are not available");
  EXPECT_EQ(call_editor_manuscripts_channel(events, state, "media:list", Json::object()).error(),
            "Manuscript channel not handled: media:list");

  // With the handler installed the channel's own operation runs: this state has no
  // workspace, and that failure comes back instead of an answer.
  install_manuscripts_channel_runner(commands::manuscripts::editor_tool_manuscripts_channel_runner());
  auto read = execute_editor_tool(events, state, std::nullopt, {{"action", "script_read"}, {"filePath", "p"}});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, "Invalid space id: ");
  EXPECT_TRUE(commands::manuscripts::handle_manuscripts_channel(
                  events, state, commands::ChannelCall("media:list", nullptr, commands::ChannelCaller::agent))
                  .is_not_mine());
  install_manuscripts_channel_runner(std::move(previous));
}

}  // namespace
}  // namespace vantor::interactive_runtime
