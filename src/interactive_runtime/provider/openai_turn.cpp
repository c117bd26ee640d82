#include "interactive_runtime/provider/openai_turn.h"

#include <limits>
#include <map>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/guarded.h"
#include "diagnostics/debug_trace.h"
#include "http_utils/curl_requests.h"
#include "http_utils/text.h"
#include "llm_transport/openai.h"
#include "llm_transport/curl_transfer.h"
#include "llm_transport/openai_client.h"
#include "llm_transport/tool_arguments.h"
#include "provider_compat/registry.h"

namespace vantor::interactive_runtime::provider::openai {

namespace text = http_utils::text;
using llm_transport::LlmTransportError;
using llm_transport::TransportErrorKind;
using runtime_records::InteractiveToolCall;
using runtime_records::ProviderTurnOutput;

namespace {

constexpr const char* kDegradeLockBroken = "openai stream degrade lock poisoned";

// OPENAI_STREAM_DEGRADES: process-wide, never saved.
Guarded<std::map<std::string, StreamDegradeState>>& openai_stream_degrades() {
  static auto* degrades = new Guarded<std::map<std::string, StreamDegradeState>>();
  return *degrades;
}

std::uint64_t degrade_clock_now() { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, now_ms())); }

// A failed stream counts towards the endpoint's preference for plain answers exactly
// when the transport would retry it.
bool stream_failure_is_degradable(const LlmTransportError& error) { return error.retryable(); }

}  // namespace

runtime_records::ResolvedChatConfig chat_config_from_route(const ai_model_manager::AiResolvedRoute& route) {
  return {.protocol = route.protocol,
          .base_url = route.base_url,
          .model_name = route.model,
          .api_key = route.api_key,
          .reasoning_effort = route.reasoning_effort};
}

std::optional<std::string> openai_stream_degrade_key(std::string_view runtime_mode,
                                                     const ai_model_manager::AiResolvedRoute& route) {
  const std::string_view mode = text::trim(runtime_mode);
  if (mode != "team" && mode != "kestrix" && mode != "chatroom") return std::nullopt;
  const std::string model = text::ascii_lower(text::trim(route.model));
  const std::string base = text::ascii_lower(text::trim(route.base_url));
  if (!text::contains(model, "qwen") && !text::contains(base, "dashscope") &&
      !text::contains(base, llm_transport::openai::kAiGatewayHost)) {
    return std::nullopt;
  }
  return fmt::format("{}::{}::{}", mode, text::ascii_lower(http_utils::normalize_base_url(route.base_url)),
                     text::ascii_lower(route.model));
}

bool should_prefer_non_streaming_openai_turn(std::string_view runtime_mode,
                                             const ai_model_manager::AiResolvedRoute& route) {
  auto key = openai_stream_degrade_key(runtime_mode, route);
  if (!key) return false;
  const std::uint64_t now = degrade_clock_now();
  auto prefer = openai_stream_degrades().with(
      [&](std::map<std::string, StreamDegradeState>& degrades) {
        auto it = degrades.find(*key);
        return it != degrades.end() && now < it->second.prefer_non_streaming_until;
      },
      kDegradeLockBroken);
  return prefer.value_or(false);
}

void record_openai_stream_degrade(const std::string& key, std::uint64_t now) {
  (void)openai_stream_degrades().with(
      [&](std::map<std::string, StreamDegradeState>& degrades) {
        auto [it, created] = degrades.try_emplace(key, StreamDegradeState{now, 0, 0});
        StreamDegradeState& entry = it->second;
        // A clock that reads earlier than the window start counts as no time passed.
        const std::uint64_t elapsed = now > entry.window_started_at ? now - entry.window_started_at : 0;
        if (elapsed > kStreamDegradeWindowMs) entry = StreamDegradeState{now, 0, 0};
        if (entry.failures < std::numeric_limits<std::uint32_t>::max()) ++entry.failures;
        if (entry.failures >= 2) entry.prefer_non_streaming_until = now + kStreamDegradeWindowMs;
      },
      kDegradeLockBroken);
}

std::optional<StreamDegradeState> openai_stream_degrade_state(const std::string& key) {
  auto found = openai_stream_degrades().with(
      [&](std::map<std::string, StreamDegradeState>& degrades) -> std::optional<StreamDegradeState> {
        auto it = degrades.find(key);
        if (it == degrades.end()) return std::nullopt;
        return it->second;
      },
      kDegradeLockBroken);
  return found ? *found : std::nullopt;
}

std::expected<ProviderTurnOutput, ProviderError> extract_openai_json_assistant_response(const Json& response) {
  const Json* choices = nullptr;
  if (response.is_object()) {
    auto it = response.find("choices");
    if (it != response.end() && it->is_array() && !it->empty()) choices = &*it;
  }
  if (!choices) {
    return std::unexpected(
        ProviderError(ProviderErrorKind::InvalidResponse, false, "interactive runtime returned no choices"));
  }
  const Json& first = (*choices)[0];
  if (!first.is_object() || !first.contains("message")) {
    return std::unexpected(
        ProviderError(ProviderErrorKind::InvalidResponse, false, "interactive runtime returned no message"));
  }
  const Json& message = first["message"];
  ProviderTurnOutput output;
  if (auto reason = first.find("finish_reason"); reason != first.end() && reason->is_string()) {
    output.finish_reason = reason->get<std::string>();
  }
  if (message.is_object()) {
    auto content = message.find("content");
    if (content != message.end() && content->is_string()) output.content = content->get<std::string>();

    // The pieces are joined as they came: the spaces at their ends are the ones between
    // their words. The thought made of them is trimmed as a whole where it is shown.
    auto add_reasoning = [&output](const Json& holder, std::string_view key) {
      if (!holder.is_object()) return;
      auto piece = holder.find(key);
      if (piece == holder.end() || !piece->is_string()) return;
      const std::string& text = piece->get_ref<const std::string&>();
      if (!text.empty()) output.reasoning += text;
    };
    add_reasoning(message, "reasoning_content");
    add_reasoning(message, "reasoning");
    auto details = message.find("reasoning_details");
    if (details != message.end() && details->is_array()) {
      for (const Json& detail : *details) {
        // "text" when the item has one, else "content".
        const bool has_text = detail.is_object() && detail.contains("text");
        add_reasoning(detail, has_text ? "text" : "content");
      }
    }

    auto calls = message.find("tool_calls");
    if (calls != message.end() && calls->is_array()) {
      for (const Json& call : *calls) {
        if (!call.is_object()) continue;
        auto id = call.find("id");
        auto function = call.find("function");
        if (id == call.end() || !id->is_string() || function == call.end() || !function->is_object()) continue;
        auto name = function->find("name");
        if (name == function->end() || !name->is_string()) continue;
        InteractiveToolCall tool_call{id->get<std::string>(), name->get<std::string>(), Json::object()};
        auto arguments = function->find("arguments");
        if (arguments != function->end()) {
          if (arguments->is_string()) {
            tool_call.arguments = llm_transport::tool_arguments_from_text(arguments->get_ref<const std::string&>());
          } else {
            tool_call.arguments = *arguments;
          }
        }
        output.tool_calls.push_back(std::move(tool_call));
      }
    }
  }
  return output;
}

std::expected<ProviderTurnOutput, ProviderError> run_openai_provider_turn(
    const llm_transport::openai::StreamingSession& session, AppState& state,
    const std::optional<std::string>& session_id, std::string_view runtime_mode,
    const ai_model_manager::AiResolvedRoute& route, const Json& body, std::optional<std::uint64_t> timeout_secs,
    bool allow_auth_refresh, bool stream_fallback) {
  const runtime_records::ResolvedChatConfig config = chat_config_from_route(route);

  if (!llm_transport::openai::body_requests_stream(body)) {
    auto response =
        llm_transport::openai::run_openai_json_chat_completion_transport(config, body, timeout_secs, allow_auth_refresh);
    if (!response) return std::unexpected(provider_error_from_transport(response.error()));
    return extract_openai_json_assistant_response(*response);
  }

  const auto degrade_key = openai_stream_degrade_key(runtime_mode, route);
  auto streamed = llm_transport::openai::run_openai_streaming_chat_completion_transport(
      session, session_id, runtime_mode, config, body, timeout_secs, allow_auth_refresh);
  if (streamed) {
    if (degrade_key) {
      (void)openai_stream_degrades().with(
          [&](std::map<std::string, StreamDegradeState>& degrades) { degrades.erase(*degrade_key); },
          kDegradeLockBroken);
    }
    ProviderTurnOutput output;
    output.content = std::move(streamed->content);
    output.tool_calls = std::move(streamed->tool_calls);
    output.finish_reason = std::move(streamed->terminal_reason);
    return output;
  }

  const LlmTransportError& stream_error = streamed.error();
  if (!stream_fallback || stream_error.kind == TransportErrorKind::Status ||
      stream_error.kind == TransportErrorKind::Cancelled) {
    return std::unexpected(provider_error_from_transport(stream_error));
  }
  if (degrade_key && stream_failure_is_degradable(stream_error)) {
    record_openai_stream_degrade(*degrade_key, degrade_clock_now());
  }
  const std::string stream_text = stream_error.display();
  append_debug_log_state(state, fmt::format("[runtime][{}][{}] provider-fallback=openai-json | reason={}", runtime_mode,
                                            session_id.value_or(std::string(runtime_mode)), stream_text));

  Json retry_body = body;
  retry_body["stream"] = false;
  const auto profile = provider_compat::registry::provider_profile_from_config(route);
  if (profile.supports_reasoning_split()) retry_body.erase("reasoning_split");
  if (profile.turn_policy(runtime_mode, provider_compat::ToolChoiceMode::Auto).disable_thinking) {
    profile.apply_disable_thinking_parameter(retry_body);
  }
  // The one retry is limited as the stream's silence was, and a time-out of it is not
  // tried again: a silent source holds the turn for the idle limit and this one retry.
  const std::uint64_t idle_secs = static_cast<std::uint64_t>(
      (llm_transport::stream_idle_timeout().count() + 999) / 1000);
  auto response = llm_transport::openai::run_openai_json_chat_completion_transport(
      config, retry_body, timeout_secs.value_or(std::max<std::uint64_t>(1, idle_secs)), allow_auth_refresh,
      /*retry_time_outs=*/false);
  if (!response) {
    ProviderError mapped = provider_error_from_transport(response.error());
    mapped.message = Error(fmt::format("{}; provider fallback failed: {}", stream_text, mapped.message), mapped.message);
    return std::unexpected(std::move(mapped));
  }
  auto output = extract_openai_json_assistant_response(*response);
  if (!output) return output;
  if (text::trim(output->content).empty() && output->tool_calls.empty()) {
    return std::unexpected(
        ProviderError(ProviderErrorKind::EmptyResponse, false, "interactive fallback returned an empty response"));
  }
  output->fell_back = true;
  return output;
}

}  // namespace vantor::interactive_runtime::provider::openai
