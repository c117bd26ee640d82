/*
 * Checks how file dialog requests become zenity arguments and osascript JavaScript, and how the
 * answers of both programs are read back. Two helpers build the requests, and generated texts are
 * compared directly. Tests that run a dialog mostly put a shell script with the program's name
 * first on PATH, so its output and exit status are scripted; one test runs the real zenity on a
 * private X server. The program is looked up when the dialog is shown, so the environment has to
 * be prepared before that call.
 */
#include "platform/dialogs.h"

#include <signal.h>

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/desktop_test_support.h"
#include "platform/process.h"
#include "support/temp_home.h"

namespace vantor::platform::dialogs {
namespace {

using vantor::testing::ScopedEnvironment;
using vantor::testing::TempHome;
using vantor::testing::write_script;
using vantor::testing::XvfbDisplay;

// The kind keeps its default, which means opening: the argument lists built from these requests
// hold no --save.
FileDialogRequest open_request(std::string prompt, bool folder, bool multiple) {
  FileDialogRequest request;
  request.prompt = std::move(prompt);
  request.choose_folder = folder;
  request.multiple = multiple;
  return request;
}

// An empty name together with no folder proposes nothing, and the --filename argument is then left
// out.
FileDialogRequest save_request(std::string prompt, std::string name, std::optional<std::string> folder) {
  FileDialogRequest request;
  request.kind = FileDialogKind::save;
  request.prompt = std::move(prompt);
  request.default_name = std::move(name);
  request.default_folder = std::move(folder);
  return request;
}

TEST(ZenityArguments, OneArgumentListPerDialogKind) {
  // A control byte separates the paths, because a printable separator such as "|" can be part of a
  // file name.
  const std::string separator = "--separator=\x1f";
  struct Case {
    std::string_view label;
    FileDialogRequest request;
    std::vector<std::string> argv;
  };
  // Titles go in unescaped, quotes and newlines included, since each entry is one argument and no
  // shell reads it. Joined to "--title=", even "--help" stays a title. The folder "/tmp/" and the
  // name "a.md" give "/tmp/a.md", without a second slash.
  const Case cases[] = {
      {"one file", open_request("选择文件", false, false),
       {"zenity", "--file-selection", "--title=选择文件", separator}},
      {"several files", open_request("Pick", false, true),
       {"zenity", "--file-selection", "--title=Pick", "--multiple", separator}},
      {"one folder", open_request("--help", true, false),
       {"zenity", "--file-selection", "--title=--help", "--directory", separator}},
      {"several folders", open_request("a \"b\"\nc", true, true),
       {"zenity", "--file-selection", "--title=a \"b\"\nc", "--directory", "--multiple", separator}},
      {"save in a folder", save_request("导出", "draft.zip", "/tmp/exports"),
       {"zenity", "--file-selection", "--title=导出", "--save", "--confirm-overwrite",
        "--filename=/tmp/exports/draft.zip"}},
      {"save, folder with slash", save_request("x", "a.md", "/tmp/"),
       {"zenity", "--file-selection", "--title=x", "--save", "--confirm-overwrite", "--filename=/tmp/a.md"}},
      {"save, name only", save_request("x", "a.md", std::nullopt),
       {"zenity", "--file-selection", "--title=x", "--save", "--confirm-overwrite", "--filename=a.md"}},
      {"save, nothing proposed", save_request("x", "", std::nullopt),
       {"zenity", "--file-selection", "--title=x", "--save", "--confirm-overwrite"}},
  };
  for (const Case& c : cases) EXPECT_EQ(zenity_arguments(c.request), c.argv) << c.label;
}

TEST(ShowFileDialog, NeedsADesktopSessionAndTheDialogProgram) {
  ScopedEnvironment environment;
  // Both variables have to go, or the desktop of the machine running the tests could count as a
  // session.
  environment.set("DISPLAY", std::nullopt);
  environment.set("WAYLAND_DISPLAY", std::nullopt);
  for (const FileDialogRequest& request : {open_request("p", false, true), save_request("p", "a", std::nullopt)}) {
    auto answer = show_file_dialog(request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), kNoDesktopSessionText);
  }
  // Now a session is announced but PATH leads to a folder without the program; the caller gets the
  // same text for either cause.
  TempHome home;
  environment.set("WAYLAND_DISPLAY", "wayland-0");
  environment.set("PATH", home.root().string());  // no zenity there
  auto answer = show_file_dialog(open_request("p", false, false));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), kNoDesktopSessionText);
}

// A stand-in dialog program: records its arguments and plays a scripted ending.
class ScriptedZenity : public ::testing::Test {
 protected:
  void SetUp() override {
    // No X server has to listen here, because the scripted program never connects to one.
    environment_.set("DISPLAY", ":99");
    environment_.set("WAYLAND_DISPLAY", std::nullopt);
    environment_.prepend_path(home_.root());
  }
  // The ending is shell code that runs after the arguments are written, one per line. Each call
  // replaces the script, and each run overwrites the recorded arguments, so one test can play
  // several endings in turn.
  void play(const std::string& ending) {
    write_script(home_.root() / "zenity", "printf '%s\\n' \"$@\" > \"" + (home_.root() / "args").string() + "\"\n" + ending);
  }
  std::string recorded_arguments() {
    std::ifstream in(home_.root() / "args");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Members are destroyed in reverse order, so the folder on PATH outlives environment_.
  TempHome home_;
  ScopedEnvironment environment_;
};

TEST_F(ScriptedZenity, ChosenPathsComeBackInOrderTrimmed) {
  // The shell's printf turns \037 into the separator byte. The output splits into five pieces; the
  // empty one and the blank one are dropped, the other three are trimmed, and the newline inside
  // the last path stays.
  play("printf ' /a/one \\037\\037/b/with|bar\\037  \\037/c/two\\nlines\\n'");
  auto answer = show_file_dialog(open_request("Pick", false, true));
  ASSERT_TRUE(answer) << answer.error();
  // The answer has two layers: the outer one tells failure from success, the inner one is empty
  // when nothing was chosen.
  ASSERT_TRUE(*answer);
  EXPECT_EQ(**answer, (std::vector<std::string>{"/a/one", "/b/with|bar", "/c/two\nlines"}));
  EXPECT_EQ(recorded_arguments(), "--file-selection\n--title=Pick\n--multiple\n--separator=\x1f\n");

  // A save answer is a single path and loses only its final newline. Its outer spaces are kept,
  // unlike those of opened paths.
  play("printf ' /tmp/keep spaces.zip \\n'");
  auto saved = show_file_dialog(save_request("Save", "a.zip", "/tmp"));
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ(**saved, std::vector<std::string>{" /tmp/keep spaces.zip "});
}

TEST_F(ScriptedZenity, CancelledOrClosedDialogsChooseNothing) {
  // In the last ending $$ is the script's own shell, so the program dies by a signal and leaves no
  // exit code; that too counts as no choice, not as an error.
  for (std::string ending : {"exit 1", "exit 5", "kill -TERM $$"}) {
    play(ending);
    for (const FileDialogRequest& request : {open_request("p", true, false), save_request("p", "a", std::nullopt)}) {
      auto answer = show_file_dialog(request);
      ASSERT_TRUE(answer) << ending << ": " << answer.error();
      EXPECT_FALSE(*answer) << ending;
    }
  }
}

TEST_F(ScriptedZenity, FailuresCarryTheProgramsErrorOutput) {
  // Status 255 is a failure, unlike 1 and 5. The trimmed error output becomes the message, and a
  // fixed text replaces it when the program printed nothing.
  play("echo ' This option is not available. ' >&2; exit 255");
  auto answer = show_file_dialog(open_request("p", false, false));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "This option is not available.");

  play("exit 255");
  answer = show_file_dialog(save_request("p", "a", std::nullopt));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "zenity execution failed");
}

// The real zenity under a private X server: it must accept every argument list and
// keep its dialog open until it is closed from outside, which chooses nothing.
TEST(RealZenity, ShowsEachDialogUntilItIsClosed) {
  if (!desktop_session::find_program("zenity")) GTEST_SKIP() << "zenity is not installed";
  XvfbDisplay display;
  if (!display.available()) GTEST_SKIP() << "Xvfb is not installed";
  TempHome home;
  ScopedEnvironment environment;
  environment.set("GSETTINGS_BACKEND", "memory");
  // The real path is needed before the wrapper's folder goes on PATH; looked up afterwards, it
  // would be the wrapper, which would then exec itself without end.
  auto real = desktop_session::find_program("zenity");
  const auto pid_file = home.root() / "zenity.pid";
  // exec keeps the process id, so the number written before it is that of zenity itself, and the
  // later SIGTERM reaches the dialog directly.
  write_script(home.root() / "zenity", "echo $$ > \"" + pid_file.string() + "\"\nexec \"" + real->string() + "\" \"$@\"");
  environment.prepend_path(home.root());

  const FileDialogRequest requests[] = {open_request("选择 \"文件\"", false, true), open_request("folder", true, false),
                                        save_request("导出", "draft.zip", home.root().string())};
  for (const FileDialogRequest& request : requests) {
    // A file left by the previous request would end the wait below at once with the id of a dead
    // process.
    std::filesystem::remove(pid_file);
    // The call blocks until the dialog ends, so it needs its own thread. The captured request
    // outlives it, because the future is waited for before the iteration ends.
    auto shown = std::async(std::launch::async, [&] { return show_file_dialog(request); });
    pid_t pid = 0;
    // Waits up to about ten seconds; a missing or still empty file leaves pid at 0.
    for (int waited = 0; waited < 1000 && pid == 0; ++waited) {
      std::ifstream(pid_file) >> pid;
      if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(pid, 0) << request.prompt;
    // A rejected argument ends zenity at once; a shown dialog stays.
    EXPECT_EQ(shown.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout) << request.prompt;
    ::kill(pid, SIGTERM);
    auto answer = shown.get();
    ASSERT_TRUE(answer) << request.prompt << ": " << answer.error();
    EXPECT_FALSE(*answer) << request.prompt;
  }
}

TEST(JavaScriptDialogScripts, EscapeTextsIntoValidLiterals) {
  EXPECT_EQ(javascript_string_literal("a\"b\\c\nd\te\x01"), R"("a\"b\\c\nd\te\u{1}")");
  // A single choice is wrapped in a list, so the script prints a JSON array in both modes.
  EXPECT_EQ(open_dialog_script("Pick", true, false),
            "var app=Application.currentApplication(); app.includeStandardAdditions=true; "
            "var picked=app.chooseFolder({withPrompt:\"Pick\", multipleSelectionsAllowed:false}); "
            "var list=Array.isArray(picked)?picked:[picked]; JSON.stringify(list.map(String));");
  EXPECT_EQ(save_dialog_script("P", "a.zip", "/tmp/x"),
            "var app=Application.currentApplication(); app.includeStandardAdditions=true; "
            "try { var picked=app.chooseFileName({withPrompt:\"P\", defaultName:\"a.zip\", "
            "defaultLocation: Path(\"/tmp/x\")}); JSON.stringify(String(picked)); } "
            "catch (error) { JSON.stringify(null); }");
  // Without a folder the options end right after the name, with no defaultLocation.
  EXPECT_NE(save_dialog_script("P", "a.zip", std::nullopt).find("defaultName:\"a.zip\"})"), std::string::npos);

  // The scripts must stay valid JavaScript whatever the prompt holds.
  if (!desktop_session::find_program("node")) GTEST_SKIP() << "node is not installed";
  // The bytes e2 80 a8 are U+2028, a line separator that older JavaScript does not accept inside a
  // string literal.
  const std::string prompt = "say \"hi\"\nthen\\ leave\r\x1b \xe2\x80\xa8 end";
  for (const std::string& script : {open_dialog_script(prompt, false, true), save_dialog_script(prompt, prompt, prompt)}) {
    process::ProcessOptions options;
    // new Function parses the script without running it, so the macOS-only Application object is
    // not needed. With -e, argv[1] is the first argument after the code.
    options.argv = {"node", "-e", "new Function(process.argv[1])", script};
    auto checked = process::run_process(options);
    ASSERT_TRUE(checked);
    EXPECT_TRUE(checked->status.success()) << script << "\n" << checked->stderr_text;
  }
}

TEST(RunOsascriptJson, ReadsWhatTheScriptPrinted) {
  TempHome home;
  ScopedEnvironment environment;
  environment.prepend_path(home.root());
  const auto args_file = home.root() / "args";
  auto play = [&](const std::string& ending) {
    write_script(home.root() / "osascript", "printf '%s\\n' \"$@\" > \"" + args_file.string() + "\"\n" + ending);
  };

  play("echo ' [\"/a\", \"/b\"] '");
  auto value = run_osascript_json("JSON.stringify(1)");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(*value, Json::parse(R"(["/a", "/b"])"));
  std::ifstream in(args_file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "-l\nJavaScript\n-e\nJSON.stringify(1)\n");

  // Blank output is read as an empty list instead of failing as invalid JSON.
  play("echo '   '");
  EXPECT_EQ(run_osascript_json("x"), Json::array());

  play("echo 'plain words'");
  auto invalid = run_osascript_json("x");
  ASSERT_FALSE(invalid);
  // Only the prefix is compared, as the rest depends on the invalid text.
  EXPECT_TRUE(invalid.error().message().starts_with("Invalid osascript JSON: ")) << invalid.error();

  // A cancelled dialog reaches the caller as an ordinary error with the trimmed error output;
  // without output a fixed text stands in.
  play("echo 'execution error: User canceled. (-128) ' >&2; exit 1");
  EXPECT_EQ(run_osascript_json("x").error().message(), "execution error: User canceled. (-128)");
  play("exit 1");
  EXPECT_EQ(run_osascript_json("x").error().message(), "osascript execution failed");
}

}  // namespace
}  // namespace vantor::platform::dialogs
