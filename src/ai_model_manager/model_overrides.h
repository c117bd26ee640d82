// src/ai_model_manager/model_overrides.h
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vantor::ai_model_manager {

// The model choice one request makes instead of its scope's route (a chat message's or a
// generation's "modelConfig"): each part given replaces what the route would give. Texts
// are trimmed and never blank, except the runtime mode, which is kept as given.
struct ModelOverrides {
  std::optional<std::string> runtime_mode = std::nullopt;       // "runtimeMode" when that key is given, else "runtime_mode"
  std::optional<std::string> source_id = std::nullopt;          // "sourceId", "source_id"
  std::optional<std::string> preset_id = std::nullopt;          // "presetId", "preset_id"
  std::optional<std::string> base_url = std::nullopt;           // "baseURL", "baseUrl", "base_url"
  std::optional<std::string> api_key = std::nullopt;            // "apiKey", "api_key"
  std::optional<std::string> model = std::nullopt;              // "modelName", "model_name", "model"
  std::optional<std::string> protocol = std::nullopt;           // "protocol"
  std::optional<std::string> reasoning_effort = std::nullopt;   // "reasoningEffort", "reasoning_effort"
  std::optional<std::string> provider_template = std::nullopt;  // "providerTemplate", "provider_template"
  std::optional<std::string> provider = std::nullopt;           // "provider"

  bool operator==(const ModelOverrides&) const = default;

  // They name an endpoint or a key of their own.
  bool names_endpoint_or_key() const { return base_url.has_value() || api_key.has_value(); }
  // They choose a route of their own: a runtime mode that is not blank, or a model,
  // source, endpoint, key, preset, protocol or reasoning effort.
  bool names_route() const;
};

// The overrides an object holds, where each key is one of the spellings above (the
// first one in that order with a text that is not blank wins). A spelling whose value
// is no such text is passed over, other keys are ignored, and anything but an object
// gives none. For the callers that still hand on a payload's raw object.
ModelOverrides model_overrides_from_json(const Json* value);
ModelOverrides model_overrides_from_json(const std::optional<Json>& value);

// The request reader of a "modelConfig" field (record_io/request.h): an object whose keys
// are all spellings above, each a text or null; anything else is refused naming the key.
bool read_request_value(const Json& value, ModelOverrides& out, std::string_view path, std::string& error);

}  // namespace vantor::ai_model_manager
