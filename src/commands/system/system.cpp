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
#include "state/app_state.h"
#include "workspace/workspace.h"

namespace vantor::commands::system {

namespace {

bool payload_flag(const Json& payload, std::string_view key, bool fallback) {
  auto value = payload_field(payload, key);
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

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

// ---- logs and diagnostic reports ----

Result<Json> recent_logs(const Json& payload) {
  std::int64_t limit = 50;
  if (auto value = payload_field(payload, "limit")) {
    if (value->is_number_integer() &&
        (value->is_number_unsigned()
             ? value->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())
             : true)) {
      limit = value->is_number_unsigned() ? static_cast<std::int64_t>(value->get<std::uint64_t>())
                                          : value->get<std::int64_t>();
    }
  }
  limit = std::clamp<std::int64_t>(limit, 1, 200);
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

Result<Json> append_renderer_log(const Json& payload) {
  auto level = payload_string(payload, "level").value_or("error");
  auto fields = payload_field(payload, "fields").value_or(Json(nullptr));
  logging::log_renderer_event(renderer_level(level),
                              payload_string(payload, "category").value_or("plugin.bridge"),
                              payload_string(payload, "event").value_or("renderer.log"),
                              payload_string(payload, "message").value_or("renderer log"),
                              std::move(fields));
  return Json{{"success", true}};
}

Result<Json> export_bundle(AppState& state, const Json& payload) {
  auto access = logging_access(state);
  std::string report_id;
  if (auto given = payload_string(payload, "reportId")) {
    report_id = *given;
  } else {
    auto created = logging::create_report_from_trigger(
        access, "manual-export", "用户手动导出诊断包",
        payload_flag(payload, "includeAdvancedContext", false), Json{{"source", "settings"}});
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

Result<FeedbackForm> read_feedback_form(const Json& payload) {
  FeedbackForm form;
  auto content = payload_string(payload, "content");
  if (!content) content = payload_string(payload, "message");
  form.content = truncate_chars(content.value_or(""), 4000);
  if (char_count(form.content) < 2) return fail("请填写问题描述");
  auto title = payload_string(payload, "title")
                   .value_or(std::string(take_chars(first_line(form.content), 40)));
  form.title = truncate_chars(title, 120);
  form.category = feedback_category(payload_string(payload, "category").value_or(""));
  form.priority = feedback_priority(payload_string(payload, "priority").value_or(""));
  form.source = feedback_source(payload_string(payload, "source").value_or(""));
  form.contact = truncate_chars(payload_string(payload, "contact").value_or(""), 256);
  form.include_advanced_context = payload_flag(payload, "includeAdvancedContext", false);
  if (auto context = payload_field(payload, "context"); context && context->is_object()) {
    form.context = *context;
  }
  form.upload_now = payload_flag(payload, "uploadNow", true);
  return form;
}

Result<Json> create_feedback_report(AppState& state, const Json& payload) {
  auto form = read_feedback_form(payload);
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

  auto settings = persistence::with_store(state, [](const AppStore& store) { return store.settings; });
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
    answer["error"] = response.error();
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

Result<Json> set_upload_consent(AppState& state, const Json& payload) {
  // The user's choice about what leaves the machine is answered once the store holds it.
  return persistence::saved_store_change<&AppStore::settings>(state, [&] {
    return logging::update_upload_consent(logging_access(state),
                                          payload_string(payload, "consent").value_or("none"),
                                          payload_flag(payload, "autoSendSameCrash", false));
  });
}

Result<Json> open_log_dir(const AppState& state) {
  auto root = store_root(state);
  if (!root) return fail(root.error());
  const std::string folder = (*root / "logs").string();
  if (auto opened = platform::opener::open_with_default_application(folder); !opened) {
    return fail(opened.error());
  }
  return Json{{"success", true}, {"path", folder}};
}

Result<Json> with_report_id(const Json& payload, auto operation) {
  auto id = payload_string(payload, "reportId");
  if (!id) return fail("reportId is required");
  return operation(*id);
}

}  // namespace

ChannelOutcome handle_system_channel(const state::AppHandle& app, AppState& state,
                                     const ChannelCall& call) {
  const std::string& channel = call.channel;
  const Json& payload = call.payload;
  if (channel == "app:get-version") return ChannelOutcome::value(Json(kAppVersion));
  if (channel == "app:check-update") return ChannelOutcome::from(run_app_update_channel(app, payload));
  if (channel == "app:open-path") return ChannelOutcome::from(open_path(state, payload));
  if (channel == "app:open-release-page") return ChannelOutcome::from(open_release_page(payload));
  if (channel == "app:open-knowledge-api-guide") return ChannelOutcome::from(open_knowledge_api_guide());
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
  if (channel == "ai-model-manager:resolve") return ChannelOutcome::from(resolve_model_route(state, payload));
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
  if (channel == "clipboard:write-html") return ChannelOutcome::from(write_clipboard_text(payload));

  if (channel == "logs:get-status" || channel == "debug:get-status") {
    return ChannelOutcome::from(logging::status_value(logging_access(state)));
  }
  if (channel == "logs:get-recent" || channel == "debug:get-recent") {
    return ChannelOutcome::from(recent_logs(payload));
  }
  if (channel == "logs:open-dir" || channel == "debug:open-log-dir") {
    return ChannelOutcome::from(open_log_dir(state));
  }
  if (channel == "logs:append-renderer") return ChannelOutcome::from(append_renderer_log(payload));
  if (channel == "logs:set-upload-consent") return ChannelOutcome::from(set_upload_consent(state, payload));
  if (channel == "logs:list-pending-reports") {
    return ChannelOutcome::from(logging::list_pending_reports_value());
  }
  if (channel == "logs:export-bundle") return ChannelOutcome::from(export_bundle(state, payload));
  if (channel == "logs:upload-report") {
    return ChannelOutcome::from(with_report_id(payload, [&](const std::string& id) {
      return logging::upload_pending_report(logging_access(state), id);
    }));
  }
  if (channel == "logs:dismiss-report") {
    return ChannelOutcome::from(
        with_report_id(payload, [](const std::string& id) { return logging::dismiss_pending_report(id); }));
  }
  if (channel == "logs:create-feedback-report") {
    return ChannelOutcome::from(create_feedback_report(state, payload));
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
