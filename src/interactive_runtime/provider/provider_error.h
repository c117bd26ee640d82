// src/interactive_runtime/provider/provider_error.h
//
// The one error of a provider round. The runtimes show only its message; the kind and
// the retryable flag are for callers that choose their own fallbacks.
#pragma once

#include <string>

#include "base/result.h"
#include "llm_transport/error.h"

namespace vantor::interactive_runtime::provider {

enum class ProviderErrorKind {
  Auth,
  RateLimit,
  Transport,
  InvalidResponse,
  InvalidRequest,
  EmptyResponse,
  Cancelled,
  Other,
};

struct ProviderError {
  // The text shown, with the facts of the provider's answer when it gave one.
  Error message;
  bool retryable = false;
  ProviderErrorKind kind = ProviderErrorKind::Other;

  ProviderError() : message("") {}
  ProviderError(ProviderErrorKind kind, bool retryable, Error message)
      : message(std::move(message)), retryable(retryable), kind(kind) {}
};

// Maps a transport failure, first matching row: 401/403 Auth; 429 RateLimit
// (retryable); connect, timeout, partial body, HTTP/2 framing, empty reply Transport
// (retryable); another status InvalidRequest when the body names
// "invalid_request_error" or "invalidparameter", else Other; parse InvalidResponse;
// cancelled Cancelled; unclassified Other. The message is the transport error's text.
ProviderError provider_error_from_transport(const llm_transport::LlmTransportError& error);

// The error a runtime's turn ends with: the message as it is with its facts, of kind
// `cancelled` when the user's stop ended the request, so the callers that decide by it
// still can.
Error turn_error_from_provider(const ProviderError& error);

}  // namespace vantor::interactive_runtime::provider
