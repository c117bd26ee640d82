#pragma once

// Which voice gateway one voice request talks to, with which key and models, and the
// rules every voice operation uses to compare model names. Nothing is cached: the
// configuration is resolved anew for each request.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "voice_service/requests.h"
#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::voice_service {

// The gateway of one request, owned by the caller.
struct VoiceGatewayConfig {
  std::string endpoint;     // trimmed, no trailing "/", never empty
  std::string clone_model;  // may be empty
  std::string tts_model;    // may be empty
  std::optional<std::string> api_key;  // trimmed; absent when missing or blank
};

// Resolves the gateway for a request from, strongest first: the request's own fields,
// the voiceTts and voiceClone model routes, the flat settings keys and the cloud
// service. A stored key (route, settings, cloud account) is never sent to an endpoint
// the request named on another origin than the gateway the key resolves with: such an
// endpoint only gets the request's own key. Fails with "状态锁已损坏" or "voice gateway
// endpoint is not configured".
Result<VoiceGatewayConfig> resolve_voice_config(const AppState& state, const VoiceGatewayFields& gateway);

// The same over a copy of the settings. An endpoint the request names on the origin of
// the gateway it resolves with otherwise keeps that gateway's stored key.
Result<VoiceGatewayConfig> resolve_voice_config_from_settings(const Json& settings,
                                                              const VoiceGatewayFields& gateway);

// Whether the request names an endpoint ("baseURL", "baseUrl", "base_url", "endpoint")
// or a key ("apiKey", "api_key") with a non-blank text.
bool voice_request_names_endpoint_or_key(const VoiceGatewayFields& gateway);

// Refuses, with ai_model_manager::kStoredKeyForeignEndpoint, a request that names an
// endpoint outside the origin of the gateway its stored key belongs to and brings no key
// of its own. Requests naming no endpoint, bringing a key, or with no stored key pass.
Result<void> check_voice_request_endpoint(const Json& settings, const VoiceGatewayFields& gateway);

// A model name trimmed and ASCII-lowercased; every model comparison uses it.
std::string normalized_model_key(std::string_view model);
// The model key contains "cosyvoice".
bool is_cosyvoice_model(std::string_view model);
// The model key contains "minimax" or begins with "speech-" or "speech_".
bool is_minimax_tts_model(std::string_view model);

// The TTS model a voice (list item, subject voice record or mapping entry) belongs to:
// the first non-blank text of "targetTtsModel", "target_tts_model", "ttsModel",
// "tts_model", "model", trimmed.
std::optional<std::string> voice_target_tts_model(const Json& voice);

}  // namespace vantor::voice_service
