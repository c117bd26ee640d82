#include "ai_model_manager/snapshot.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "ai_model_manager/connection_checks.h"
#include "ai_model_manager/credentials.h"
#include "ai_model_manager/manager.h"
#include "ai_model_manager/protocol_inference.h"
#include "base/text_helpers.h"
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
              {"isLocal", source.is_local},
              {"models", source.models}};
}

Json route_value(const AiModelRoute& route) {
  return Json{{"scope", route.scope}, {"mode", route.mode}, {"sourceId", route.source_id}, {"model", route.model}};
}

// The models a source offers, each once: the configured one, the source's own "models"
// (ids, or objects with an "id"), then what the last passed test of the endpoint listed,
// which is known by the same protocol, address and key as the test saw them.
std::vector<std::string> source_models(const Json& settings, const Json& source, const AiProviderSource& provider) {
  std::vector<std::string> models;
  const auto add = [&](std::string id) {
    if (!id.empty() && std::find(models.begin(), models.end(), id) == models.end()) models.push_back(std::move(id));
  };
  add(provider.model);
  if (auto stored = source.find("models"); stored != source.end() && stored->is_array()) {
    for (const Json& entry : *stored) {
      if (entry.is_string()) add(std::string(trim_text(entry.get_ref<const std::string&>())));
      if (entry.is_object()) add(credentials::trim_json_string(entry, "id"));
    }
  }
  const std::string key = credentials::trim_json_string(source, "apiKey");
  const std::string protocol =
      infer_protocol(provider.base_url, provider.preset_id.empty() ? std::nullopt : std::optional(provider.preset_id),
                     provider.protocol.empty() ? std::nullopt : std::optional(provider.protocol));
  for (std::string& id : connection_checks::listed_models(settings, protocol, provider.base_url,
                                                         key.empty() ? std::nullopt : std::optional(key))) {
    add(std::move(id));
  }
  return models;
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
  value["models"] = source.models;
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
    provider.models = source_models(settings, source, provider);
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
