#include "llm_transport/openai.h"

#include <thread>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "http_utils/auth_refresh.h"
#include "http_utils/curl_json.h"
#include "http_utils/debug_trace.h"
#include "http_utils/error_details.h"
#include "http_utils/text.h"
#include "llm_transport/openai_client.h"
#include "llm_transport/transport_modes.h"
#include "provider_compat/registry.h"

namespace vantor::llm_transport::openai {

namespace text = http_utils::text;
using runtime_records::ResolvedChatConfig;

namespace {

constexpr int kMaxAttempts = 3;

void trace(const std::string& line) { http_utils::debug_trace::append_debug_trace_global(line); }

std::expected<Json, LlmTransportError> attempts_in_mode(const ResolvedChatConfig& config, const Json& body,
                                                        std::optional<std::uint64_t> timeout_secs,
                                                        bool allow_auth_refresh, TransportMode mode,
                                                        bool retry_time_outs) {
  std::expected<Json, LlmTransportError> outcome;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    outcome = run_json_attempt(config, body, timeout_secs, allow_auth_refresh, mode);
    if (outcome || attempt == kMaxAttempts || !outcome.error().retryable()) return outcome;
    if (!retry_time_outs && outcome.error().kind == TransportErrorKind::Timeout) return outcome;
    const std::uint64_t delay = static_cast<std::uint64_t>(
        outcome.error().retry_wait(std::chrono::milliseconds(retry_delay_ms(attempt + 1, 350, 120))).count());
    trace(fmt::format("[runtime][transport][openai][json] retry attempt={}/{} transport={} delay_ms={} label=json "
                      "reason={}",
                      attempt + 1, kMaxAttempts, transport_mode_label(mode), delay,
                      text_snippet(outcome.error().display(), 240)));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  return outcome;
}

std::expected<Json, LlmTransportError> curl_route(const ResolvedChatConfig& config, const Json& body,
                                                  std::optional<std::uint64_t> timeout_secs) {
  const std::string url = chat_completions_url(config);
  http_utils::ExtraHeaders headers{
      {"Accept", body_requests_stream(body) ? "text/event-stream" : "application/json"},
      {"Accept-Encoding", "identity"},
      {"Connection", "keep-alive"}};
  auto answer = http_utils::run_curl_json_response_attempt("POST", url, config.api_key, headers, body, timeout_secs,
                                                           true, true);
  if (!answer) {
    LlmTransportError error = transport_error_from(TransportMode::Http11, answer.error());
    error.kind = transport_error_kind_of(answer.error());
    error.raw_response = answer.error().message();
    return std::unexpected(std::move(error));
  }
  if (answer->status >= 200 && answer->status <= 299) return std::move(answer->body);
  // Masked before anything is made of it: the error and its log lines come from this text.
  std::string body_text = http_utils::without_key(dump_compact(answer->body), config.api_key);
  auto details = http_utils::http_error_details_from_text(answer->status, body_text);
  trace(http_utils::redact_http_debug_text(http_utils::http_error_debug_line("ai-http", "POST", url, details),
                                          config.api_key) +
        " | transport=curl-http1.1");
  LlmTransportError error(TransportErrorKind::Status, TransportMode::Http11,
                          http_utils::format_http_error_message("AI request", details));
  error.facts.provider_code = details.code;
  error.facts.provider_message = details.message;
  error.raw_response = body_text;
  error.status = answer->status;
  return std::unexpected(std::move(error));
}

}  // namespace

std::uint64_t retry_delay_ms(int next_attempt, std::uint64_t base_ms, std::uint64_t jitter_mod) {
  std::int64_t now = now_ms();
  std::uint64_t jitter = now < 0 ? 0 : static_cast<std::uint64_t>(now) % jitter_mod;
  return base_ms * static_cast<std::uint64_t>(next_attempt - 1) + jitter;
}

std::expected<Json, LlmTransportError> run_json_attempt(ResolvedChatConfig config, const Json& body,
                                                        std::optional<std::uint64_t> timeout_secs,
                                                        bool allow_auth_refresh, TransportMode mode) {
  while (true) {
    auto sent = send_openai_request(config, body, timeout_secs, "json", mode);
    if (!sent) return std::unexpected(std::move(sent.error()));
    if (sent->body_failure) return std::unexpected(transport_error_from_client_failure(mode, *sent->body_failure));
    const std::string url = chat_completions_url(config);
    const std::uint16_t status = sent->status;
    std::string body_text = text::utf8_lossy(sent->body);

    if (status == 401 && allow_auth_refresh) {
      auto refreshed = http_utils::try_refresh_official_auth_for_ai_request(url, config.api_key, "json-http-401");
      if (refreshed) {
        if (!*refreshed) {
          return std::unexpected(transport_error_from(mode, refreshed->error()));
        }
        config.api_key = **refreshed;
        allow_auth_refresh = false;
        continue;
      }
    }
    if (status < 200 || status > 299) {
      // A refusal may repeat the key; the error and its log lines are made from this text.
      body_text = http_utils::without_key(std::move(body_text), config.api_key);
      auto details = http_utils::http_error_details_from_text(status, body_text);
      trace(fmt::format("{} | transport={}",
                        http_utils::redact_http_debug_text(
                            http_utils::http_error_debug_line("ai-http", "POST", url, details), config.api_key),
                        transport_mode_label(mode)));
      LlmTransportError error(TransportErrorKind::Status, mode,
                              http_utils::format_http_error_message("AI request", details));
      error.facts.provider_code = details.code;
      error.facts.provider_message = details.message;
      error.raw_response = body_text;
      error.status = status;
      error.retry_after = sent->retry_after;
      return std::unexpected(std::move(error));
    }
    if (text::trim(body_text).empty()) return Json::object();
    auto parsed = parse_json(body_text);
    if (!parsed) {
      trace(fmt::format("[ai-http] invalid_json method=POST url={} status={} transport={} model={} error={} raw={}",
                        http_utils::redact_url_key_param(url), status, transport_mode_label(mode), config.model_name,
                        parsed.error(), http_utils::redact_http_debug_text(body_text, config.api_key)));
      return std::unexpected(
          LlmTransportError(TransportErrorKind::Parse, mode, "Invalid JSON response: " + parsed.error().message()));
    }
    return std::move(*parsed);
  }
}

std::expected<Json, LlmTransportError> run_openai_json_chat_completion_transport(
    const ResolvedChatConfig& config, const Json& body, std::optional<std::uint64_t> timeout_secs,
    bool allow_auth_refresh, bool retry_time_outs) {
  if (provider_compat::registry::provider_profile_from_config(config).family ==
      provider_compat::ProviderFamily::minimax) {
    return curl_route(config, body, timeout_secs);
  }
  TransportMode mode = preferred_transport_mode(config);
  auto first = attempts_in_mode(config, body, timeout_secs, allow_auth_refresh, mode, retry_time_outs);
  if (first) {
    if (mode == TransportMode::Http11) remember_transport_mode(config);
    return first;
  }
  const LlmTransportError& failure = first.error();
  if (!(failure.upgrades_to_http11() && mode == TransportMode::Default && failure.mode == TransportMode::Default)) {
    return first;
  }
  trace(fmt::format("[runtime][transport][openai][json] retry upgrade=http1.1 reason={}",
                    text_snippet(failure.display(), 200)));
  auto second =
      attempts_in_mode(config, body, timeout_secs, allow_auth_refresh, TransportMode::Http11, retry_time_outs);
  if (second) {
    remember_transport_mode(config);
    return second;
  }
  return std::unexpected(
      second.error().retold(fmt::format("{}; fallback failed: {}", failure.display(), second.error().display())));
}

}  // namespace vantor::llm_transport::openai
