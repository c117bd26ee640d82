#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "logging/report_record.h"

// The folder queue of diagnostic reports under <root>/diagnostic-reports: one JSON file
// per report in `pending` or `uploaded`, bundles in `export`. Errors are the file
// system's or the JSON reader's own texts.
namespace vantor::logging::upload_queue {

// <root>/diagnostic-reports
std::filesystem::path reports_root(const std::filesystem::path& root);

// Creates pending, uploaded, failed and export (with parents); the first failure ends it.
Result<void> ensure_report_dirs(const std::filesystem::path& root);

// <folder>/<file stem of the id>.json
std::filesystem::path report_path(const std::filesystem::path& folder, std::string_view report_id);

// The report id's file stem (used for the report file and its bundle).
std::string report_file_stem(std::string_view report_id);

// Epoch milliseconds for a new report id, from the process's one id source
// (`unique_ms`): two reports made in one millisecond never share files. Lock-free, so
// the crash path may call it.
std::int64_t next_report_millis();

// Writes the record's file form into "uploaded", "failed" or (any other name) "pending".
Result<void> persist_report(const std::filesystem::path& root, std::string_view folder,
                            const event::DiagnosticReportRecord& report);

// The record of the id from the pending folder.
Result<event::DiagnosticReportRecord> load_report(const std::filesystem::path& root,
                                                  std::string_view report_id);

// Every readable record of the pending folder, newest `createdAt` first; never fails.
std::vector<event::DiagnosticReportRecord> list_reports(const std::filesystem::path& root);

// Files the record in uploaded, then removes its pending file.
Result<void> move_report(const std::filesystem::path& root,
                         const event::DiagnosticReportRecord& report);

// Removes the id's pending file; a missing file is success.
Result<void> delete_report(const std::filesystem::path& root, std::string_view report_id);

}  // namespace vantor::logging::upload_queue
