#include "ai_model_manager/official_seam.h"

#include <algorithm>
#include <array>
#include <set>

#include <nlohmann/json.hpp>

#include "ai_model_manager/credentials.h"
#include "ai_model_manager/legacy_config.h"
#include "ai_model_manager/manager.h"
#include "ai_model_manager/scopes.h"
#include "http_utils/curl_json.h"
#include "http_utils/error_details.h"
#include "http_utils/text.h"

namespace vantor::official_support {

namespace text = http_utils::text;

namespace {
// Built-in host of the cloud service; the cloud client owns the real per-realm value.
constexpr std::string_view kBuiltInHost = "https://api.vantor.ai";
constexpr std::string_view kProductPath = "/vantor/v1";
}  // namespace

std::optional<Json> official_settings_session(const Json& settings) {
  auto raw = text::payload_string(settings, "vantor_auth_session_json");
  if (!raw) return std::nullopt;
  auto parsed = parse_json(*raw);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::string> official_ai_api_key_from_settings(const Json& settings) {
  auto session = official_settings_session(settings);
  if (!session) return std::nullopt;
  return text::payload_string(*session, "apiKey");
}

std::optional<std::string> official_access_token_from_settings(const Json& settings) {
  auto session = official_settings_session(settings);
  if (!session) return std::nullopt;
  return text::payload_string(*session, "accessToken");
}

std::string official_base_url_from_settings(const Json& settings) {
  auto override_url = text::payload_string(settings, "vantor_official_base_url");
  if (!override_url) return std::string(kBuiltInHost) + std::string(kProductPath);
  std::string root = text::strip_trailing_slashes(*override_url);
  if (root.empty()) return std::string(kBuiltInHost) + std::string(kProductPath);
  static constexpr std::array<std::string_view, 6> suffixes{
      "/vantor/v1", "/vantor", "/orvelt/v1", "/orvelt", "/api/v1", "/v1"};
  std::string lowered = text::ascii_lower(root);
  for (std::string_view suffix : suffixes) {
    if (lowered.ends_with(suffix)) {
      root = text::strip_trailing_slashes(std::string_view(root).substr(0, root.size() - suffix.size()));
      break;
    }
  }
  return root + std::string(kProductPath);
}

}  // namespace vantor::official_support


namespace vantor::official_support {

namespace {

constexpr std::string_view kOfficialSourceId = "vantor_official_auto";

// The list inside a cloud answer: the answer itself, or its data, items or list.
std::vector<Json> collect_items(const Json& body) {
  std::vector<const Json*> candidates{&body};
  for (const Json* holder : {&body}) {
    if (!holder->is_object()) continue;
    for (std::string_view key : {"data", "items", "list", "models", "slots"}) {
      auto it = holder->find(key);
      if (it == holder->end()) continue;
      candidates.push_back(&*it);
      if (it->is_object()) {
        for (std::string_view inner : {"items", "list", "models", "slots"}) {
          auto nested = it->find(inner);
          if (nested != it->end()) candidates.push_back(&*nested);
        }
      }
    }
  }
  for (const Json* candidate : candidates) {
    if (candidate->is_array()) return candidate->get<std::vector<Json>>();
  }
  return {};
}

Result<Json> official_get(const Json& settings, std::string_view path, const std::optional<std::string>& token,
                          std::string_view label) {
  std::string url = official_base_url_from_settings(settings) + std::string(path);
  auto answer = http_utils::run_curl_json_response_attempt("GET", url, token, {}, std::nullopt, 15, true, true);
  if (!answer) return fail(answer.error());
  if (answer->status < 200 || answer->status > 299) {
    return fail(http_utils::format_http_error_message(
        label, http_utils::http_error_details_from_value(answer->status, answer->body)));
  }
  return std::move(answer->body);
}

std::optional<std::string> first_text(const Json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto value = text::payload_string(object, key)) return value;
  }
  return std::nullopt;
}

std::vector<ai_model_manager::AiModelScope> scopes_of_slot(std::string_view slot) {
  using S = ai_model_manager::AiModelScope;
  if (slot == "reasoning") return {S::Chat, S::Wander, S::Team, S::Knowledge, S::Kestrix};
  if (slot == "embedding") return {S::Embedding};
  if (slot == "image_generation") return {S::Image};
  if (slot == "video_text_to_video" || slot == "video_image_to_video" || slot == "video_reference_to_video") {
    return {S::Video};
  }
  if (slot == "transcription") return {S::Transcription};
  if (slot == "visual_index") return {S::VisualIndex};
  if (slot == "visual_analysis") return {S::VideoAnalysis};
  if (slot == "tts") return {S::VoiceTts};
  return {};
}

bool scope_configured(const Json& settings, const Json& routes, ai_model_manager::AiModelScope scope) {
  if (auto it = routes.find(scope.route_name()); it != routes.end()) {
    if (!ai_model_manager::route_model(*it).empty()) return true;
  }
  return text::payload_string(settings, scope.older_model_keys().front()).has_value();
}

Json official_source(const Json& settings, const std::vector<Json>& models, const std::string& chat_model) {
  Json ids = Json::array();
  Json meta = Json::array();
  std::set<std::string> seen;
  for (const Json& item : models) {
    auto id = text::payload_string(item, "id");
    if (!id || !seen.insert(*id).second) continue;
    ids.push_back(*id);
    meta.push_back(item);
  }
  return Json{{"apiKey", official_ai_api_key_from_settings(settings).value_or("")},
              {"baseURL", official_base_url_from_settings(settings)},
              {"id", std::string(kOfficialSourceId)},
              {"model", chat_model},
              {"models", std::move(ids)},
              {"modelsMeta", std::move(meta)},
              {"name", "Vantor Official"},
              {"presetId", "vantor-official"},
              {"protocol", "openai"}};
}

}  // namespace

bool has_missing_official_default_models(const Json& settings) {
  Json routes = ai_model_manager::parse_json_object_setting(settings);
  for (auto scope : ai_model_manager::AiModelScope::all()) {
    if (!scope_configured(settings, routes, scope)) return true;
  }
  return false;
}

Result<std::vector<Json>> fetch_official_default_model_slots_for_settings(const Json& settings) {
  auto body = official_get(settings, "/ai/default-models", official_access_token_from_settings(settings),
                           "official default models");
  if (!body) return fail(body.error());
  return collect_items(*body);
}

std::vector<Json> fetch_official_models_for_settings(const Json& settings) {
  if (auto body = official_get(settings, "/models", official_ai_api_key_from_settings(settings), "official models")) {
    return collect_items(*body);
  }
  auto cached = text::payload_string(settings, "vantor_official_models_json");
  if (!cached) return {};
  auto parsed = parse_json(*cached);
  if (!parsed || !parsed->is_array()) return {};
  return parsed->get<std::vector<Json>>();
}

bool repair_missing_official_default_models_into_settings(Json& settings, const std::vector<Json>& slots,
                                                          const std::vector<Json>& models) {
  if (!settings.is_object()) return false;
  Json routes = ai_model_manager::parse_json_object_setting(settings);
  bool filled = false;
  std::string chat_model;
  for (const Json& slot : slots) {
    auto slot_name = first_text(slot, {"slot_key", "slotKey", "slot", "key"});
    if (!slot_name) continue;
    std::replace(slot_name->begin(), slot_name->end(), '-', '_');
    const Json* model_object = nullptr;
    for (std::string_view key : {"effective_model", "effectiveModel", "primary_model", "primaryModel"}) {
      auto it = slot.find(key);
      if (it != slot.end() && it->is_object()) {
        model_object = &*it;
        break;
      }
    }
    auto model = model_object ? first_text(*model_object, {"model_key", "modelKey", "model", "id"})
                              : first_text(slot, {"model_key", "modelKey", "model", "model_name", "modelName", "id"});
    if (!model) continue;
    if (*slot_name == "reasoning" && chat_model.empty()) chat_model = *model;
    for (auto scope : scopes_of_slot(*slot_name)) {
      if (scope_configured(settings, routes, scope)) continue;
      routes[std::string(scope.route_name())] =
          Json{{"mode", "official"}, {"sourceId", std::string(kOfficialSourceId)}, {"model", *model}};
      filled = true;
    }
  }
  if (!filled) return false;

  std::vector<Json> sources = ai_model_manager::parse_json_array_setting(settings);
  Json updated = Json::array({official_source(settings, models, chat_model)});
  for (const Json& source : sources) {
    if (!ai_model_manager::credentials::source_is_official(source)) updated.push_back(source);
  }
  settings["ai_sources_json"] = dump_compact(updated);
  if (!text::payload_string(settings, "default_ai_source_id")) settings["default_ai_source_id"] = std::string(kOfficialSourceId);
  if (!settings.contains("ai_model_defaults_initialized_at")) settings["ai_model_defaults_initialized_at"] = text::now_iso();
  settings["ai_model_routes_json"] = dump_compact(routes);
  Json document = ai_model_manager::legacy_config::settings_to_model_config(settings);
  ai_model_manager::legacy_config::apply_model_config_to_settings(document, settings);
  return true;
}

}  // namespace vantor::official_support
