/*
 * Follows an interactive tool call from its arguments to the envelope or error text handed back.
 * The first three tests cover helpers on plain JSON: wrapping results, unpacking a payload and
 * reducing an action to a key. The fixture tests then run whole calls against a temporary
 * workspace and compare them with values fetched separately, such as the plan fingerprint or the
 * manuscripts channel's own answer. The mode matters: the editor tool is refused in "team" and
 * runs in "video-editor".
 */
#include "interactive_runtime/tools/tool_call_executor.h"

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interactive_runtime/tools/editor_tool.h"
#include "interactive_runtime/tools/structured_results.h"
#include "manuscripts/manuscripts_channel.h"
#include "state/app_state.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"
#include "tools/executor/interactive_tool_executor.h"
#include "tools/structured_arguments.h"

namespace vantor::interactive_runtime {
namespace {

namespace fs = std::filesystem;

TEST(StructuredToolSuccess, WrapsValuesAndCompletesExistingEnvelopes) {
  struct Case {
    Json value;
    std::optional<std::string_view> action;
    std::string_view fingerprint;
    std::string expected;  // compact text
  };
  // Only an object whose "ok" is the boolean true counts as an existing envelope; false or the
  // text "true" is wrapped as data. An existing envelope gets just what it lacks, so its own tool,
  // action and fingerprint win. A blank action or fingerprint is left out, but " act " keeps its
  // spaces. When "meta" is not an object it stays as it is and the fingerprint is dropped.
  for (const auto& [value, action, fingerprint, expected] : {
           Case{Json{{"x", 1}}, "a.b", "fp1",
                R"({"action":"a.b","data":{"x":1},"meta":{"toolPlanFingerprint":"fp1"},"ok":true,"tool":"resource"})"},
           Case{Json::array({1, 2}), std::nullopt, "", R"({"data":[1,2],"ok":true,"tool":"resource"})"},
           Case{"text", "  ", "   ", R"({"data":"text","ok":true,"tool":"resource"})"},
           Case{Json{{"ok", true}, {"tool", "x"}}, " act ", "fp",
                R"({"action":" act ","meta":{"toolPlanFingerprint":"fp"},"ok":true,"tool":"x"})"},
           Case{Json{{"ok", true}, {"action", "mine"}, {"meta", {{"toolPlanFingerprint", "old"}}}}, "theirs", "fp",
                R"({"action":"mine","meta":{"toolPlanFingerprint":"old"},"ok":true,"tool":"resource"})"},
           Case{Json{{"ok", true}, {"meta", "note"}}, std::nullopt, "fp", R"({"meta":"note","ok":true,"tool":"resource"})"},
           Case{Json{{"ok", false}, {"why", "n"}}, std::nullopt, "",
                R"({"data":{"ok":false,"why":"n"},"ok":true,"tool":"resource"})"},
           Case{Json{{"ok", "true"}}, std::nullopt, "", R"({"data":{"ok":"true"},"ok":true,"tool":"resource"})"},
       }) {
    // Compares compact text, so the expected strings must list their keys in alphabetical order,
    // the order in which the JSON object stores them.
    EXPECT_EQ(ensure_structured_tool_success("resource", action, value, fingerprint).dump(), expected)
        << value.dump();
  }
}

TEST(StructuredPayloadArguments, UnwrapsOnlyAPayloadTextHoldingAnObject) {
  struct Case {
    Json arguments;
    Json expected;
  };
  // Only the first case changes: its text parses to an object despite the surrounding whitespace.
  // An array in text form, broken JSON and blanks stay strings, and arguments that are not an
  // object come back untouched, without an error.
  for (const auto& [arguments, expected] : {
           Case{{{"action", "x"}, {"payload", " \n{\"a\": 1} "}}, {{"action", "x"}, {"payload", {{"a", 1}}}}},
           Case{{{"payload", "[1, 2]"}}, {{"payload", "[1, 2]"}}},
           Case{{{"payload", "not json"}}, {{"payload", "not json"}}},
           Case{{{"payload", "   "}}, {{"payload", "   "}}},
           Case{{{"payload", {{"a", 1}}}}, {{"payload", {{"a", 1}}}}},
           Case{Json::array({"payload"}), Json::array({"payload"})},
           Case{"text", "text"},
       }) {
    EXPECT_EQ(tools::normalized_structured_payload_arguments(arguments), expected) << arguments.dump();
  }
}

TEST(AppCliActionKey, KeepsOnlyLowerCasedAsciiLettersAndDigits) {
  struct Case {
    Json arguments;
    std::string key;
  };
  // Separators and non-ASCII characters are dropped, so "  Image_Generate-2 " becomes
  // "imagegenerate2". Different spellings thus share one key. A missing or non-string action gives
  // an empty key, and "command" is not used in its place.
  for (const auto& [arguments, key] : {
           Case{{{"action", "image.generate"}}, "imagegenerate"},
           Case{{{"action", "  Image_Generate-2 "}}, "imagegenerate2"},
           Case{{{"action", "视频.generate"}}, "generate"},
           Case{{{"action", 5}}, ""},
           Case{{{"command", "image generate"}}, ""},
           Case{Json::array({"action"}), ""},
       }) {
    EXPECT_EQ(normalized_app_cli_action_key(arguments), key) << arguments.dump();
  }
}

// Provides a workspace with one file, a.md, and a state that knows session "s1". The helpers pass
// that same id, so it has to change in all places together.
class InteractiveToolCallTest : public ::testing::Test {
 protected:
  InteractiveToolCallTest() {
    fs::create_directories(ws());
    // The temporary stream closes at the end of the statement, so the text is on disk before any
    // tool reads it.
    std::ofstream(ws() / "a.md") << "hello";
    store::AppStore store{};
    store.settings = Json{{"workspace_dir", ws().string()}};
    store.active_space_id = "default";
    store::ChatSessionRecord session;
    session.id = "s1";
    session.metadata = Json::object();
    store.chat_sessions.push_back(session);
    state = std::make_unique<AppState>(home.data() / "Vantor" / "vantor-state.json", std::move(store));
  }

  fs::path ws() const { return home.home() / "ws"; }

  // Runs a whole call. The mode defaults to "team", which does not offer the editor tool.
  Result<Json> call(std::string_view tool, const Json& arguments, std::string_view mode = "team") {
    return execute_interactive_tool_call(events, *state, mode, "s1", "call-1", tool, arguments);
  }
  // Prepares the call without running it and returns the fingerprint its envelope should carry.
  // Mode, session and call id match those in call(), so both work from the same inputs. A failed
  // preparation is recorded as a test failure and gives an empty string.
  std::string fingerprint(std::string_view tool, const Json& arguments, std::string_view mode = "team") {
    tools::executor::InteractiveToolExecutor executor{events, *state, mode, "s1", "call-1"};
    auto prepared = executor.prepare_tool_call(tool, arguments);
    // The streamed part is evaluated only when the check fails, so error() is not touched on
    // success.
    EXPECT_TRUE(prepared) << prepared.error();
    return prepared ? prepared->plan_fingerprint : "";
  }

  testing::TempHome home;
  testing::EventRecorder events;
  std::unique_ptr<AppState> state;
};

TEST_F(InteractiveToolCallTest, AWorkspaceReadComesBackInTheSuccessEnvelope) {
  const Json arguments = {{"path", "a.md"}};
  const std::string fp = fingerprint("Read", arguments);
  // A blank fingerprint would be left out of the envelope, so make sure there is one to compare.
  ASSERT_FALSE(fp.empty());
  auto result = call("Read", arguments);
  ASSERT_TRUE(result) << result.error();
  // The model-facing name "Read" shows up as tool "resource" with action "workspace.read". In the
  // format string doubled braces are literal ones; the two single pairs take the resolved path and
  // the fingerprint.
  EXPECT_EQ(result->dump(),
            fmt::format(R"({{"action":"workspace.read","data":{{"content":"hello","path":"{}"}},)"
                        R"("meta":{{"toolPlanFingerprint":"{}"}},"ok":true,"tool":"resource"}})",
                        (fs::canonical(ws()) / "a.md").string(), fp));
}

TEST_F(InteractiveToolCallTest, FailuresAreEnvelopedPlainOrTheRoutersOwnText) {
  const std::string fp = fingerprint("Read", Json{{"path", "missing.md"}});
  auto missing = call("Read", Json{{"path", "missing.md"}});
  ASSERT_FALSE(missing);
  // The whole text is compared, including whitespace: error envelopes are indented by two spaces,
  // while the success envelope above is compared in compact form.
  EXPECT_EQ(missing.error().message(), fmt::format(R"({{
  "action": "workspace.read",
  "error": {{
    "code": "ACTION_FAILED",
    "message": "not a file: {}",
    "retryable": false
  }},
  "meta": {{
    "toolPlanFingerprint": "{}"
  }},
  "ok": false,
  "tool": "resource"
}})",
                                         (fs::canonical(ws()) / "missing.md").string(), fp));

  // Path refusals reach the model as the bare text.
  auto outside = call("Read", Json{{"path", "/etc/hosts"}});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message(), "path is outside currentSpaceRoot");

  // The action tools' errors are enveloped under their own name.
  auto shell = call("shell", Json::object());
  ASSERT_FALSE(shell);
  const Json shell_envelope = Json::parse(shell.error().message());
  EXPECT_EQ(shell_envelope["tool"], "shell");
  EXPECT_EQ(shell_envelope["ok"], false);
  EXPECT_EQ(shell_envelope["error"]["message"], "command is required");
  // This fingerprint was taken for a Read call, yet the shell call carries the same one. In one
  // mode and session it identifies the plan, not the tool or its arguments.
  EXPECT_EQ(shell_envelope["meta"]["toolPlanFingerprint"], fp);

  // A tool the plan does not offer: the router's refusal, untouched.
  tools::executor::InteractiveToolExecutor executor{events, *state, "team", "s1", "call-1"};
  // Takes the refusal straight from the router as the reference text. Reading error() relies on
  // "editor" being refused in the default mode.
  const std::string refusal = executor.prepare_tool_call("editor", Json{{"action", "script_read"}}).error().message();
  auto refused = call("editor", Json{{"action", "script_read"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), refusal);
  // Guards the comparison above, which two empty texts would also pass.
  EXPECT_FALSE(refusal.empty());
}

TEST_F(InteractiveToolCallTest, EditorCallsRunTheEditorToolInEditorModes) {
  // A real post package in the workspace: the editor tool runs the manuscripts area's
  // own operations on it.
  const fs::path package = ws() / "manuscripts" / "posts" / "a";
  fs::create_directories(package);
  std::ofstream(package / "manifest.json") << Json{{"packageKind", "post"}}.dump();
  // Fetches the script state directly, as the reference for what the editor tool should return as
  // its data.
  auto script_state = manuscripts::call_editor_manuscripts_channel(
      events, *state, "manuscripts:get-package-script-state", {{"filePath", "posts/a"}});
  ASSERT_TRUE(script_state) << script_state.error();
  // Makes sure the reference holds a real script state, so the equality below says something.
  ASSERT_TRUE(script_state->contains("script")) << *script_state;

  const Json arguments = {{"action", "script_read"}, {"filePath", "posts/a"}};
  // The mode has to match the one used for the call, since the editor tool can be prepared here
  // but not in "team".
  const std::string fp = fingerprint("editor", arguments, "video-editor");
  auto read = call("editor", arguments, "video-editor");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (Json{{"action", "script_read"},
                         {"data", *script_state},
                         {"meta", {{"toolPlanFingerprint", fp}}},
                         {"ok", true},
                         {"tool", "editor"}}));

  // The call gets past the router, and the editor tool itself rejects the action, so the error
  // arrives in an envelope and not as the router's bare text.
  auto unknown = call("editor", Json{{"action", "fly"}, {"filePath", "posts/a"}}, "video-editor");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(Json::parse(unknown.error().message())["error"]["message"], "unsupported editor action: fly");

  // The operation's own failure comes back enveloped with its text.
  const Json outside = {{"action", "project_read"}, {"filePath", "../../elsewhere"}};
  // This channel is given the path as a bare string, whereas the script-state one above takes an
  // object with "filePath".
  auto direct =
      manuscripts::call_editor_manuscripts_channel(events, *state, "manuscripts:get-package-state", "../../elsewhere");
  ASSERT_FALSE(direct);
  auto failed = call("editor", outside, "video-editor");
  ASSERT_FALSE(failed);
  const Json envelope = Json::parse(failed.error().message());
  EXPECT_EQ(envelope["tool"], "editor");
  EXPECT_EQ(envelope["ok"], false);
  // Compares with the direct call's text instead of a fixed one, so the test holds even if the
  // manuscripts area rewords its message.
  EXPECT_EQ(envelope["error"]["message"], std::string(direct.error().message()));
}

}  // namespace
}  // namespace vantor::interactive_runtime
