/*
 * Runs real commands through execute_shell in a temporary workspace and checks the JSON answers as
 * well as the stored execution records. Each test that runs commands builds its own
 * ShellToolWorld, so no state passes from one test to the next. A call either carries a command,
 * which starts an execution and returns its id, or carries such an id and polls for the outcome.
 * The approval test adds a third party: a held command has to be approved through the policy
 * functions before the same call runs.
 */
#include "tools/shell/shell_tool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli_runtime/bwrap_test_support.h"
#include "cli_runtime/policy.h"
#include "cli_runtime/process_store.h"
#include "cli_runtime/types/request_records.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "support/event_recorder.h"
#include "support/stub_server.h"
#include "support/temp_home.h"

namespace vantor::tools::shell {
namespace {

namespace fs = std::filesystem;

// A store whose current space works in `workspace()`, and an application handle on it.
struct ShellToolWorld {
  // Declared first and so destroyed last: the state file lies in this folder, and the state and
  // the handle are released before it.
  testing::TempHome home;
  std::shared_ptr<testing::EventRecorder> recorder = std::make_shared<testing::EventRecorder>();
  std::shared_ptr<AppState> state;
  std::shared_ptr<::vantor::state::ManagedAppHandle> app;

  ShellToolWorld() {
    // The folders must exist before anything else happens, because root_text() resolves the path
    // with fs::canonical, which throws for a missing one.
    fs::create_directories(workspace() / "sub");
    store::AppStore store;
    store.settings = Json{{"workspace_dir", workspace().string()}};
    store.active_space_id = "default";
    state = std::make_shared<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
    app = std::make_shared<::vantor::state::ManagedAppHandle>(recorder, state);
  }

  fs::path workspace() const { return home.root() / "ws"; }
  // Resolves symbolic links, so the text equals what `pwd` prints and what "cwd" answers even if
  // the temporary folder is reached through a link.
  std::string root_text() const { return fs::canonical(workspace()).string(); }

  // The default session and the fixed call id are the values that the stored record is later
  // checked for, as session_id and tool_id.
  Result<Json> call(const Json& arguments, std::optional<std::string_view> session = "chat-1") {
    return execute_shell(arguments, *app, *state, session, "call-1");
  }

  // Polls until the execution leaves "running" (at most ten seconds).
  Json poll_until_settled(const std::string& execution_id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
      auto answer = call(Json{{"executionId", execution_id}});
      EXPECT_TRUE(answer) << answer.error();
      // An error, any other status or the passed deadline ends the loop. After a timeout the last
      // answer is returned, still "running", so the caller's check fails and the test does not
      // hang.
      if (!answer || (*answer)["status"] != "running" || std::chrono::steady_clock::now() > deadline) {
        return answer ? *answer : Json();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

TEST(ShellToolTailLength, NonNegativeIntegersAreClampedAndAnythingElseIsTheDefault) {
  struct Case {
    Json max_chars;
    std::size_t expected;
  };
  // The range is 200 to 40000 and the default 8000. A 0 is a valid number and is raised to 200,
  // but -1 is not: it falls back to 8000, like a fraction, a text, null or a boolean.
  for (const auto& [max_chars, expected] :
       {Case{5, 200}, Case{100000, 40000}, Case{1234, 1234}, Case{0, 200}, Case{-1, 8000}, Case{2.5, 8000},
        Case{"300", 8000}, Case{nullptr, 8000}, Case{true, 8000}}) {
    EXPECT_EQ(shell_tail_chars(Json{{"maxChars", max_chars}}), expected) << max_chars.dump();
  }
  EXPECT_EQ(shell_tail_chars(Json::object()), 8000u);
}

TEST(ShellToolRun, ForegroundCommandAnswersItsOutputAndPassesShellSyntaxLiterally) {
  ShellToolWorld world;
  // No shell sees the text: the pipe and the "$HOME" reach printf as words.
  auto answer = world.call(Json{{"command", "  printf '%s,' one | \"$HOME\" 'two words'  "}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["ok"], true);
  EXPECT_EQ((*answer)["status"], "completed");
  EXPECT_EQ((*answer)["exitCode"], 0);
  EXPECT_EQ((*answer)["stdout"], "one,|,$HOME,two words,");
  EXPECT_EQ((*answer)["stderr"], "");
  EXPECT_EQ((*answer)["verifications"], Json::array());
  // The outer blanks are cut off, and the quotes inside stay as they were typed.
  EXPECT_EQ((*answer)["command"], "printf '%s,' one | \"$HOME\" 'two words'");
  EXPECT_EQ((*answer)["cwd"], world.root_text());
  EXPECT_FALSE(answer->contains("message"));

  auto stored = cli_runtime::process_store::find_cli_execution(*world.state, (*answer)["executionId"].get<std::string>());
  // Both layers are tested: the lookup can fail, and it can succeed without finding a record.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->command, (std::vector<std::string>{"printf", "%s,", "one", "|", "$HOME", "two words"}));
  EXPECT_EQ((*stored)->session_id, "chat-1");
  EXPECT_EQ((*stored)->tool_id, "call-1");

  // Polling the finished execution answers the same outcome, without command and cwd.
  auto poll = world.call(Json{{"executionId", "  " + (*answer)["executionId"].get<std::string>() + " "}});
  // The id was sent with blanks around it, so it has to be trimmed before the lookup.
  ASSERT_TRUE(poll) << poll.error();
  EXPECT_EQ((*poll)["stdout"], "one,|,$HOME,two words,");
  EXPECT_EQ((*poll)["exitCode"], 0);
  EXPECT_FALSE(poll->contains("command"));
}

TEST(ShellToolRun, WorkingFolderStaysInsideTheWorkspace) {
  ShellToolWorld world;
  auto in_sub = world.call(Json{{"command", "pwd"}, {"cwd", "sub"}});
  ASSERT_TRUE(in_sub) << in_sub.error();
  EXPECT_EQ((*in_sub)["cwd"], world.root_text() + "/sub");
  EXPECT_EQ((*in_sub)["stdout"], world.root_text() + "/sub\n");

  // A cwd that is not a string is ignored.
  auto ignored = world.call(Json{{"command", "pwd"}, {"cwd", 42}});
  ASSERT_TRUE(ignored) << ignored.error();
  EXPECT_EQ((*ignored)["cwd"], world.root_text());

  // Climbs out of the workspace. The call is refused as an error and is not quietly run in the
  // workspace root.
  auto outside = world.call(Json{{"command", "pwd"}, {"cwd", "../.."}});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message(), "path is outside currentSpaceRoot");
}

TEST(ShellToolRun, FailingCommandIsAnAnswerAndBadArgumentsAreErrors) {
  ShellToolWorld world;
  auto failed = world.call(Json{{"command", "sh -c 'printf oops >&2; exit 3'"}, {"maxChars", 5}});
  ASSERT_TRUE(failed) << failed.error();
  // "ok" says that the tool could answer, not that the command succeeded; failure is told by the
  // status and the exit code. That way the model still gets to see stderr.
  EXPECT_EQ((*failed)["ok"], true);
  EXPECT_EQ((*failed)["status"], "failed");
  EXPECT_EQ((*failed)["exitCode"], 3);
  EXPECT_EQ((*failed)["stderr"], "oops");

  struct Case {
    Json arguments;
    std::string error;
  };
  // Blank text is missing input, while "# only a note" is present but yields no words, hence the
  // two different messages. In the last case the id takes precedence over the command, so `true`
  // is not run, and the id is reported without its blanks.
  for (const auto& [arguments, error] :
       {Case{Json::object(), "command is required"}, Case{Json{{"command", "   "}}, "command is required"},
        Case{Json{{"executionId", "  "}}, "command is required"}, Case{Json{{"command", 7}}, "command is required"},
        Case{Json{{"command", "# only a note"}}, "command is empty"},
        Case{Json{{"command", "echo 'open"}}, "missing closing quote"},
        Case{Json{{"executionId", " cli-exec-none "}, {"command", "true"}}, "execution not found: cli-exec-none"}}) {
    auto answer = world.call(arguments);
    ASSERT_FALSE(answer) << arguments.dump();
    EXPECT_EQ(answer.error().message(), error) << arguments.dump();
  }

  // A blank execution id falls through to the command.
  auto ran = world.call(Json{{"executionId", " "}, {"command", "printf ran"}});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ((*ran)["stdout"], "ran");
  // Two quotes are one empty word, handed on to the CLI runtime as the program.
  auto empty_word = world.call(Json{{"command", "''"}});
  ASSERT_FALSE(empty_word);
  EXPECT_TRUE(empty_word.error().message().starts_with("failed to start")) << empty_word.error();
}

TEST(ShellToolRun, TailsKeepTheEndOfTheOutput) {
  ShellToolWorld world;
  const std::string text = std::string(300, 'a') + std::string(200, 'z');
  // The text has 500 characters and 200 is the smallest limit that is taken as given, so exactly
  // the closing run of "z" is left.
  auto answer = world.call(Json{{"command", "printf " + text}, {"maxChars", 200}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["stdout"], std::string(200, 'z'));
}

TEST(ShellToolRun, BackgroundRunAnswersAtOnceAndIsPolledToItsEnd) {
  ShellToolWorld world;
  // "usePty" is what sends the run to the background. The sleep keeps the command alive long
  // enough for both the first answer and the early poll to find it running; with a much shorter
  // one, those checks would depend on timing.
  auto started = world.call(Json{{"command", "sh -c 'sleep 0.3; printf done'"}, {"usePty", true}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["status"], "running");
  EXPECT_EQ((*started)["message"], kShellBackgroundMessage);
  EXPECT_EQ((*started)["cwd"], world.root_text());
  const std::string id = (*started)["executionId"];

  auto early = world.call(Json{{"executionId", id}});
  ASSERT_TRUE(early) << early.error();
  EXPECT_EQ((*early)["status"], "running");
  EXPECT_EQ((*early)["message"], kShellStillRunningMessage);
  // Output is not handed out in parts: the poll of a running command has a message in place of
  // stdout.
  EXPECT_FALSE(early->contains("stdout"));

  const Json settled = world.poll_until_settled(id);
  EXPECT_EQ(settled["status"], "completed");
  EXPECT_EQ(settled["exitCode"], 0);
  EXPECT_EQ(settled["stdout"], "done");

  // "usePty" other than a boolean counts as false: the run is in the foreground.
  auto foreground = world.call(Json{{"command", "printf fg"}, {"usePty", "true"}});
  ASSERT_TRUE(foreground) << foreground.error();
  EXPECT_EQ((*foreground)["status"], "completed");
}

// A command that reaches the network waits for the user: the model's call runs
// nothing, the user approves in the app, and the same command run again goes through
// the confinement and reaches the (loopback) peer.
TEST(ShellToolApproval, NetworkCommandRunsOnlyAfterTheUserApproves) {
  // The rerun needs a working bwrap and a real curl, so a machine without them skips the test
  // instead of failing it.
  if (!testing::bwrap_can_confine()) GTEST_SKIP() << testing::kBwrapSkipReason;
  if (!fs::exists("/usr/bin/curl")) GTEST_SKIP() << "curl is not installed";
  ShellToolWorld world;
  testing::StubServer peer;
  // Counted by the server's own thread and read by the test, hence atomic. It shows from the
  // peer's side whether a request really went out.
  std::atomic<int> hits = 0;
  peer.server().Get("/", [&](const httplib::Request&, httplib::Response& response) {
    ++hits;
    response.set_content("hello from the peer", "text/plain");
  });
  peer.start();
  const Json arguments{{"command", "curl -s " + peer.base_url() + "/"}};

  auto held = world.call(arguments);
  // Being held is an answer and not an error; it brings the escalation id that the approval below
  // needs.
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ((*held)["status"], "awaiting_escalation");
  EXPECT_EQ((*held)["message"], kShellApprovalMessage);
  // The model is sent to the user, never to an approval action of its own.
  EXPECT_EQ((*held)["message"].get<std::string>().find("escalation.approve"), std::string::npos);
  ASSERT_TRUE((*held)["escalationId"].is_string());
  EXPECT_EQ(hits.load(), 0);

  const std::string held_id = (*held)["executionId"];
  auto waiting = world.call(Json{{"executionId", held_id}});
  ASSERT_TRUE(waiting) << waiting.error();
  EXPECT_EQ((*waiting)["status"], "awaiting_escalation");
  // Nothing has run, so there is no exit code: the key is there with null. The explanatory message
  // comes with the first answer only.
  EXPECT_TRUE((*waiting)["exitCode"].is_null());
  EXPECT_FALSE(waiting->contains("message"));

  // Goes straight to the policy function, outside of execute_shell, in the place of the user's
  // click. "once" covers a single run.
  auto approved = cli_runtime::policy::approve_cli_escalation(
      *world.state, cli_runtime::types::CliApproveEscalationRequest{(*held)["escalationId"], "once"});
  ASSERT_TRUE(approved) << approved.error();
  // Approving gives permission but does not start the held command; the same call has to be made
  // again.
  EXPECT_EQ(hits.load(), 0);

  auto rerun = world.call(arguments);
  ASSERT_TRUE(rerun) << rerun.error();
  EXPECT_EQ((*rerun)["status"], "completed") << rerun->dump();
  EXPECT_EQ((*rerun)["stdout"], "hello from the peer");
  EXPECT_EQ(hits.load(), 1);

  const std::string run_id = (*rerun)["executionId"];
  auto stored = cli_runtime::process_store::find_cli_execution(*world.state, run_id);
  ASSERT_TRUE(stored && *stored);
  // The approved run is still confined. The approval opens the network inside the sandbox and does
  // not lift the sandbox.
  const Json& sandbox = (*(*stored)->metadata)["sandbox"];
  EXPECT_EQ(sandbox["backend"], "bwrap");
  EXPECT_EQ(sandbox["allowNetwork"], true);

  auto poll = world.call(Json{{"executionId", run_id}});
  ASSERT_TRUE(poll) << poll.error();
  EXPECT_EQ((*poll)["stdout"], "hello from the peer");
  EXPECT_EQ((*poll)["exitCode"], 0);

  // The "once" approval is used up: the next identical call waits again.
  auto again = world.call(arguments);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["status"], "awaiting_escalation");
  // The count stays at 1, so the second hold stopped the command before it reached the peer.
  EXPECT_EQ(hits.load(), 1);
}

}  // namespace
}  // namespace vantor::tools::shell
