#include "voice_service/voice_clone_support.h"

#include <cstdio>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "logging/logging.h"
#include "voice_service/subject_voice.h"
#include "voice_service/voice_delete.h"
#include "voice_service/voice_items.h"

namespace vantor::voice_service {

namespace {

using logging::event::LogLevel;

constexpr std::string_view kVoiceCloneSuffix = "-voice-clone";

// The first present member of the keys, copied as it is (null counts as present).
std::optional<Json> first_member(const Json& value, std::initializer_list<std::string_view> keys) {
  if (!value.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    auto found = value.find(key);
    if (found != value.end()) return *found;
  }
  return std::nullopt;
}

// Deletes a voice on the gateway for a clean-up and logs `event` (info) or
// `event` + "_failed" (warn, with the error in the message and the context).
void delete_and_log(const VoiceGatewayConfig& config, const std::string& voice_id, Json context,
                    std::string_view event, const std::string& done_message, const std::string& failed_prefix) {
  auto deleted = delete_platform_voice(config, voice_id);
  if (deleted) {
    log_voice_clone_event(LogLevel::Info, event, done_message, context);
    return;
  }
  context["error"] = deleted.error().message();
  log_voice_clone_event(LogLevel::Warn, std::string(event) + "_failed", failed_prefix + deleted.error().message(), context);
}

}  // namespace

void log_voice_clone_event(LogLevel level, std::string_view event, std::string_view message, const Json& context) {
  const std::string line =
      "[vantor][voice_clone][" + std::string(event) + "] " + std::string(message) + " " + dump_compact(context) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  logging::emit_legacy_line(logging::event::LogSource::Host, level, "voice_clone", std::string(event),
                            std::string(message), context);
}

std::string clone_model_target_tts_model(std::string_view clone_model, std::string_view fallback) {
  std::string key = normalized_model_key(clone_model);
  if (key.ends_with(kVoiceCloneSuffix)) {
    while (key.ends_with(kVoiceCloneSuffix)) key.resize(key.size() - kVoiceCloneSuffix.size());
    return key;
  }
  if (key.find("cosyvoice") != std::string::npos) return "cosyvoice-v3.5-plus";
  return std::string(trim_text(fallback));
}

std::string clone_target_tts_model(const std::optional<std::string>& requested, std::string_view clone_model,
                                   std::string_view configured_tts_model) {
  if (requested) return *requested;
  const std::string clone_key = normalized_model_key(clone_model);
  const bool repeats_clone_model =
      normalized_model_key(configured_tts_model) == clone_key && clone_key.find("clone") != std::string::npos;
  return clone_model_target_tts_model(clone_model, repeats_clone_model ? std::string_view() : configured_tts_model);
}

Result<Json> normalize_voice_response(const Json& answer, const std::optional<std::string>& requested_name) {
  auto voice_id = first_payload_string(answer, {"voice_id", "voiceId"});
  if (!voice_id && answer.is_object()) {
    auto data = answer.find("data");
    if (data != answer.end()) voice_id = first_payload_string(*data, {"voice_id", "voiceId"});
  }
  if (!voice_id) return fail("voice clone response did not include voice_id");

  std::string name = first_payload_string(answer, {"name", "voiceName"}).value_or(requested_name.value_or(""));
  Json created_at = first_member(answer, {"created_at", "createdAt"}).value_or(Json(now_iso()));
  return Json{{"voiceId", *voice_id},
              {"voice_id", *voice_id},
              {"name", std::move(name)},
              {"language", text_or_null(payload_string(answer, "language"))},
              {"status", payload_string(answer, "status").value_or("ready")},
              {"createdAt", std::move(created_at)}};
}

void enrich_cloned_voice_metadata(Json& voice, std::string_view clone_model, std::string_view target_tts_model,
                                  const std::optional<std::string>& provider) {
  if (!voice.is_object()) return;
  const std::string clone(trim_text(clone_model));
  const std::string target(trim_text(target_tts_model));
  if (!clone.empty()) voice["cloneModel"] = clone;
  if (!target.empty()) {
    voice["targetTtsModel"] = target;
    voice["target_tts_model"] = target;
    voice["ttsModel"] = target;
  }
  if (provider) {
    voice["provider"] = *provider;
  } else if (is_cosyvoice_model(clone) || is_cosyvoice_model(target)) {
    voice["provider"] = "cosyvoice";
  } else if (is_minimax_tts_model(target)) {
    voice["provider"] = "minimax";
  }
}

void delete_stale_cloned_voice(const VoiceGatewayConfig& config, std::string_view subject_id,
                               std::string_view target_tts_model, const std::optional<std::string>& job_id,
                               const Json& voice) {
  auto voice_id = voice_record_id(voice);
  if (!voice_id) return;
  const std::string subject(subject_id);
  delete_and_log(config, *voice_id,
                 Json{{"ownerAssetId", subject_id},
                      {"targetTtsModel", target_tts_model},
                      {"jobId", text_or_null(job_id)},
                      {"deletedVoiceId", *voice_id}},
                 "cleanup_stale_voice",
                 "deleted stale voice clone result for subject=" + subject + " target_tts_model=" +
                     std::string(target_tts_model),
                 "failed to delete stale voice clone result for subject=" + subject + ": ");
}

void cleanup_replaced_subject_voice(const VoiceGatewayConfig& config, std::string_view subject_id,
                                    std::string_view target_tts_model,
                                    const std::optional<std::string>& previous_voice_id, const Json& voice) {
  if (!previous_voice_id) return;
  const std::string previous(trim_text(*previous_voice_id));
  if (previous.empty()) return;
  const std::string next = voice_record_id(voice).value_or("");
  if (previous == next) return;
  const std::string subject(subject_id);
  delete_and_log(config, previous,
                 Json{{"ownerAssetId", subject_id},
                      {"targetTtsModel", target_tts_model},
                      {"deletedVoiceId", previous},
                      {"nextVoiceId", next}},
                 "cleanup_replaced_voice",
                 "deleted replaced voice id for subject=" + subject + " target_tts_model=" +
                     std::string(target_tts_model),
                 "failed to delete replaced voice id for subject=" + subject + ": ");
}

}  // namespace vantor::voice_service
