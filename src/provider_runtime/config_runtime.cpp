/*
 * Works out which runtime mode a context type stands for, which chat endpoint a request uses, and
 * a text that stands for the current warm-up settings. The endpoint comes from the route manager
 * if it gives one; otherwise it is put together from flat settings keys, with the model picked by
 * the scope of the overrides. The functions work from their arguments and keep no changing state
 * between calls.
 */
#include "provider_runtime/config_runtime.h"

#include <array>

#include <nlohmann/json.hpp>

#include "ai_model_manager/manager.h"
#include "http_utils/text.h"

namespace vantor::provider_runtime {

namespace text = http_utils::text;
using ai_model_manager::AiModelScope;

std::string resolve_runtime_mode_from_context_type(const std::optional<std::string>& context_type) {
  // The size must equal the number of names. With a larger size the rest would be empty texts, and
  // a missing or blank context type would match one of them and give "knowledge" instead of
  // "team".
  static const std::array<std::string_view, 37> knowledge_types{
      "note",          "video",          "x-post",          "x-page",
      "youtube",       "document",       "xhs-note",        "knowledge",
      "xhs-video",     "xhs-blogger",    "tiktok-page",     "reddit-post",
      "reddit-page",   "copied-file",    "link-article",    "zhihu-answer",
      "xhs-comments",  "douyin-video",   "redbook-note",    "tiktok-video",
      "zhihu-article", "youtube_video",  "youtube-video",   "bilibili-page",
      "kuaishou-page", "wechat-article", "bilibili-video",  "kuaishou-video",
      "instagram-post", "instagram-page", "obsidian-vault", "tracked-folder",
      "bilibili-search", "document-source", "xiaohongshu_note", "bilibili-profile",
      "xiaohongshu_video"};
  // A missing type becomes an empty text and falls through to "team"; " Video-Editor " is compared
  // as "video-editor".
  std::string kind = text::unicode_lower(text::trim(context_type.value_or("")));
  for (std::string_view known : knowledge_types) {
    if (kind == known) return "knowledge";
  }
  if (kind == "debug" || kind == "debugger" || kind == "diagnostics") return "diagnostics";
  if (kind == "wander") return "wander";
  if (kind == "kestrix") return "kestrix";
  if (kind == "video-draft" || kind == "video-editor" || kind == "video_editor") {
    return "video-editor";
  }
  if (kind == "audio-draft" || kind == "audio-editor" || kind == "audio_editor") {
    return "audio-editor";
  }
  if (kind == "generation-agent" || kind == "image-generation" || kind == "image_generation") {
    return "image-generation";
  }
  if (kind == "advisor-discussion") return "advisor-discussion";
  if (kind == "background-maintenance") return "background-maintenance";
  return "team";
}

std::optional<runtime_records::ResolvedChatConfig> resolve_chat_config(const Json& settings,
                                                             const ai_model_manager::ModelOverrides& overrides) {
  // A routed answer is returned unchanged; nothing from the flat keys below is mixed into it.
  if (auto routed = ai_model_manager::AiModelManager::resolve_chat_config(settings, overrides)) {
    return routed;
  }
  AiModelScope scope = ai_model_manager::scope_from_overrides(overrides);
  std::optional<std::string> model;
  switch (scope) {
    case AiModelScope::Wander:
      model = text::payload_string(settings, "model_name_wander");
      break;
    case AiModelScope::Team:
      model = text::payload_string(settings, "model_name_chatroom");
      break;
    case AiModelScope::Knowledge:
      model = text::payload_string(settings, "model_name_knowledge");
      break;
    case AiModelScope::Kestrix:
      model = text::payload_string(settings, "model_name_kestrix");
      break;
    // Other scopes have no key of their own here and use the general model_name below.
    default:
      break;
  }
  if (!model) model = text::payload_string(settings, "model_name");
  auto base_url = text::payload_string(settings, "api_endpoint");
  // Only these two are required; a missing API key is passed on as absent.
  if (!base_url || !model) return std::nullopt;

  runtime_records::ResolvedChatConfig config;
  // No protocol setting is read on this path, so the URL alone decides it.
  config.protocol = ai_model_manager::infer_protocol(*base_url);
  config.base_url = *base_url;
  config.api_key = text::payload_string(settings, "api_key");
  config.model_name = *model;
  auto effort = text::payload_string(settings, "reasoning_effort");
  // The snake-case key wins; the camel-case one is read only without it.
  if (!effort) effort = text::payload_string(settings, "reasoningEffort");
  config.reasoning_effort = ai_model_manager::normalize_reasoning_effort(effort);
  return config;
}

std::string runtime_warm_settings_fingerprint(const Json& settings,
                                              const std::filesystem::path& folder) {
  std::string fingerprint = folder.string();
  for (std::string_view key : {"api_endpoint", "api_key", "model_name", "model_name_wander",
                               "ai_model_routes_json", "default_ai_source_id", "ai_sources_json",
                               "vantor_auth_session_json", "reasoning_effort", "reasoningEffort"}) {
    // The separator is added for a missing value too, so "a" under the first of two neighbouring
    // keys ("::a::") differs from "a" under the second ("::::a"). A missing value and an empty one
    // give the same text.
    fingerprint += "::";
    fingerprint += text::payload_string(settings, key).value_or("");
  }
  return fingerprint;
}

}  // namespace vantor::provider_runtime
