#pragma once

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "logging/app_state_access.h"
#include "logging/report_record.h"

// Sending a pending report with its bundle to the diagnostics service of the settings,
// and filing reports as uploaded.
namespace vantor::logging {

// POSTs the report's metadata and bundle as multipart/form-data to the current settings'
// "diagnostics_report_endpoint"; when the service accepts it, files the report as
// uploaded: {"success": true, "report": …, "response": …}. Any failure leaves the report
// pending (an export made on the way stays recorded).
Result<Json> upload_pending_report(const AppStateAccess& app, std::string_view report_id);

// Files a feedback report as uploaded after the cloud service took the feedback; the
// answer's dedupe key (when a non-blank text) is kept, and the answer is stored in the
// report's metadata beside the original metadata.
Result<event::DiagnosticReportRecord> mark_feedback_report_uploaded(std::string_view report_id,
                                                                    const Json& answer);

}  // namespace vantor::logging
