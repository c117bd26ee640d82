#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "logging/app_state_access.h"
#include "logging/report_record.h"

// The report operations behind the "logs:" channels and the start-up recovery check.
// All but `status_value` and `update_upload_consent` need the process's logging runtime
// and fail with "Logging runtime unavailable" before logging started.
namespace vantor::logging {

// The logging status of the diagnostics view, or {"enabled": false} before logging
// started. Its numbers and endpoint are those read when logging started.
Result<Json> status_value(const AppStateAccess& app);

// The pending reports, newest first, in their JSON value form.
Result<Json> list_pending_reports_value();

struct FeedbackReport {
  event::DiagnosticReportRecord report;
  // "[host]\n<host slice>\n\n[renderer]\n<renderer slice>", redacted; sent with the
  // feedback, never stored.
  std::string log_text;
};

// A "user_feedback" report with its bundle, and the recent logs to send along.
Result<FeedbackReport> create_feedback_report(const AppStateAccess& app, std::string title,
                                              std::string content, std::string category,
                                              std::string priority, std::string source,
                                              bool include_advanced_context, Json feedback);

// A pending report with its bundle for `trigger`.
Result<event::DiagnosticReportRecord> create_report_from_trigger(const AppStateAccess& app,
                                                                 std::string trigger,
                                                                 std::string summary,
                                                                 bool include_advanced_context,
                                                                 Json metadata);

// A "startup_recovery" report when the previous run ended uncleanly, else nothing. Also
// sends the events of damaged files that start-up found before the front end could be
// reached: the start-up step calls this once the application's handle exists.
Result<std::optional<event::DiagnosticReportRecord>> create_startup_recovery_report_if_needed(
    const AppStateAccess& app);

// Removes the pending report: {"success": true, "reportId": id} (also when it was gone).
Result<Json> dismiss_pending_report(std::string_view report_id);

// Builds the pending report's bundle anew and records its name in the report.
Result<std::filesystem::path> export_bundle_for_report(const AppStateAccess& app,
                                                       std::string_view report_id);

// Stores the upload consent, the same-crash auto-send flag and the prompt time in the
// settings: {"success": true}.
Result<Json> update_upload_consent(const AppStateAccess& app, std::string consent,
                                   bool auto_send_same_crash);

}  // namespace vantor::logging
