// src/ai_model_manager/manager.h
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_model_manager/model_overrides.h"
#include "ai_model_manager/scopes.h"
#include "base/json.h"
#include "base/result.h"
#include "runtime_records/warm_cache.h"

namespace vantor::ai_model_manager {

// Where one scope's requests go: endpoint, key, model and protocol, and the source
// they came from. Owned by the caller for one request.
struct AiResolvedRoute {
  std::string scope;        // route name of the scope
  std::string mode;         // stored route mode, else "official", "local" or "custom"
  std::string source_id;
  std::string source_name;
  std::string preset_id;
  std::string base_url;     // trimmed, no trailing slash; may be empty
  std::string model;        // may be empty
  std::string protocol;
  std::optional<std::string> api_key;
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> provider_template;
  std::optional<std::string> provider;
  Json source;              // the chosen source without secrets, or null
  bool is_official = false;
  bool is_local = false;
  // The overrides named a base URL on another origin than the stored key's and brought
  // no key of their own: the stored key was left out (api_key is then absent).
  bool stored_key_withheld = false;
};

// Route resolution over a settings object. Nothing here fails, writes or touches the
// network: unreadable stored JSON counts as empty. The result depends on the arguments
// alone; the last sources and routes texts are kept parsed, and any other text is
// parsed anew.
class AiModelManager {
 public:
  // The route of `scope`; absent only when the scope's route mode is "disabled".
  // `overrides` is the caller's choice for this one request.
  static std::optional<AiResolvedRoute> resolve(const Json& settings, AiModelScope scope,
                                                const ModelOverrides& overrides = {});

  // The chat endpoint for the overrides' runtime mode (else chat); absent when the
  // route is disabled or has no base URL or model.
  static std::optional<runtime_records::ResolvedChatConfig> resolve_chat_config(
      const Json& settings, const ModelOverrides& overrides = {});
  // The chat endpoint of an already resolved route: absent without a base URL or model.
  static std::optional<runtime_records::ResolvedChatConfig> chat_config_from_route(const AiResolvedRoute& route);

  // After a change of the model settings: the settings round trip through the
  // configuration document, then `model-config.json` rewritten beside the store file.
  static Result<void> apply_settings_patch(const std::filesystem::path& store_path,
                                           Json& settings);
};

// Model of a stored route: `model` when present, else `modelName`; trimmed text, ""
// otherwise (a present non-text `model` gives "").
std::string route_model(const Json& route);
// Source id of a stored route: `sourceId`, else `source_id`, by the same rule.
std::string route_source_id(const Json& route);
// The first key of `aliases` whose value in `overrides` is a non-blank text, trimmed.
std::optional<std::string> override_string(const Json* overrides,
                                           std::initializer_list<std::string_view> aliases);
// `ai_sources_json` as a list; anything unusable gives an empty list.
std::vector<Json> parse_json_array_setting(const Json& settings);
// `ai_model_routes_json` as an object; anything unusable gives an empty object.
Json parse_json_object_setting(const Json& settings);

// The refusal of a request that names an endpoint on another origin than the one its
// stored key was saved with and brings no key of its own.
inline constexpr std::string_view kStoredKeyForeignEndpoint =
    "请求指定的 endpoint 与已保存 API Key 所属的地址不同：已保存的 Key 只会发往保存它时的地址（协议、主机、端口）；"
    "请为该 endpoint 同时提供 apiKey，或改用已保存的 endpoint";

// Refuses, with kStoredKeyForeignEndpoint, overrides under which the scope's stored key
// is withheld (see AiResolvedRoute::stored_key_withheld).
Result<void> check_route_request_endpoint(const Json& settings, AiModelScope scope,
                                          const ModelOverrides& overrides);
// The same check of a route already resolved (absent: a disabled route, never refused).
Result<void> check_route_request_endpoint(const std::optional<AiResolvedRoute>& route);

// The scope named by the overrides' runtime mode, chat when they name none.
AiModelScope scope_from_overrides(const ModelOverrides& overrides);

// "minimal", "low", "medium" or "high" from the first present of the given values.
std::optional<std::string> normalize_reasoning_effort(const std::optional<std::string>& value);

}  // namespace vantor::ai_model_manager
