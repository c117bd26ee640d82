/*
 * Keeps diagnostic reports as one JSON file each, with the folder telling the report's state.
 * Saving, loading and deleting derive the file name from the id in the same way, so they meet at
 * the same path. Loading, listing and deleting look only in pending; filing a report as uploaded
 * is a write there followed by a delete here.
 */
#include "logging/upload_queue.h"

#include <fmt/format.h>

#include "base/clock.h"
#include "helpers/relative_paths.h"
#include "logging/file_io.h"

namespace vantor::logging::upload_queue {

namespace fs = std::filesystem;

fs::path reports_root(const fs::path& root) { return root / "diagnostic-reports"; }

// Folders that already exist are no error, so every save can call this first.
Result<void> ensure_report_dirs(const fs::path& root) {
  for (const char* name : {"pending", "uploaded", "failed", "export"}) {
    std::error_code error;
    fs::create_directories(reports_root(root) / name, error);
    if (error) return fail(error.message());
  }
  return {};
}

std::string report_file_stem(std::string_view report_id) {
  return helpers::slug_from_relative_path(report_id);
}

fs::path report_path(const fs::path& folder, std::string_view report_id) {
  return folder / fmt::format("{}.json", report_file_stem(report_id));
}

std::int64_t next_report_millis() { return unique_ms(); }

Result<void> persist_report(const fs::path& root, std::string_view folder,
                            const event::DiagnosticReportRecord& report) {
  if (auto made = ensure_report_dirs(root); !made) return made;
  // Unknown names fall back to pending: "export" or a misspelt "upload" stores the record there.
  std::string_view chosen = folder == "failed" ? "failed" : folder == "uploaded" ? "uploaded" : "pending";
  return file_io::write_file(report_path(reports_root(root) / chosen, report.id),
                    dump_pretty(event::to_file_json(report)));
}

Result<event::DiagnosticReportRecord> load_report(const fs::path& root, std::string_view report_id) {
  auto text = file_io::read_file(report_path(reports_root(root) / "pending", report_id));
  if (!text) return fail(text.error());
  return event::read_diagnostic_report(*text);
}

std::vector<event::DiagnosticReportRecord> list_reports(const fs::path& root) {
  std::vector<event::DiagnosticReportRecord> reports;
  std::error_code error;
  fs::directory_iterator it(reports_root(root) / "pending", error);
  // A pending folder that does not exist yet gives an empty list.
  if (error) return reports;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    auto text = file_io::read_file(it->path());
    // An unreadable or malformed file is skipped, so one bad record does not hide the others.
    if (!text) continue;
    auto report = event::read_diagnostic_report(*text);
    if (report) reports.push_back(std::move(*report));
  }
  // The times are compared as text, so newest first holds only while all records use one format
  // that sorts by time. Equal times keep the folder's order.
  std::stable_sort(reports.begin(), reports.end(), [](const auto& a, const auto& b) {
    return a.created_at > b.created_at;
  });
  return reports;
}

Result<void> move_report(const fs::path& root, const event::DiagnosticReportRecord& report) {
  // Written to uploaded first, so that a failed write never loses the record.
  if (auto stored = persist_report(root, "uploaded", report); !stored) return stored;
  // If this removal fails, the record is in both folders and is still listed as pending.
  return delete_report(root, report.id);
}

Result<void> delete_report(const fs::path& root, std::string_view report_id) {
  fs::path path = report_path(reports_root(root) / "pending", report_id);
  std::error_code error;
  // symlink_status does not follow links, so a link whose target is gone still counts as existing
  // and is removed.
  auto status = fs::symlink_status(path, error);
  if (error || !fs::exists(status)) return {};
  fs::remove(path, error);
  if (error) return fail(error.message());
  return {};
}

}  // namespace vantor::logging::upload_queue
