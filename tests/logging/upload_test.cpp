/*
 * Sends pending reports to a local stub server and checks the request, the stored record and the
 * errors that come back. The fixture points the app's endpoint setting at the stub, whose handler
 * copies each request into `received` and replies with the status and body the test has set. A
 * good answer files the report as uploaded; a refused or malformed one must leave the pending file
 * exactly as it was. Feedback reports, which are marked as uploaded from an answer handed in
 * directly, are covered at the end.
 */
#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "logging/reports.h"
#include "logging/upload.h"
#include "logging/upload_queue.h"
#include "logging_test_support.h"
#include "support/logging_upload_server.h"

namespace vantor::logging {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::read_zip;

// A flat copy of one request, so tests can make their checks after the upload call has returned
// and the request itself is gone.
struct ReceivedUpload {
  std::string metadata;
  std::string metadata_content_type;
  std::string metadata_filename;
  std::string bundle;
  std::string bundle_filename;
  std::string bundle_content_type;
  std::string path;
  std::vector<std::string> part_names;
  bool had_user_agent = false;
  bool had_authorization = false;
};

class ReportUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test_support::shared_logging_root();
    test_support::clear_shared_report_folders();
    // The spaces around the address are deliberate: uploads work only if the endpoint is trimmed
    // before use.
    set_endpoint("  " + stub.base_url() + "/reports  ");
  }

  testing::LoggingUploadServer::Answer answer(const testing::UploadRequest& request) {
    // Guards `received`, since the server may run this handler on a thread other than the test's.
    std::lock_guard lock(mutex);
    ReceivedUpload upload;
    upload.path = request.target;
    for (const auto& part : testing::LoggingUploadServer::form_parts(request)) {
      if (part.name == "metadata") {
        upload.metadata = part.content;
        upload.metadata_content_type = part.content_type;
        upload.metadata_filename = part.filename;
      } else if (part.name == "bundle") {
        upload.bundle = part.content;
        upload.bundle_filename = part.filename;
        upload.bundle_content_type = part.content_type;
      }
      // Records every part name in order of arrival, known or not, so an extra or misplaced part
      // makes the comparison fail.
      upload.part_names.push_back(part.name);
    }
    upload.had_user_agent = request.headers.contains("user-agent");
    upload.had_authorization = request.headers.contains("authorization");
    received.push_back(upload);
    // Status and body are read at each request, so a test can change the answer between two
    // uploads.
    return {answer_status, answer_body};
  }

  void set_endpoint(const std::string& endpoint) {
    // Takes effect on the next upload, because the endpoint is read from the settings at that
    // time.
    app.store.with([&](auto& store) { store.settings["diagnostics_report_endpoint"] = endpoint; }, "");
  }

  event::DiagnosticReportRecord pending_report() {
    auto report = create_report_from_trigger(app.access(), "manual-export", "summary text", false,
                                             Json{{"source", "settings"}});
    // Uses EXPECT because the ASSERT macros return without a value and so compile only in void
    // functions.
    EXPECT_TRUE(report) << report.error();
    return *report;
  }

  // A report stored without a bundle, as the crash path leaves it.
  event::DiagnosticReportRecord report_without_bundle() {
    auto report = pending_report();
    // The name is cleared and the record stored again over the pending file, then any archive on
    // disk is removed. Clearing only one of the two would leave a trace of the earlier bundle.
    report.bundle_file_name.reset();
    EXPECT_TRUE(upload_queue::persist_report(root, "pending", report));
    std::error_code ignored;
    fs::remove(root / "diagnostic-reports/export" / (report.id + ".zip"), ignored);
    return report;
  }

  fs::path root;
  test_support::FakeAppState app;
  std::mutex mutex;
  std::vector<ReceivedUpload> received;
  int answer_status = 200;
  std::string answer_body =
      R"({"reportId":"srv-1","receivedAt":"2024-01-01T00:00:00Z","retentionDays":30,"dedupeKey":"dk-1"})";
  // Declared last, so it is built after the members its handler uses and destroyed before them.
  // Placed earlier, a late request could reach a mutex or vector that is already gone.
  testing::LoggingUploadServer stub{[this](const testing::UploadRequest& request) { return answer(request); }};
};

TEST_F(ReportUpload, SendsMetadataAndBundleAndFilesTheReportAsUploaded) {
  // Starting without a bundle shows that the upload builds the missing archive by itself.
  auto report = report_without_bundle();
  auto result = upload_pending_report(app.access(), report.id);
  ASSERT_TRUE(result) << result.error();

  ASSERT_EQ(received.size(), 1u);
  const ReceivedUpload& upload = received[0];
  // Compared as text, so the field names, their order and the compact form are all fixed. The
  // report's own metadata stays nested under "metadata".
  EXPECT_EQ(upload.metadata,
            dump_compact(Json{{"app", "Vantor"}, {"buildType", "webkitgtk"}, {"channel", "release"},
                              {"createdAt", report.created_at}, {"metadata", {{"source", "settings"}}},
                              {"platform", "macos"}, {"reportId", report.id},
                              {"summary", "summary text"}, {"trigger", "manual-export"},
                              {"version", "2.2.0"}}));
  EXPECT_EQ(upload.path, "/reports");
  EXPECT_EQ(upload.part_names, (std::vector<std::string>{"metadata", "bundle"}));
  // The metadata travels as a plain form field, with neither file name nor content type; only the
  // bundle is sent as a file.
  EXPECT_EQ(upload.metadata_filename, "");
  EXPECT_EQ(upload.metadata_content_type, "");
  EXPECT_EQ(upload.bundle_filename, report.id + ".zip");
  EXPECT_EQ(upload.bundle_content_type, "application/zip");
  EXPECT_FALSE(upload.had_user_agent);
  EXPECT_FALSE(upload.had_authorization);
  // The bytes received must equal the archive left in the export folder, so what was sent can
  // still be inspected there.
  EXPECT_EQ(upload.bundle, read_text(root / "diagnostic-reports/export" / (report.id + ".zip")));

  EXPECT_EQ((*result)["success"], true);
  EXPECT_EQ((*result)["report"]["status"], "uploaded");
  EXPECT_EQ((*result)["report"]["dedupeKey"], "dk-1");
  EXPECT_EQ((*result)["response"]["retentionDays"], 30);
  EXPECT_TRUE((*result)["report"]["uploadedAt"].is_string());
  EXPECT_EQ(*list_pending_reports_value(), Json::array());
  EXPECT_TRUE(fs::exists(root / "diagnostic-reports/uploaded" / (report.id + ".json")));
  // The report has left the pending folder, so a second upload of the same id fails instead of
  // sending it twice.
  EXPECT_FALSE(upload_pending_report(app.access(), report.id));
}

TEST_F(ReportUpload, ARefusedUploadLeavesThePendingFileUntouched) {
  auto report = pending_report();
  // Exports before the snapshot is taken, so that the bundle and its name already exist and any
  // later change to the pending file comes from the upload.
  ASSERT_TRUE(export_bundle_for_report(app.access(), report.id));
  fs::path pending = root / "diagnostic-reports/pending" / (report.id + ".json");
  std::string before = read_text(pending);

  answer_status = 503;
  answer_body = "busy";
  EXPECT_EQ(upload_pending_report(app.access(), report.id).error().message(),
            "diagnostics upload failed: HTTP 503 busy");
  EXPECT_EQ(read_text(pending), before);

  struct Case {
    std::string body;
    std::string error_part;
  };
  answer_status = 200;
  // Status 200 alone is not success. The body must parse and hold all the fields with the right
  // types: the first case lacks `dedupeKey`, the second has 7.5 where a whole number is needed,
  // and the third is not JSON.
  for (const auto& [body, error_part] :
       {Case{R"({"reportId":"r","receivedAt":"t","retentionDays":1})", "missing field `dedupeKey`"},
        Case{R"({"reportId":"r","receivedAt":"t","retentionDays":7.5,"dedupeKey":"d"})",
             "invalid type: floating point `7.5`"},
        Case{"not json", "expected"}}) {
    answer_body = body;
    auto result = upload_pending_report(app.access(), report.id);
    ASSERT_FALSE(result) << body;
    EXPECT_NE(result.error().message().find(error_part), std::string::npos) << result.error();
    EXPECT_EQ(read_text(pending), before) << body;
  }
}

TEST_F(ReportUpload, NeedsAnEndpointAndReportsTheClientsErrors) {
  auto report = pending_report();
  // An endpoint of spaces only is treated like one that was never set, and gets its own message.
  set_endpoint("   ");
  EXPECT_EQ(upload_pending_report(app.access(), report.id).error().message(),
            "No diagnostics report endpoint configured");
  set_endpoint("http://127.0.0.1:1/reports");
  auto refused = upload_pending_report(app.access(), report.id);
  ASSERT_FALSE(refused);
  // The wording of a connection error belongs to the HTTP client, so the test asks only that there
  // is some text.
  EXPECT_FALSE(refused.error().message().empty());
  set_endpoint(stub.base_url() + "/reports");
  EXPECT_FALSE(upload_pending_report(app.access(), "diagnostic-report-missing"));
  // After three failed attempts the report is still pending and can be sent later.
  EXPECT_EQ(upload_queue::list_reports(root).size(), 1u);
}

TEST_F(ReportUpload, FeedbackReportsKeepTheCloudAnswerAndItsDedupeKey) {
  struct Case {
    Json answer;
    std::optional<std::string> dedupe;
  };
  // `dedupe_key` wins whenever it is present, so its null hides the "k" under `dedupeKey`. A value
  // with text is kept as it stands, spaces included, while a blank one counts as none. An answer
  // that is an array has no key to offer, but the report is still filed.
  for (const auto& [answer, dedupe] :
       {Case{Json{{"dedupe_key", nullptr}, {"dedupeKey", "k"}}, std::nullopt},
        Case{Json{{"dedupeKey", " k "}}, " k "}, Case{Json{{"dedupe_key", "   "}}, std::nullopt},
        Case{Json::array({1, 2}), std::nullopt}}) {
    auto report = pending_report();
    auto filed = mark_feedback_report_uploaded(report.id, answer);
    ASSERT_TRUE(filed) << filed.error();
    EXPECT_EQ(filed->status, "uploaded");
    EXPECT_EQ(filed->dedupe_key, dedupe) << answer;
    // The earlier metadata moves under "original" and the full answer is stored beside it, so
    // neither overwrites the other.
    EXPECT_EQ(filed->metadata, (Json{{"original", {{"source", "settings"}}},
                                     {"officialFeedbackResponse", answer}}));
    EXPECT_TRUE(fs::exists(root / "diagnostic-reports/uploaded" / (report.id + ".json")));
  }
  EXPECT_EQ(*list_pending_reports_value(), Json::array());
}

}  // namespace
}  // namespace vantor::logging
