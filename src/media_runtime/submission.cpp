#include "media_runtime/submission.h"

#include <charconv>
#include <limits>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "ai_model_manager/defaults.h"
#include "ai_model_manager/manager.h"
#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "diagnostics/debug_trace.h"
#include "media_generation/generation_settings.h"
#include "media_runtime/dispatcher.h"
#include "media_runtime/job_store.h"
#include "media_runtime/job_transaction.h"
#include "media_runtime/reference_normalize.h"
#include "media_runtime/transitions.h"
#include "media_runtime/video_retalk.h"
#include "persistence/settings_store_access.h"
#include "persistence/store_access.h"
#include "state/app_state.h"

namespace vantor::media_runtime {

namespace {

constexpr const char* kMissingImageModel = "生图默认模型未初始化，请重新登录官方账号或在设置中选择生图模型";
constexpr std::string_view kDefaultsRepairSource = "media-runtime-model-defaults-repair";

bool has_key(const Json& request, std::string_view key) { return payload_field(request, key).has_value(); }

// A "video" request with more than one segment, or one of 16 seconds or more, is made
// of segments that are generated and joined one by one.
std::string settle_kind(std::string_view kind, const Json& payload) {
  if (kind != MediaJobKind::kVideo) return std::string(kind);
  auto segments = payload_field(payload, "videoSegments");
  if (!segments) segments = payload_field(payload, "segments");
  if (segments && segments->is_array() && segments->size() >= 2) return MediaJobKind::kVideoSequence;
  auto duration = payload_i64_any(payload, {"durationSeconds", "duration_seconds", "duration", "seconds"});
  if (duration && *duration >= 16) return MediaJobKind::kVideoSequence;
  return std::string(kind);
}

Result<void> normalize_references(const AppState& state, const std::string& session_id, std::string_view kind,
                                  Json& request) {
  const bool image = kind == MediaJobKind::kImage;
  const bool video = kind == MediaJobKind::kVideo || kind == MediaJobKind::kVideoSequence;
  if (!image && !video) return {};
  for (std::string_view key : {"referenceImages", "images"}) {
    if (auto done = normalize_media_reference_array(state, session_id, request, key); !done) return done;
  }
  if (!video) return {};
  for (std::string_view key : {"drivingAudio", "firstClip"}) {
    if (auto done = normalize_media_reference_string(state, session_id, request, key); !done) return done;
  }
  return {};
}

std::string settle_source(const Json& request) {
  if (auto source = payload_string(request, "source")) return *source;
  if (has_key(request, "videoProjectPath") || has_key(request, "manuscriptPath")) return "manuscripts";
  if (has_key(request, "toolCallId") || has_key(request, "sessionId")) return "tool";
  return "generation_studio";
}

std::string settle_priority(const Json& request, std::string_view source) {
  if (auto priority = payload_string(request, "priority")) return *priority;
  if (source == "background") return MediaJobPriority::kBackground;
  if (source == "kestrix") return MediaJobPriority::kBatch;
  return MediaJobPriority::kInteractive;
}

std::string resolve_provider_metadata(std::string_view kind, const Json& request, const Json& settings) {
  if (auto provider = payload_string(request, "provider")) return *provider;
  if (kind == MediaJobKind::kImage) {
    return payload_string(settings, "image_provider").value_or("openai-compatible");
  }
  if (kind == MediaJobKind::kAudio || kind == MediaJobKind::kAudioSequence || kind == MediaJobKind::kVoiceClone) {
    return first_payload_string(settings, {"voice_provider", "tts_provider"}).value_or("voice");
  }
  if (kind == MediaJobKind::kVideoSequence) {
    return payload_string(settings, "video_provider").value_or("vantor-official");
  }
  return "vantor-official";
}

// The model of a voice route, as the route holds it, when it is not blank.
std::optional<std::string> voice_route_model(const Json& settings, ai_model_manager::AiModelScope scope,
                                             const Json& request) {
  auto route =
      ai_model_manager::AiModelManager::resolve(settings, scope, ai_model_manager::model_overrides_from_json(&request));
  if (!route || is_blank(route->model)) return std::nullopt;
  return route->model;
}

Result<std::optional<std::string>> settle_provider_model(std::string_view kind, const Json& request,
                                                         const Json& settings) {
  using ai_model_manager::AiModelScope;
  const auto requested = payload_string(request, "model");
  if (kind == MediaJobKind::kImage) {
    // Image jobs always use the configured default, so a model named by the agent or
    // an old front end cannot send the job to a model the user did not choose.
    if (requested) {
      append_debug_trace_global(
          "[media-runtime] ignoring requested image model and using configured default requestedModel=" + *requested);
    }
    auto model = configured_image_model_from_settings(settings);
    if (!model) return fail(kMissingImageModel);
    if (looks_like_video_model_id(*model)) {
      return fail("图片生成配置无效：当前默认图片模型 `" + *model + "` 看起来是视频模型。请到设置里改成图片模型。");
    }
    return std::optional<std::string>(*model);
  }
  if (kind == MediaJobKind::kAudio || kind == MediaJobKind::kAudioSequence) {
    if (requested) return requested;
    if (auto routed = voice_route_model(settings, AiModelScope::VoiceTts, request)) return routed;
    return first_payload_string(settings, {"voice_tts_model", "tts_model"});
  }
  if (kind == MediaJobKind::kVoiceClone) {
    if (requested) return requested;
    if (auto routed = voice_route_model(settings, AiModelScope::VoiceClone, request)) return routed;
    return payload_string(settings, "voice_clone_model");
  }
  const bool video = kind == MediaJobKind::kVideo || kind == MediaJobKind::kVideoSequence;
  if (video && is_video_retalk_request(request, std::nullopt)) return std::optional<std::string>("videoretalk");
  if (requested) return requested;
  // Video settings that cannot be resolved leave the job without a model; the worker
  // reports what is missing.
  auto video_settings = media_generation::resolve_video_generation_settings_with_override(settings, &request);
  if (!video_settings) return std::optional<std::string>();
  return std::optional<std::string>(video_settings->model);
}

Result<Json> settings_copy(const AppState& state) {
  return persistence::with_store(state, [](const AppStore& store) { return store.settings; });
}

// The new job's rows, written together or not at all.
struct NewJobRows {
  std::string job_id;
  std::string attempt_id;
  std::string idempotency_key;
  std::string kind;
  std::string source;
  std::string priority;
  std::string provider_key;
  std::optional<std::string> provider_model;
  std::string request_text;
  std::optional<std::string> project_id;
  std::optional<std::string> manuscript_path;
  std::optional<std::string> video_project_path;
  std::optional<std::string> owner_session_id;
  std::string created_at;
};

// Stores the rows under fresh job and attempt ids (kept in `rows`): ids a run that ended
// moments ago left ahead of the clock are passed over.
Result<void> insert_new_job(SQLite::Database& db, NewJobRows& rows, const Json& request) {
  return with_immediate_transaction(db, [&](SQLite::Database& tx) -> Result<void> {
    KeptStatement kept_job(tx,
                           "INSERT INTO media_jobs (job_id, kind, source, priority, status, provider_key, "
                           "provider_model, request_json, result_json, project_id, manuscript_path, "
                           "video_project_path, owner_session_id, current_attempt_no, cancel_reason, created_at, "
                           "updated_at, completed_at) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, ?, ?, 1, NULL, ?, ?, NULL)");
    SQLite::Statement& job = *kept_job;
    job.bind(2, rows.kind);
    job.bind(3, rows.source);
    job.bind(4, rows.priority);
    job.bind(5, MediaJobStatus::kQueued);
    job.bind(6, rows.provider_key);
    bind_text_or_null(job, 7, rows.provider_model);
    job.bind(8, rows.request_text);
    bind_text_or_null(job, 9, rows.project_id);
    bind_text_or_null(job, 10, rows.manuscript_path);
    bind_text_or_null(job, 11, rows.video_project_path);
    bind_text_or_null(job, 12, rows.owner_session_id);
    job.bind(13, rows.created_at);
    job.bind(14, rows.created_at);
    rows.job_id = insert_with_fresh_id(tx, job, 1, "media-job", "media_jobs", "job_id");

    KeptStatement kept_attempt(tx,
                               "INSERT INTO media_job_attempts (attempt_id, job_id, attempt_no, status, "
                               "idempotency_key, created_at, updated_at) VALUES (?, ?, 1, ?, ?, ?, ?)");
    SQLite::Statement& attempt = *kept_attempt;
    attempt.bind(2, rows.job_id);
    attempt.bind(3, MediaJobStatus::kQueued);
    attempt.bind(4, rows.idempotency_key);
    attempt.bind(5, rows.created_at);
    attempt.bind(6, rows.created_at);
    rows.attempt_id = insert_with_fresh_id(tx, attempt, 1, "media-job-attempt", "media_job_attempts", "attempt_id");

    return append_event_with_connection(tx, rows.job_id, rows.attempt_id, "accepted", "Media generation job accepted",
                                        request);
  }, WriteTurn::kAnswering);
}

}  // namespace

std::optional<std::string> configured_image_model_from_settings(const Json& settings) {
  const Json routes = ai_model_manager::parse_json_object_setting(settings);
  if (auto image = routes.find("image"); image != routes.end()) {
    std::string model = ai_model_manager::route_model(*image);
    if (!model.empty()) return model;
  }
  return payload_string(settings, "image_model");
}

bool looks_like_video_model_id(std::string_view model_id) {
  const std::string_view trimmed = trim_text(model_id);
  if (trimmed.empty()) return false;
  const std::string lowered = ascii_lower(trimmed);
  for (std::string_view marker : {"video", "text-to-video", "image-to-video", "t2v", "i2v", "r2v", "kling", "veo",
                                  "seedance", "hailuo", "runway"}) {
    if (lowered.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::int64_t> payload_i64_any(const Json& value, std::initializer_list<std::string_view> keys) {
  if (!value.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    auto found = value.find(key);
    if (found == value.end()) continue;
    if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<std::int64_t>();
    if (found->is_number_unsigned()) {
      auto number = found->get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(number);
      }
      continue;
    }
    if (found->is_string()) {
      if (auto parsed = parse_i64_decimal(trim_text(found->get_ref<const std::string&>()))) return parsed;
    }
  }
  return std::nullopt;
}

std::optional<double> payload_f64_any(const Json& value, std::initializer_list<std::string_view> keys) {
  if (!value.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    auto found = value.find(key);
    if (found == value.end()) continue;
    if (found->is_number()) return found->get<double>();
    if (!found->is_string()) continue;
    std::string_view text = trim_text(found->get_ref<const std::string&>());
    // A leading "+" is allowed; from_chars alone refuses it.
    if (!text.empty() && text.front() == '+') {
      text.remove_prefix(1);
      if (!text.empty() && text.front() == '-') continue;
    }
    double parsed = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (!text.empty() && error == std::errc() && end == text.data() + text.size()) return parsed;
  }
  return std::nullopt;
}

Result<Json> submit_media_job(const state::AppHandle& app, AppState& state, std::string_view requested_kind,
                              const Json& payload) {
  // The one connection of the whole submit; opening it first also fails a submit early
  // when the database cannot be had.
  auto db = open_media_runtime_connection(state);
  if (!db) return fail(db.error());

  const std::string kind = settle_kind(requested_kind, payload);
  const auto session_id = first_payload_string(payload, {"sessionId", "ownerSessionId"});
  Json request = payload;
  if (session_id) {
    if (auto normalized = normalize_references(state, *session_id, kind, request); !normalized) {
      return fail(normalized.error());
    }
  }

  const std::string source = settle_source(request);
  const std::string priority = settle_priority(request, source);

  auto settings = settings_copy(state);
  if (!settings) return fail(settings.error());
  if (kind == MediaJobKind::kImage && !configured_image_model_from_settings(*settings)) {
    auto repaired = ai_model_manager::defaults::repair_missing_official_defaults_for_store(
        &app, persistence::settings_store_access(state), kDefaultsRepairSource);
    if (!repaired) return fail(repaired.error());
    settings = settings_copy(state);
    if (!settings) return fail(settings.error());
  }

  NewJobRows rows;
  rows.kind = kind;
  rows.source = source;
  rows.priority = priority;
  rows.provider_key = resolve_provider_metadata(kind, request, *settings);
  auto model = settle_provider_model(kind, request, *settings);
  if (!model) return fail(model.error());
  rows.provider_model = std::move(*model);

  rows.project_id = payload_string(request, "projectId");
  rows.manuscript_path = payload_string(request, "manuscriptPath");
  rows.video_project_path = payload_string(request, "videoProjectPath");
  rows.owner_session_id = first_payload_string(request, {"sessionId", "ownerSessionId"});
  rows.idempotency_key = make_id("media-idempotency");
  rows.created_at = now_iso();
  auto request_text = json_to_text(request);
  if (!request_text) return fail(request_text.error());
  rows.request_text = std::move(*request_text);

  if (auto stored = insert_new_job(**db, rows, request); !stored) return fail(stored.error());

  if (auto running = ensure_media_generation_runtime_running(app, state); !running) return fail(running.error());
  emit_job_updated(app, **db, rows.job_id);
  db->reset();
  // After the "queued" update, so the front end never sees it after the lease's.
  wake_media_generation_dispatcher(state, rows.kind);

  return Json{{"acceptedAt", now_iso()},
              {"jobId", rows.job_id},
              {"kind", rows.kind},
              {"priority", rows.priority},
              {"providerKey", rows.provider_key},
              {"providerModel", rows.provider_model ? Json(*rows.provider_model) : Json(nullptr)},
              {"source", rows.source},
              {"status", MediaJobStatus::kQueued},
              {"success", true}};
}

}  // namespace vantor::media_runtime
