// src/llm_transport/openai_client.h
//
// What every chat-completion request shares: the two process-wide HTTP clients (one
// per transport mode, each with its libcurl settings), the kept connections per source,
// the URL, the headers and the sending of one request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/text_helpers.h"
#include "base/result.h"
#include "llm_transport/curl_transfer.h"
#include "llm_transport/error.h"
#include "runtime_records/warm_cache.h"

namespace vantor::llm_transport::openai {

// Host of the maker's AI gateway (the mainland host of the built-in cloud base URL): its
// answers must not be compressed, and its failed streams are remembered like DashScope's.
// A reserved ".invalid" name until a deployment supplies the real one.
inline constexpr std::string_view kAiGatewayHost = "api.vantor.invalid";

// One shared client: connect time-out 15 s, idle connections kept 90 s, TCP
// keep-alive after 30 s idle, no overall limit (set per request); "http1.1" speaks
// HTTP/1.1 only. Built on first use and kept until exit.
class OpenaiClient;
Result<std::shared_ptr<const OpenaiClient>> openai_client(TransportMode mode);
// Gives `easy` the settings of the shared client of `mode`.
Result<void> use_shared_client(TransportMode mode, CURL* easy);

// The name of the kept connections of requests in `mode` to `url` with these
// credentials (a key, or the headers that carry one): a request of another endpoint,
// key or mode never goes over a connection of this one.
std::string connection_source(TransportMode mode, std::string_view url, std::string_view credentials);

// `normalize_base_url` of the configuration's base URL + "/chat/completions".
std::string chat_completions_url(const runtime_records::ResolvedChatConfig& config);

// True when the request body's "stream" member is the JSON value true.
bool body_requests_stream(const Json& body);

// A response whatever its status. `body_failure` is set when the head arrived but the
// body could not be read to its end.
struct OpenaiResponse {
  std::uint16_t status = 0;
  std::string body;  // the whole body (for a streamed 2xx: empty, it went to on_chunk)
  std::optional<HttpClientFailure> body_failure;
  bool stopped = false;  // should_stop ended the transfer
  std::string content_type;  // the response's Content-Type; empty without one
  // The Retry-After of a non-2xx answer (seconds or an HTTP date), capped at one minute.
  std::optional<std::chrono::milliseconds> retry_after;
};

// While it lives, a request of exactly this body object (the same object, not an equal
// one) on this thread sends `text` as it is instead of writing the body out again. The
// caller vouches that `text` is the body's compact JSON text; a round assembles it from
// the texts of its messages and tools kept from earlier rounds.
class PreparedBodyText {
 public:
  PreparedBodyText(const Json& body, std::string_view text);
  ~PreparedBodyText();
  PreparedBodyText(const PreparedBodyText&) = delete;
  PreparedBodyText& operator=(const PreparedBodyText&) = delete;

 private:
  const Json* previous_body_;
  std::string_view previous_text_;
};

// Sends one POST of `body` in `mode`. A failure before any response (connect, TLS,
// time limit, reset) writes the "request-error" trace line and is converted to an
// error. `label` is "json" for plain calls, the session id (or "no-session") for
// streamed ones.
std::expected<OpenaiResponse, LlmTransportError> send_openai_request(
    const runtime_records::ResolvedChatConfig& config, const Json& body,
    std::optional<std::uint64_t> timeout_secs, std::string_view label, TransportMode mode,
    const StreamHooks* hooks = nullptr);

using vantor::text_snippet;

}  // namespace vantor::llm_transport::openai
