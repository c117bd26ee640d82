#include "voice_service/voice_clone.h"

#include <utility>

#include "base/text_helpers.h"
#include "voice_service/clone_sample.h"
#include "voice_service/subject_voice.h"
#include "voice_service/voice_clone_support.h"
#include "voice_service/voice_http.h"
#include "voice_service/voice_items.h"
#include "http_utils/error_details.h"

namespace vantor::voice_service {

namespace {

using logging::event::LogLevel;

constexpr std::uint64_t kVoiceCloneTimeoutSecs = 180;

// What one clone request is about, whichever way its sample travels.
struct CloneRun {
  explicit CloneRun(const VoiceGatewayConfig& gateway) : config(gateway) {}

  const VoiceGatewayConfig& config;
  std::optional<std::string> owner_id;
  std::optional<std::string> job_id;
  std::string clone_model;
  std::string target_model;
  std::optional<std::string> voice_name;
  // How the answer names the sample: "samplePath" or "sampleFileKey", and its value.
  std::string sample_key;
  std::string sample_value;
  // Added to the "request" log context, and to the later ones.
  Json request_details = Json::object();
  Json later_details = Json::object();
};

std::optional<std::string> trimmed_text(const std::optional<std::string>& value) {
  if (!value || is_blank(*value)) return std::nullopt;
  return std::string(trim_text(*value));
}

CloneRun start_run(const VoiceGatewayConfig& config, const VoiceCloneRequest& request) {
  CloneRun run(config);
  run.owner_id = request.owner_id;
  run.job_id = request.job_id;
  run.clone_model = trimmed_text(request.gateway.model).value_or(config.clone_model);
  run.target_model = clone_target_tts_model(request.target_tts_model, run.clone_model, config.tts_model);
  run.voice_name = request.name;
  return run;
}

Json run_context(const CloneRun& run) {
  Json context{{"jobId", text_or_null(run.job_id)},
               {"ownerAssetId", text_or_null(run.owner_id)},
               {"model", run.clone_model},
               {"targetTtsModel", run.target_model},
               {"baseUrl", run.config.endpoint}};
  for (auto member = run.later_details.begin(); member != run.later_details.end(); ++member) {
    context[member.key()] = member.value();
  }
  return context;
}

std::string models_text(const CloneRun& run) {
  return "model=" + run.clone_model + " target_tts_model=" + run.target_model;
}

void log_request(const CloneRun& run) {
  Json context = run_context(run);
  context["configuredCloneModel"] = run.config.clone_model;
  context["configuredTtsModel"] = run.config.tts_model;
  for (auto member = run.request_details.begin(); member != run.request_details.end(); ++member) {
    context[member.key()] = member.value();
  }
  log_voice_clone_event(LogLevel::Info, "request", "voice clone request " + models_text(run), context);
}

Json clone_answer(const CloneRun& run, Json raw, Json voice) {
  return Json{{"ownerAssetId", text_or_null(run.owner_id)},
              {"raw", std::move(raw)},
              {run.sample_key, run.sample_value},
              {"success", true},
              {"voice", std::move(voice)}};
}

// Logged once the clone and its write-back are done; a stale or failed write-back
// logs no success.
void log_clone_success(const CloneRun& run, const Json& voice) {
  Json context = run_context(run);
  context["voiceId"] = text_or_null(voice_record_id(voice));
  log_voice_clone_event(LogLevel::Info, "success", "voice clone completed " + models_text(run), context);
}

// Everything after the request is built: the exchange, the voice object, the log and
// the write-back with its clean-ups. `api_key` is the key the request carries: a gateway
// that echoes it in a refusal does not get it into the log or the error.
Result<Json> finish_clone(AppState& state, const VoiceCloneRequest& clone, const CloneRun& run,
                          const VoiceRequest& request, const std::optional<std::string>& api_key) {
  log_request(run);
  auto response = send_voice_request(request);
  if (!response) return fail(response.error());
  const std::string body_text = utf8_lossy(response->body);
  if (!is_success_status(response->status)) {
    const std::string status = http_status_text(response->status);
    const std::string shown_body = http_utils::without_key(body_text, api_key);
    Json context = run_context(run);
    context["httpStatus"] = response->status;
    context["upstreamBody"] = shown_body;
    log_voice_clone_event(LogLevel::Error, "upstream_error",
                          "voice clone upstream failed status=" + status + " " + models_text(run), context);
    return fail(http_utils::answer_error("voice clone failed with HTTP " + status + ": " + shown_body,
                                         static_cast<std::uint16_t>(response->status), body_text));
  }

  auto raw = parse_json(response->body);
  if (!raw) return fail(raw.error());
  auto voice = normalize_voice_response(*raw, run.voice_name);
  if (!voice) return fail(voice.error());
  enrich_cloned_voice_metadata(*voice, run.clone_model, run.target_model, trimmed_text(clone.gateway.provider));
  if (run.sample_key == "sampleFileKey") (*voice)["sampleFileKey"] = run.sample_value;

  if (!run.owner_id || clone.write_back == false) {
    log_clone_success(run, *voice);
    return clone_answer(run, std::move(*raw), std::move(*voice));
  }
  const std::string& owner = *run.owner_id;
  if (run.job_id) {
    auto owns = subject_voice_job_matches_state(state, owner, *run.job_id, run.target_model);
    if (!owns) return fail(owns.error());
    if (!*owns) {
      delete_stale_cloned_voice(run.config, owner, run.target_model, run.job_id, *voice);
      Json answer = clone_answer(run, std::move(*raw), std::move(*voice));
      answer["stale"] = true;
      return answer;
    }
  }
  auto previous = subject_voice_id_for_tts_model_state(state, owner, run.target_model);
  if (!previous) return fail(previous.error());
  if (auto patched = patch_subject_voice_state(state, owner, *voice); !patched) return fail(patched.error());
  cleanup_replaced_subject_voice(run.config, owner, run.target_model, *previous, *voice);
  log_clone_success(run, *voice);
  return clone_answer(run, std::move(*raw), std::move(*voice));
}

// The request's gateway fields as the gateway's settings are resolved with them. A
// clone's "model" names its clone model (the queued clone's job carries its model that
// way); read as a route override it would replace the TTS model too, and the clone
// would lose its target TTS model.
VoiceGatewayFields clone_gateway_fields(const VoiceGatewayFields& gateway) {
  VoiceGatewayFields adjusted = gateway;
  std::optional<std::string> named;
  for (const auto* spelling : {&gateway.model, &gateway.model_name_camel, &gateway.model_name_snake}) {
    if (!named) named = trimmed_text(*spelling);
  }
  adjusted.model.reset();
  adjusted.model_name_camel.reset();
  adjusted.model_name_snake.reset();
  if (named && !trimmed_text(gateway.clone_model_camel) && !trimmed_text(gateway.clone_model_snake)) {
    adjusted.clone_model_camel = named;
  }
  return adjusted;
}

}  // namespace

Result<Json> clone_voice(const state::AppHandle* app, AppState& state, const VoiceCloneRequest& clone) {
  auto config = resolve_voice_config(state, clone_gateway_fields(clone.gateway));
  if (!config) return fail(config.error());
  if (!config->api_key) return fail("voice clone requires an API key");
  if (trim_text(config->clone_model).empty()) {
    return fail("voice clone model is not configured; choose a voice clone model in Settings first");
  }
  if (trim_text(config->tts_model).empty()) {
    return fail("voice clone target TTS model is not configured; choose a TTS model in Settings first");
  }
  if (clone.sample_file_key) {
    return clone_voice_from_managed_key(app, state, clone, *config, *config->api_key, *clone.sample_file_key);
  }

  auto sample = prepare_voice_clone_sample(app, state, clone.sample_path, clone.owner_id);
  if (!sample) return fail(sample.error());

  CloneRun run = start_run(*config, clone);
  run.sample_key = "samplePath";
  run.sample_value = utf8_lossy(sample->source_path.string());
  run.request_details = Json{{"samplePath", run.sample_value},
                             {"uploadPath", utf8_lossy(sample->upload_path.string())},
                             {"mimeType", sample->mime_type},
                             {"expectedBytes", sample->expected_size}};

  const VoiceHttpClient client{kVoiceCloneTimeoutSecs};
  VoiceRequest request =
      authorized_request(client, "POST", gateway_url(*config, "/audio/voices/clone"), config->api_key);
  http_utils::curl::FormField file{"file", std::move(sample->bytes), false, sample->mime_type};
  file.file_name = sample->upload_file_name;
  request.form.push_back(std::move(file));
  if (!run.voice_name) {
    const std::string stem = sample->source_path.stem().string();
    if (is_valid_utf8(stem) && !is_blank(stem)) run.voice_name = std::string(trim_text(stem));
  }
  if (run.voice_name) request.form.push_back({"name", *run.voice_name, false, {}});
  if (clone.language) request.form.push_back({"language", *clone.language, false, {}});
  if (!trim_text(run.clone_model).empty()) request.form.push_back({"model", run.clone_model, false, {}});
  if (!trim_text(run.target_model).empty()) {
    request.form.push_back({"target_tts_model", run.target_model, false, {}});
  }
  return finish_clone(state, clone, run, request, config->api_key);
}

Result<Json> clone_voice_from_managed_key(const state::AppHandle* /*app*/, AppState& state,
                                          const VoiceCloneRequest& clone, const VoiceGatewayConfig& config,
                                          std::string_view api_key, std::string_view sample_file_key) {
  CloneRun run = start_run(config, clone);
  run.sample_key = "sampleFileKey";
  run.sample_value = std::string(sample_file_key);
  run.request_details = Json{{"sampleFileKey", run.sample_value}};
  run.later_details = run.request_details;

  Json body{{"sample_file_key", run.sample_value}};
  if (run.voice_name) body["name"] = *run.voice_name;
  if (clone.language) body["language"] = *clone.language;
  if (!trim_text(run.clone_model).empty()) body["model"] = run.clone_model;
  if (!trim_text(run.target_model).empty()) body["target_tts_model"] = run.target_model;

  const VoiceHttpClient client{kVoiceCloneTimeoutSecs};
  VoiceRequest request = authorized_request(client, "POST", gateway_url(config, "/audio/voices/clone"),
                                            std::string(api_key));
  set_json_body(request, body);
  return finish_clone(state, clone, run, request, std::string(api_key));
}

}  // namespace vantor::voice_service
