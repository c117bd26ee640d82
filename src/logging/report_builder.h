#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "logging/app_state_access.h"
#include "logging/config.h"
#include "logging/report_record.h"

// The zip bundle of a diagnostic report (report, recent log slices, runtime summary,
// optional traces, redaction manifest), everything redacted before it is written; and
// the making of a new pending report with its bundle.
namespace vantor::logging::report_builder {

// Writes <root>/diagnostic-reports/export/<stem>.zip, replacing an older one, and
// returns its path.
Result<std::filesystem::path> build_report_bundle(const std::filesystem::path& root,
                                                  const AppStateAccess& app,
                                                  const config::LoggingConfig& config,
                                                  const event::DiagnosticReportRecord& report);

// The recent lines of logs/current/<stem>.ndjson: those whose "ts" lies within the
// window of `host_log_window_minutes`, else the last 200 lines; joined by line feeds.
// A missing file gives the empty text.
std::string log_slice(const std::filesystem::path& root, std::string_view stem,
                      const config::LoggingConfig& config);

// Characters kept of each log slice in a bundle.
std::uint64_t log_budget(bool include_advanced_context, const config::LoggingConfig& config);

// {"sessionTrace": the last 200 session transcript records, last first; "taskTrace":
// the last 200 runtime traces, last first} from the store lists of
// `AppStateAccess::store_trace_lists`; null when those are null.
Json build_advanced_context(const Json& store_trace_lists);

// {"policies": [...], "version": 1}
Json redaction_manifest();

// Makes a new pending report and its bundle; nothing is stored when the bundle fails.
// The "error" text of the metadata becomes the report's lastError.
Result<event::DiagnosticReportRecord> create_pending_report(const std::filesystem::path& root,
                                                            const AppStateAccess& app,
                                                            const config::LoggingConfig& config,
                                                            std::string trigger,
                                                            std::string summary,
                                                            bool include_advanced_context,
                                                            Json metadata);

}  // namespace vantor::logging::report_builder
