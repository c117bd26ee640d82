#include "ai_model_manager/transcription_settings.h"

#include <utility>

#include "ai_model_manager/manager.h"
#include "base/payload.h"
#include "base/text_helpers.h"

namespace vantor::ai_model_manager {

std::optional<TranscriptionSettings> resolve_transcription_settings(const Json& settings) {
  using ai_model_manager::AiModelManager;
  using ai_model_manager::AiModelScope;
  auto route = AiModelManager::resolve(settings, AiModelScope::Transcription);

  std::optional<std::string> endpoint;
  if (route && !is_blank(route->base_url)) endpoint = route->base_url;
  if (!endpoint) endpoint = payload_string(settings, "transcription_endpoint");
  if (!endpoint) endpoint = payload_string(settings, "api_endpoint");
  if (!endpoint) return std::nullopt;

  std::optional<std::string> model;
  if (route && !is_blank(route->model)) model = route->model;
  if (!model) model = payload_string(settings, "transcription_model");
  if (!model) return std::nullopt;

  std::optional<std::string> api_key;
  if (route && route->api_key) {
    api_key = route->api_key;
  } else {
    api_key = payload_string(settings, "transcription_key");
    if (!api_key) api_key = payload_string(settings, "api_key");
  }
  return TranscriptionSettings{std::move(*endpoint), std::move(api_key), std::move(*model)};
}

}  // namespace vantor::ai_model_manager
