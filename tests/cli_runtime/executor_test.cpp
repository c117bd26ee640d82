/*
 * Runs small shell scripts through the command executor and checks three views of the outcome: the
 * returned record, the records kept in the app state, and the runtime events a recorder collected.
 * The cases that run commands build an ExecutorWorld, which binds one state and one recorder to a
 * temporary home, so records and events do not carry over between cases. A foreground request is
 * final when execute_cli_command returns. With use_pty set the call answers a running record, and
 * the end has to be awaited, first in the store and then in the events. The count of active
 * background runs is read without naming a world, so a run left behind by one case would disturb
 * the next.
 */
#include "cli_runtime/executor.h"

#include <gtest/gtest.h>

#include "base/text_helpers.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli_runtime/process_store.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "state/app_state.h"
#include "state/managed_handle.h"
#include "support/event_recorder.h"
#include "support/temp_home.h"

namespace vantor::cli_runtime::executor {
namespace {

using types::CliExecuteRequest;
using types::CliExecutionStatus;
using types::CliVerificationStatus;
using types::CliVerifyRule;

// Member order matters: home is built first and destroyed last, so the folder that holds the state
// file outlives the state and the handle that refer to it.
struct ExecutorWorld {
  testing::TempHome home;
  std::shared_ptr<testing::EventRecorder> recorder = std::make_shared<testing::EventRecorder>();
  std::shared_ptr<AppState> state;
  std::shared_ptr<state::ManagedAppHandle> app;

  // The settings go into the store before the store is moved into AppState, so a case that needs a
  // different setting passes it here and builds a new world instead of changing a live one.
  explicit ExecutorWorld(Json settings = Json::object()) {
    store::AppStore store;
    store.settings = std::move(settings);
    store.active_space_id = "default";
    state = std::make_shared<AppState>(home.root() / "Vantor" / "vantor-state.json", std::move(store));
    app = std::make_shared<state::ManagedAppHandle>(recorder, state);
  }

  // The envelopes of the CLI events, in order.
  std::vector<Json> cli_events() const {
    std::vector<Json> out;
    for (const Json& envelope : recorder->payloads_of("runtime:event")) {
      // The type is tested for presence and for being a string before it is read, because
      // get<std::string> throws on other JSON types. Envelopes without a string type are skipped,
      // as are runtime events outside the cli family.
      const Json* type = json_member(&envelope, "eventType");
      if (type && type->is_string() && type->get<std::string>().starts_with("runtime:cli-")) out.push_back(envelope);
    }
    return out;
  }
  // Gathers the reason of the status events in announcement order. A null reason becomes "<null>"
  // instead of being dropped, so counts and positions still match the events. The lookups run on
  // const Json, which requires the payload and reason keys to exist.
  std::vector<std::string> status_reasons() const {
    std::vector<std::string> out;
    for (const Json& envelope : cli_events()) {
      if (envelope["eventType"] != "runtime:cli-execution-status") continue;
      const Json& reason = envelope["payload"]["reason"];
      out.push_back(reason.is_string() ? reason.get<std::string>() : "<null>");
    }
    return out;
  }
  // Answers a copy taken under store access, so a vector a test already holds does not change when
  // a background run is finalized later.
  std::vector<types::CliExecutionRecord> executions() const {
    return *persistence::with_store(*state, [](const store::AppStore& s) { return s.cli_executions; });
  }
  std::vector<types::CliVerificationRecord> verifications() const {
    return *persistence::with_store(*state, [](const store::AppStore& s) { return s.cli_verifications; });
  }
};

// The script is a single argv token read by the shell, so redirections, quoting and `$$` (the
// shell's own process id) work inside it. The request is otherwise left at its defaults; a case
// sets use_pty, cwd, rules or a time limit itself.
CliExecuteRequest shell_request(std::string script) {
  CliExecuteRequest request;
  request.argv = {"/bin/sh", "-c", std::move(script)};
  return request;
}

// Reads in binary mode so that the bytes compare exactly. A file that cannot be opened yields an
// empty string, which shows up as a mismatch against the expected text.
std::string executor_test_read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CliExecutor, ForegroundRunIsRecordedWithItsLogsAndEvents) {
  ExecutorWorld world;
  auto request = shell_request("printf 'hello\\nworld'; printf 'warn' >&2");
  // A session id of blanks counts as none: the record and the events are expected to carry
  // "cli-runtime" instead.
  request.session_id = "   ";
  auto record = execute_cli_command(*world.app, *world.state, request);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->status, CliExecutionStatus::completed);
  EXPECT_EQ(record->exit_code, 0);
  EXPECT_EQ(record->session_id, "cli-runtime");
  EXPECT_TRUE(record->id.starts_with("cli-exec-"));
  EXPECT_TRUE(record->finished_at.has_value());
  EXPECT_EQ(record->verification_status, CliVerificationStatus::unknown);
  EXPECT_EQ(record->environment_id, "cli-env-app-global");
  ASSERT_TRUE(record->stdout_path && record->stderr_path);
  EXPECT_TRUE(record->stdout_path->ends_with("cli-runtime/logs/" + record->id + ".stdout.log"));
  // printf adds no newline, so the log must hold exactly the bytes written, with nothing appended
  // at the end.
  EXPECT_EQ(executor_test_read(*record->stdout_path), "hello\nworld");
  EXPECT_EQ(executor_test_read(*record->stderr_path), "warn");
  const Json& sandbox = (*record->metadata)["sandbox"];
  EXPECT_EQ(sandbox["backend"], "bwrap");
  EXPECT_EQ(sandbox["mode"], "host_compatible");

  const auto stored = world.executions();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].status, CliExecutionStatus::completed);

  std::vector<std::string> kinds;
  for (const Json& envelope : world.cli_events()) kinds.push_back(envelope["eventType"]);
  // Output that arrives together is announced together, one event per stream.
  EXPECT_EQ(kinds, (std::vector<std::string>{"runtime:cli-execution-started", "runtime:cli-execution-log",
                                             "runtime:cli-execution-log", "runtime:cli-execution-status"}));
  // The indexes below rely on the exact sequence asserted just above: started, the stdout log, the
  // stderr log, then the status.
  const auto events = world.cli_events();
  EXPECT_EQ(events[1]["payload"]["content"], "hello\nworld");
  EXPECT_EQ(events[1]["payload"]["stream"], "stdout");
  EXPECT_EQ(events[2]["payload"]["content"], "warn");
  EXPECT_EQ(events[2]["payload"]["stream"], "stderr");
  EXPECT_EQ(events[0]["sessionId"], "cli-runtime");
  EXPECT_EQ(world.status_reasons(), std::vector<std::string>{"process exited successfully"});
}

// Checks which text a failed managed run answers with. The cases walk down a ladder: stderr if it
// has text, otherwise stdout, otherwise the exit code, otherwise a general sentence for a run that
// has no code.
TEST(CliExecutor, ManagedRunAnswersTheSnapshotOrTheReasonItFailed) {
  ExecutorWorld world;
  auto ok = run_managed_cli_command(*world.app, *world.state, shell_request("echo done"), 8000);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->stdout_tail, "done\n");
  EXPECT_EQ(ok->execution.status, CliExecutionStatus::completed);

  // The last script kills its own shell with a signal, so there is neither output nor an exit code
  // and the message cannot name one.
  struct Case {
    std::string script;
    std::string error;
  };
  const std::vector<Case> cases{
      {"echo oops >&2; exit 1", "oops"},
      {"echo only-stdout; exit 4", "only-stdout"},
      {"exit 1", "cli execution failed with exit code 1"},
      {"kill -9 $$", "cli execution failed"},
  };
  for (const auto& c : cases) {
    auto failed = run_managed_cli_command(*world.app, *world.state, shell_request(c.script), 8000);
    ASSERT_FALSE(failed) << c.script;
    EXPECT_EQ(failed.error().message(), c.error) << c.script;
  }
  // A program that does not exist fails the call, yet the attempt is still stored as failed and
  // without an exit code. Five runs precede it in this world, hence the look at the last record
  // instead of the first.
  CliExecuteRequest absent_program;
  absent_program.argv = {"/no/such/program"};
  auto missing = run_managed_cli_command(*world.app, *world.state, absent_program, 8000);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("/no/such/program"), std::string::npos);
  const auto stored = world.executions();
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.back().status, CliExecutionStatus::failed);
  EXPECT_FALSE(stored.back().exit_code.has_value());
}

// The same request runs twice, first with rules that hold and then with one more that does not.
// This shows that a failed check turns the managed answer into an error while the run's own status
// stays completed.
TEST(CliExecutor, VerificationRulesDecideTheManagedRunAndAreStored) {
  ExecutorWorld world;
  auto request = shell_request("mkdir -p out && echo made > out/a.txt && echo '{\"a\":1}'");
  request.cwd = (world.home.root() / "work").string();
  std::filesystem::create_directories(*request.cwd);
  // The file rule names a relative path, and the expected summary shows it resolved against the
  // request's cwd. The test process's own folder plays no part.
  request.verification_rules = {CliVerifyRule{CliVerifyRule::ExitCode{}},
                                CliVerifyRule{CliVerifyRule::FileExists{"out/a.txt"}}};
  auto passed = run_managed_cli_command(*world.app, *world.state, request, 8000);
  ASSERT_TRUE(passed) << passed.error();
  EXPECT_EQ(passed->execution.verification_status, CliVerificationStatus::passed);
  ASSERT_EQ(passed->verifications.size(), 2u);
  EXPECT_EQ(passed->verifications[1].summary,
            "产物存在：" + (std::filesystem::path(*request.cwd) / "out/a.txt").string());

  // Added to the two rules already in the request, so the second run checks three. The script can
  // run again in the same folder because `mkdir -p` accepts an existing directory.
  request.verification_rules.push_back(CliVerifyRule{CliVerifyRule::FileExists{"out/missing.mp4"}});
  auto failed = run_managed_cli_command(*world.app, *world.state, request, 8000);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "未找到产物：" + (std::filesystem::path(*request.cwd) / "out/missing.mp4").string());
  // The run itself completed; only its verification failed.
  const auto stored = world.executions();
  EXPECT_EQ(stored.back().status, CliExecutionStatus::completed);
  EXPECT_EQ(stored.back().verification_status, CliVerificationStatus::failed);
  // Two results from the first run plus three from the second: checks are kept per run and a later
  // run does not replace earlier ones.
  EXPECT_EQ(world.verifications().size(), 5u);
  // Exit code and out/a.txt pass and out/missing.mp4 fails, which gives 2/3. The summary of the
  // failing check follows the count.
  EXPECT_EQ(world.status_reasons().back(), "校验失败：2/3 通过。未找到产物：" +
                                                (std::filesystem::path(*request.cwd) / "out/missing.mp4").string());
}


// Waits until the stored execution has reached a final state.
std::optional<types::CliExecutionRecord> executor_test_await_final(ExecutorWorld& world, const std::string& id) {
  // 400 attempts with 50 ms pauses allow about 20 seconds, enough for a loaded machine, while a
  // finished run is noticed within one pause.
  for (int attempt = 0; attempt < 400; ++attempt) {
    auto stored = process_store::find_cli_execution(*world.state, id);
    // A final status alone is not enough: the run must also have left the active count, so that
    // later refreshes and counts see it settled. The count covers other background runs too, so
    // one still going keeps this waiting. A lookup that fails or finds nothing just leads to
    // another attempt.
    if (stored && *stored && types::is_final((*stored)->status) && !*active_background_execution_count()) {
      return **stored;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Running out of attempts is told apart from a finished run by the empty result, so callers
  // assert on it before reading the record.
  return std::nullopt;
}

// The runner stores a run's end before it announces it: waits until the last status
// event says `reason`.
bool executor_test_await_reason(ExecutorWorld& world, std::string_view reason) {
  // Gives up after about 20 seconds. The match is against the last reason, so an equal reason
  // followed by a newer status event does not count.
  for (int attempt = 0; attempt < 400; ++attempt) {
    const auto reasons = world.status_reasons();
    if (!reasons.empty() && reasons.back() == reason) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(CliExecutor, RequestsThatCannotRunStoreNothing) {
  ExecutorWorld world;
  EXPECT_EQ(execute_cli_command(*world.app, *world.state, CliExecuteRequest{}).error().message(),
            "cli execute requires at least one argv token");
  auto unknown = shell_request("true");
  // The blanks around the id are there to show trimming: the expected message carries the id
  // without them.
  unknown.environment_id = " cli-env-nowhere ";
  EXPECT_EQ(execute_cli_command(*world.app, *world.state, unknown).error().message(), "cli environment not found: cli-env-nowhere");
  // Both refusals must come before the first write or event, otherwise a request that did not
  // start would leave a record that nothing finishes.
  EXPECT_TRUE(world.executions().empty());
  EXPECT_TRUE(world.cli_events().empty());
}

TEST(CliExecutor, TheConfiguredModeAppliesWhenTheRequestNamesNone) {
  // The setting is trimmed but compared with its case: " unrestricted " is accepted, while
  // "Managed" and the number 5 match no mode and fall back to host_compatible. The backend follows
  // from the mode, "none" for unrestricted and "bwrap" for the others.
  const std::vector<std::pair<Json, std::string>> cases{
      {" unrestricted ", "unrestricted"}, {"Managed", "host_compatible"}, {5, "host_compatible"}, {"managed", "managed"}};
  for (const auto& [setting, mode] : cases) {
    ExecutorWorld world(Json{{"cli_runtime_execution_mode", setting}});
    auto record = execute_cli_command(*world.app, *world.state, shell_request("true"));
    ASSERT_TRUE(record) << record.error();
    const Json& sandbox = (*record->metadata)["sandbox"];
    EXPECT_EQ(sandbox["mode"], mode) << setting;
    EXPECT_EQ(sandbox["backend"], mode == "unrestricted" ? "none" : "bwrap") << setting;
  }
}

TEST(CliExecutor, CallerVariablesReachTheChildButNotTheRecord) {
  ExecutorWorld world;
  // The script strips the first part of the variable and compares the rest, so the full value does
  // not appear in argv. Written out whole, it would be found in the stored record and the search
  // below would fail for the wrong reason. The test command exits with zero when the child
  // received the variable, so completed proves delivery.
  auto request = shell_request("test \"${API_TOKEN#s3cr3t}\" = -value");
  request.env = {{"API_TOKEN", "s3cr3t-value"}};
  auto record = execute_cli_command(*world.app, *world.state, request);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->status, CliExecutionStatus::completed);
  // Searches the records as serialized text, so the value would be found in whichever field it had
  // leaked into.
  const std::string stored = record_io::to_text(world.executions());
  EXPECT_EQ(stored.find("s3cr3t-value"), std::string::npos);
  for (const Json& envelope : world.cli_events()) {
    EXPECT_EQ(envelope.dump().find("s3cr3t-value"), std::string::npos);
  }
}

TEST(CliExecutor, AForegroundRunPastItsTimeLimitIsStoppedWithItsChildren) {
  ExecutorWorld world;
  // One sleep is a background child and the other is waited for by the shell. Stopping the shell
  // alone would leave a child alive that holds the same output streams.
  auto request = shell_request("sleep 30 & sleep 30");
  request.time_limit = std::chrono::seconds(1);
  const auto started = std::chrono::steady_clock::now();
  auto result = run_managed_cli_command(*world.app, *world.state, request, 8000);
  // The limit is 1 second and the sleeps last 30, so finishing below 10 shows that the call waited
  // for neither of them, with slack for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "cli execution timed out after 1 seconds and was stopped");
  const auto stored = world.executions();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].status, CliExecutionStatus::failed);
  EXPECT_FALSE(stored[0].exit_code.has_value());
  // The stored status is a plain failed with no exit code; this flag is what marks the failure as
  // a timeout.
  EXPECT_EQ((*stored[0].metadata)["timedOut"], true);
}

// Follows one background run from the running answer to its single finalization, then does the
// same through the managed call, which hides the waiting.
TEST(CliExecutor, BackgroundRunsAreFinalizedOnceWithTheirOutput) {
  ExecutorWorld world;
  auto request = shell_request("printf 'bg-out'; printf 'bg-err' >&2; exit 2");
  // This is what sends the run to the background. The two streams still end up in separate log
  // files, as the reads below show.
  request.use_pty = true;
  auto record = execute_cli_command(*world.app, *world.state, request);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->status, CliExecutionStatus::running);
  auto final_record = executor_test_await_final(world, record->id);
  ASSERT_TRUE(final_record);
  EXPECT_EQ(final_record->status, CliExecutionStatus::failed);
  EXPECT_EQ(final_record->exit_code, 2);
  EXPECT_EQ(executor_test_read(*final_record->stdout_path), "bg-out");
  EXPECT_EQ(executor_test_read(*final_record->stderr_path), "bg-err");
  // The call succeeds but holds no record: the run is already finalized, so there is nothing left
  // for this caller to finish.
  EXPECT_FALSE(refresh_cli_execution(*world.app, record->id).value().has_value());

  std::vector<std::string> logged;
  for (const Json& envelope : world.cli_events()) {
    if (envelope["eventType"] == "runtime:cli-execution-log") logged.push_back(envelope["payload"]["content"]);
  }
  // The two streams may be announced in either order, so the pieces are sorted before they are
  // compared.
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(logged, (std::vector<std::string>{"bg-err", "bg-out"}));
  // Has to come before the counts: the final record can be visible in the store while its status
  // event is still on the way.
  EXPECT_TRUE(executor_test_await_reason(world, "process exited with non-zero status"));
  const auto reasons = world.status_reasons();
  EXPECT_EQ(std::count(reasons.begin(), reasons.end(), "process running in background"), 1);
  EXPECT_EQ(reasons.back(), "process exited with non-zero status");
  EXPECT_EQ(std::count(reasons.begin(), reasons.end(), "process exited with non-zero status"), 1);

  // A managed run of a background request waits for the end, whoever finalizes it.
  auto managed = shell_request("echo hi");
  managed.use_pty = true;
  managed.verification_rules = {CliVerifyRule{CliVerifyRule::ExitCode{}}};
  auto snapshot = run_managed_cli_command(*world.app, *world.state, managed, 8000);
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(snapshot->stdout_tail, "hi\n");
  EXPECT_EQ(snapshot->execution.verification_status, CliVerificationStatus::passed);
}

TEST(CliExecutor, BackgroundOutputIsAnnouncedCoalescedWithoutSplittingACharacter) {
  ExecutorWorld world;
  // One write of 4,097 bytes: the first read takes 4,096 and cuts the last character,
  // which the coalesced event still carries whole.
  const std::string bytes = std::string(4095, 'a') + "\xC3\xA9";
  const auto source = world.home.root() / "split.txt";
  {
    std::ofstream out(source, std::ios::binary);
    out << bytes;
  }
  // exec replaces the shell with cat, so the process being watched is the one that writes. The
  // path stands in single quotes, which holds as long as it contains none itself.
  auto request = shell_request("exec cat '" + source.string() + "'");
  request.use_pty = true;
  // Files in the host's temporary folder are out of the command's sight unless they lie
  // in its own ground.
  request.cwd = world.home.root().string();
  auto record = execute_cli_command(*world.app, *world.state, request);
  ASSERT_TRUE(record) << record.error();
  auto final_record = executor_test_await_final(world, record->id);
  ASSERT_TRUE(final_record);
  EXPECT_EQ(final_record->status, CliExecutionStatus::completed);
  EXPECT_EQ(executor_test_read(*final_record->stdout_path), bytes);
  // Collected before the second run starts, so the joined text holds the output of cat alone.
  std::vector<std::string> logged;
  for (const Json& envelope : world.cli_events()) {
    if (envelope["eventType"] == "runtime:cli-execution-log") logged.push_back(envelope["payload"]["content"]);
  }
  // However the reads and the coalescing fall on a loaded machine, the events carry the
  // output whole and no event ends inside a character.
  std::string joined;
  for (const std::string& piece : logged) {
    EXPECT_TRUE(is_valid_utf8(piece)) << piece.size() << " bytes";
    joined += piece;
  }
  EXPECT_EQ(joined, bytes);

  // Ended from outside by a signal, not cancelled: failed without an exit code.
  auto killed = shell_request("kill -9 $$");
  killed.use_pty = true;
  auto started = execute_cli_command(*world.app, *world.state, killed);
  ASSERT_TRUE(started) << started.error();
  auto ended = executor_test_await_final(world, started->id);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, CliExecutionStatus::failed);
  EXPECT_FALSE(ended->exit_code.has_value());
  EXPECT_TRUE(executor_test_await_reason(world, "process exited with non-zero status"));
}

TEST(CliExecutor, ABackgroundRunWithoutALastingHandleIsFinalizedByItsCaller) {
  ExecutorWorld world;
  // A bare handle cannot be kept past the call, so no reaper watches the run.
  const testing::EventRecorder& bare = *world.recorder;
  auto request = shell_request("echo x");
  request.use_pty = true;
  auto record = execute_cli_command(bare, *world.state, request);
  ASSERT_TRUE(record) << record.error();
  std::optional<types::CliExecutionRecord> finished;
  // Polls for at least 2 seconds (100 pauses of 20 ms) and stops at the first refresh that hands
  // over a record. An empty answer means the run is still going, while an error ends the test at
  // once.
  for (int attempt = 0; attempt < 100 && !finished; ++attempt) {
    auto refreshed = refresh_cli_execution(bare, record->id);
    ASSERT_TRUE(refreshed) << refreshed.error();
    if (*refreshed) finished = **refreshed;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->status, CliExecutionStatus::completed);
  EXPECT_EQ(active_background_execution_count().value(), 0u);
  // The finished record is handed over once; a second refresh of the same id finds nothing to do.
  EXPECT_FALSE(refresh_cli_execution(bare, record->id).value().has_value());
  // No waiting is needed here: the refresh that finalized the run was called from this thread and
  // has returned.
  EXPECT_EQ(world.status_reasons().back(), "process exited successfully");
}

// The cancel answers with a cancelled record at once, and the process's real end is finalized
// afterwards. The case checks that this later step keeps the result and does not run the rule.
TEST(CliExecutor, CancellingStopsABackgroundRunAndSkipsItsVerification) {
  ExecutorWorld world;
  auto request = shell_request("sleep 30");
  request.use_pty = true;
  request.verification_rules = {CliVerifyRule{CliVerifyRule::ExitCode{}}};
  auto record = execute_cli_command(*world.app, *world.state, request);
  ASSERT_TRUE(record) << record.error();
  // Exactly one, which also relies on earlier cases having left no background run behind.
  EXPECT_EQ(active_background_execution_count().value(), 1u);

  auto cancelled = cancel_cli_execution(*world.app, *world.state, record->id);
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(cancelled->status, CliExecutionStatus::cancelled);
  EXPECT_EQ(cancelled->verification_status, CliVerificationStatus::skipped);
  ASSERT_TRUE(cancelled->finished_at);
  auto final_record = executor_test_await_final(world, record->id);
  ASSERT_TRUE(final_record);
  EXPECT_EQ(final_record->status, CliExecutionStatus::cancelled);
  EXPECT_FALSE(final_record->exit_code.has_value());
  // The finish time set by the cancel must survive the later finalization, so a caller that kept
  // the first answer still agrees with the store.
  EXPECT_EQ(final_record->finished_at, cancelled->finished_at);
  EXPECT_TRUE(world.verifications().empty());
  EXPECT_TRUE(executor_test_await_reason(world, "process cancelled"));
  const auto reasons = world.status_reasons();
  // Guards the index below: size() is unsigned, so subtracting 2 from a shorter list would wrap
  // around to a huge position.
  ASSERT_GE(reasons.size(), 2u);
  EXPECT_EQ(reasons[reasons.size() - 2], "process cancellation requested");
  EXPECT_EQ(reasons.back(), "process cancelled");

  // A finished run is answered unchanged, with no further event.
  const auto events_before = world.cli_events().size();
  auto again = cancel_cli_execution(*world.app, *world.state, record->id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, CliExecutionStatus::cancelled);
  EXPECT_EQ(world.cli_events().size(), events_before);
}

TEST(CliExecutor, RacingRefreshesOfACancelledRunFinalizeItOnce) {
  ExecutorWorld world;
  // A bare handle starts no reaper: the racing callers below are the only refreshers.
  const testing::EventRecorder& bare = *world.recorder;
  auto request = shell_request("sleep 30");
  request.use_pty = true;
  request.verification_rules = {CliVerifyRule{CliVerifyRule::ExitCode{}}};
  auto record = execute_cli_command(bare, *world.state, request);
  ASSERT_TRUE(record) << record.error();
  auto cancelled = cancel_cli_execution(bare, *world.state, record->id);
  ASSERT_TRUE(cancelled) << cancelled.error();

  // The pollers add to these counters concurrently, so they are atomic. The record, the recorder
  // and the state are shared by reference, which is sound because all threads are joined before
  // the test body ends.
  std::atomic<int> answered{0};
  std::atomic<int> errors{0};
  std::vector<std::thread> pollers;
  for (int i = 0; i < 8; ++i) {
    pollers.emplace_back([&] {
      // Up to 200 attempts with 5 ms pauses, about a second per thread. A thread leaves as soon as
      // the active count reaches zero, since no refresh can win after that.
      for (int attempt = 0; attempt < 200; ++attempt) {
        auto refreshed = refresh_cli_execution(bare, record->id);
        if (!refreshed) ++errors;
        if (refreshed && *refreshed) ++answered;
        if (!*active_background_execution_count()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  for (auto& poller : pollers) poller.join();
  // The cancel's own refresh may have been the one that saw the end.
  EXPECT_LE(answered.load(), 1);
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(active_background_execution_count().value(), 0u);
  const auto reasons = world.status_reasons();
  // One event for eight competing callers: the count is what would rise if two of them both took
  // the end for theirs.
  EXPECT_EQ(std::count(reasons.begin(), reasons.end(), "process cancelled"), 1);
  ASSERT_GE(reasons.size(), 2u);
  EXPECT_EQ(reasons[reasons.size() - 2], "process cancellation requested");
  const auto stored = world.executions();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].status, CliExecutionStatus::cancelled);
  EXPECT_FALSE(stored[0].exit_code.has_value());
  EXPECT_EQ(stored[0].verification_status, CliVerificationStatus::skipped);
  EXPECT_EQ(stored[0].finished_at, cancelled->finished_at);
}

TEST(CliExecutor, AManagedBackgroundRunWhoseEndCannotBeRecordedFailsAtOnce) {
  ExecutorWorld world;
  // Whoever finalizes the run (the reaper or the waiting call), its checks cannot run;
  // the wait must end with that reason instead of polling a record that stays unverified.
  auto request = shell_request("echo hi");
  request.use_pty = true;
  // The custom command has an empty argv, so this check cannot even start. That is an error in
  // carrying out the verification, not a check that ran and failed.
  request.verification_rules = {CliVerifyRule{CliVerifyRule::CustomCommand{}}};
  const auto started = std::chrono::steady_clock::now();
  auto result = run_managed_cli_command(*world.app, *world.state, request, 8000);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "custom verification command requires argv[0]");
  const auto stored = world.executions();
  ASSERT_EQ(stored.size(), 1u);
  // The script itself ended well and that stays on record; the error answered above concerns the
  // checks.
  EXPECT_EQ(stored[0].status, CliExecutionStatus::completed);
}

TEST(CliExecutor, CancellingWhatIsNotWatched) {
  ExecutorWorld world;
  EXPECT_EQ(cancel_cli_execution(*world.app, *world.state, "cli-exec-9").error().message(), "cli execution not found: cli-exec-9");
  // These records are written straight into the store with no process behind them. The running one
  // is therefore unknown to the background registry and is refused, while the one awaiting
  // escalation has nothing to stop and can be closed directly.
  types::CliExecutionRecord running;
  running.id = "cli-exec-1";
  running.status = CliExecutionStatus::running;
  types::CliExecutionRecord held;
  held.id = "cli-exec-2";
  held.status = CliExecutionStatus::awaiting_escalation;
  ASSERT_TRUE(process_store::upsert_cli_execution_record(*world.state, running));
  ASSERT_TRUE(process_store::upsert_cli_execution_record(*world.state, held));
  EXPECT_EQ(cancel_cli_execution(*world.app, *world.state, "cli-exec-1").error().message(),
            "cli execution is not registered as a cancellable background task");
  auto withdrawn = cancel_cli_execution(*world.app, *world.state, "cli-exec-2");
  ASSERT_TRUE(withdrawn);
  EXPECT_EQ(withdrawn->status, CliExecutionStatus::cancelled);
  EXPECT_TRUE(withdrawn->finished_at.has_value());
  // A single event for three calls: the two refused cancels announce nothing.
  EXPECT_EQ(world.status_reasons(), std::vector<std::string>{"process cancelled before start"});
}

TEST(CliExecutorText, LogChunksAndFailureSummaries) {
  // A chunk ends after a newline, which it keeps, or at 500 characters, so 1,200 characters
  // without a newline give 500, 500 and 200. Empty text gives no chunk, and "\r\n" stays together.
  const std::vector<std::pair<std::string, std::vector<std::string>>> chunk_cases{
      {"a\nb", {"a\n", "b"}},
      {std::string(1200, 'x'), {std::string(500, 'x'), std::string(500, 'x'), std::string(200, 'x')}},
      {"\n\n", {"\n", "\n"}},
      {"", {}},
      {"r\r\n", {"r\r\n"}},
  };
  for (const auto& [text, chunks] : chunk_cases) EXPECT_EQ(split_log_chunks(text), chunks) << text;
  // Characters, not bytes: 500 two-byte characters make one chunk.
  std::string wide;
  // 501 characters of two bytes are 1,002 bytes. Counting characters leaves one over after the
  // first 500; counting bytes would give three chunks.
  for (int i = 0; i < 501; ++i) wide += "\xC3\xA9";
  const auto wide_chunks = split_log_chunks(wide);
  ASSERT_EQ(wide_chunks.size(), 2u);
  EXPECT_EQ(wide_chunks[1], "\xC3\xA9");

  // Sets just the fields the summary is tested on. The verification fields keep their defaults
  // until the last cases fill them in.
  auto snapshot_of = [](CliExecutionStatus status, std::optional<std::int32_t> code, std::string err, std::string out) {
    types::CliExecutionSnapshot snapshot;
    snapshot.execution.status = status;
    snapshot.execution.exit_code = code;
    snapshot.stderr_tail = std::move(err);
    snapshot.stdout_tail = std::move(out);
    return snapshot;
  };
  // The waiting state outranks the output: stderr holds "x" and is not quoted.
  EXPECT_EQ(execution_failure_summary(snapshot_of(CliExecutionStatus::awaiting_escalation, {}, "x", "")),
            "cli execution requires escalation before it can continue");
  // A stderr of whitespace counts as empty, so stdout is used, trimmed of its blanks and newline.
  EXPECT_EQ(execution_failure_summary(snapshot_of(CliExecutionStatus::failed, 1, "  \n", " out \n")), "out");
  EXPECT_EQ(execution_failure_summary(snapshot_of(CliExecutionStatus::failed, 7, "", "")),
            "cli execution failed with exit code 7");
  EXPECT_EQ(execution_failure_summary(snapshot_of(CliExecutionStatus::cancelled, {}, "", "")),
            "cli execution was cancelled");
  EXPECT_EQ(execution_failure_summary(snapshot_of(CliExecutionStatus::running, {}, "", "")),
            "cli execution did not complete successfully: Running");
  // A completed run with exit code 0 can still need a failure text when a check failed. The
  // summary of the failed check comes before stderr, and the passed one ahead of it in the list is
  // passed over.
  auto verified = snapshot_of(CliExecutionStatus::completed, 0, "noise", "");
  verified.execution.verification_status = CliVerificationStatus::failed;
  verified.verifications.resize(2);
  verified.verifications[0].status = CliVerificationStatus::passed;
  verified.verifications[0].summary = "first";
  verified.verifications[1].status = CliVerificationStatus::failed;
  verified.verifications[1].summary = " 未找到产物：x ";
  EXPECT_EQ(execution_failure_summary(verified), "未找到产物：x");
  // With a blank summary the failed check has nothing to say, so the choice falls through to the
  // stderr text.
  verified.verifications[1].summary = " ";
  EXPECT_EQ(execution_failure_summary(verified), "noise");
}

}  // namespace
}  // namespace vantor::cli_runtime::executor
