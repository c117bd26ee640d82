/*
 * Sends a pending report's metadata and zip bundle to the configured endpoint over HTTP, then
 * files the record as uploaded. The upload reads settings, record and bundle in turn, posts them
 * with libcurl, checks status and body, and only then moves the record, so an earlier failure
 * leaves it pending. Feedback reports that were delivered another way skip the network and are
 * just marked and moved. Both paths end in upload_queue::move_report.
 */
#include "logging/upload.h"

#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "logging/config.h"
#include "logging/file_io.h"
#include "logging/logging.h"
#include "logging/reports.h"
#include "logging/text_util.h"
#include "logging/upload_queue.h"

namespace vantor::logging {

namespace {

constexpr const char* kUploadRuntimeUnavailable = "Logging runtime unavailable";
constexpr long kConnectTimeoutSeconds = 15;
constexpr long kTransferTimeoutSeconds = 120;

// The status stays 0 until a transfer has completed, and the body grows as data arrives.
struct HttpAnswer {
  long status = 0;
  std::string body;
};

// libcurl may call this several times for one answer, so it appends. Returning anything but the
// full byte count would make libcurl abort the transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// The multipart POST: part "metadata" (plain text) and part "bundle" (the zip). Nothing
// else is added: no user agent, no authentication.
Result<HttpAnswer> post_report(const std::string& endpoint, const std::string& metadata_text,
                               const std::string& bundle, const std::string& bundle_name) {
  // The static makes the global set-up run once, even when several threads make their first upload
  // together.
  static const bool initialized = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialized;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("failed to start the HTTP client");
  // Declared after the handle it is made from, so it is destroyed before that handle.
  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(curl_mime_init(curl.get()), curl_mime_free);

  curl_mimepart* metadata_part = curl_mime_addpart(mime.get());
  curl_mime_name(metadata_part, "metadata");
  curl_mime_data(metadata_part, metadata_text.data(), metadata_text.size());
  curl_mimepart* bundle_part = curl_mime_addpart(mime.get());
  curl_mime_name(bundle_part, "bundle");
  // The size is given explicitly because a zip contains zero bytes, which would end a C string
  // early. libcurl copies the data into the part.
  curl_mime_data(bundle_part, bundle.data(), bundle.size());
  curl_mime_filename(bundle_part, bundle_name.c_str());
  curl_mime_type(bundle_part, "application/zip");

  // libcurl would otherwise add "Expect: 100-continue" to a large body.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Expect:"), curl_slist_free_all);

  HttpAnswer answer;
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl.get(), CURLOPT_URL, endpoint.c_str());
  // Any other scheme in the endpoint, such as file, makes the transfer fail. Redirects are not
  // followed, libcurl's default, so a 302 comes back as the answer.
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, mime.get());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  // Keeps libcurl from using signals for its timeouts, which is unsuitable in a program with
  // several threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // Limits the whole transfer including the connection phase, so a slow upload ends after 120
  // seconds, not 135.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_text);
  CURLcode code = curl_easy_perform(curl.get());
  // Covers transport failures only. An HTTP 404 is a completed transfer with CURLE_OK, so the
  // caller has to check the status. The error buffer can be empty, and then the code's general
  // text is used.
  if (code != CURLE_OK) {
    return fail(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code)));
  }
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

// The report fields come from the record, but the build fields are read at upload time, so they
// describe the program that sends the report.
Json upload_metadata(const event::DiagnosticReportRecord& report) {
  event::LogBuildMetadata build = event::build_metadata();
  return Json{{"app", "Vantor"},
              {"buildType", build.build_type},
              {"channel", build.channel},
              {"createdAt", report.created_at},
              {"metadata", report.metadata},
              {"platform", build.platform},
              {"reportId", report.id},
              {"summary", report.summary},
              {"trigger", report.trigger},
              {"version", build.app_version}};
}

}  // namespace

// Everything that can fail locally is done before the POST, so a missing endpoint, record or
// bundle sends nothing.
Result<Json> upload_pending_report(const AppStateAccess& app, std::string_view report_id) {
  auto runtime = global_logging_runtime();
  if (!runtime) return fail(kUploadRuntimeUnavailable);
  Json settings = Json::object();
  if (app.settings) {
    auto copied = app.settings();
    if (!copied) return fail(copied.error());
    settings = std::move(*copied);
  }
  // Derived from the current settings rather than the runtime's config, so a changed endpoint
  // applies without a restart.
  config::LoggingConfig config = config::logging_config_from_settings(settings);
  if (!config.diagnostics_report_endpoint) return fail("No diagnostics report endpoint configured");
  const auto& root = runtime->root;

  auto report = upload_queue::load_report(root, report_id);
  if (!report) return fail(report.error());
  std::filesystem::path bundle_path;
  // Only a report without a recorded bundle is exported now. A recorded one is sent as it was
  // built, without newer log lines.
  if (!report->bundle_file_name) {
    auto exported = export_bundle_for_report(app, report_id);
    if (!exported) return fail(exported.error());
    bundle_path = std::move(*exported);
  } else {
    bundle_path = upload_queue::reports_root(root) / "export" / *report->bundle_file_name;
  }
  std::string metadata_text = dump_compact(upload_metadata(*report));
  auto bundle = file_io::read_file(bundle_path);
  if (!bundle) return fail(bundle.error());

  auto answer = post_report(*config.diagnostics_report_endpoint, metadata_text, *bundle,
                            fmt::format("{}.zip", report_id));
  if (!answer) return fail(answer.error());
  // Any 2xx status counts as accepted; a 302 or a 500 fails with the answer's body in the message.
  if (answer->status < 200 || answer->status > 299) {
    return fail(fmt::format("diagnostics upload failed: HTTP {} {}", answer->status, answer->body));
  }
  // A 2xx status alone is not enough: if the body lacks one of the required keys, the report stays
  // pending.
  auto response = event::read_diagnostics_upload_response(answer->body);
  if (!response) return fail(response.error());

  event::DiagnosticReportRecord uploaded = std::move(*report);
  uploaded.status = "uploaded";
  uploaded.updated_at = now_iso();
  uploaded.uploaded_at = now_iso();
  uploaded.last_attempt_at = now_iso();
  uploaded.dedupe_key = response->dedupe_key;
  // The service has accepted the report by now, so an error from here concerns the local files
  // only.
  if (auto moved = upload_queue::move_report(root, uploaded); !moved) return fail(moved.error());
  return Json{{"success", true},
              {"report", event::to_value_json(uploaded)},
              {"response", event::to_value_json(*response)}};
}

Result<event::DiagnosticReportRecord> mark_feedback_report_uploaded(std::string_view report_id,
                                                                    const Json& answer) {
  auto runtime = global_logging_runtime();
  if (!runtime) return fail(kUploadRuntimeUnavailable);
  // Only the pending folder is read, so once a report has been filed, a second call for its id
  // fails here instead of wrapping its metadata again.
  auto report = upload_queue::load_report(runtime->root, report_id);
  if (!report) return fail(report.error());
  report->status = "uploaded";
  report->updated_at = now_iso();
  report->uploaded_at = now_iso();
  report->last_attempt_at = now_iso();
  if (answer.is_object()) {
    auto key = answer.find("dedupe_key");
    // The camel-case key is tried only when "dedupe_key" is absent altogether; a null or blank
    // "dedupe_key" does not lead to it.
    if (key == answer.end()) key = answer.find("dedupeKey");
    if (key != answer.end() && key->is_string() &&
        !text_util::trim(key->get_ref<const std::string&>()).empty()) {
      // The trim serves only the blank test; the key is stored with any surrounding white space.
      // Without a usable key the record's earlier one stays.
      report->dedupe_key = key->get<std::string>();
    }
  }
  // The new object is complete before the assignment, so the old metadata can be moved into it.
  // Any answer is kept here, even one that is not an object.
  report->metadata = Json{{"original", std::move(report->metadata)}, {"officialFeedbackResponse", answer}};
  if (auto moved = upload_queue::move_report(runtime->root, *report); !moved) return fail(moved.error());
  return std::move(*report);
}

}  // namespace vantor::logging
