/*
 * Pins the text that a turn's system prompt adds to the context bundle: an editor section picked
 * by the runtime mode, then the session's resource list. Two builders assemble the expected
 * section, so the table test and the whole-prompt tests compare against the same literals. The
 * fixture keeps an AppState in a temporary home, and a test writes its sessions and attachments
 * into that store before it asks for a prompt. The bundle is computed through its own function
 * with the same mode and session id, so these tests fix what follows it and in which order, not
 * its wording.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "helpers/prompt_library.h"
#include "interactive_runtime/prompt/turn_system_prompt.h"
#include "interactive_runtime_shared/context_bundle.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "store/app_store.h"
#include "support/temp_home.h"

namespace vantor::interactive_runtime {
namespace {

// Compared byte for byte. It opens with two newlines because the assets line before it in
// editing_section ends without one, and it ends without a newline because whatever follows brings
// its own.
const std::string kEditingRules =
    "\n\n## 工程理解规则\n"
    "- 视频稿件当前以 `manifest.json` + entry 脚本 + `editor.project.json` 为主。脚本确认状态存放在 "
    "`manifest.json.videoAi.scriptApproval`。\n"
    "- AI 剪辑完成后，应把基础视频产物写回当前视频工程状态。\n"
    "- `timeline.otio.json` 在视频稿件里只作为 legacy 兼容输入，不再是新的写入目标；音频稿件仍可继续使用旧编辑路径。\n"
    "- `track-ui.json` / `scene-ui.json` 不是视频 AI 工作流的主真相，不要把它们误当成正文内容。\n"
    "\n"
    "工具规则：使用 `editor` 读取和修改当前工程，但必须遵守 script-first 协议。先调用 `script_read` "
    "读取当前脚本与确认状态；如果用户要求改节奏、改镜头、做剪辑或导出，先用 `script_update` "
    "把新的完整脚本草案写回脚本区，让用户阅读；只有用户明确确认后，才能调用 `script_confirm`。视频稿件确认后，先用 "
    "`project_read` 读取最新 `videoProject`，再用 `ffmpeg_edit` 执行受控剪辑，最后按需 `export`。不要再使用 "
    "`timeline_read`、`track_add`、`clip_*`、`marker_*`、`undo`、`redo` "
    "这些旧时间轴动作编辑视频。修改脚本或基础剪辑后，最终回答要简要说明改动与脚本确认状态。";

// The leading newline follows the one that ends the contentPath line, which leaves a blank line
// between the values and the rule.
const std::string kManuscriptRule =
    "\n规则：当前会话只服务这个稿件；需要写入时只使用 `Write(path=\"manuscripts://current\", "
    "content=\"完整改稿正文\")`，不要创建新稿件，也不要扫描其他稿件来猜当前目标。"
    "工具成功后只是生成编辑器待审改稿提案，仍需用户在编辑器中接受。\n";

// Expects `path` already trimmed, and `tracks` and `clips` as serialized JSON text such as "[]".
// The path is shown twice, as filePath and as packageRoot.
std::string editing_section(const std::string& mode, const std::string& path, const std::string& title,
                            const std::string& kind, const std::string& tracks, const std::string& clips) {
  // With "/w/p" the manifest becomes "/w/p/manifest.json"; an empty path must give the bare
  // "manifest.json", not "/manifest.json", which would point at the file system's root.
  const std::string root = path.empty() ? "" : path + "/";
  return "\n\n## 当前剪辑工程上下文\nruntime_mode: " + mode + "\nfilePath: " + path + "\npackageRoot: " + path +
         "\ntitle: " + title + "\npackageKind: " + kind + "\ntrackNames: " + tracks + "\nclips: " + clips +
         "\n\n## 工程关键文件\nmanifest: " + root + "manifest.json\neditorProject: " + root +
         "editor.project.json\ntimelineOtio: " + root + "timeline.otio.json\ntrackUi: " + root +
         "track-ui.json\nsceneUi: " + root + "scene-ui.json\nassets: " + root + "assets.json" + kEditingRules;
}

// Empty values keep their labels, so a session that knows nothing still yields all the lines, each
// ending right after the colon and blank.
std::string manuscript_section(const std::string& title, const std::string& draft, const std::string& project,
                               const std::string& content) {
  return "\n\n## 当前稿件编辑绑定\nruntime_mode: manuscript-editor\ntitle: " + title + "\ndraftType: " + draft +
         "\nprojectPath: " + project + "\ncontentPath: " + content + "\n" + kManuscriptRule;
}

TEST(EditorBindingSection, FollowsTheRuntimeMode) {
  // `section` is the whole expected text, leading newlines included; "" means the mode adds
  // nothing.
  struct Case {
    const char* name;
    std::string mode;
    Json metadata;
    std::string section;
  };
  // The blanks around the path must be trimmed away, and the context id must lose to the path:
  // "ctx" appears nowhere in the expected text.
  const Json bound_video = {{"associatedFilePath", " /w/p "},
                            {"contextId", "ctx"},
                            {"associatedPackageTitle", "片名"},
                            {"associatedPackageKind", "video"},
                            {"associatedPackageTrackNames", {"V1", "A1"}},
                            {"associatedPackageClips", {{{"id", "c1"}, {"start", 0}}}}};
  // A blank path counts as absent, so " " gives way to the context id "pkg/a". An absent track
  // list prints as "[]" but an explicit null as "null". For manuscripts the project path goes
  // before the package path and that before the context id, the content path before the entry
  // path, and the authoring title before the package title; a title that is not a string, here 3,
  // is passed over like a missing one.
  for (const auto& c : std::vector<Case>{
           {"only the file path", "video-editor", Json{{"associatedFilePath", "/w/p"}},
            editing_section("video-editor", "/w/p", "", "", "[]", "[]")},
           {"context id in place of the path", "video-editor", Json{{"contextId", "pkg/a"}, {"associatedFilePath", " "}},
            editing_section("video-editor", "pkg/a", "", "", "[]", "[]")},
           {"every key", "video-editor", bound_video,
            editing_section("video-editor", "/w/p", "片名", "video", R"(["V1","A1"])", R"([{"id":"c1","start":0}])")},
           {"audio reads like video", "audio-editor", Json{{"associatedFilePath", "/w/p"}},
            editing_section("audio-editor", "/w/p", "", "", "[]", "[]")},
           {"no keys: bare file names", "audio-editor", Json(), editing_section("audio-editor", "", "", "", "[]", "[]")},
           {"a null track list is shown as null", "video-editor", Json{{"associatedPackageTrackNames", nullptr}},
            editing_section("video-editor", "", "", "", "null", "[]")},
           {"manuscript without metadata", "manuscript-editor", Json(), manuscript_section("", "", "", "")},
           {"manuscript first choices", "manuscript-editor",
            Json{{"currentAuthoringProjectPath", "proj"},
                 {"associatedPackageFilePath", "pkg"},
                 {"currentAuthoringContentPath", " c.md "},
                 {"currentAuthoringEntryPath", "e.md"},
                 {"currentAuthoringTitle", "T1"},
                 {"associatedPackageTitle", "T2"},
                 {"associatedPackageKind", "post"}},
            manuscript_section("T1", "post", "proj", "c.md")},
           {"manuscript later choices", "manuscript-editor",
            Json{{"currentAuthoringProjectPath", "  "},
                 {"associatedPackageFilePath", "pkg"},
                 {"currentAuthoringEntryPath", "e.md"},
                 {"currentAuthoringTitle", 3},
                 {"associatedPackageTitle", "T2"}},
            manuscript_section("T2", "", "pkg", "e.md")},
           {"manuscript falls back to the context id", "manuscript-editor", Json{{"contextId", "ctx"}},
            manuscript_section("", "", "ctx", "")},
           {"other modes add nothing", "default", bound_video, ""},
           {"modes are compared exactly", "Video-Editor", bound_video, ""},
       }) {
    EXPECT_EQ(editor_binding_section(c.mode, c.metadata), c.section) << c.name;
  }
}

class TurnSystemPromptTest : public ::testing::Test {
 protected:
  // Resolves the workspace and the prompt library inside the temporary home, so the prompts don't
  // depend on the folders of the machine that runs the test.
  TurnSystemPromptTest() {
    helpers::set_prompt_library_root_override(home_.root() / "library");
    store::AppStore store{};
    store.settings = Json{{"workspace_dir", (home_.home() / "ws").string()}};
    store.active_space_id = "default";
    state_ = std::make_unique<AppState>(home_.data() / "Vantor" / "vantor-state.json", std::move(store));
  }
  // The override is set through a free function and not on state_, so without this reset it would
  // outlast the fixture and still name a folder of a finished test.
  ~TurnSystemPromptTest() override { helpers::set_prompt_library_root_override(std::nullopt); }

  // A session without metadata (nullopt) is a different case from one with an empty object. A
  // failed ASSERT here leaves just this helper; the test itself runs on.
  void add_session(const std::string& id, std::optional<Json> metadata) {
    ASSERT_TRUE(persistence::with_store_mut(*state_, [&](store::AppStore& store) {
      store::ChatSessionRecord session;
      session.id = id;
      session.metadata = std::move(metadata);
      store.chat_sessions.push_back(std::move(session));
    }));
  }

  // The message id is "m1" for every session, so the single kResources text, which starts with
  // id=m1, fits each session that gets an attachment.
  void add_attachment(const std::string& session_id) {
    ASSERT_TRUE(persistence::with_store_mut(*state_, [&](store::AppStore& store) {
      store::ChatMessageRecord message;
      message.id = "m1";
      message.session_id = session_id;
      message.role = "user";
      message.created_at = "1";
      // Holds no more than a path and a name; the kind, source and recommended usage in kResources
      // are the tested code's own additions.
      message.attachment = Json{{"absolutePath", "/x/a.png"}, {"name", "Cover"}};
      store.chat_messages.push_back(std::move(message));
    }));
  }

  // Reads the state as it is at the call, so sessions and messages must be added first.
  std::string bundle_prompt(std::string_view mode, std::optional<std::string_view> session_id) {
    return interactive_runtime_shared::interactive_runtime_context_bundle(*state_, mode, session_id).prompt;
  }

  // Declared before state_ and so destroyed after it: the state's file path lies inside this home.
  testing::TempHome home_;
  std::unique_ptr<AppState> state_;
};

const std::string kResources =
    "\n\nCurrent session resources: use these exact references when a tool needs an attached or previously "
    "generated file. Do not invent local paths; if unsure, call session.resources.list/get.\n"
    "- id=m1; kind=image; source=user_attachment; name=Cover; reference=/x/a.png; recommendedUsage=referenceImages";

TEST_F(TurnSystemPromptTest, BundleThenEditorSectionThenResources) {
  add_session("s-video", Json{{"associatedFilePath", "/w/p"}});
  add_session("s-plain", std::nullopt);
  add_attachment("s-video");
  add_attachment("s-plain");

  // Mode and session id swap places between the two functions: the turn prompt takes the session
  // first, the bundle takes the mode first.
  EXPECT_EQ(interactive_runtime_turn_system_prompt(*state_, "s-video", "video-editor"),
            bundle_prompt("video-editor", "s-video") + editing_section("video-editor", "/w/p", "", "", "[]", "[]") +
                kResources);
  // The same session in the default mode: no editor section, the resources still.
  EXPECT_EQ(interactive_runtime_turn_system_prompt(*state_, "s-video", "default"),
            bundle_prompt("default", "s-video") + kResources);
  // A session without metadata still gets the manuscript binding, with empty values.
  EXPECT_EQ(interactive_runtime_turn_system_prompt(*state_, "s-plain", "manuscript-editor"),
            bundle_prompt("manuscript-editor", "s-plain") + manuscript_section("", "", "", "") + kResources);
}

TEST_F(TurnSystemPromptTest, WithoutAKnownSessionOnlyTheBundle) {
  // The store does hold a session with metadata and an attachment, so a prompt that picked up the
  // wrong session would show it.
  add_session("s-video", Json{{"associatedFilePath", "/w/p"}});
  add_attachment("s-video");
  // An editor mode alone is not enough for the editor section. What counts is that the session is
  // found, not that it has metadata: "s-plain" above has none and still gets its binding.
  EXPECT_EQ(interactive_runtime_turn_system_prompt(*state_, std::nullopt, "video-editor"),
            bundle_prompt("video-editor", std::nullopt));
  EXPECT_EQ(interactive_runtime_turn_system_prompt(*state_, "missing", "manuscript-editor"),
            bundle_prompt("manuscript-editor", "missing"));
}

}  // namespace
}  // namespace vantor::interactive_runtime
