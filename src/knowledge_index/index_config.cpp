/*
 * Turns the flat settings object into the typed configurations of the document parser and the
 * vision model. The two resolve functions take their own copy of the settings from the store and
 * hand it to the matching builder, which works on that copy alone. The builders read one field at
 * a time through the number and text readers, where a missing or unusable value becomes a fallback
 * or an absent field and never an error. A failed copy is therefore the one error passed on, and
 * no state is kept between calls.
 */
#include "knowledge_index/index_config.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "persistence/store_access.h"

namespace vantor::knowledge_index::document_blocks {

namespace {

using ai_model_manager::AiModelManager;
using ai_model_manager::AiModelScope;
using document_parse::ParserProviderConfig;
using document_parse::VisualIndexConfig;

constexpr std::string_view kDefaultPromptVersion = "visual-manifest-v2-zh";
// The first prompt asked for English manifests; settings that still name it get the
// current one.
constexpr std::string_view kRetiredPromptVersion = "visual-manifest-v1";

// An optional "+" and one or more decimal digits, nothing else, within 64 bits.
std::optional<std::uint64_t> parse_unsigned_text(std::string_view text) {
  // Only one sign is dropped: "+90" reads as 90, a lone "+" ends up empty and "++90" fails the
  // digit check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // More digits than 64 bits hold, such as 18446744073709551616, are an error here and do not
  // wrap, so the setting takes its fallback and not its maximum.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> read_unsigned(const Json& value) {
  // Must come before the signed branch: is_number_integer is also true for unsigned values, and
  // one above the int64 range would change when read as signed.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if (number >= 0) return static_cast<std::uint64_t>(number);
    return std::nullopt;
  }
  if (value.is_string()) return parse_unsigned_text(trim_text(value.get_ref<const std::string&>()));
  return std::nullopt;
}

// The lambda returns by value, so the caller owns its copy and can read it after the store is
// released.
Result<Json> copy_settings(const AppState& state) {
  return persistence::with_store(state, [](const store::AppStore& store) { return store.settings; });
}

}  // namespace

std::uint64_t number_setting(const Json& settings, std::string_view key, std::uint64_t fallback,
                             std::uint64_t minimum, std::uint64_t maximum) {
  auto value = payload_field(settings, key);
  if (!value) return fallback;
  auto number = read_unsigned(*value);
  if (!number) return fallback;
  // For a range of 10 to 300 with fallback 90, 5 gives 10, 1000 gives 300 and "abc" has already
  // given 90. The minimum must not exceed the maximum.
  return std::clamp(*number, minimum, maximum);
}

std::optional<std::string> text_setting(const Json& settings, std::string_view first,
                                        std::string_view second) {
  if (auto value = payload_string(settings, first)) return value;
  // An empty second name means there is no alternative key, so no lookup is made under an empty
  // name.
  if (second.empty()) return std::nullopt;
  return payload_string(settings, second);
}

VisualIndexConfig visual_index_config_from(
    const Json& settings, const std::optional<ai_model_manager::AiResolvedRoute>& route) {
  VisualIndexConfig config;
  config.timeout_seconds = number_setting(settings, "visual_index_timeout_seconds", 90, 10, 300);
  // The cast loses nothing: the result is the fallback 1536 or lies within 512 to 4096.
  config.max_image_edge = static_cast<std::uint32_t>(
      number_setting(settings, "visual_index_max_image_edge", 1536, 512, 4096));
  config.pdf_max_pages = number_setting(settings, "visual_index_pdf_max_pages", 12, 1, 200);
  config.pdf_render_dpi = static_cast<std::uint32_t>(
      number_setting(settings, "visual_index_pdf_render_dpi", 144, 72, 300));
  config.concurrency = number_setting(settings, "visual_index_concurrency", 1, 1, 4);

  // Only a real boolean switches skipping off; the word "false" in a text does not.
  config.skip_small_images = true;
  if (auto skip = payload_field(settings, "visual_index_skip_small_images"); skip && skip->is_boolean()) {
    config.skip_small_images = skip->get<bool>();
  }

  // Endpoint, key and model are chosen separately, so a route with a model but a blank base URL is
  // combined with the endpoint from the settings. The route's text is taken as it stands, not
  // trimmed.
  if (route && !is_blank(route->base_url)) {
    config.endpoint = route->base_url;
  } else {
    config.endpoint = text_setting(settings, "visual_index_endpoint");
  }
  // Presence alone decides here, unlike the blank checks for URL and model: even an empty key in
  // the route hides the one in the settings.
  if (route && route->api_key) {
    config.api_key = route->api_key;
  } else {
    config.api_key = text_setting(settings, "visual_index_api_key");
  }
  if (route && !is_blank(route->model)) {
    config.model = route->model;
  } else {
    config.model = text_setting(settings, "visual_index_model");
  }

  auto prompt_version = text_setting(settings, "visual_index_prompt_version");
  config.prompt_version = prompt_version && *prompt_version != kRetiredPromptVersion
                              ? *prompt_version
                              : std::string(kDefaultPromptVersion);
  config.enabled = true;
  return config;
}

// All three services share one timeout and one key. `whole_build_inputs` lists these fields by
// name for the comparison in `catch_up_with_folders`, so a field added here goes unnoticed there
// until it is listed too.
ParserProviderConfig parser_provider_config_from(const Json& settings) {
  ParserProviderConfig config;
  config.timeout_seconds = number_setting(settings, "parser_timeout_seconds", 90, 10, 300);
  config.docling_endpoint = text_setting(settings, "docling_endpoint", "parser_docling_endpoint");
  config.tika_endpoint = text_setting(settings, "tika_endpoint", "parser_tika_endpoint");
  config.unstructured_endpoint =
      text_setting(settings, "unstructured_endpoint", "parser_unstructured_endpoint");
  config.api_key = text_setting(settings, "parser_api_key");
  return config;
}

Result<VisualIndexConfig> resolve_visual_index_config(const AppState& state) {
  auto settings = copy_settings(state);
  if (!settings) return fail(settings.error());
  // The route is resolved from the same copy the builder reads, so both reflect one moment of the
  // settings.
  auto route = AiModelManager::resolve(*settings, AiModelScope::VisualIndex);
  return visual_index_config_from(*settings, route);
}

Result<ParserProviderConfig> resolve_parser_provider_config(const AppState& state) {
  auto settings = copy_settings(state);
  if (!settings) return fail(settings.error());
  return parser_provider_config_from(*settings);
}

}  // namespace vantor::knowledge_index::document_blocks
