// src/ai_model_manager/transcription_settings.h
//
// Where speech-to-text requests go, read from the transcription route and the older
// settings keys. The requests themselves are helpers/transcription.h.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"

namespace vantor::ai_model_manager {

// Where one transcription request goes. Owned by the caller for one request.
struct TranscriptionSettings {
  std::string endpoint;
  std::optional<std::string> api_key;
  std::string model;
};

// Endpoint, model and key of the transcription route, with the settings keys
// "transcription_endpoint" (then "api_endpoint"), "transcription_model" and
// "transcription_key" (then "api_key") standing in for what the route lacks. Absent
// when no endpoint or no model is found.
std::optional<TranscriptionSettings> resolve_transcription_settings(const Json& settings);

}  // namespace vantor::ai_model_manager
