#include "agent/provider.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/manager.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "diagnostics/debug_trace.h"
#include "interactive_runtime/openai_runtime.h"
#include "interactive_runtime/streamed_runtimes.h"
#include "provider_compat/registry.h"
#include "provider_runtime/config_runtime.h"
#include "runtime/interactive_recovery.h"

namespace vantor::agent::provider {

namespace {

constexpr std::string_view kDirectMediaRejectionMarkers[] = {
    "multimodal",  "multi-modal", "vision",      "image input",          "input_image",
    "image_url",   "video input", "audio input", "media type",           "unsupported content",
    "does not support image", "does not support video", "does not support audio", "only supports text"};

bool default_like_mode(std::string_view runtime_mode) {
  std::string_view mode = trim_text(runtime_mode);
  return mode.empty() || mode == "chat" || mode == "team" || mode == "default" || mode == "chatroom" ||
         mode == "advisor-discussion";
}

void mark_tool_read(Json& object) {
  object["deliveryMode"] = "tool-read";
  object["multimodalFallbackReason"] = "provider-rejected-direct-media-input";
}

std::string debug_prefix(const ChatExchangeContext& context) {
  return fmt::format("[runtime][{}][{}] ", context.runtime_mode, context.session_id);
}

thread_local TurnModelSourceCapture* current_capture = nullptr;

// Whether the route the chat configuration came from is the cloud service's session.
// A configuration read from the older plain settings never is.
bool route_is_cloud_session(const std::optional<ai_model_manager::AiResolvedRoute>& routed,
                            const runtime_records::ResolvedChatConfig& config) {
  return routed && routed->is_official && routed->base_url == config.base_url && routed->model == config.model_name;
}

}  // namespace

TurnModelSourceCapture::TurnModelSourceCapture() : previous_(current_capture) { current_capture = this; }

TurnModelSourceCapture::~TurnModelSourceCapture() { current_capture = previous_; }

ai_model_manager::ModelOverrides chat_model_overrides(std::string_view runtime_mode,
                                                      const ai_model_manager::ModelOverrides& requested) {
  ai_model_manager::ModelOverrides overrides;
  if (requested.names_route() || default_like_mode(runtime_mode)) overrides = requested;
  if (!overrides.runtime_mode) overrides.runtime_mode = std::string(runtime_mode);
  return overrides;
}

bool attachment_requested_direct_multimodal(const std::optional<Json>& attachment) {
  if (!attachment) return false;
  const Json& value = *attachment;
  if (value.is_array()) {
    for (const Json& element : value) {
      if (attachment_requested_direct_multimodal(element)) return true;
    }
    return false;
  }
  if (payload_string(value, "deliveryMode") != std::optional<std::string>("direct-input")) return false;
  if (auto kind = payload_string(value, "kind"); kind && (*kind == "image" || *kind == "audio" || *kind == "video")) {
    return true;
  }
  if (auto flag = value.find("requiresMultimodal"); flag != value.end() && flag->is_boolean()) {
    return flag->get<bool>();
  }
  return false;
}

Json tool_read_fallback_attachment(Json attachment) {
  if (attachment.is_object()) {
    mark_tool_read(attachment);
  } else if (attachment.is_array()) {
    for (Json& element : attachment) {
      if (element.is_object()) mark_tool_read(element);
    }
  }
  return attachment;
}

bool rejects_direct_media_input(const Error& error) {
  for (const auto& said : {error.facts().provider_code, error.facts().provider_message}) {
    if (!said) continue;
    const std::string lowered = ascii_lower(*said);
    for (std::string_view marker : kDirectMediaRejectionMarkers) {
      if (lowered.find(marker) != std::string::npos) return true;
    }
  }
  return false;
}

ai_model_manager::AiResolvedRoute route_from_chat_config(const runtime_records::ResolvedChatConfig& config) {
  ai_model_manager::AiResolvedRoute route;
  route.scope = "chat";
  route.mode = "custom";
  route.base_url = config.base_url;
  route.model = config.model_name;
  route.protocol = config.protocol;
  route.api_key = config.api_key;
  route.reasoning_effort = config.reasoning_effort;
  route.source = nullptr;
  return route;
}

Result<ChatExchangeResponse> resolve_chat_exchange_response_stage(const state::AppHandle* app, AppState& state,
                                                                  const ChatExchangeContext& context,
                                                                  std::string_view message,
                                                                  const ai_model_manager::ModelOverrides& model_overrides,
                                                                  const std::optional<Json>& attachment,
                                                                  std::optional<std::string> onboarding_reply) {
  if (onboarding_reply) return ChatExchangeResponse{std::move(*onboarding_reply), false, false};
  if (!app) return fail(std::string(kAppHandleUnavailable));

  const ai_model_manager::ModelOverrides overrides = chat_model_overrides(context.runtime_mode, model_overrides);
  // Resolved once for the endpoint check, the chat configuration and the model source:
  // resolving reads nothing but the settings and the overrides, which stay as they are.
  const auto routed = ai_model_manager::AiModelManager::resolve(
      context.settings, ai_model_manager::scope_from_overrides(overrides), overrides);
  if (auto checked = ai_model_manager::check_route_request_endpoint(routed); !checked) return fail(checked.error());
  auto config = routed ? ai_model_manager::AiModelManager::chat_config_from_route(*routed) : std::nullopt;
  // Without a usable route the older plain settings may still name an endpoint.
  if (!config) config = provider_runtime::resolve_chat_config(context.settings, overrides);
  if (!config) return fail(std::string(kNoModelConfigured));
  if (current_capture) {
    current_capture->record(TurnModelSource{route_is_cloud_session(routed, *config),
                                            provider_compat::registry::provider_profile_from_config(*config).provider_key,
                                            config->model_name});
  }

  using Runtime = decltype(&interactive_runtime::run_openai_interactive_chat_runtime);
  Runtime runtime = nullptr;
  if (config->protocol == "openai") {
    runtime = &interactive_runtime::run_openai_interactive_chat_runtime;
  } else if (config->protocol == "gemini") {
    runtime = &interactive_runtime::run_gemini_interactive_chat_runtime;
  } else if (config->protocol == "anthropic") {
    runtime = &interactive_runtime::run_anthropic_interactive_chat_runtime;
  } else {
    return fail(ErrorKind::unsupported, "unsupported runtime protocol: " + config->protocol);
  }

  const ai_model_manager::AiResolvedRoute route = route_from_chat_config(*config);
  const bool streamed = context.runtime_mode != "wander";
  auto run = [&](std::optional<Json> delivered) {
    return runtime(*app, state, context.session_id, route, std::string(message), std::move(delivered),
                   context.runtime_mode);
  };
  auto answer = run(attachment);
  if (answer) return ChatExchangeResponse{std::move(*answer), streamed};

  // Passed on whole: a stopped turn's error keeps its kind for the callers that decide by it.
  const Error error = answer.error();
  if (attachment_requested_direct_multimodal(attachment) && rejects_direct_media_input(error)) {
    append_debug_log_state(state, debug_prefix(context) + fmt::format("multimodal-direct-input-fallback | model={} | {}",
                                                                      config->model_name, error));
    auto retried = run(tool_read_fallback_attachment(*attachment));
    if (retried) return ChatExchangeResponse{std::move(*retried), streamed};
  }
  const auto profile = provider_compat::registry::provider_profile_from_config(*config);
  const auto envelope =
      runtime::interactive_recovery::runtime_error_envelope_from_error(error, profile.provider_key, config->model_name);
  append_debug_log_state(
      state, debug_prefix(context) +
                 fmt::format("interactive-runtime-failed | layer={} category={} retryable={} | {}",
                             runtime::interactive_recovery::layer_name(envelope.layer),
                             runtime::interactive_recovery::category_name(envelope.category),
                             envelope.retryable ? "true" : "false", error));
  return fail(error);
}

}  // namespace vantor::agent::provider
