#include "media_runtime/submission.h"

#include <charconv>
#include <limits>
#include <tuple>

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
#include "record_io/codec.h"
#include "state/app_state.h"

namespace vantor::media_runtime {

namespace {

// The envelope's keys of a request, each as given; a key that is absent stays
// discarded, so a given key (even a null one) tells apart from a missing one.
struct SubmissionWire {
  Json session_id = Json::value_t::discarded, owner_session_id = Json::value_t::discarded;
  Json source = Json::value_t::discarded, priority = Json::value_t::discarded;
  Json provider = Json::value_t::discarded, model = Json::value_t::discarded;
  Json project_id = Json::value_t::discarded, manuscript_path = Json::value_t::discarded;
  Json video_project_path = Json::value_t::discarded, tool_call_id = Json::value_t::discarded;
  Json video_segments = Json::value_t::discarded, segments = Json::value_t::discarded;
  Json duration_seconds = Json::value_t::discarded, duration_seconds_snake = Json::value_t::discarded;
  Json duration = Json::value_t::discarded, seconds = Json::value_t::discarded;
};

}  // namespace
}  // namespace vantor::media_runtime

namespace vantor {

VANTOR_RECORD(media_runtime::SubmissionWire, "MediaJobSubmission",
    defaulted("sessionId", &R::session_id), defaulted("ownerSessionId", &R::owner_session_id),
    defaulted("source", &R::source), defaulted("priority", &R::priority), defaulted("provider", &R::provider),
    defaulted("model", &R::model), defaulted("projectId", &R::project_id),
    defaulted("manuscriptPath", &R::manuscript_path), defaulted("videoProjectPath", &R::video_project_path),
    defaulted("toolCallId", &R::tool_call_id), defaulted("videoSegments", &R::video_segments),
    defaulted("segments", &R::segments), defaulted("durationSeconds", &R::duration_seconds),
    defaulted("duration_seconds", &R::duration_seconds_snake), defaulted("duration", &R::duration),
    defaulted("seconds", &R::seconds));

}  // namespace vantor

namespace vantor::media_runtime {

namespace {

constexpr const char* kMissingImageModel = "生图默认模型未初始化，请重新登录官方账号或在设置中选择生图模型";
constexpr std::string_view kDefaultsRepairSource = "media-runtime-model-defaults-repair";

// A JSON integer within the signed 64-bit range, or a text holding a decimal integer.
std::optional<std::int64_t> i64_of(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
  }
  if (value.is_string()) return parse_i64_decimal(trim_text(value.get_ref<const std::string&>()));
  return std::nullopt;
}

// A "video" request with more than one segment, or one of 16 seconds or more, is made
// of segments that are generated and joined one by one.
std::string settle_kind(std::string_view kind, const MediaJobSubmission& submission) {
  if (kind != MediaJobKind::kVideo) return std::string(kind);
  if (submission.segment_count >= 2) return MediaJobKind::kVideoSequence;
  if (submission.duration_seconds && *submission.duration_seconds >= 16) return MediaJobKind::kVideoSequence;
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

std::string settle_priority(const MediaJobSubmission& submission, std::string_view source) {
  if (submission.priority) return *submission.priority;
  if (source == "background") return MediaJobPriority::kBackground;
  if (source == "kestrix") return MediaJobPriority::kBatch;
  return MediaJobPriority::kInteractive;
}

std::string resolve_provider_metadata(std::string_view kind, const MediaJobSubmission& submission,
                                      const Json& settings) {
  if (submission.provider) return *submission.provider;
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

Result<std::optional<std::string>> settle_provider_model(std::string_view kind, const MediaJobSubmission& submission,
                                                         const Json& settings) {
  using ai_model_manager::AiModelScope;
  const Json& request = submission.request;
  const auto& requested = submission.model;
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
  return persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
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
    if (auto number = i64_of(*found)) return number;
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

std::string media_job_source(const MediaJobSubmission& submission) {
  if (submission.source) return *submission.source;
  if (submission.names_project) return "manuscripts";
  if (submission.names_tool_call) return "tool";
  return "generation_studio";
}

MediaJobSubmission read_media_job_submission(const Json& request) {
  MediaJobSubmission submission;
  submission.request = request;
  if (!request.is_object()) return submission;
  SubmissionWire wire;
  std::string error;
  // Every field takes any value, so the read cannot fail on an object.
  (void)record_io::read_record_value_impl(Json(request), wire, error);
  auto text = [](const Json& value) { return payload_value_as_string(value); };
  auto given = [](const Json& value) { return !value.is_discarded(); };
  submission.session_id = text(wire.session_id);
  if (!submission.session_id) submission.session_id = text(wire.owner_session_id);
  submission.source = text(wire.source);
  submission.priority = text(wire.priority);
  submission.provider = text(wire.provider);
  submission.model = text(wire.model);
  submission.project_id = text(wire.project_id);
  submission.manuscript_path = text(wire.manuscript_path);
  submission.video_project_path = text(wire.video_project_path);
  submission.names_source = given(wire.source);
  submission.names_project = given(wire.video_project_path) || given(wire.manuscript_path);
  submission.names_tool_call = given(wire.tool_call_id) || given(wire.session_id);
  const Json& segments = given(wire.video_segments) ? wire.video_segments : wire.segments;
  if (segments.is_array()) submission.segment_count = segments.size();
  for (const Json* duration : {&wire.duration_seconds, &wire.duration_seconds_snake, &wire.duration, &wire.seconds}) {
    if ((submission.duration_seconds = i64_of(*duration))) break;
  }
  return submission;
}

Result<Json> submit_media_job(const state::AppHandle& app, AppState& state, std::string_view requested_kind,
                              MediaJobSubmission submission) {
  // The one connection of the whole submit; opening it first also fails a submit early
  // when the database cannot be had.
  auto db = open_media_runtime_connection(state);
  if (!db) return fail(db.error());

  const std::string kind = settle_kind(requested_kind, submission);
  Json& request = submission.request;
  if (submission.session_id) {
    if (auto normalized = normalize_references(state, *submission.session_id, kind, request); !normalized) {
      return fail(normalized.error());
    }
  }

  const std::string source = media_job_source(submission);
  const std::string priority = settle_priority(submission, source);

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
  rows.provider_key = resolve_provider_metadata(kind, submission, *settings);
  auto model = settle_provider_model(kind, submission, *settings);
  if (!model) return fail(model.error());
  rows.provider_model = std::move(*model);

  rows.project_id = submission.project_id;
  rows.manuscript_path = submission.manuscript_path;
  rows.video_project_path = submission.video_project_path;
  rows.owner_session_id = submission.session_id;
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
