/*
 * Lets child processes crash and then reads what they left under the fixture's root: the crash
 * log, the queued panic report and the receipt that tells whether a run ended cleanly. `start_run`
 * is called inside death-test statements, so the hook lives in the child and the parent's own
 * crash handling stays untouched. Parent and child have to work on the same root for this.
 * `mark_runtime_started` both answers for the previous run and marks a new one, so each call
 * changes what the next one returns.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <nlohmann/json.hpp>

#include "logging/panic_hook.h"
#include "logging/upload_queue.h"
#include "logging_test_support.h"
#include "support/temp_home.h"

namespace vantor::logging {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

class PanicHook : public ::testing::Test {
 protected:
  testing::TempHome home;
  fs::path root = home.root() / "Vantor";

  // No crash file means an empty list, so tests check the size before they index into it.
  std::vector<Json> crash_lines() {
    std::vector<Json> lines;
    std::istringstream in(read_text(root / "logs/current/crash.ndjson"));
    for (std::string line; std::getline(in, line);) lines.push_back(parse_json(line).value());
    return lines;
  }

  // Installs the hook and marks the run started, as logging start-up does.
  void start_run() {
    // Marking the start writes an unclean receipt. The tests then tell from it whether the hook
    // cleared it or left it standing.
    ASSERT_TRUE(panic_hook::mark_runtime_started(root));
    panic_hook::install_panic_hook(root, config::LoggingConfig{}, event::build_metadata());
  }
};

TEST_F(PanicHook, ReceiptTellsWhetherThePreviousRunEndedCleanly) {
  auto first = panic_hook::mark_runtime_started(root);
  ASSERT_TRUE(first) << first.error();
  // Without an earlier receipt there is no unclean end to report.
  EXPECT_FALSE(*first);
  auto started = panic_hook::load_runtime_state(root);
  ASSERT_TRUE(started);
  // The receipt is unclean from the start, so a run that is killed needs no last write to be
  // recognised.
  EXPECT_TRUE(started->unclean_shutdown);
  EXPECT_TRUE(started->boot_id.starts_with("boot-"));

  ASSERT_TRUE(panic_hook::mark_runtime_clean_shutdown(root));
  auto clean = panic_hook::load_runtime_state(root);
  ASSERT_TRUE(clean);
  EXPECT_FALSE(clean->unclean_shutdown);
  // Marking the end changes the flag and keeps the identity and start time of the run.
  EXPECT_EQ(clean->boot_id, started->boot_id);
  EXPECT_EQ(clean->started_at, started->started_at);
  // This call sees the clean receipt and at once marks another run, which the next call finds
  // unfinished.
  EXPECT_EQ(panic_hook::mark_runtime_started(root), Result<bool>(false));

  // The run was killed: nothing marked it clean.
  EXPECT_EQ(panic_hook::mark_runtime_started(root), Result<bool>(true));
}

TEST_F(PanicHook, AnUnreadableReceiptCountsAsAbsent) {
  fs::path receipt = root / "diagnostic-reports/runtime-state.json";
  // Valid JSON, but without the unclean flag: it counts as no receipt, so the answer is false and
  // not an error.
  write_text(receipt, R"({"bootId":"boot-1","startedAt":"1"})");
  EXPECT_EQ(panic_hook::mark_runtime_started(root), Result<bool>(false));
  write_text(receipt, "{ not json");
  // With nothing readable to update, marking the end writes a new receipt under a new boot id.
  ASSERT_TRUE(panic_hook::mark_runtime_clean_shutdown(root));
  auto fresh = panic_hook::load_runtime_state(root);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->unclean_shutdown);
  EXPECT_NE(fresh->boot_id, "boot-1");
  // The 14 characters are the brace, the line break, two spaces, the quoted key with its 8, the
  // colon and a space; they pin the indented layout with `bootId` first.
  EXPECT_EQ(read_text(receipt).substr(0, 14), "{\n  \"bootId\": ");
}

// The exception is thrown on a thread of its own because there it ends in `std::terminate`; on the
// test's thread GoogleTest could catch it before the hook saw it.
TEST_F(PanicHook, AnEscapingExceptionLeavesACrashRecordAPanicReportAndACleanReceipt) {
  EXPECT_DEATH(
      {
        start_run();
        std::thread([] { throw std::runtime_error("boom at the edge"); }).join();
      },
      "boom at the edge");
  auto lines = crash_lines();
  ASSERT_EQ(lines.size(), 1u);
  const Json& line = lines[0];
  EXPECT_EQ(line["category"], "crash");
  EXPECT_EQ(line["event"], "panic");
  EXPECT_EQ(line["level"], "error");
  EXPECT_EQ(line["source"], "crash");
  EXPECT_EQ(line["message"], "boom at the edge");
  EXPECT_EQ(line["retryable"], false);
  EXPECT_TRUE(line["fields"]["backtrace"].is_string());
  EXPECT_TRUE(line["fields"]["location"].is_string());
  EXPECT_EQ(line["build"]["appVersion"], "2.2.0");

  auto reports = upload_queue::list_reports(root);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].trigger, "panic");
  // The place after "panic at " is left open, since it depends on the build.
  EXPECT_TRUE(reports[0].summary.starts_with("panic at ")) << reports[0].summary;
  EXPECT_EQ(reports[0].last_error, std::optional<std::string>("boom at the edge"));
  EXPECT_EQ(reports[0].metadata["panic"], true);
  // The crash has its own report, so the hook marks the receipt clean and the next start does not
  // count the same end again.
  EXPECT_EQ(panic_hook::mark_runtime_started(root), Result<bool>(false));
}

// The pattern is matched against the child's stderr, so this covers the printed message as well as
// the crash log and the report. The brackets are escaped because the text is a regular expression.
TEST_F(PanicHook, CrashRecordsCarryNoSecrets) {
  EXPECT_DEATH(
      {
        start_run();
        std::thread([] { throw std::runtime_error("call failed: Authorization: Bearer tok-9 api_key=qz81vx"); })
            .join();
      },
      "Bearer \\[REDACTED\\]");
  std::string crash = read_text(root / "logs/current/crash.ndjson");
  EXPECT_EQ(crash.find("tok-9"), std::string::npos) << crash;
  EXPECT_EQ(crash.find("qz81vx"), std::string::npos) << crash;
  auto reports = upload_queue::list_reports(root);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].last_error,
            std::optional<std::string>("call failed: Authorization: Bearer [REDACTED] [REDACTED_SECRET]"));
}

// A thrown int is no `std::exception` and has no message to take, so the record falls back to the
// word "panic".
TEST_F(PanicHook, APanicWithAnOddPayloadIsRecordedAsPanic) {
  EXPECT_DEATH(
      {
        start_run();
        std::thread([] { throw 42; }).join();
      },
      "");
  auto lines = crash_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["message"], "panic");
}

TEST_F(PanicHook, AFatalSignalIsRecordedWithSignalSafeWrites) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer handles SIGSEGV itself, before the crash hook could record it";
#endif
  // The child must still die of SIGSEGV: the handler records the crash and then lets the signal
  // take its usual effect, so the parent process sees the true cause.
  EXPECT_EXIT(
      {
        start_run();
        std::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "fatal signal SIGSEGV");
  auto lines = crash_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["message"], "fatal signal SIGSEGV");
  // The backtrace holds raw addresses, as looking up names is not safe inside a signal handler.
  EXPECT_EQ(lines[0]["fields"]["backtrace"].get<std::string>().substr(0, 2), "0x");
  EXPECT_EQ(lines[0]["build"]["gitCommit"], nullptr);
  EXPECT_EQ(lines[0]["privacy"], "local");
  auto reports = upload_queue::list_reports(root);
  ASSERT_EQ(reports.size(), 1u);
  // A signal brings no source location, hence the placeholder.
  EXPECT_EQ(reports[0].summary, "panic at <unknown>: fatal signal SIGSEGV");
  EXPECT_EQ(panic_hook::mark_runtime_started(root), Result<bool>(false));
}

// `std::terminate` goes on to abort, which raises a signal after the exception was already
// recorded. That second event must not add another line or report.
TEST_F(PanicHook, AnAbortAfterAnEscapingExceptionIsRecordedOnce) {
  EXPECT_DEATH(
      {
        start_run();
        std::thread([] { throw std::logic_error("once"); }).join();
      },
      "once");
  EXPECT_EQ(crash_lines().size(), 1u);
  EXPECT_EQ(upload_queue::list_reports(root).size(), 1u);
}

// Reporting a caught panic writes the record and the report but leaves the receipt alone, since
// the process goes on. `_Exit` then ends it without marking a clean shutdown.
TEST_F(PanicHook, APanicCaughtAtAnEdgeKeepsTheRunUnclean) {
  EXPECT_EXIT(
      {
        start_run();
        try {
          throw std::runtime_error("handler failed");
        } catch (...) {
          // Has to run inside the catch block; outside it `std::current_exception` returns null.
          panic_hook::report_panic(panic_hook::panic_info_from_exception(std::current_exception()));
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "handler failed");
  ASSERT_EQ(crash_lines().size(), 1u);
  EXPECT_EQ(upload_queue::list_reports(root).size(), 1u);
  // The process went on and then vanished: the next start still sees an unclean end.
  EXPECT_EQ(panic_hook::mark_runtime_started(root), Result<bool>(true));
}

}  // namespace
}  // namespace vantor::logging
