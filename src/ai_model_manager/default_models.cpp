#include "ai_model_manager/default_models.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "ai_model_manager/legacy_config.h"
#include "ai_model_manager/scopes.h"
#include "base/clock.h"
#include "base/payload.h"
#include "official_support/requests.h"
#include "official_support/source_sync.h"

namespace vantor::ai_model_manager {

namespace {

std::optional<std::string> first_text(const Json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto value = payload_string(object, key)) return value;
  }
  return std::nullopt;
}

struct SlotChoice {
  std::string slot;
  Json model;  // slot model object
};

std::optional<SlotChoice> slot_choice(const Json& item) {
  auto slot = default_slot_key(item);
  auto model = default_slot_model(item);
  if (!slot || !model) return std::nullopt;
  return SlotChoice{std::move(*slot), std::move(*model)};
}

Json official_route(const std::string& model) {
  return Json{{"mode", "official"}, {"model", model}, {"sourceId", official_support::kOfficialSourceId}};
}


void write_marker_once(Json& settings) {
  if (!settings.contains("ai_model_defaults_initialized_at")) settings["ai_model_defaults_initialized_at"] = now_iso();
}

void model_config_round_trip(Json& settings) {
  Json document = ai_model_manager::legacy_config::settings_to_model_config(settings);
  ai_model_manager::legacy_config::apply_model_config_to_settings(document, settings);
}

}  // namespace

std::optional<std::string> default_slot_key(const Json& item) {
  auto slot = first_text(item, {"slot_key", "slotKey", "slot", "key"});
  if (slot) std::replace(slot->begin(), slot->end(), '-', '_');
  return slot;
}

std::optional<Json> default_slot_model(const Json& item) {
  const Json* model_object = nullptr;
  if (item.is_object()) {
    for (std::string_view key : {"effective_model", "effectiveModel", "primary_model", "primaryModel"}) {
      auto it = item.find(key);
      if (it != item.end() && it->is_object()) {
        model_object = &*it;
        break;
      }
    }
  }
  auto id = model_object ? first_text(*model_object, {"model_key", "modelKey", "model", "id"})
                         : first_text(item, {"model_key", "modelKey", "model", "model_name", "modelName", "id"});
  if (!id) return std::nullopt;
  std::string capability = payload_string(model_object ? *model_object : item, "capability").value_or("chat");
  return Json{{"capabilities", Json::array({capability})}, {"capability", capability}, {"id", *id}};
}

std::vector<std::string_view> default_slot_route_scopes(std::string_view slot) {
  if (slot == "reasoning") return {"chat", "wander", "team", "knowledge", "kestrix"};
  if (slot == "image_generation") return {"image"};
  if (slot == "video_text_to_video" || slot == "video_image_to_video" || slot == "video_reference_to_video") {
    return {"video"};
  }
  if (slot == "transcription") return {"transcription"};
  if (slot == "embedding") return {"embedding"};
  if (slot == "tts") return {"voiceTts"};
  if (slot == "visual_analysis") return {"videoAnalysis"};
  if (slot == "visual_index") return {"visualIndex"};
  return {};
}

std::optional<std::string_view> default_slot_setting_key(std::string_view scope) {
  static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
      {"chat", "model_name"},
      {"wander", "model_name_wander"},
      {"team", "model_name_chatroom"},
      {"knowledge", "model_name_knowledge"},
      {"kestrix", "model_name_kestrix"},
      {"image", "image_model"},
      {"video", "video_model"},
      {"embedding", "embedding_model"},
      {"transcription", "transcription_model"},
      {"voiceTts", "voice_tts_model"},
      {"voiceClone", "voice_clone_model"},
      {"visualIndex", "visual_index_model"},
      {"videoAnalysis", "video_analysis_model"},
  };
  for (const auto& [name, key] : kKeys) {
    if (name == scope) return key;
  }
  return std::nullopt;
}

Json parse_routes_setting(const Json& settings) {
  auto raw = payload_string(settings, "ai_model_routes_json");
  if (!raw) return Json::object();
  auto parsed = parse_json(*raw);
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

bool scope_has_configured_model(const Json& settings, const Json& routes, std::string_view scope) {
  if (routes.is_object()) {
    if (auto route = routes.find(scope); route != routes.end() && route->is_object()) {
      std::string_view model_key = route->contains("model") ? "model" : "modelName";
      if (payload_string(*route, model_key)) return true;
    }
  }
  auto legacy_key = default_slot_setting_key(scope);
  return legacy_key && payload_string(settings, *legacy_key).has_value();
}

bool has_missing_official_default_models(const Json& settings) {
  Json routes = parse_routes_setting(settings);
  for (auto scope : ai_model_manager::AiModelScope::all()) {
    if (!scope_has_configured_model(settings, routes, scope.route_name())) return true;
  }
  return false;
}

Result<std::vector<Json>> fetch_official_default_model_slots_for_settings(const Json& settings) {
  auto answer = official_support::run_official_json_request_response(settings, "GET", "/ai/default-models", std::nullopt);
  if (!answer) return fail(answer.error());
  return official_support::response_items::collect_items(answer->body).value_or(std::vector<Json>{});
}

bool seed_official_default_models_into_settings(Json& settings, const std::vector<Json>& slots,
                                                const std::vector<Json>& models) {
  if (payload_string(settings, "ai_model_defaults_initialized_at")) return false;
  Json routes = Json::object();
  std::vector<Json> slot_models;
  for (const Json& item : slots) {
    auto choice = slot_choice(item);
    if (!choice) continue;
    slot_models.push_back(choice->model);
    const std::string model_id = choice->model["id"].get<std::string>();
    for (std::string_view scope : default_slot_route_scopes(choice->slot)) {
      routes[std::string(scope)] = official_route(model_id);
    }
  }
  if (routes.empty()) return false;

  std::vector<Json> offered = models;
  offered.insert(offered.end(), slot_models.begin(), slot_models.end());
  official_support::official_sync_source_into_settings(settings, offered, true);

  if (settings.is_object()) {
    settings["default_ai_source_id"] = official_support::kOfficialSourceId;
    write_marker_once(settings);
    for (const auto& [scope, route] : routes.items()) {
      if (auto key = default_slot_setting_key(scope)) settings[std::string(*key)] = route["model"];
    }
    settings["ai_model_routes_json"] = dump_compact_or(routes, "{}");
  }
  model_config_round_trip(settings);
  return true;
}

bool repair_missing_official_default_models_into_settings(Json& settings, const std::vector<Json>& slots,
                                                          const std::vector<Json>& models) {
  Json routes = parse_routes_setting(settings);
  std::vector<Json> slot_models;
  bool filled_any = false;
  for (const Json& item : slots) {
    auto choice = slot_choice(item);
    if (!choice) continue;
    const std::string model_id = choice->model["id"].get<std::string>();
    bool filled = false;
    for (std::string_view scope : default_slot_route_scopes(choice->slot)) {
      if (scope_has_configured_model(settings, routes, scope)) continue;
      routes[std::string(scope)] = official_route(model_id);
      if (settings.is_object()) {
        if (auto key = default_slot_setting_key(scope)) settings[std::string(*key)] = model_id;
      }
      filled = true;
    }
    if (filled) {
      slot_models.push_back(choice->model);
      filled_any = true;
    }
  }
  if (!filled_any) return false;

  std::vector<Json> offered = models;
  offered.insert(offered.end(), slot_models.begin(), slot_models.end());
  official_support::official_sync_source_into_settings(settings, offered, false);

  if (settings.is_object()) {
    if (!payload_string(settings, "default_ai_source_id")) settings["default_ai_source_id"] = official_support::kOfficialSourceId;
    write_marker_once(settings);
    settings["ai_model_routes_json"] = dump_compact_or(routes, "{}");
  }
  model_config_round_trip(settings);
  return true;
}

}  // namespace vantor::ai_model_manager
