#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/result.h"

// The diagnostic report kept in the report queue, and the diagnostics service's answer
// to an upload.
namespace vantor::logging::event {

struct DiagnosticReportRecord {
  std::string id;       // "diagnostic-report-" and the epoch milliseconds at creation
  std::string trigger;  // "user_feedback", "manual-export", "startup_recovery", "panic"
  std::string status;   // "pending" or "uploaded"
  std::string created_at;
  std::string updated_at;
  std::string summary;
  bool include_advanced_context = false;
  std::optional<std::string> last_error;
  std::optional<std::string> uploaded_at;
  std::optional<std::string> last_attempt_at;
  std::optional<std::string> dedupe_key;
  std::optional<std::string> bundle_file_name;
  Json metadata;  // null when empty; always written
};

// File form: keys in member order, absent optionals left out, metadata always present.
OrderedJson to_file_json(const DiagnosticReportRecord& report);
// Value form for answers, events and bundles: the same members, keys sorted.
Json to_value_json(const DiagnosticReportRecord& report);

// Reads a record from JSON text: the seven members without a default are required
// ("missing field `summary`"), types are strict, a known key given twice fails, other
// keys are ignored and null optionals count as absent.
Result<DiagnosticReportRecord> read_diagnostic_report(std::string_view text);

struct DiagnosticsUploadResponse {
  std::string report_id;
  std::string received_at;
  std::int64_t retention_days = 0;
  std::string dedupe_key;
};

// Keys reportId, receivedAt, retentionDays, dedupeKey.
Json to_value_json(const DiagnosticsUploadResponse& response);

// All four keys required, retentionDays a signed 64-bit integer, duplicates rejected.
Result<DiagnosticsUploadResponse> read_diagnostics_upload_response(std::string_view text);

}  // namespace vantor::logging::event
