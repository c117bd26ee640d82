#pragma once

// What a voice clone is built from, shared by the clone from a local sample and the
// clone from a sample the gateway already holds: the request values read from the
// payload, the voice object built from the gateway's answer, the clone log and the
// deletion of gateway voices that a clone made superfluous.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "logging/event.h"
#include "voice_service/voice_config.h"

namespace vantor::voice_service {

// Writes "[vantor][voice_clone][<event>] <message> <context as compact JSON>" to
// standard error and hands one record of category "voice_clone" with the context as its
// fields to the log pipeline. Callers never put the API key into the context.
void log_voice_clone_event(logging::event::LogLevel level, std::string_view event, std::string_view message,
                           const Json& context);

// The TTS model voices of a clone model are meant for: with m the clone model trimmed
// and ASCII-lowercased, m without every trailing "-voice-clone" when it ends so;
// "cosyvoice-v3.5-plus" when m contains "cosyvoice"; else the fallback trimmed (case
// kept, possibly empty).
std::string clone_model_target_tts_model(std::string_view clone_model, std::string_view fallback);

// The target TTS model of a clone: the one the request names (its "targetTtsModel",
// "target_tts_model", "ttsModel" or "tts_model"); else derived from the clone model,
// with the configured TTS model as fallback unless it merely repeats a clone model
// (equal, ASCII case ignored, and containing "clone"). Never fails; may be empty.
std::string clone_target_tts_model(const std::optional<std::string>& requested, std::string_view clone_model,
                                   std::string_view configured_tts_model);

// The voice object of a clone answer: "voiceId" and "voice_id" (the answer's
// "voice_id", else "voiceId", else the same two inside "data"), "name" (the answer's
// "name", else "voiceName", else `requested_name`, else ""), "language" (text or null),
// "status" (else "ready") and "createdAt" (the answer's "created_at", else "createdAt",
// copied whatever its type, else now). Fails with "voice clone response did not include
// voice_id".
Result<Json> normalize_voice_response(const Json& answer, const std::optional<std::string>& requested_name);

// Completes an object voice: "cloneModel" (the clone model trimmed, when not empty),
// "targetTtsModel", "target_tts_model" and "ttsModel" (the target trimmed, when not
// empty) and "provider" (the request's, else "cosyvoice" for a CosyVoice clone or
// target model, else "minimax" for a MiniMax target model, else left unset).
void enrich_cloned_voice_metadata(Json& voice, std::string_view clone_model, std::string_view target_tts_model,
                                  const std::optional<std::string>& provider);

// A clone that lost its subject to a newer job: deletes its new voice on the gateway
// (when the voice has an id) and logs "cleanup_stale_voice" or
// "cleanup_stale_voice_failed". Never fails.
void delete_stale_cloned_voice(const VoiceGatewayConfig& config, std::string_view subject_id,
                               std::string_view target_tts_model, const std::optional<std::string>& job_id,
                               const Json& voice);

// After a clone replaced a subject's voice for a model: deletes the previous voice on the
// gateway when there was one and it is not the new one, and logs
// "cleanup_replaced_voice" or "cleanup_replaced_voice_failed". Never fails.
void cleanup_replaced_subject_voice(const VoiceGatewayConfig& config, std::string_view subject_id,
                                    std::string_view target_tts_model,
                                    const std::optional<std::string>& previous_voice_id, const Json& voice);

}  // namespace vantor::voice_service
