/*
 * Turns a resolved route into the profile of its provider and into the model configuration object.
 * The two route types name their model field differently, so thin overloads pass the plain fields
 * to one shared helper for each result. The provider is recognised from the protocol first and
 * otherwise from words inside the model name and base URL.
 */
#include "provider_compat/registry.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "http_utils/text.h"

namespace vantor::provider_compat {

namespace text = http_utils::text;

namespace {

// Searches from the start after each removal, so a needle formed by the joined remains goes too:
// removing "ab" from "aabb" leaves nothing. The needle must not be empty, since an empty one would
// be found at 0 forever.
void erase_every(std::string& value, std::string_view needle) {
  std::size_t pos;
  while ((pos = value.find(needle)) != std::string::npos) value.erase(pos, needle.size());
}

ProviderProfile profile_from_route_fields(std::string_view protocol_text, std::string_view base_url,
                                          std::string_view model) {
  ProviderProfile profile;
  profile.provider_key = registry::normalized_provider_key(protocol_text, base_url, model);
  const std::string protocol = text::ascii_lower(text::trim(protocol_text));
  // These two return early, so words such as "qwen" in their model name or URL have no effect.
  if (protocol == "gemini" || protocol == "anthropic") {
    profile.family = protocol == "gemini" ? ProviderFamily::gemini : ProviderFamily::anthropic;
    profile.supports_thinking = true;
    profile.accepts_tool_choice_auto = false;
    profile.accepts_tool_choice_required = false;
    profile.accepts_tool_choice_none = false;
    profile.thinking_off_for_required_tool_choice = false;
    profile.stream_fallback = false;
    profile.disable_thinking_parameter = DisableThinkingParameter::none;
    return profile;
  }
  // The space keeps a word from being matched across the end of the model name and the start of
  // the URL.
  std::string probe = text::ascii_lower(std::string(model) + " " + std::string(base_url));
  bool qwen = false;
  // Tested first, so a route naming both minimax and qwen leaves qwen false.
  if (text::contains(probe, "minimax")) {
    profile.family = ProviderFamily::minimax;
  } else {
    profile.family = ProviderFamily::openai_compatible;
    qwen = text::contains(probe, "qwen") || text::contains(probe, "dashscope");
  }
  // Only the model name counts here, not the URL. A deepseek model behind a dashscope URL has qwen
  // true as well, and the order of the conditional below then gives it the thinking object instead
  // of the flag.
  const bool deepseek = text::contains(text::ascii_lower(text::trim(model)), "deepseek");
  profile.accepts_tool_choice_auto = !deepseek;
  profile.accepts_tool_choice_required = !deepseek;
  profile.accepts_tool_choice_none = !deepseek;
  profile.supports_thinking = !deepseek;
  profile.thinking_off_for_required_tool_choice = qwen;
  profile.stream_fallback = true;
  profile.disable_thinking_parameter = deepseek ? DisableThinkingParameter::thinking_object
                                       : qwen   ? DisableThinkingParameter::enable_thinking_flag
                                                : DisableThinkingParameter::none;
  return profile;
}

Json model_config_from_fields(const std::string& protocol, const std::string& base_url, const std::string& model,
                              const std::optional<std::string>& api_key,
                              const std::optional<std::string>& reasoning_effort) {
  Json value = Json::object();
  value["apiKey"] = api_key ? Json(*api_key) : Json(nullptr);
  value["baseURL"] = base_url;
  value["modelName"] = model;
  value["protocol"] = protocol;
  if (reasoning_effort) value["reasoningEffort"] = *reasoning_effort;
  return value;
}

}  // namespace

namespace registry {

std::string normalized_provider_key(std::string_view protocol, std::string_view base_url, std::string_view model) {
  // Lower-casing comes before the scheme is removed, so an upper-case scheme is found too.
  // Protocol " OpenAI ", endpoint "Host/V1/" and model "M1" give "openai:host/v1:m1".
  std::string endpoint = text::ascii_lower(text::strip_trailing_slashes(text::trim(base_url)));
  erase_every(endpoint, "https://");
  erase_every(endpoint, "http://");
  return text::ascii_lower(text::trim(protocol)) + ":" + endpoint + ":" + text::ascii_lower(text::trim(model));
}

ProviderProfile provider_profile_from_config(const runtime_records::ResolvedChatConfig& route) {
  return profile_from_route_fields(route.protocol, route.base_url, route.model_name);
}

ProviderProfile provider_profile_from_config(const ai_model_manager::AiResolvedRoute& route) {
  return profile_from_route_fields(route.protocol, route.base_url, route.model);
}

}  // namespace registry

Json model_config_value_from_resolved(const runtime_records::ResolvedChatConfig& route) {
  return model_config_from_fields(route.protocol, route.base_url, route.model_name, route.api_key,
                                  route.reasoning_effort);
}

Json model_config_value_from_resolved(const ai_model_manager::AiResolvedRoute& route) {
  return model_config_from_fields(route.protocol, route.base_url, route.model, route.api_key, route.reasoning_effort);
}

}  // namespace vantor::provider_compat
