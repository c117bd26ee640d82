#include "ai_model_manager/model_overrides.h"

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "record_io/request.h"

namespace vantor::ai_model_manager {

namespace {

struct Spelling {
  std::string_view key;
  std::optional<std::string> ModelOverrides::*member;
};

// Each part's spellings in the order they are tried.
constexpr Spelling kSpellings[] = {
    {"sourceId", &ModelOverrides::source_id},
    {"source_id", &ModelOverrides::source_id},
    {"presetId", &ModelOverrides::preset_id},
    {"preset_id", &ModelOverrides::preset_id},
    {"baseURL", &ModelOverrides::base_url},
    {"baseUrl", &ModelOverrides::base_url},
    {"base_url", &ModelOverrides::base_url},
    {"apiKey", &ModelOverrides::api_key},
    {"api_key", &ModelOverrides::api_key},
    {"modelName", &ModelOverrides::model},
    {"model_name", &ModelOverrides::model},
    {"model", &ModelOverrides::model},
    {"protocol", &ModelOverrides::protocol},
    {"reasoningEffort", &ModelOverrides::reasoning_effort},
    {"reasoning_effort", &ModelOverrides::reasoning_effort},
    {"providerTemplate", &ModelOverrides::provider_template},
    {"provider_template", &ModelOverrides::provider_template},
    {"provider", &ModelOverrides::provider},
};

bool is_spelling(std::string_view key) {
  if (key == "runtimeMode" || key == "runtime_mode") return true;
  for (const auto& spelling : kSpellings) {
    if (spelling.key == key) return true;
  }
  return false;
}

ModelOverrides overrides_of_object(const Json& object) {
  ModelOverrides overrides;
  // "runtime_mode" counts only when "runtimeMode" is not there at all.
  auto mode = object.find("runtimeMode");
  if (mode == object.end()) mode = object.find("runtime_mode");
  if (mode != object.end() && mode->is_string()) overrides.runtime_mode = mode->get<std::string>();
  for (const auto& spelling : kSpellings) {
    if (overrides.*spelling.member) continue;
    if (auto text = payload_string(object, spelling.key)) overrides.*spelling.member = std::move(*text);
  }
  return overrides;
}

}  // namespace

bool ModelOverrides::names_route() const {
  return (runtime_mode && !is_blank(*runtime_mode)) || model || source_id || base_url || api_key || preset_id ||
         protocol || reasoning_effort;
}

ModelOverrides model_overrides_from_json(const Json* value) {
  if (!value || !value->is_object()) return {};
  return overrides_of_object(*value);
}

ModelOverrides model_overrides_from_json(const std::optional<Json>& value) {
  return model_overrides_from_json(value ? &*value : nullptr);
}

bool read_request_value(const Json& value, ModelOverrides& out, std::string_view path, std::string& error) {
  if (!value.is_object()) {
    error = record_io::request_wrong_type(path, "对象");
    return false;
  }
  for (auto entry = value.begin(); entry != value.end(); ++entry) {
    if (!is_spelling(entry.key())) {
      record_io::note_passed_over_key(record_io::request_field_path(path, entry.key()));
      continue;
    }
    if (!entry->is_string() && !entry->is_null()) {
      error = record_io::request_wrong_type(record_io::request_field_path(path, entry.key()), "文本");
      return false;
    }
  }
  out = overrides_of_object(value);
  return true;
}

}  // namespace vantor::ai_model_manager
