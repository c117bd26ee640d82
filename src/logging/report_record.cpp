/*
 * Converts diagnostic report records and upload responses between structs and JSON. One template
 * writes the record for both JSON types, so the file form and the value form cannot differ in
 * fields. The readers parse strictly, stop at the first error and return a struct only when every
 * required field was read. Key names are spelled out separately in writers and readers, so a
 * renamed key must change in both.
 */
#include "logging/report_record.h"

#include "logging/json_read.h"

namespace vantor::logging::event {

namespace {

// An unset value leaves its key out instead of writing null; a set but empty string is still
// written.
template <class J>
void put_optional(J& out, const char* key, const std::optional<std::string>& value) {
  if (value) out[key] = *value;
}

// The order of the assignments is the key order in the output when `J` keeps insertion order, so
// moving a line changes the written text.
template <class J>
J report_json(const DiagnosticReportRecord& report) {
  J out = J::object();
  out["id"] = report.id;
  out["trigger"] = report.trigger;
  out["status"] = report.status;
  out["createdAt"] = report.created_at;
  out["updatedAt"] = report.updated_at;
  out["summary"] = report.summary;
  out["includeAdvancedContext"] = report.include_advanced_context;
  put_optional(out, "lastError", report.last_error);
  put_optional(out, "uploadedAt", report.uploaded_at);
  put_optional(out, "lastAttemptAt", report.last_attempt_at);
  put_optional(out, "dedupeKey", report.dedupe_key);
  put_optional(out, "bundleFileName", report.bundle_file_name);
  // Converts from the record's own JSON type to `J`. Unlike the optional texts, this key is
  // written even when the metadata is null.
  out["metadata"] = J(report.metadata);
  return out;
}

}  // namespace

OrderedJson to_file_json(const DiagnosticReportRecord& report) {
  return report_json<OrderedJson>(report);
}

Json to_value_json(const DiagnosticReportRecord& report) { return report_json<Json>(report); }

Result<DiagnosticReportRecord> read_diagnostic_report(std::string_view text) {
  // A repeated key is an error, so a text with two "id" keys is refused instead of one silently
  // winning.
  auto parsed = parse_json(text, JsonParseOptions{.reject_duplicate_keys = true});
  if (!parsed) return fail(parsed.error());
  const Json& object = *parsed;
  if (auto checked = json_read::require_object(object, "struct DiagnosticReportRecord"); !checked) {
    return fail(checked.error());
  }
  DiagnosticReportRecord report;
  // Pairs each key with the address of its member, so one loop body serves all six. The entries
  // must share one type, which is why the boolean is read separately. The list order decides which
  // error is returned when several fields are bad.
  for (auto [key, target] : {std::pair{"id", &report.id}, std::pair{"trigger", &report.trigger},
                             std::pair{"status", &report.status},
                             std::pair{"createdAt", &report.created_at},
                             std::pair{"updatedAt", &report.updated_at},
                             std::pair{"summary", &report.summary}}) {
    auto value = json_read::required_string(object, key);
    if (!value) return fail(value.error());
    *target = std::move(*value);
  }
  auto include = json_read::required_bool(object, "includeAdvancedContext");
  if (!include) return fail(include.error());
  report.include_advanced_context = *include;
  // Same scheme over `std::optional` members. These are the keys the writer may have left out, so
  // they go through the optional reader, though an error from it still ends the read.
  for (auto [key, target] : {std::pair{"lastError", &report.last_error},
                             std::pair{"uploadedAt", &report.uploaded_at},
                             std::pair{"lastAttemptAt", &report.last_attempt_at},
                             std::pair{"dedupeKey", &report.dedupe_key},
                             std::pair{"bundleFileName", &report.bundle_file_name}}) {
    auto value = json_read::optional_string(object, key);
    if (!value) return fail(value.error());
    *target = std::move(*value);
  }
  // Taken as it is, with no check of its type; when the key is absent the member keeps its
  // default.
  if (auto it = object.find("metadata"); it != object.end()) report.metadata = *it;
  return report;
}

// All four keys are written unconditionally, matching the four that the reader below requires.
Json to_value_json(const DiagnosticsUploadResponse& response) {
  return Json{{"reportId", response.report_id},
              {"receivedAt", response.received_at},
              {"retentionDays", response.retention_days},
              {"dedupeKey", response.dedupe_key}};
}

Result<DiagnosticsUploadResponse> read_diagnostics_upload_response(std::string_view text) {
  auto parsed = parse_json(text, JsonParseOptions{.reject_duplicate_keys = true});
  if (!parsed) return fail(parsed.error());
  const Json& object = *parsed;
  if (auto checked = json_read::require_object(object, "struct DiagnosticsUploadResponse");
      !checked) {
    return fail(checked.error());
  }
  DiagnosticsUploadResponse response;
  // Each field is read into its own result and checked before any is moved into the response, so
  // the response is filled only once all four are known to be good. The first failing field, in
  // this order, supplies the error.
  auto report_id = json_read::required_string(object, "reportId");
  if (!report_id) return fail(report_id.error());
  auto received_at = json_read::required_string(object, "receivedAt");
  if (!received_at) return fail(received_at.error());
  auto retention = json_read::required_i64(object, "retentionDays");
  if (!retention) return fail(retention.error());
  auto dedupe = json_read::required_string(object, "dedupeKey");
  if (!dedupe) return fail(dedupe.error());
  response.report_id = std::move(*report_id);
  response.received_at = std::move(*received_at);
  response.retention_days = *retention;
  response.dedupe_key = std::move(*dedupe);
  return response;
}

}  // namespace vantor::logging::event
