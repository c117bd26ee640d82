#include "voice_service/voice_config.h"

#include <array>

#include "ai_model_manager/credentials.h"
#include "ai_model_manager/manager.h"
#include "auth/settings_data.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "http_utils/curl_requests.h"
#include "official_support/realm.h"
#include "persistence/store_reads.h"

namespace vantor::voice_service {

namespace {

using ai_model_manager::AiModelManager;
using ai_model_manager::AiModelScope;
using ai_model_manager::AiResolvedRoute;

bool has_text(std::string_view value) { return !trim_text(value).empty(); }

}  // namespace

Result<VoiceGatewayConfig> resolve_voice_config(const AppState& state, const VoiceGatewayFields& gateway) {
  auto settings = persistence::read_settings(state);
  if (!settings) return fail(settings.error());
  return resolve_voice_config_from_settings(*settings, gateway);
}

namespace {

std::optional<std::string> first_config_text(std::initializer_list<const std::optional<std::string>*> values) {
  for (const auto* value : values) {
    if (*value && has_text(**value)) return std::string(trim_text(**value));
  }
  return std::nullopt;
}

std::optional<std::string> request_endpoint(const VoiceGatewayFields& gateway) {
  return first_config_text({&gateway.base_url_upper, &gateway.base_url_camel, &gateway.base_url_snake, &gateway.endpoint});
}
std::optional<std::string> request_key(const VoiceGatewayFields& gateway) {
  return first_config_text({&gateway.api_key_camel, &gateway.api_key_snake});
}

// The route overrides the request names, each the first of its spellings with a text.
ai_model_manager::ModelOverrides route_overrides(const VoiceGatewayFields& gateway) {
  ai_model_manager::ModelOverrides overrides;
  overrides.source_id = first_config_text({&gateway.source_id_camel, &gateway.source_id_snake});
  overrides.preset_id = first_config_text({&gateway.preset_id_camel, &gateway.preset_id_snake});
  overrides.base_url = first_config_text({&gateway.base_url_upper, &gateway.base_url_camel, &gateway.base_url_snake});
  overrides.api_key = request_key(gateway);
  overrides.model = first_config_text({&gateway.model_name_camel, &gateway.model_name_snake, &gateway.model});
  overrides.protocol = first_config_text({&gateway.protocol});
  overrides.reasoning_effort = first_config_text({&gateway.reasoning_effort_camel, &gateway.reasoning_effort_snake});
  overrides.provider_template = first_config_text({&gateway.provider_template_camel, &gateway.provider_template_snake});
  overrides.provider = first_config_text({&gateway.provider});
  return overrides;
}

// The gateway the request resolves with once its endpoint is left out: where the stored
// key it would use belongs.
Result<VoiceGatewayConfig> stored_gateway(const Json& settings, const VoiceGatewayFields& gateway) {
  VoiceGatewayFields without_endpoint = gateway;
  without_endpoint.base_url_upper.reset();
  without_endpoint.base_url_camel.reset();
  without_endpoint.base_url_snake.reset();
  without_endpoint.endpoint.reset();
  return resolve_voice_config_from_settings(settings, without_endpoint);
}

}  // namespace

bool voice_request_names_endpoint_or_key(const VoiceGatewayFields& gateway) {
  return request_endpoint(gateway) || request_key(gateway);
}

Result<void> check_voice_request_endpoint(const Json& settings, const VoiceGatewayFields& gateway) {
  if (request_key(gateway)) return {};
  const auto endpoint = request_endpoint(gateway);
  if (!endpoint) return {};
  auto stored = stored_gateway(settings, gateway);
  if (!stored || !stored->api_key) return {};
  if (ai_model_manager::credentials::same_origin(*endpoint, stored->endpoint)) return {};
  return fail(std::string(ai_model_manager::kStoredKeyForeignEndpoint));
}

Result<VoiceGatewayConfig> resolve_voice_config_from_settings(const Json& settings,
                                                              const VoiceGatewayFields& gateway) {
  const ai_model_manager::ModelOverrides model_overrides = route_overrides(gateway);
  const std::optional<AiResolvedRoute> tts_route =
      AiModelManager::resolve(settings, AiModelScope::VoiceTts, model_overrides);
  const std::optional<AiResolvedRoute> clone_route =
      AiModelManager::resolve(settings, AiModelScope::VoiceClone, model_overrides);
  // The routes take a base URL override from the request too; an endpoint reached that
  // way is the request's, not a stored one.
  const bool routes_use_payload_endpoint = model_overrides.base_url.has_value();

  std::string endpoint;
  bool endpoint_from_payload = false;
  if (auto value = first_config_text({&gateway.base_url_camel, &gateway.base_url_snake, &gateway.endpoint})) {
    endpoint = *value;
    endpoint_from_payload = true;
  } else if (tts_route && has_text(tts_route->base_url)) {
    endpoint = tts_route->base_url;
    endpoint_from_payload = routes_use_payload_endpoint;
  } else if (clone_route && has_text(clone_route->base_url)) {
    endpoint = clone_route->base_url;
    endpoint_from_payload = routes_use_payload_endpoint;
  } else if (auto stored = first_payload_string(settings, {"voice_endpoint", "tts_endpoint", "api_endpoint"})) {
    endpoint = *stored;
  } else {
    endpoint = official_support::official_base_url_from_settings(settings);
  }

  std::optional<std::string> api_key = request_key(gateway);
  if (!api_key && !endpoint_from_payload) {
    if (tts_route && tts_route->api_key) {
      api_key = tts_route->api_key;
    } else if (clone_route && clone_route->api_key) {
      api_key = clone_route->api_key;
    } else if (auto stored = first_payload_string(settings, {"voice_api_key", "tts_api_key", "api_key"})) {
      api_key = stored;
    } else {
      api_key = auth::official_ai_api_key_from_settings(settings);
    }
  }

  VoiceGatewayConfig config;
  if (api_key) {
    std::string trimmed(trim_text(*api_key));
    if (!trimmed.empty()) config.api_key = std::move(trimmed);
  }

  if (auto value = first_config_text({&gateway.clone_model_camel, &gateway.clone_model_snake})) {
    config.clone_model = *value;
  } else if (clone_route && has_text(clone_route->model)) {
    config.clone_model = clone_route->model;
  } else if (auto stored = payload_string(settings, "voice_clone_model")) {
    config.clone_model = *stored;
  }

  if (auto value = first_config_text({&gateway.tts_model_camel, &gateway.tts_model_snake, &gateway.voice_tts_model_camel,
                               &gateway.voice_tts_model_snake})) {
    config.tts_model = *value;
  } else if (tts_route && has_text(tts_route->model)) {
    config.tts_model = tts_route->model;
  } else if (auto stored = first_payload_string(settings, {"voice_tts_model", "tts_model"})) {
    config.tts_model = *stored;
  }

  config.endpoint = http_utils::normalize_base_url(endpoint);
  if (config.endpoint.empty()) return fail("voice gateway endpoint is not configured");
  // An endpoint the request names on the stored gateway's own origin may use its key.
  if (endpoint_from_payload && !config.api_key && !request_key(gateway)) {
    if (auto stored = stored_gateway(settings, gateway);
        stored && stored->api_key && ai_model_manager::credentials::same_origin(config.endpoint, stored->endpoint)) {
      config.api_key = stored->api_key;
    }
  }
  return config;
}

std::string normalized_model_key(std::string_view model) { return ascii_lower(trim_text(model)); }

bool is_cosyvoice_model(std::string_view model) {
  return normalized_model_key(model).find("cosyvoice") != std::string::npos;
}

bool is_minimax_tts_model(std::string_view model) {
  const std::string key = normalized_model_key(model);
  return key.find("minimax") != std::string::npos || key.starts_with("speech-") || key.starts_with("speech_");
}

std::optional<std::string> voice_target_tts_model(const Json& voice) {
  return first_payload_string(voice, {"targetTtsModel", "target_tts_model", "ttsModel", "tts_model", "model"});
}

}  // namespace vantor::voice_service
