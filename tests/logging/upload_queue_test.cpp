/*
 * Checks how report records are stored, read, listed and moved as JSON files in the folders under
 * `diagnostic-reports`. Each test works on a fresh temporary root: it persists records, sometimes
 * puts damaged files beside them, and reads the result through the queue or straight from disk.
 * The strict record reader and the source of report numbers are tested on their own as well.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "logging/upload_queue.h"
#include "logging_test_support.h"
#include "support/temp_home.h"

namespace vantor::logging {
namespace {

namespace fs = std::filesystem;
using event::DiagnosticReportRecord;
using test_support::read_text;
using test_support::write_text;

DiagnosticReportRecord report_of(std::string id, std::string created_at) {
  DiagnosticReportRecord report;
  report.id = std::move(id);
  report.trigger = "manual-export";
  report.status = "pending";
  report.created_at = std::move(created_at);
  // Copies from the record and not from the parameter, which has just been moved from.
  report.updated_at = report.created_at;
  report.summary = "s";
  return report;
}

class UploadQueue : public ::testing::Test {
 protected:
  testing::TempHome home;
  fs::path root = home.root() / "Vantor";
  // Only a path: the folder does not exist until the first record is persisted, and the first test
  // depends on that.
  fs::path pending = root / "diagnostic-reports/pending";
};

// A queue that was never used is a normal state, so listing gives nothing and deleting an unknown
// report still succeeds.
TEST_F(UploadQueue, AMissingPendingFolderListsNothing) {
  EXPECT_TRUE(upload_queue::list_reports(root).empty());
  EXPECT_TRUE(upload_queue::delete_report(root, "diagnostic-report-1"));
}

TEST_F(UploadQueue, WritesRecordsInTableOrderWithOnlyThePresentOptionals) {
  auto report = report_of("diagnostic-report-5", "5");
  ASSERT_TRUE(upload_queue::persist_report(root, "pending", report));
  // Persisting one pending record creates all four folders, so later steps can count on them.
  for (const char* folder : {"pending", "uploaded", "failed", "export"}) {
    EXPECT_TRUE(fs::is_directory(root / "diagnostic-reports" / folder)) << folder;
  }
  // The exact text fixes the key order, which is not alphabetical, and the two-space indent.
  // Optional fields without a value are left out, while empty metadata is still written as null.
  EXPECT_EQ(read_text(pending / "diagnostic-report-5.json"),
            "{\n  \"id\": \"diagnostic-report-5\",\n  \"trigger\": \"manual-export\",\n"
            "  \"status\": \"pending\",\n  \"createdAt\": \"5\",\n  \"updatedAt\": \"5\",\n"
            "  \"summary\": \"s\",\n  \"includeAdvancedContext\": false,\n  \"metadata\": null\n}");
  auto loaded = upload_queue::load_report(root, "diagnostic-report-5");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(event::to_value_json(*loaded), event::to_value_json(report));

  // Naming "export" as the folder does not file the record there: it ends up among the pending
  // ones.
  ASSERT_TRUE(upload_queue::persist_report(root, "export", report_of("diagnostic-report-6", "6")));
  EXPECT_TRUE(fs::exists(pending / "diagnostic-report-6.json"));
}

TEST_F(UploadQueue, ListsValidRecordsNewestFirstAndSkipsBrokenFiles) {
  // The creation times end in 1, 9 and 5, so the list must come back as b, c, a. That is neither
  // the order of writing nor the order of names.
  ASSERT_TRUE(upload_queue::persist_report(root, "pending", report_of("diagnostic-report-a", "1700000000001")));
  ASSERT_TRUE(upload_queue::persist_report(root, "pending", report_of("diagnostic-report-b", "1700000000009")));
  ASSERT_TRUE(upload_queue::persist_report(root, "pending", report_of("diagnostic-report-c", "1700000000005")));
  write_text(pending / "broken.json", "{not json");
  write_text(pending / "notes.txt", "hello");
  // Starts from a valid record and removes one key, so the missing summary is the only reason to
  // refuse it. The next record is made in the same way with a string where a boolean belongs.
  Json without_summary = event::to_value_json(report_of("diagnostic-report-d", "9"));
  without_summary.erase("summary");
  write_text(pending / "diagnostic-report-d.json", dump_pretty(without_summary));
  Json string_flag = event::to_value_json(report_of("diagnostic-report-e", "9"));
  string_flag["includeAdvancedContext"] = "true";
  write_text(pending / "diagnostic-report-e.json", dump_pretty(string_flag));

  std::vector<std::string> ids;
  for (const auto& report : upload_queue::list_reports(root)) ids.push_back(report.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"diagnostic-report-b", "diagnostic-report-c",
                                           "diagnostic-report-a"}));
  // Listing passes over a bad file silently, while loading the same file by id returns the reason.
  auto missing = upload_queue::load_report(root, "diagnostic-report-d");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing field `summary`");
  EXPECT_FALSE(upload_queue::load_report(root, "diagnostic-report-e"));
  EXPECT_FALSE(upload_queue::load_report(root, "diagnostic-report-zzz"));
}

TEST_F(UploadQueue, ReaderRejectsDuplicateKnownKeysAndIgnoresUnknownOnes) {
  // A plain nlohmann parse keeps the last of two equal keys without complaint, so the reader has
  // to notice the repeated `id` while reading.
  auto duplicate = event::read_diagnostic_report(
      R"({"id":"a","id":"b","trigger":"t","status":"pending","createdAt":"1","updatedAt":"1","summary":"s","includeAdvancedContext":false})");
  ASSERT_FALSE(duplicate);
  EXPECT_NE(duplicate.error().message().find("duplicate field `id`"), std::string::npos);
  auto extra = event::read_diagnostic_report(
      R"({"id":"a","trigger":"t","status":"pending","createdAt":"1","updatedAt":"1","summary":"s","includeAdvancedContext":false,"lastError":null,"other":3})");
  ASSERT_TRUE(extra) << extra.error();
  // A null optional reads the same as an absent one, and absent metadata reads as null.
  EXPECT_FALSE(extra->last_error.has_value());
  EXPECT_TRUE(extra->metadata.is_null());
}

TEST_F(UploadQueue, MoveFilesTheRecordInUploadedAndRemovesItFromPending) {
  auto report = report_of("diagnostic-report-7", "7");
  ASSERT_TRUE(upload_queue::persist_report(root, "pending", report));
  // The status is changed before the move, because the file written to the uploaded folder takes
  // its content from this record and not from the pending file.
  report.status = "uploaded";
  ASSERT_TRUE(upload_queue::move_report(root, report));
  EXPECT_FALSE(fs::exists(pending / "diagnostic-report-7.json"));
  EXPECT_NE(read_text(root / "diagnostic-reports/uploaded/diagnostic-report-7.json")
                .find("\"status\": \"uploaded\""),
            std::string::npos);
  EXPECT_TRUE(upload_queue::list_reports(root).empty());
}

// Report ids need a new number each time, even when many calls fall in one millisecond. Strict
// growth over 1000 quick calls is what shows that the clock value alone is not handed out twice.
TEST(ReportIds, AreUniqueWithinTheProcessEvenInOneMillisecond) {
  std::int64_t previous = upload_queue::next_report_millis();
  for (int i = 0; i < 1000; ++i) {
    std::int64_t next = upload_queue::next_report_millis();
    ASSERT_GT(next, previous);
    previous = next;
  }
  // Slashes and dots become dashes, so an id cannot name a subfolder or bring its own extension.
  // An empty id still gets a usable file name.
  EXPECT_EQ(upload_queue::report_file_stem("a/b.c"), "a-b-c");
  EXPECT_EQ(upload_queue::report_file_stem(""), "root");
}

}  // namespace
}  // namespace vantor::logging
