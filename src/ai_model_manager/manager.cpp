#include "ai_model_manager/manager.h"

#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "ai_model_manager/credentials.h"
#include "ai_model_manager/protocol_inference.h"
#include "auth/settings_data.h"
#include "http_utils/text.h"
#include "official_support/realm.h"

namespace vantor::ai_model_manager {

namespace text = http_utils::text;
using credentials::trim_json_string;

namespace {

// The route's `first` key when present, else `second`; trimmed text or "".
std::string route_text(const Json& route, std::string_view first, std::string_view second) {
  if (!route.is_object()) return "";
  auto it = route.find(first);
  if (it == route.end()) it = route.find(second);
  if (it == route.end() || !it->is_string()) return "";
  return text::trim_copy(it->get_ref<const std::string&>());
}

const Json* first_source_with_id(const std::vector<Json>& sources, std::string_view id) {
  for (const Json& source : sources) {
    if (trim_json_string(source, "id") == id) return &source;
  }
  return nullptr;
}

std::optional<std::string> first_setting(const Json& settings,
                                         std::span<const std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto value = text::payload_string(settings, key)) return value;
  }
  return std::nullopt;
}

std::string comparable_base_url(std::string_view url) {
  return text::ascii_lower(text::strip_trailing_slashes(text::trim(url)));
}

std::vector<Json> sources_from_text(const std::optional<std::string>& raw) {
  if (!raw) return {};
  auto parsed = parse_json(*raw);
  if (!parsed || !parsed->is_array()) return {};
  return parsed->get<std::vector<Json>>();
}

Json routes_from_text(const std::optional<std::string>& raw) {
  if (!raw) return Json::object();
  auto parsed = parse_json(*raw);
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

// The sources and the routes are JSON texts inside the settings, and every request of
// every scope resolves them (each chat round among them). The last text of each is kept
// with its parsed value: the same text always parses to the same value, and any other
// text is parsed anew, so a changed setting counts from the very next request.
template <typename Value, Value (*parse)(const std::optional<std::string>&)>
class KeptParse {
 public:
  std::shared_ptr<const Value> value_of(const Json& settings, std::string_view key) {
    std::optional<std::string> raw = text::payload_string(settings, key);
    std::lock_guard lock(mutex_);
    if (!value_ || raw != text_) {
      value_ = std::make_shared<const Value>(parse(raw));
      text_ = std::move(raw);
    }
    return value_;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
  std::shared_ptr<const Value> value_;
};

std::shared_ptr<const std::vector<Json>> kept_sources(const Json& settings) {
  static auto* kept = new KeptParse<std::vector<Json>, sources_from_text>();  // outlives every caller
  return kept->value_of(settings, "ai_sources_json");
}

std::shared_ptr<const Json> kept_routes(const Json& settings) {
  static auto* kept = new KeptParse<Json, routes_from_text>();  // outlives every caller
  return kept->value_of(settings, "ai_model_routes_json");
}

}  // namespace

std::string route_model(const Json& route) { return route_text(route, "model", "modelName"); }
std::string route_source_id(const Json& route) {
  return route_text(route, "sourceId", "source_id");
}

std::optional<std::string> override_string(const Json* overrides,
                                           std::initializer_list<std::string_view> aliases) {
  if (!overrides) return std::nullopt;
  for (std::string_view key : aliases) {
    if (auto value = text::payload_string(*overrides, key)) return value;
  }
  return std::nullopt;
}

std::vector<Json> parse_json_array_setting(const Json& settings) {
  return sources_from_text(text::payload_string(settings, "ai_sources_json"));
}

Json parse_json_object_setting(const Json& settings) {
  return routes_from_text(text::payload_string(settings, "ai_model_routes_json"));
}

Result<void> check_route_request_endpoint(const std::optional<AiResolvedRoute>& route) {
  if (route && route->stored_key_withheld) return fail(std::string(kStoredKeyForeignEndpoint));
  return {};
}

Result<void> check_route_request_endpoint(const Json& settings, AiModelScope scope,
                                          const ModelOverrides& overrides) {
  return check_route_request_endpoint(AiModelManager::resolve(settings, scope, overrides));
}

AiModelScope scope_from_overrides(const ModelOverrides& overrides) {
  return AiModelScope::from_route_scope(overrides.runtime_mode.value_or("chat"));
}

std::optional<std::string> normalize_reasoning_effort(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string lowered = text::ascii_lower(text::trim(*value));
  for (std::string_view allowed : {"minimal", "low", "medium", "high"}) {
    if (lowered == allowed) return lowered;
  }
  return std::nullopt;
}

namespace {

// The route's "mode", trimmed; "" when it has none.
std::string route_mode_of(const Json& route) {
  if (!route.is_object()) return "";
  auto it = route.find("mode");
  if (it == route.end() || !it->is_string()) return "";
  return text::trim_copy(it->get<std::string>());
}

const Json* first_source_where(const std::vector<Json>& sources, bool official) {
  for (const Json& source : sources) {
    if (credentials::source_is_official(source) == official) return &source;
  }
  return nullptr;
}

// The source the route uses: the caller's choice, else the official one for an
// official route (none when there is none), else the route's own, the first custom
// one for a custom route, the default source, the first one.
const Json* choose_source(const std::vector<Json>& sources, const Json& settings, const std::string& route_mode,
                          const std::string& route_source, const std::optional<std::string>& source_override) {
  if (source_override && !sources.empty()) {
    if (const Json* chosen = first_source_with_id(sources, *source_override)) return chosen;
  }
  if (route_mode == "official") return first_source_where(sources, /*official=*/true);
  const Json* chosen = nullptr;
  if (!route_source.empty()) chosen = first_source_with_id(sources, route_source);
  if (!chosen && route_mode == "custom") chosen = first_source_where(sources, /*official=*/false);
  if (!chosen) {
    if (auto default_id = text::payload_string(settings, "default_ai_source_id")) {
      chosen = first_source_with_id(sources, *default_id);
    }
  }
  if (!chosen && !sources.empty()) chosen = &sources.front();
  return chosen;
}

void fill_identity(AiResolvedRoute& resolved, const Json* chosen, const std::optional<std::string>& source_override,
                   const ModelOverrides& overrides) {
  if (source_override) {
    resolved.source_id = *source_override;
  } else if (chosen) {
    resolved.source_id = trim_json_string(*chosen, "id");
  }
  if (chosen) resolved.source_name = trim_json_string(*chosen, "name");
  if (overrides.preset_id) {
    resolved.preset_id = *overrides.preset_id;
  } else if (chosen) {
    resolved.preset_id = trim_json_string(*chosen, "presetId");
  }
}

// The stored base URL: the source's, else the scope's older key, else "api_endpoint".
std::string stored_base_url_of(const Json& settings, AiModelScope scope, const Json* chosen) {
  if (std::string from_source = chosen ? trim_json_string(*chosen, "baseURL") : ""; !from_source.empty()) {
    return from_source;
  }
  if (auto older = first_setting(settings, scope.older_endpoint_keys())) return *older;
  if (auto general = text::payload_string(settings, "api_endpoint")) return *general;
  return "";
}

bool route_is_official(const Json& settings, const AiResolvedRoute& resolved, const Json* chosen,
                       const std::string& route_source) {
  if (chosen) return credentials::source_is_official(*chosen);
  if (text::iequals_ascii(route_source, "vantor_official_auto")) return true;
  if (text::iequals_ascii(resolved.preset_id, "vantor-official")) return true;
  if (resolved.base_url.empty()) return false;
  return comparable_base_url(resolved.base_url) ==
         comparable_base_url(official_support::official_base_url_from_settings(settings));
}

// The key: the caller's own, else the source's or the stored one, the cloud key on an
// official route. A stored key never follows a base URL the caller named on another
// origin: that endpoint gets the caller's own key, or none (and the route says so).
void fill_api_key(AiResolvedRoute& resolved, const Json& settings, AiModelScope scope, const ModelOverrides& overrides,
                  const Json* chosen, const std::string& stored_base_url, bool base_overridden) {
  const std::optional<std::string>& own_key = overrides.api_key;
  std::optional<std::string> api_key = own_key;
  bool key_is_own = own_key.has_value();
  // Where the key in use may go: the stored base URL it is paired with, and for the
  // cloud key also the cloud service's own base URL.
  std::string key_home = stored_base_url;
  std::string cloud_home;
  if (!api_key && chosen) {
    std::string from_source = trim_json_string(*chosen, "apiKey");
    if (!from_source.empty()) api_key = from_source;
  }
  if (!api_key) api_key = first_setting(settings, scope.older_api_key_keys());
  if (!api_key) api_key = text::payload_string(settings, "api_key");
  if (resolved.is_official) {
    auto cloud_key = auth::official_ai_api_key_from_settings(settings);
    if (!cloud_key) cloud_key = credentials::official_plaintext_key(settings);
    if (cloud_key) {
      api_key = cloud_key;
      key_is_own = false;
      cloud_home = official_support::official_base_url_from_settings(settings);
      // The stored base URL is the cloud key's home only when it is the cloud source's.
      if (!chosen || !credentials::source_is_official(*chosen)) key_home.clear();
    }
  }
  // Asked only where it decides: comparing origins parses both URLs.
  const auto key_may_go = [&] {
    return (!key_home.empty() && credentials::same_origin(resolved.base_url, key_home)) ||
           (!cloud_home.empty() && credentials::same_origin(resolved.base_url, cloud_home));
  };
  if (base_overridden && api_key && !key_is_own && !key_may_go()) {
    api_key = own_key;
    if (!api_key) resolved.stored_key_withheld = true;
  }
  if (api_key) {
    std::string trimmed = text::trim_copy(*api_key);
    if (!trimmed.empty()) resolved.api_key = trimmed;
  }
}

std::string resolved_model(const Json& settings, AiModelScope scope, const ModelOverrides& overrides,
                           const Json& route, const Json* chosen) {
  if (overrides.model) return *overrides.model;
  if (std::string from_route = route_model(route); !from_route.empty()) return from_route;
  if (auto older = first_setting(settings, scope.older_model_keys())) return *older;
  if (scope.is_conversational() && chosen) return trim_json_string(*chosen, "model");
  return "";
}

std::string resolved_protocol(const AiResolvedRoute& resolved, const ModelOverrides& overrides,
                              const Json* chosen) {
  if (overrides.protocol) return *overrides.protocol;
  if (std::string from_source = chosen ? trim_json_string(*chosen, "protocol") : ""; !from_source.empty()) {
    return from_source;
  }
  std::optional<std::string> preset;
  if (!resolved.preset_id.empty()) preset = resolved.preset_id;
  return ai_model_manager::infer_protocol(resolved.base_url, preset);
}

std::string resolved_mode(const AiResolvedRoute& resolved, const std::string& route_mode) {
  if (!route_mode.empty()) return route_mode;
  if (resolved.is_official) return "official";
  if (resolved.is_local) return "local";
  return "custom";
}

}  // namespace

std::optional<AiResolvedRoute> AiModelManager::resolve(const Json& settings, AiModelScope scope,
                                                       const ModelOverrides& overrides) {
  // `chosen` points into the kept sources and `route` into the kept routes, both held
  // until the route is made.
  const std::shared_ptr<const std::vector<Json>> sources = kept_sources(settings);
  const std::shared_ptr<const Json> routes = kept_routes(settings);
  static const Json kNoRoute = Json::object();
  const Json* found_route = &kNoRoute;
  if (auto it = routes->find(scope.route_name()); it != routes->end()) found_route = &*it;
  const Json& route = *found_route;
  const std::string route_mode = route_mode_of(route);
  if (route_mode == "disabled") return std::nullopt;

  const std::optional<std::string>& source_override = overrides.source_id;
  const std::string route_source = route_source_id(route);
  const Json* chosen = choose_source(*sources, settings, route_mode, route_source, source_override);

  AiResolvedRoute resolved;
  resolved.scope = std::string(scope.route_name());
  fill_identity(resolved, chosen, source_override, overrides);
  // The stored base URL is kept apart: it is where the stored key belongs.
  const std::string stored_base_url = stored_base_url_of(settings, scope, chosen);
  const std::optional<std::string>& base_override = overrides.base_url;
  resolved.base_url = credentials::normalize_base_url(base_override ? *base_override : stored_base_url);
  resolved.is_official = route_is_official(settings, resolved, chosen, route_source);
  fill_api_key(resolved, settings, scope, overrides, chosen, stored_base_url, base_override.has_value());
  resolved.model = resolved_model(settings, scope, overrides, route, chosen);
  resolved.protocol = resolved_protocol(resolved, overrides, chosen);

  // Reasoning effort: the first present value decides, valid or not.
  std::optional<std::string> effort = overrides.reasoning_effort;
  if (!effort) effort = text::payload_string(settings, "reasoning_effort");
  if (!effort) effort = text::payload_string(settings, "reasoningEffort");
  resolved.reasoning_effort = normalize_reasoning_effort(effort);

  resolved.is_local = credentials::is_local_base_url(resolved.base_url);
  resolved.mode = resolved_mode(resolved, route_mode);

  // Provider fields, read for every scope.
  resolved.provider_template = overrides.provider_template;
  if (!resolved.provider_template) {
    resolved.provider_template = text::payload_string(settings, "image_provider_template");
  }
  resolved.provider = overrides.provider;
  if (!resolved.provider) resolved.provider = text::payload_string(settings, "image_provider");

  resolved.source = chosen ? credentials::source_without_secrets(*chosen) : Json(nullptr);
  return resolved;
}

std::optional<runtime_records::ResolvedChatConfig> AiModelManager::chat_config_from_route(
    const AiResolvedRoute& route) {
  if (text::trim(route.base_url).empty() || text::trim(route.model).empty()) {
    return std::nullopt;
  }
  return runtime_records::ResolvedChatConfig{.protocol = route.protocol,
                                            .base_url = route.base_url,
                                            .model_name = route.model,
                                            .api_key = route.api_key,
                                            .reasoning_effort = route.reasoning_effort};
}

std::optional<runtime_records::ResolvedChatConfig> AiModelManager::resolve_chat_config(
    const Json& settings, const ModelOverrides& overrides) {
  auto route = resolve(settings, scope_from_overrides(overrides), overrides);
  if (!route) return std::nullopt;
  return chat_config_from_route(*route);
}

}  // namespace vantor::ai_model_manager
