#include "commands/system/system.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "commands/system/ai_model_manager_snapshot.h"
#include "commands/app_update/app_update.h"
#include "persistence/saved_store_change.h"
#include "commands/state_access.h"
#include "commands/system/app_channels.h"
#include "commands/system/opened_files.h"
#include "commands/system/settings_channels.h"
#include "diagnostics/summaries.h"
#include "logging/logging.h"
#include "logging/reports.h"
#include "logging/upload.h"
#include "migration/startup_migration.h"
#include "official_support/requests.h"
#include "persistence/store_access.h"
#include "platform/host.h"
#include "platform/opener.h"
#include "record_io/payload_request.h"
#include "state/app_state.h"
#include "workspace/workspace.h"

namespace vantor::commands::system {

namespace {

// ---- the requests, one record per channel that takes fields ----

struct RecentLogsRequest {
  std::optional<std::int64_t> limit;
};

struct RendererLogRequest {
  std::optional<std::string> level, category, event, message;
  Json fields;  // carried into the log line as it is
};

struct ExportBundleRequest {
  std::optional<std::string> report_id;
  bool include_advanced_context = false;
};

struct FeedbackRequest {
  std::optional<std::string> content, message, title, category, priority, source, contact;
  bool include_advanced_context = false;
  // Sent on with the report when it is an object; anything else was always passed over.
  Json context;
  bool upload_now = true;
};

struct UploadConsentRequest {
  std::optional<std::string> consent;
  bool auto_send_same_crash = false;
};

struct ReportIdRequest {
  std::optional<std::string> report_id;
};

struct CheckUpdateRequest {
  bool force = false;
};

struct OpenPathRequest {
  std::optional<std::string> path;
};

struct OpenReleasePageRequest {
  std::optional<std::string> url;
};

struct ClipboardWriteRequest {
  std::optional<std::string> text, html;
};

}  // namespace
}  // namespace vantor::commands::system

namespace vantor {

namespace system_requests = commands::system;

VANTOR_RECORD(system_requests::RecentLogsRequest, "RecentLogsRequest", optional("limit", &R::limit));

VANTOR_RECORD(system_requests::RendererLogRequest, "RendererLogRequest",
    optional("level", &R::level), optional("category", &R::category), optional("event", &R::event),
    optional("message", &R::message), defaulted("fields", &R::fields));

VANTOR_RECORD(system_requests::ExportBundleRequest, "ExportBundleRequest",
    optional("reportId", &R::report_id), defaulted("includeAdvancedContext", &R::include_advanced_context));

VANTOR_RECORD(system_requests::FeedbackRequest, "FeedbackRequest",
    optional("content", &R::content), optional("message", &R::message), optional("title", &R::title),
    optional("category", &R::category), optional("priority", &R::priority), optional("source", &R::source),
    optional("contact", &R::contact), defaulted("includeAdvancedContext", &R::include_advanced_context),
    defaulted("context", &R::context), defaulted("uploadNow", &R::upload_now));

VANTOR_RECORD(system_requests::UploadConsentRequest, "UploadConsentRequest",
    optional("consent", &R::consent), defaulted("autoSendSameCrash", &R::auto_send_same_crash));

VANTOR_RECORD(system_requests::ReportIdRequest, "ReportIdRequest", optional("reportId", &R::report_id));

VANTOR_RECORD(system_requests::CheckUpdateRequest, "CheckUpdateRequest", defaulted("force", &R::force));

VANTOR_RECORD(system_requests::OpenPathRequest, "OpenPathRequest", optional("path", &R::path));

VANTOR_RECORD(system_requests::OpenReleasePageRequest, "OpenReleasePageRequest", optional("url", &R::url));

VANTOR_RECORD(system_requests::ClipboardWriteRequest, "ClipboardWriteRequest",
    optional("text", &R::text), optional("html", &R::html));

}  // namespace vantor

namespace vantor::commands::system {

namespace {

std::string kept_token(std::string_view text, std::string_view fallback) {
  std::string_view trimmed = trim_text(text);
  if (trimmed.empty()) return std::string(fallback);
  std::string kept;
  for (char c : ascii_lower(trimmed)) {
    if (kept.size() == 64) break;
    bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (allowed) kept.push_back(c);
  }
  return kept;
}

// A text field as the channels always took it: trimmed, and blank counts as not given.
std::optional<std::string> given(const std::optional<std::string>& text) { return normalize_optional_string(text); }

// ---- logs and diagnostic reports ----

Result<Json> recent_logs(const RecentLogsRequest& request) {
  const std::int64_t limit = std::clamp<std::int64_t>(request.limit.value_or(50), 1, 200);
  return logging::recent_value(static_cast<std::size_t>(limit));
}

logging::event::LogLevel renderer_level(std::string_view text) {
  using logging::event::LogLevel;
  std::string level = ascii_lower(text);
  if (level == "trace") return LogLevel::Trace;
  if (level == "debug") return LogLevel::Debug;
  if (level == "warn") return LogLevel::Warn;
  if (level == "error") return LogLevel::Error;
  return LogLevel::Info;
}

Result<Json> append_renderer_log(RendererLogRequest request) {
  logging::log_renderer_event(renderer_level(given(request.level).value_or("error")),
                              given(request.category).value_or("plugin.bridge"),
                              given(request.event).value_or("renderer.log"),
                              given(request.message).value_or("renderer log"), std::move(request.fields));
  return Json{{"success", true}};
}

Result<Json> export_bundle(AppState& state, const ExportBundleRequest& request) {
  auto access = logging_access(state);
  std::string report_id;
  if (auto named = given(request.report_id)) {
    report_id = *named;
  } else {
    auto created = logging::create_report_from_trigger(access, "manual-export", "用户手动导出诊断包",
                                                       request.include_advanced_context, Json{{"source", "settings"}});
    if (!created) return fail(created.error());
    report_id = created->id;
  }
  auto bundle = logging::export_bundle_for_report(access, report_id);
  if (!bundle) return fail(bundle.error());
  return Json{{"success", true}, {"reportId", report_id}, {"path", bundle->string()}};
}

// ---- feedback ----

struct FeedbackForm {
  std::string content, title, category, priority, source, contact;
  bool include_advanced_context = false;
  Json context = Json::object();
  bool upload_now = true;
};

std::string first_line(std::string_view content) {
  std::string_view line = content.substr(0, content.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

Result<FeedbackForm> read_feedback_form(const FeedbackRequest& request) {
  FeedbackForm form;
  auto content = given(request.content);
  if (!content) content = given(request.message);
  form.content = truncate_chars(content.value_or(""), 4000);
  if (char_count(form.content) < 2) return fail("请填写问题描述");
  auto title = given(request.title).value_or(std::string(take_chars(first_line(form.content), 40)));
  form.title = truncate_chars(title, 120);
  form.category = feedback_category(given(request.category).value_or(""));
  form.priority = feedback_priority(given(request.priority).value_or(""));
  form.source = feedback_source(given(request.source).value_or(""));
  form.contact = truncate_chars(given(request.contact).value_or(""), 256);
  form.include_advanced_context = request.include_advanced_context;
  if (request.context.is_object()) form.context = request.context;
  form.upload_now = request.upload_now;
  return form;
}

Result<Json> create_feedback_report(AppState& state, const FeedbackRequest& request) {
  auto form = read_feedback_form(request);
  if (!form) return fail(form.error());
  auto access = logging_access(state);
  Json report_context{{"context", form->context},
                      {"contact", form->contact},
                      {"includeAdvancedContext", form->include_advanced_context}};
  auto created = logging::create_feedback_report(access, form->title, form->content, form->category,
                                                 form->priority, form->source,
                                                 form->include_advanced_context, report_context);
  if (!created) return fail(created.error());
  const auto& report = created->report;
  Json answer{{"success", true}, {"uploaded", false}, {"report", logging::event::to_value_json(report)}};
  if (!form->upload_now) return answer;

  auto settings = persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
  if (!settings) return fail(settings.error());
  Json context = form->context;
  if (!form->contact.empty()) context["contact"] = form->contact;
  context["report_id"] = report.id;
  context["include_advanced_context"] = form->include_advanced_context;
  Json body{{"title", form->title},
            {"content", form->content},
            {"category", form->category},
            {"priority", form->priority},
            {"source", form->source},
            {"client",
             {{"app_version", kAppVersion},
              {"platform", platform::host::kServicePlatformName},
              {"os_version", current_os_version()},
              {"arch", platform::host::service_arch_name()},
              {"trace_id", report.id}}},
            {"log_text", created->log_text},
            {"attachments", Json::array()},
            {"context", std::move(context)}};
  auto response = official_support::run_official_json_request_response(
      *settings, "POST", "/users/me/feedback", std::move(body));
  if (!response) {
    answer["error"] = response.error().message();
    return answer;
  }
  if (response->status < 200 || response->status > 299) {
    answer["error"] = fmt::format("反馈提交失败：HTTP {}", response->status);
    answer["response"] = response->body;
    return answer;
  }
  auto uploaded = logging::mark_feedback_report_uploaded(report.id, response->body);
  if (!uploaded) return fail(uploaded.error());
  return Json{{"success", true},
              {"uploaded", true},
              {"report", logging::event::to_value_json(*uploaded)},
              {"response", response->body}};
}

Result<Json> set_upload_consent(AppState& state, const UploadConsentRequest& request) {
  // The user's choice about what leaves the machine is answered once the store holds it.
  return persistence::saved_store_change<&store::AppStore::settings>(state, [&] {
    return logging::update_upload_consent(logging_access(state), given(request.consent).value_or("none"),
                                          request.auto_send_same_crash);
  });
}

Result<Json> open_log_dir(const AppState& state) {
  auto root = workspace::store_root(state);
  if (!root) return fail(root.error());
  const std::string folder = (*root / "logs").string();
  if (auto opened = platform::opener::open_with_default_application(folder); !opened) {
    return fail(opened.error());
  }
  return Json{{"success", true}, {"path", folder}};
}

Result<Json> with_report_id(const ReportIdRequest& request, auto operation) {
  auto id = given(request.report_id);
  if (!id) return fail("reportId is required");
  return operation(*id);
}

// The request of a channel, read once before anything is done for it, as the payload
// accessors read it: a text or a flag of another kind is absent.
template <class R>
ChannelOutcome with_request(const Json& payload, auto operation) {
  auto request = record_io::read_payload_request<R>(payload);
  if (!request) return ChannelOutcome::error(std::move(request.error()));
  return ChannelOutcome::from(operation(std::move(*request)));
}

// "app:open-path" and "app:open-release-page" also take the target as the payload itself.
bool is_text_payload(const Json& payload) { return payload.is_string(); }
std::optional<std::string> text_payload(const Json& payload) { return given(payload.get_ref<const std::string&>()); }

}  // namespace

ChannelOutcome handle_system_channel(const state::AppHandle& app, AppState& state,
                                     const ChannelCall& call) {
  const std::string& channel = call.channel;
  const Json& payload = call.payload;
  if (channel == "app:get-version") return ChannelOutcome::value(Json(kAppVersion));
  if (channel == "app:check-update") {
    return with_request<CheckUpdateRequest>(
        payload, [&](const CheckUpdateRequest& request) { return run_app_update_channel(app, request.force); });
  }
  if (channel == "app:open-path") {
    if (is_text_payload(payload)) return ChannelOutcome::from(open_path(state, text_payload(payload)));
    return with_request<OpenPathRequest>(
        payload, [&](const OpenPathRequest& request) { return open_path(state, given(request.path)); });
  }
  if (channel == "app:open-release-page") {
    if (is_text_payload(payload)) return ChannelOutcome::from(open_release_page(text_payload(payload)));
    return with_request<OpenReleasePageRequest>(
        payload, [](const OpenReleasePageRequest& request) { return open_release_page(given(request.url)); });
  }
  if (channel == "app:open-knowledge-api-guide") return ChannelOutcome::from(open_knowledge_api_guide());
  if (channel == "app:take-opened-files") return ChannelOutcome::value(opened_files::take());
  if (channel == "app:startup-migration-start") {
    return ChannelOutcome::from(migration::start_startup_migration(app, state));
  }
  if (channel == "app:startup-migration-status") {
    return ChannelOutcome::from(migration::startup_migration_status_value(state));
  }
  if (channel == "db:get-settings") return ChannelOutcome::from(settings_view(state, call.caller));
  if (channel == "db:save-settings") {
    return ChannelOutcome::from(save_settings(app, state, payload, call.caller));
  }
  if (channel == "settings:pick-workspace-dir") return ChannelOutcome::from(pick_workspace_dir());
  if (channel == "ai-model-manager:resolve") {
    auto request = read_resolve_route_request(payload);
    if (!request) return ChannelOutcome::error(std::move(request.error()));
    return ChannelOutcome::from(resolve_model_route(state, *request));
  }
  if (channel == "ai-model-manager:snapshot") {
    return ChannelOutcome::from(ai_model_manager_snapshot::ai_model_manager_snapshot_value(state));
  }
  if (channel == "clipboard:read-text") {
    // The clipboard holds whatever the user copied last (passwords, keys, private text):
    // only the user's own side reads it.
    if (call.caller == ChannelCaller::agent || call.caller == ChannelCaller::local_listener) {
      return ChannelOutcome::error(kNeedsTheUser);
    }
    return ChannelOutcome::value(read_clipboard_text_value());
  }
  if (channel == "clipboard:write-html") {
    // The text as given, untrimmed; "html" only when no "text" came.
    return with_request<ClipboardWriteRequest>(payload, [](ClipboardWriteRequest request) {
      return write_clipboard_text(std::move(request.text ? *request.text : request.html.value_or("")));
    });
  }

  if (channel == "logs:get-status" || channel == "debug:get-status") {
    return ChannelOutcome::from(logging::status_value(logging_access(state)));
  }
  if (channel == "logs:get-recent" || channel == "debug:get-recent") {
    return with_request<RecentLogsRequest>(payload, recent_logs);
  }
  if (channel == "logs:open-dir" || channel == "debug:open-log-dir") {
    return ChannelOutcome::from(open_log_dir(state));
  }
  if (channel == "logs:append-renderer") return with_request<RendererLogRequest>(payload, append_renderer_log);
  if (channel == "logs:set-upload-consent") {
    return with_request<UploadConsentRequest>(
        payload, [&](const UploadConsentRequest& request) { return set_upload_consent(state, request); });
  }
  if (channel == "logs:list-pending-reports") {
    return ChannelOutcome::from(logging::list_pending_reports_value());
  }
  if (channel == "logs:export-bundle") {
    return with_request<ExportBundleRequest>(
        payload, [&](const ExportBundleRequest& request) { return export_bundle(state, request); });
  }
  if (channel == "logs:upload-report") {
    return with_request<ReportIdRequest>(payload, [&](const ReportIdRequest& request) {
      return with_report_id(
          request, [&](const std::string& id) { return logging::upload_pending_report(logging_access(state), id); });
    });
  }
  if (channel == "logs:dismiss-report") {
    return with_request<ReportIdRequest>(payload, [](const ReportIdRequest& request) {
      return with_report_id(request, [](const std::string& id) { return logging::dismiss_pending_report(id); });
    });
  }
  if (channel == "logs:create-feedback-report") {
    return with_request<FeedbackRequest>(
        payload, [&](const FeedbackRequest& request) { return create_feedback_report(state, request); });
  }
  if (channel == "debug:get-runtime-summary") {
    return ChannelOutcome::from(
        diagnostics::build_runtime_diagnostics_summary(state, &background_worker_figures));
  }
  return ChannelOutcome::not_mine();
}

std::string feedback_category(std::string_view text) { return kept_token(text, "desktop_bug"); }

std::string feedback_source(std::string_view text) { return kept_token(text, "desktop"); }

std::string feedback_priority(std::string_view text) {
  std::string priority = ascii_lower(trim_text(text));
  for (const char* accepted : {"low", "medium", "high", "urgent"}) {
    if (priority == accepted) return priority;
  }
  return "medium";
}

std::string truncate_chars(std::string_view text, std::size_t count) {
  return std::string(take_chars(trim_text(text), count));
}

std::string current_os_version() { return std::string(trim_text(platform::host::os_version())); }

}  // namespace vantor::commands::system
