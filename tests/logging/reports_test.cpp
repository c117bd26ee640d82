/*
 * Exercises the report operations that work on the running logging service: status, creation,
 * feedback, export, dismissal, listing, consent and recovery after an unclean end. Most tests
 * share one logging root, which the fixture empties before each of them, and give every operation
 * a fake app state for settings and data. Results are checked both in the returned values and in
 * the files of the report queue. What happens before logging starts, or when it starts after an
 * unclean run, is checked in a child process with a state of its own.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "logging/logging.h"
#include "logging/reports.h"
#include "logging/upload_queue.h"
#include "logging_test_support.h"
#include "support/temp_home.h"

namespace vantor::logging {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::read_zip;
using test_support::write_text;

class ReportOperations : public ::testing::Test {
 protected:
  // The root outlives a single test, so leftover reports and log lines would change the counts and
  // log texts checked below. The log folder is removed, where a failure such as a missing folder
  // is ignored, and then made again empty so that tests can write into it.
  void SetUp() override {
    root = test_support::shared_logging_root();
    test_support::clear_shared_report_folders();
    std::error_code ignored;
    fs::remove_all(root / "logs/current", ignored);
    fs::create_directories(root / "logs/current");
  }
  fs::path root;
  test_support::FakeAppState app;
};

TEST_F(ReportOperations, StatusShowsTheStartConfigurationAndThePendingCount) {
  // These settings change after logging has started. The endpoint therefore does not show up in
  // the status, which still reports no upload configured.
  app.store.with([](auto& store) {
    store.settings = Json{{"debug_log_enabled", "true"},
                          {"diagnostics_report_endpoint", "http://127.0.0.1:9/r"}};
  }, "");
  ASSERT_TRUE(create_report_from_trigger(app.access(), "manual-export", "s", false, Json()));
  auto status = status_value(app.access());
  ASSERT_TRUE(status) << status.error();
  // Compares the whole object, so adding, renaming or dropping a status key has to be matched
  // here.
  EXPECT_EQ(*status, (Json{{"damagedFiles", Json::array()},
                           {"debugVerboseEnabled", false},
                           {"enabled", true},
                           {"logDirectory", (root / "logs").string()},
                           {"maxFileMb", 10},
                           {"pendingCount", 1},
                           {"previousUncleanShutdown", false},
                           {"recentPreviewLimit", 200},
                           {"reportDirectory", (root / "diagnostic-reports").string()},
                           {"reportUploadTargetBytes", 2097152},
                           {"retentionDays", 7},
                           {"uploadConfigured", false},
                           {"uploadEndpoint", nullptr}}));
  // Verbose logging is read from the store at each call, and only a real boolean turns it on: the
  // string "true" above left it false.
  app.store.with([](auto& store) { store.settings["debug_log_enabled"] = true; }, "");
  EXPECT_EQ((*status_value(app.access()))["debugVerboseEnabled"], true);
  // With the store poisoned, the status call returns an error instead of a partial status.
  app.poison();
  EXPECT_EQ(status_value(app.access()).error().message(), "状态锁已损坏");
}

TEST_F(ReportOperations, FeedbackCarriesRedactedLogsAndItsMetadata) {
  auto empty = create_feedback_report(app.access(), "Title", "body", "bug", "high", "settings",
                                      false, Json{{"contact", "me"}});
  ASSERT_TRUE(empty) << empty.error();
  // Both logs are empty here. The headers and separators alone would give "[host]\n" + "\n\n" +
  // "[renderer]\n", and the expected text lacks the last newline, so the end of the text is
  // trimmed.
  EXPECT_EQ(empty->log_text, "[host]\n\n\n[renderer]");
  EXPECT_EQ(empty->report.trigger, "user_feedback");
  EXPECT_EQ(empty->report.summary, "Title");
  const Json& metadata = empty->report.metadata;
  EXPECT_EQ(metadata["kind"], "user_feedback");
  // The caller's metadata is nested under "feedback", so its keys cannot collide with "kind",
  // "priority" and the others that the operation adds.
  EXPECT_EQ(metadata["feedback"], (Json{{"contact", "me"}}));
  EXPECT_EQ(metadata["priority"], "high");
  EXPECT_TRUE(metadata["submittedAt"].is_string());

  std::string recent = dump_compact(Json{{"ts", std::to_string(now_ms())}, {"m", "Bearer zzz"}});
  // A single line of 500000 characters is longer than the 458752 bytes a log may take in the
  // feedback text, so the cut falls inside the line.
  std::string big = dump_compact(Json{{"ts", std::to_string(now_ms())}, {"m", std::string(500000, 'q')}});
  write_text(root / "logs/current/host.ndjson", recent + "\n");
  write_text(root / "logs/current/renderer.ndjson", big + "\n");
  auto filled = create_feedback_report(app.access(), "T", "c", "c", "p", "s", false, Json());
  ASSERT_TRUE(filled) << filled.error();
  // Takes the time from the line written earlier instead of asking the clock again, which could
  // have moved on and made the comparison fail.
  EXPECT_TRUE(filled->log_text.starts_with("[host]\n" + dump_compact(Json{{"ts", Json::parse(recent)["ts"]}, {"m", "Bearer [REDACTED]"}}) + "\n\n[renderer]\n"))
      << filled->log_text.substr(0, 200);
  EXPECT_TRUE(filled->log_text.ends_with("..."));
  // The 11 is the length of "[renderer]" plus its newline. Taking it and the header's position
  // from the total size leaves only the renderer text: 458752 bytes and the three dots.
  EXPECT_EQ(filled->log_text.size() - filled->log_text.find("[renderer]\n") - 11, 458752u + 3);
  // Each feedback call also stores a report in the pending queue, and `SetUp` emptied that queue,
  // so two calls leave two.
  EXPECT_EQ(upload_queue::list_reports(root).size(), 2u);
}

TEST_F(ReportOperations, ExportRebuildsTheBundleOfAPendingReportOnly) {
  // The advanced context is chosen here, when the report is made. Export takes no such argument
  // and reads the choice from the stored record, which is why the archive below has six entries.
  auto report = create_report_from_trigger(app.access(), "manual-export", "用户手动导出诊断包", true,
                                           Json{{"source", "settings"}});
  ASSERT_TRUE(report) << report.error();
  auto first = export_bundle_for_report(app.access(), report->id);
  ASSERT_TRUE(first) << first.error();
  // Exporting again gives the same path, so repeated exports do not pile up archives under new
  // names.
  auto second = export_bundle_for_report(app.access(), report->id);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(read_zip(*second).size(), 6u);
  auto stored = upload_queue::load_report(root, report->id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->bundle_file_name, std::optional<std::string>(report->id + ".zip"));

  // Export looks among the pending reports only. Once the record is filed as uploaded, its id no
  // longer resolves and the call fails.
  auto uploaded = *stored;
  uploaded.status = "uploaded";
  ASSERT_TRUE(upload_queue::move_report(root, uploaded));
  EXPECT_FALSE(export_bundle_for_report(app.access(), report->id));
}

TEST_F(ReportOperations, DismissRemovesThePendingFileAndSucceedsWhenItIsGone) {
  auto report = create_report_from_trigger(app.access(), "manual-export", "s", false, Json());
  ASSERT_TRUE(report);
  Json expected = {{"success", true}, {"reportId", report->id}};
  EXPECT_EQ(dismiss_pending_report(report->id), Result<Json>(expected));
  EXPECT_EQ(*list_pending_reports_value(), Json::array());
  // No report with this id was ever made, yet the answer is the same as for a real removal. A
  // caller can repeat a dismissal without handling a special error.
  EXPECT_EQ(dismiss_pending_report("diagnostic-report-0"),
            Result<Json>(Json{{"success", true}, {"reportId", "diagnostic-report-0"}}));
}

// The wait below compares strings, so it relies on `created_at` being written in the same form
// that `now_iso` returns.
TEST_F(ReportOperations, ListsPendingReportsNewestFirst) {
  auto older = create_report_from_trigger(app.access(), "a", "s", false, Json());
  ASSERT_TRUE(older);
  // Two reports of the same millisecond have no order between them: the second is made
  // once the clock has moved on.
  while (now_iso() == older->created_at) {
  }
  auto newer = create_report_from_trigger(app.access(), "b", "s", false, Json());
  ASSERT_TRUE(newer);
  auto list = list_pending_reports_value();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]["trigger"], "b");
  EXPECT_EQ((*list)[1]["trigger"], "a");
}

TEST_F(ReportOperations, ConsentIsStoredInTheSettings) {
  auto stored = update_upload_consent(app.access(), "none", true);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, (Json{{"success", true}}));
  Json settings = *app.access().settings();
  EXPECT_EQ(settings["diagnostics_upload_consent"], "none");
  EXPECT_EQ(settings["diagnostics_auto_send_same_crash"], true);
  EXPECT_TRUE(settings["diagnostics_last_prompted_at"].is_string());
  // Consent, the automatic send flag and the prompt time arrive in one settings update, not three.
  EXPECT_EQ(app.settings_updates, 1);

  // Settings that are not a JSON object have no place for the keys, and the call reports that
  // instead of replacing them.
  app.store.with([](auto& store) { store.settings = Json::array(); }, "");
  EXPECT_EQ(update_upload_consent(app.access(), "all", false).error().message(), "settings object unavailable");
}

// Two layers are checked: the call itself succeeds, and the optional inside it is empty. Having
// nothing to recover is not an error.
TEST_F(ReportOperations, NoRecoveryReportAfterACleanPreviousRun) {
  auto none = create_startup_recovery_report_if_needed(app.access());
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());
}

// Needs a process whose logging starts after an unclean end, and one where it never
// starts: both run as fresh child processes.
TEST(ReportOperationsChild, RecoveryReportAfterAnUncleanEndAndErrorsBeforeStart) {
  // The threadsafe style starts the test binary again for the child. The fast style would only
  // fork, and the child would inherit any logging already started by other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The order of steps matters: the errors before start come first, then the receipt of the
  // unclean run is written, and only then does logging start and find it. The parent sees nothing
  // but the exit code and stderr, so failures are counted by `check` and turned into the code 0 or
  // 1. `std::_Exit` runs no destructors or exit handlers, hence the flush before it.
  EXPECT_EXIT(
      {
        testing::TempHome child_home;
        fs::path child_root = child_home.root() / "Vantor";
        test_support::FakeAppState child_app;
        int failures = 0;
        auto check = [&](bool ok, const char* what) {
          // A failed check does not stop the block, so one run prints every failure it reaches.
          if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what);
            ++failures;
          }
        };
        check(*status_value(child_app.access()) == Json{{"enabled", false}}, "status before start");
        check(list_pending_reports_value().error().message() == "Logging runtime unavailable", "list before start");
        check(create_startup_recovery_report_if_needed(child_app.access()).error().message() ==
                  "Logging runtime unavailable",
              "recovery before start");
        check(dismiss_pending_report("x").error().message() == "Logging runtime unavailable", "dismiss");
        check(update_upload_consent(child_app.access(), "none", false).has_value(), "consent works");

        // A previous run that never marked its receipt clean.
        write_text(child_root / "diagnostic-reports/runtime-state.json",
                   R"({"bootId":"boot-1","startedAt":"1","uncleanShutdown":true})");
        check(initialize_logging(child_root, Json::object()).has_value(), "start");
        auto made = create_startup_recovery_report_if_needed(child_app.access());
        check(made && made->has_value(), "recovery report made");
        if (made && made->has_value()) {
          // The first star opens the result and the second the optional. The condition above has
          // to test both, since reading an empty one is undefined.
          const auto& report = **made;
          check(report.trigger == "startup_recovery", "trigger");
          check(report.summary == "Detected previous unclean shutdown", "summary");
          check(report.metadata["reason"] == "previous_unclean_shutdown", "reason");
          check(fs::exists(child_root / "diagnostic-reports/pending" / (report.id + ".json")), "file");
        }
        check((*status_value(child_app.access()))["previousUncleanShutdown"] == true, "status flag");
        std::fflush(stderr);
        std::_Exit(failures == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantor::logging
