/*
 * Creates, lists, exports and dismisses diagnostic reports, and answers for the logging status and
 * the upload consent. The functions that make or export a report copy the current settings, take
 * the process's logging runtime, derive a config from that copy and leave the bundle to
 * report_builder and the stored record to upload_queue. A failing step ends the call and its error
 * is passed on. No state is kept here between calls: the reports are files under the runtime's
 * root, and the runtime is asked for anew each time.
 */
#include "logging/reports.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "logging/config.h"
#include "logging/damaged_files.h"
#include "logging/logging.h"
#include "logging/redaction.h"
#include "logging/report_builder.h"
#include "logging/text_util.h"
#include "logging/upload_queue.h"

namespace vantor::logging {

namespace {

constexpr const char* kRuntimeUnavailable = "Logging runtime unavailable";

// Turns a null runtime into an error result, so callers can use (*runtime)-> without another null
// check. The returned shared_ptr must stay in a local while a reference to its root is in use.
Result<std::shared_ptr<LoggingRuntime>> require_runtime() {
  auto runtime = global_logging_runtime();
  if (!runtime) return fail(kRuntimeUnavailable);
  return runtime;
}

// The log files are written by the sink's own thread: a report read from them at once
// would miss the last records logged before it (the page's warning, the error the user
// just saw), so what was sent before is written out first, waiting a bounded time.
constexpr auto kReportFlushWait = std::chrono::seconds(5);

// Takes effect only when the runtime has a sink. The flush result is dropped on purpose: if the
// wait runs out, the report is still made from what has reached the files by then.
void write_out_sent_records(const LoggingRuntime& runtime) {
  if (runtime.sink) (void)runtime.sink->flush(kReportFlushWait);
}

// Without a settings callback the settings count as an empty object, so a config can still be
// derived. A callback that is there but fails passes its error on instead.
Result<Json> copy_settings(const AppStateAccess& app) {
  if (!app.settings) return Json::object();
  return app.settings();
}

}  // namespace

// The settings are copied before the runtime is looked up, so a settings error is reported even
// when logging never started.
Result<Json> status_value(const AppStateAccess& app) {
  auto settings = copy_settings(app);
  if (!settings) return fail(settings.error());
  auto runtime = global_logging_runtime();
  if (!runtime) return Json{{"enabled", false}};
  // This is the runtime's own config, while creating, exporting and uploading derive theirs from
  // the current settings. After an endpoint is changed in the settings, the upload can therefore
  // use another one than uploadEndpoint shows here.
  const config::LoggingConfig& config = runtime->config;
  bool debug_verbose = false;
  if (settings->is_object()) {
    auto it = settings->find("debug_log_enabled");
    // The type is checked before get<bool>, which throws on any other JSON type. A missing key or
    // a value such as "true" in quotes counts as false.
    debug_verbose = it != settings->end() && it->is_boolean() && it->get<bool>();
  }
  // The damaged files this run set aside: a page opened after start-up missed their events.
  Json damaged_files = Json::array();
  for (const auto& notice : platform::damaged_file_notices()) damaged_files.push_back(damaged_file_notice_json(notice));
  return Json{
      {"damagedFiles", damaged_files},
      {"debugVerboseEnabled", debug_verbose},
      {"enabled", true},
      {"logDirectory", (runtime->root / "logs").string()},
      {"maxFileMb", config.max_file_mb},
      {"pendingCount", upload_queue::list_reports(runtime->root).size()},
      {"previousUncleanShutdown", runtime->previous_unclean_shutdown},
      {"recentPreviewLimit", config.recent_preview_limit},
      {"reportDirectory", upload_queue::reports_root(runtime->root).string()},
      {"reportUploadTargetBytes", config.report_upload_target_bytes},
      {"retentionDays", config.retention_days},
      {"uploadConfigured", config.diagnostics_report_endpoint.has_value()},
      {"uploadEndpoint", config.diagnostics_report_endpoint ? Json(*config.diagnostics_report_endpoint)
                                                            : Json(nullptr)},
  };
}

// An empty queue gives an empty array, not null, because the list starts as Json::array(). Pending
// files that cannot be read are already left out by list_reports.
Result<Json> list_pending_reports_value() {
  auto runtime = require_runtime();
  if (!runtime) return fail(runtime.error());
  Json list = Json::array();
  for (const auto& report : upload_queue::list_reports((*runtime)->root)) {
    list.push_back(event::to_value_json(report));
  }
  return list;
}

// Collects the log text first and builds the report after it, so a failure to create the report
// also discards the text. The text goes back to the caller only; it is put neither in the metadata
// nor in the record.
Result<FeedbackReport> create_feedback_report(const AppStateAccess& app, std::string title,
                                              std::string content, std::string category,
                                              std::string priority, std::string source,
                                              bool include_advanced_context, Json feedback) {
  auto settings = copy_settings(app);
  if (!settings) return fail(settings.error());
  auto runtime = require_runtime();
  if (!runtime) return fail(runtime.error());
  config::LoggingConfig config = config::logging_config_from_settings(*settings);
  const auto& root = (*runtime)->root;
  // Must come before the two log_slice calls below, which read the files this writes out.
  write_out_sent_records(**runtime);

  // Half the budget of a bundle without advanced context for each of the two slices.
  std::size_t budget = static_cast<std::size_t>(report_builder::log_budget(false, config) / 2);
  // Each slice is redacted and held to its own budget before the two are joined, so a long host
  // log cannot use up the renderer's share. The labels and blank lines come on top of the budgets.
  std::string host = redaction::redact_text_local(report_builder::log_slice(root, "host", config), budget);
  std::string renderer =
      redaction::redact_text_local(report_builder::log_slice(root, "renderer", config), budget);
  std::string log_text = "[host]\n" + std::string(text_util::trim(host)) + "\n\n[renderer]\n" +
                         std::string(text_util::trim(renderer));
  // The second trim matters when the renderer slice is empty: "[host]\nabc\n\n[renderer]\n" loses
  // its last line break and ends with the label.
  log_text = std::string(text_util::trim(log_text));

  // The title is copied here because it is used again below as the report's summary, where it is
  // moved. The other texts are needed only here and are moved at once.
  Json metadata = {{"kind", "user_feedback"},
                   {"title", title},
                   {"content", std::move(content)},
                   {"category", std::move(category)},
                   {"priority", std::move(priority)},
                   {"source", std::move(source)},
                   {"submittedAt", now_iso()},
                   {"feedback", std::move(feedback)}};
  auto report = report_builder::create_pending_report(root, app, config, "user_feedback",
                                                      std::move(title), include_advanced_context,
                                                      std::move(metadata));
  if (!report) return fail(report.error());
  return FeedbackReport{std::move(*report), std::move(log_text)};
}

// Does the same settings and runtime steps as the feedback report but collects no log text. The
// trigger and metadata are passed on as given, without a check against known values.
Result<event::DiagnosticReportRecord> create_report_from_trigger(const AppStateAccess& app,
                                                                 std::string trigger,
                                                                 std::string summary,
                                                                 bool include_advanced_context,
                                                                 Json metadata) {
  auto settings = copy_settings(app);
  if (!settings) return fail(settings.error());
  auto runtime = require_runtime();
  if (!runtime) return fail(runtime.error());
  return report_builder::create_pending_report((*runtime)->root, app,
                                               config::logging_config_from_settings(*settings),
                                               std::move(trigger), std::move(summary),
                                               include_advanced_context, std::move(metadata));
}

// Three outcomes: an error, a success holding no report after a clean previous run, and a success
// holding the new report. Callers have to check the result and then the optional inside it.
Result<std::optional<event::DiagnosticReportRecord>> create_startup_recovery_report_if_needed(
    const AppStateAccess& app) {
  // What start-up found damaged before the front end could be reached goes out with it.
  send_waiting_damaged_file_events();
  // Comes after the events are sent, so those go out even if logging is unavailable and this call
  // then fails.
  auto runtime = require_runtime();
  if (!runtime) return fail(runtime.error());
  // Checked before the settings are copied: after a clean run, a settings error cannot make this
  // step fail.
  if (!(*runtime)->previous_unclean_shutdown) return std::optional<event::DiagnosticReportRecord>();
  auto settings = copy_settings(app);
  if (!settings) return fail(settings.error());
  auto report = report_builder::create_pending_report(
      (*runtime)->root, app, config::logging_config_from_settings(*settings), "startup_recovery",
      "Detected previous unclean shutdown", false,
      Json{{"reason", "previous_unclean_shutdown"}, {"createdAt", now_iso()}});
  if (!report) return fail(report.error());
  return std::optional<event::DiagnosticReportRecord>(std::move(*report));
}

// The id is echoed in the answer as it was given, which also holds when there was no file to
// remove.
Result<Json> dismiss_pending_report(std::string_view report_id) {
  auto runtime = require_runtime();
  if (!runtime) return fail(runtime.error());
  if (auto removed = upload_queue::delete_report((*runtime)->root, report_id); !removed) {
    return fail(removed.error());
  }
  return Json{{"success", true}, {"reportId", report_id}};
}

// Works on pending reports only, since load_report reads no other folder. An uploaded report's id
// fails here.
Result<std::filesystem::path> export_bundle_for_report(const AppStateAccess& app,
                                                       std::string_view report_id) {
  auto runtime = require_runtime();
  if (!runtime) return fail(runtime.error());
  auto settings = copy_settings(app);
  if (!settings) return fail(settings.error());
  config::LoggingConfig config = config::logging_config_from_settings(*settings);
  const auto& root = (*runtime)->root;
  // Loaded before the flush, so an unknown id fails at once without waiting for the log writer.
  auto report = upload_queue::load_report(root, report_id);
  if (!report) return fail(report.error());
  write_out_sent_records(**runtime);
  auto bundle = report_builder::build_report_bundle(root, app, config, *report);
  if (!bundle) return fail(bundle.error());
  // The record is moved only after build_report_bundle has used it; *report must not be read below
  // this line.
  event::DiagnosticReportRecord updated = std::move(*report);
  if (bundle->has_filename()) updated.bundle_file_name = bundle->filename().string();
  updated.updated_at = now_iso();
  // Stores under the same id in the same folder, so the record's own file is rewritten rather than
  // a second one added. If this fails, the call fails although the bundle has already been built.
  if (auto stored = upload_queue::persist_report(root, "pending", updated); !stored) {
    return fail(stored.error());
  }
  return *bundle;
}

Result<Json> update_upload_consent(const AppStateAccess& app, std::string consent,
                                   bool auto_send_same_crash) {
  if (!app.update_settings) return fail("settings object unavailable");
  // The callback captures the arguments by reference, so it must run before this function returns
  // and must not be kept for later.
  return app.update_settings([&](Json& settings) -> Result<Json> {
    // Setting a key on a JSON array or string would throw, so anything but an object is refused
    // before the first change.
    if (!settings.is_object()) return fail("settings object unavailable");
    settings["diagnostics_upload_consent"] = consent;
    settings["diagnostics_auto_send_same_crash"] = auto_send_same_crash;
    // Set on every call, whatever the consent value is, even when it equals the one already
    // stored.
    settings["diagnostics_last_prompted_at"] = now_iso();
    return Json{{"success", true}};
  });
}

}  // namespace vantor::logging
