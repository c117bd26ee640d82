/*
 * Builds diagnostic report archives under a temporary home, then reads the zip back to check its
 * entries, order, redaction and size limits. Tests put log lines in `logs/current`, pass a record
 * with the fake app state to the builder, and compare what comes out. Log slicing and budgets are
 * also called directly, because their edge cases are hard to see through a whole archive. The last
 * tests store a record along with its bundle, and build one while the app's store is poisoned.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "logging/report_builder.h"
#include "logging/upload_queue.h"
#include "logging_test_support.h"
#include "support/temp_home.h"

namespace vantor::logging {
namespace {

namespace fs = std::filesystem;
using event::DiagnosticReportRecord;
using test_support::read_text;
using test_support::read_zip;
using test_support::write_text;

// The time goes in as a JSON string of decimal digits, so 42 is written as "42" and not as a
// number.
std::string line_at(std::int64_t millis, const std::string& message) {
  return dump_compact(Json{{"ts", std::to_string(millis)}, {"message", message}});
}

// Ends every line with a newline, the last one too. The slices compared below carry no final
// newline, so expected values must not be built with this helper.
std::string lines_text(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// googletest makes a new fixture object for each test, so folders, app state and configuration
// never carry over. `home` must stay declared before `root`, whose initializer reads it.
class ReportBundle : public ::testing::Test {
 protected:
  testing::TempHome home;
  fs::path root = home.root() / "Vantor";
  test_support::FakeAppState app;
  config::LoggingConfig config;

  DiagnosticReportRecord report(bool advanced) {
    DiagnosticReportRecord record;
    record.id = "diagnostic-report-42";
    record.trigger = "manual-export";
    record.status = "pending";
    record.created_at = "42";
    record.updated_at = "43";
    record.summary = "s";
    record.include_advanced_context = advanced;
    // Both values are there to be changed by the builder: 10000 characters is past the length kept
    // for a string, and the path lies in a user's home folder.
    record.metadata = Json{{"long", std::string(10000, 'm')}, {"path", "/Users/al/x"}};
    return record;
  }
};

// Builds twice with the same record id, first without and then with the advanced context, so both
// builds aim at the same archive path.
TEST_F(ReportBundle, WritesFiveEntriesInOrderAndTheAdvancedContextOnlyWhenAsked) {
  auto bundle = report_builder::build_report_bundle(root, app.access(), config, report(false));
  ASSERT_TRUE(bundle) << bundle.error();
  EXPECT_EQ(*bundle, root / "diagnostic-reports/export/diagnostic-report-42.zip");
  auto entries = read_zip(*bundle);
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    names.push_back(entry.name);
    EXPECT_EQ(entry.compression, ZIP_CM_DEFLATE) << entry.name;
    // Zip entries hold a local time with no zone, so the year is checked after converting back to
    // local time. A UTC conversion could land in 1979 or 1980 depending on the machine's zone.
    std::tm tm{};
    localtime_r(&entry.mtime, &tm);
    EXPECT_EQ(tm.tm_year + 1900, 1980) << entry.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"report.json", "host.ndjson", "renderer.ndjson",
                                             "runtime-summary.json", "redaction-manifest.json"}));
  // No log file exists yet, and the renderer entry is still present, only empty. A reader can rely
  // on the entry being there.
  EXPECT_EQ(entries[2].content, "");
  EXPECT_EQ(parse_json(entries[3].content).value()["note"], "Authorization: Bearer [REDACTED]");
  EXPECT_EQ(parse_json(entries[4].content).value(), report_builder::redaction_manifest());

  app.store.with([](auto& store) {
    // 250 records are more than the 200 the context keeps. They come out newest first, so index 0
    // holds 249 and index 199 holds 249 - 199 = 50; records 0 to 49 are dropped.
    for (int i = 0; i < 250; ++i) store.session_transcript_records.push_back(Json{{"n", i}});
    store.runtime_task_traces.push_back(Json{{"payload", {{"api_key", "k"}}}});
  }, "");
  bundle = report_builder::build_report_bundle(root, app.access(), config, report(true));
  ASSERT_TRUE(bundle) << bundle.error();
  entries = read_zip(*bundle);
  ASSERT_EQ(entries.size(), 6u);  // the second build replaced the first archive
  // The advanced context takes index 4, where the redaction manifest stood in the first build.
  EXPECT_EQ(entries[4].name, "advanced-context.json");
  Json context = parse_json(entries[4].content).value();
  ASSERT_EQ(context["sessionTrace"].size(), 200u);
  EXPECT_EQ(context["sessionTrace"][0]["n"], 249);
  EXPECT_EQ(context["sessionTrace"][199]["n"], 50);
  // The value is a bare "k", which looks like no token, so it is the key name that causes the
  // redaction.
  EXPECT_EQ(context["taskTrace"][0]["payload"]["api_key"], "[REDACTED]");
}

TEST_F(ReportBundle, ReportFileIsSortedRedactedAndCut) {
  auto bundle = report_builder::build_report_bundle(root, app.access(), config, report(false));
  ASSERT_TRUE(bundle) << bundle.error();
  std::string text = read_zip(*bundle)[0].content;
  Json report_file = parse_json(text).value();
  EXPECT_EQ(report_file["hostLogWindowMinutes"], 10);
  EXPECT_EQ(report_file["targetUploadBytes"], 2097152);
  // The cut keeps 4096 characters and adds the three dots on top, giving 4099 in all.
  EXPECT_EQ(report_file["report"]["metadata"]["long"], std::string(4096, 'm') + "...");
  EXPECT_EQ(report_file["report"]["metadata"]["path"], "~/<redacted-path>/x");
  // Searches the raw text, since a parsed object would not tell in which order the keys were
  // written.
  auto created = text.find("\"createdAt\"");
  auto id = text.find("\"id\"");
  auto include = text.find("\"includeAdvancedContext\"");
  auto updated = text.find("\"updatedAt\"");
  EXPECT_TRUE(created < id && id < include && include < updated) << text;
}

TEST_F(ReportBundle, LogSlicesTakeTheWindowElseTheLastTwoHundredLines) {
  std::int64_t now = now_ms();
  fs::path host = root / "logs/current/host.ndjson";

  // With a ten minute window, the line from one second ago and the one a minute ahead stay: a time
  // in the future is not a reason to drop a line. The text that is not JSON, the numeric `ts` and
  // the hour-old line are left out.
  write_text(host, lines_text({line_at(now - 1000, "a"), "not json", R"({"ts":5})",
                               line_at(now + 60000, "future"), line_at(now - 3600000, "old")}));
  EXPECT_EQ(report_builder::log_slice(root, "host", config),
            line_at(now - 1000, "a") + "\n" + line_at(now + 60000, "future"));

  std::vector<std::string> old_lines;
  // Nothing here falls in the window, so the slice falls back to the last 200 lines. There are 250
  // + 1 = 251 lines, so 51 are skipped and the first one kept is "51". The line without a time
  // counts like the others in this fallback.
  for (int i = 0; i < 250; ++i) old_lines.push_back(line_at(now - 3600000, std::to_string(i)));
  old_lines.push_back(R"({"message":"no ts"})");
  write_text(host, lines_text(old_lines));
  auto slice = report_builder::log_slice(root, "host", config);
  EXPECT_TRUE(slice.starts_with(line_at(now - 3600000, "51"))) << slice.substr(0, 80);
  EXPECT_TRUE(slice.ends_with(R"({"message":"no ts"})"));

  // Times may also be ISO text with a fraction and an offset. Only the 2999 line returns, which
  // shows the window matched; the fallback would have given both lines.
  write_text(host, lines_text({R"({"ts":"2001-01-01T00:00:00Z"})",
                               dump_compact(Json{{"ts", "2999-01-01T00:00:00.250+08:00"}})}));
  EXPECT_EQ(report_builder::log_slice(root, "host", config), R"({"ts":"2999-01-01T00:00:00.250+08:00"})");
  // A log file that does not exist gives an empty slice, not an error.
  EXPECT_EQ(report_builder::log_slice(root, "renderer", config), "");
}

TEST_F(ReportBundle, HostEntryIsCutToTheLogBudget) {
  // 917504 is 896 * 1024 and 786432 is 768 * 1024, so asking for the advanced context lowers the
  // log budget by 128 KiB.
  EXPECT_EQ(report_builder::log_budget(false, config), 917504u);
  EXPECT_EQ(report_builder::log_budget(true, config), 786432u);
  std::int64_t now = now_ms();
  std::vector<std::string> lines;
  // All lines carry the current time, so the window keeps all 1000 of them. Their text alone is
  // 1,000,000 bytes, which is over the 917504 budget and forces the cut.
  for (int i = 0; i < 1000; ++i) lines.push_back(line_at(now, std::string(1000, 'x')));
  write_text(root / "logs/current/host.ndjson", lines_text(lines));
  auto bundle = report_builder::build_report_bundle(root, app.access(), config, report(false));
  ASSERT_TRUE(bundle) << bundle.error();
  std::string host = read_zip(*bundle)[1].content;
  EXPECT_EQ(host.size(), 917504u + 3);
  EXPECT_TRUE(host.ends_with("..."));
}

TEST_F(ReportBundle, CreatePendingReportStoresTheRecordWithItsBundleName) {
  auto made = report_builder::create_pending_report(root, app.access(), config, "panic", "sum", false,
                                                    Json{{"error", "went wrong"}});
  ASSERT_TRUE(made) << made.error();
  // A string under "error" in the metadata is copied to `last_error`. The numeric 42 further down
  // is not turned into text and leaves the field empty.
  EXPECT_EQ(made->last_error, std::optional<std::string>("went wrong"));
  EXPECT_EQ(made->bundle_file_name, std::optional<std::string>(made->id + ".zip"));
  EXPECT_TRUE(made->id.starts_with("diagnostic-report-"));
  auto loaded = upload_queue::load_report(root, made->id);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->bundle_file_name, made->bundle_file_name);

  auto numeric = report_builder::create_pending_report(root, app.access(), config, "t", "s", false,
                                                       Json{{"error", 42}});
  ASSERT_TRUE(numeric);
  EXPECT_FALSE(numeric->last_error.has_value());

  // Makes the app's summary fail. The error text comes through unchanged and no record is stored,
  // so the count below stays at the two earlier reports.
  app.summary_error = "diagnostics lock 已损坏";
  auto failed = report_builder::create_pending_report(root, app.access(), config, "t", "s", false, Json());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "diagnostics lock 已损坏");
  EXPECT_EQ(upload_queue::list_reports(root).size(), 2u);
}

// A store that cannot be read does not stop the build: the advanced entry is still written, with
// JSON null as its content.
TEST_F(ReportBundle, APoisonedStoreGivesANullAdvancedContext) {
  app.poison();
  auto bundle = report_builder::build_report_bundle(root, app.access(), config, report(true));
  ASSERT_TRUE(bundle) << bundle.error();
  EXPECT_EQ(read_zip(*bundle)[4].content, "null");
}

}  // namespace
}  // namespace vantor::logging
