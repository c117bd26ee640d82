#include "ai_model_manager/snapshot.h"

#include <nlohmann/json.hpp>

#include "ai_model_manager/credentials.h"
#include "ai_model_manager/manager.h"
#include "http_utils/text.h"

namespace vantor::ai_model_manager {

namespace {

Json provider_value(const AiProviderSource& source) {
  return Json{{"id", source.id},
              {"name", source.name},
              {"presetId", source.preset_id},
              {"baseUrl", source.base_url},
              {"protocol", source.protocol},
              {"model", source.model},
              {"apiKeyPresent", source.api_key_present},
              {"isOfficial", source.is_official},
              {"isLocal", source.is_local}};
}

Json route_value(const AiModelRoute& route) {
  return Json{{"scope", route.scope}, {"mode", route.mode}, {"sourceId", route.source_id}, {"model", route.model}};
}

}  // namespace

OrderedJson to_ordered_json(const AiProviderSource& source) {
  OrderedJson value = OrderedJson::object();
  value["id"] = source.id;
  value["name"] = source.name;
  value["presetId"] = source.preset_id;
  value["baseUrl"] = source.base_url;
  value["protocol"] = source.protocol;
  value["model"] = source.model;
  value["apiKeyPresent"] = source.api_key_present;
  value["isOfficial"] = source.is_official;
  value["isLocal"] = source.is_local;
  return value;
}

OrderedJson to_ordered_json(const AiModelRoute& route) {
  OrderedJson value = OrderedJson::object();
  value["scope"] = route.scope;
  value["mode"] = route.mode;
  value["sourceId"] = route.source_id;
  value["model"] = route.model;
  return value;
}

OrderedJson to_ordered_json(const AiModelManagerSnapshot& snapshot) {
  OrderedJson providers = OrderedJson::array();
  for (const auto& source : snapshot.providers) providers.push_back(to_ordered_json(source));
  OrderedJson routes = OrderedJson::array();
  for (const auto& route : snapshot.routes) routes.push_back(to_ordered_json(route));
  OrderedJson value = OrderedJson::object();
  value["providers"] = std::move(providers);
  value["routes"] = std::move(routes);
  value["readiness"] = OrderedJson::parse(readiness::readiness_record_json(snapshot.readiness).dump());
  value["updatedAt"] = snapshot.updated_at;
  return value;
}

Json to_value_json(const AiModelManagerSnapshot& snapshot) {
  Json providers = Json::array();
  for (const auto& source : snapshot.providers) providers.push_back(provider_value(source));
  Json routes = Json::array();
  for (const auto& route : snapshot.routes) routes.push_back(route_value(route));
  return Json{{"providers", std::move(providers)},
              {"routes", std::move(routes)},
              {"readiness", readiness::readiness_record_json(snapshot.readiness)},
              {"updatedAt", snapshot.updated_at}};
}

AiModelManagerSnapshot build_model_manager_snapshot(const Json& settings) {
  AiModelManagerSnapshot snapshot;
  for (const Json& source : parse_json_array_setting(settings)) {
    AiProviderSource provider;
    provider.id = credentials::trim_json_string(source, "id");
    provider.name = credentials::trim_json_string(source, "name");
    provider.preset_id = credentials::trim_json_string(source, "presetId");
    provider.base_url = credentials::trim_json_string(source, "baseURL");
    provider.protocol = credentials::trim_json_string(source, "protocol");
    provider.model = credentials::trim_json_string(source, "model");
    provider.api_key_present = !credentials::trim_json_string(source, "apiKey").empty();
    provider.is_official = credentials::source_is_official(source);
    provider.is_local = credentials::is_local_base_url(provider.base_url);
    snapshot.providers.push_back(std::move(provider));
  }
  const Json stored_routes = parse_json_object_setting(settings);
  for (AiModelScope scope : AiModelScope::all()) {
    auto it = stored_routes.find(scope.route_name());
    if (it == stored_routes.end()) continue;
    AiModelRoute route;
    route.scope = std::string(scope.route_name());
    if (it->is_object()) {
      auto mode = it->find("mode");
      if (mode != it->end() && mode->is_string()) route.mode = mode->get<std::string>();
    }
    route.source_id = route_source_id(*it);
    route.model = route_model(*it);
    snapshot.routes.push_back(std::move(route));
  }
  snapshot.readiness =
      readiness::readiness_from_resolved(settings, AiModelManager::resolve(settings, AiModelScope::Chat));
  snapshot.updated_at = http_utils::text::now_iso();
  return snapshot;
}

}  // namespace vantor::ai_model_manager
