// src/llm_transport/error.h
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vantor::llm_transport {

// HTTP version policy of one attempt: the client's default negotiation, or HTTP/1.1.
enum class TransportMode { Default, Http11 };
// "default" or "http1.1".
std::string_view transport_mode_label(TransportMode mode);

enum class TransportErrorKind {
  Connect,
  Timeout,
  PartialBody,
  Http2Framing,
  EmptyReply,
  Status,
  Parse,
  Cancelled,
  Unknown,
};
// "connect", "timeout", "partial_body", ... as written in retry checkpoints.
std::string_view transport_error_kind_label(TransportErrorKind kind);

// The one error of the chat-completion transport. Callers read the kind, the status
// and the display text to choose their own fallbacks, so all are part of its contract.
struct LlmTransportError {
  std::string message;
  std::optional<std::string> raw_response;
  std::optional<std::uint16_t> status;
  TransportMode mode = TransportMode::Default;
  TransportErrorKind kind = TransportErrorKind::Unknown;
  // How long the provider asked to be left alone (its Retry-After), already capped.
  std::optional<std::chrono::milliseconds> retry_after;
  // The kind the error it ends with has when no cancel made it (a sign-in the refresh
  // could not renew stays `signed_out`).
  ErrorKind error_kind = ErrorKind::outside_failure;
  // The rest of what the answer or the client said (the provider's code and words, the
  // client's code); for an error that tells of a fallback's failure, also its status.
  ErrorFacts facts;

  LlmTransportError() = default;
  // An error with that message, no raw response and no status.
  LlmTransportError(TransportErrorKind kind, TransportMode mode, std::string message);

  // The message; with a status, the trimmed raw response on a line of its own (or
  // " (HTTP <status>)" when there is none).
  std::string display() const;
  // Status 429 or 5xx, or a kind that is retried in the same mode. Any other status
  // (400, 401, 403, 404, ...) is an answer that asking again cannot change.
  bool retryable() const;
  // The wait before the next attempt: `planned`, or the provider's Retry-After when
  // that is longer.
  std::chrono::milliseconds retry_wait(std::chrono::milliseconds planned) const;
  // partial_body, http2_framing or empty_reply: the kinds that lead to HTTP/1.1.
  bool upgrades_to_http11() const;
  // The display text as an error that keeps the facts: the status, the Retry-After,
  // the provider's code and words, the client's code. Of kind cancelled for a stopped
  // request, else outside_failure.
  Error to_error() const;
  // An error that tells of this one with another text (a fallback's failure after a
  // first one): no status of its own, so the text is shown as it stands, and this
  // one's facts.
  LlmTransportError retold(std::string text) const;
};

// An error of kind unknown made of another layer's error (a sign-in refresh that
// failed): its text, kind and facts.
LlmTransportError transport_error_from(TransportMode mode, const Error& error);

// The longest Retry-After a model request waits for; a longer one is cut to this.
inline constexpr std::chrono::milliseconds kMaxRetryAfter{60'000};
// A Retry-After of `seconds` (libcurl's reading of the header: delay seconds, or the
// time until an HTTP date, 0 for one in the past), capped at kMaxRetryAfter; nothing
// when there was none.
std::optional<std::chrono::milliseconds> capped_retry_after(std::int64_t seconds);

// The kind a raw failure text names (first matching row of a fixed table).
TransportErrorKind classify_raw_transport_message(std::string_view text);
// The kind of a failure the HTTP client (libcurl) told by its code: a failure without
// one (nothing the client said) is unknown.
TransportErrorKind transport_error_kind_of(const Error& error);

// A failure of the in-process HTTP client (libcurl) before a whole response was read.
struct HttpClientFailure {
  int code = 0;              // libcurl's code
  std::string message;       // "curl: (N) <message>"
  std::string url;           // the request's URL
  bool timeout = false;
  bool connect = false;
  bool request = false;
  bool body = false;
  bool decode = false;
  std::vector<std::string> sources;  // chain of causes, direct cause first

  // Failure of a finished transfer with libcurl's code and error buffer.
  static HttpClientFailure from_curl(int code, std::string_view error_buffer, std::string url);
};

// "message=.. | flags=timeout:.. connect:.. request:.. body:.. decode:.. status:.. |
// error_url=.. | source[1]=..", with `key` query values in the URL redacted.
std::string client_error_diagnostic(const HttpClientFailure& failure);
LlmTransportError transport_error_from_client_failure(TransportMode mode,
                                                      const HttpClientFailure& failure);

}  // namespace vantor::llm_transport
