#include "interactive_runtime/provider/provider_error.h"

#include "http_utils/text.h"

namespace vantor::interactive_runtime::provider {

ProviderError provider_error_from_transport(const llm_transport::LlmTransportError& error) {
  using llm_transport::TransportErrorKind;
  const Error text = error.to_error();
  if (error.status && (*error.status == 401 || *error.status == 403)) {
    return ProviderError(ProviderErrorKind::Auth, false, text);
  }
  if (error.status && *error.status == 429) return ProviderError(ProviderErrorKind::RateLimit, true, text);
  switch (error.kind) {
    case TransportErrorKind::Connect:
    case TransportErrorKind::Timeout:
    case TransportErrorKind::PartialBody:
    case TransportErrorKind::Http2Framing:
    case TransportErrorKind::EmptyReply:
      return ProviderError(ProviderErrorKind::Transport, true, text);
    case TransportErrorKind::Status: {
      const std::string body = http_utils::text::ascii_lower(error.raw_response.value_or(""));
      if (http_utils::text::contains(body, "invalid_request_error") ||
          http_utils::text::contains(body, "invalidparameter")) {
        return ProviderError(ProviderErrorKind::InvalidRequest, false, text);
      }
      return ProviderError(ProviderErrorKind::Other, false, text);
    }
    case TransportErrorKind::Parse:
      return ProviderError(ProviderErrorKind::InvalidResponse, false, text);
    case TransportErrorKind::Cancelled:
      return ProviderError(ProviderErrorKind::Cancelled, false, text);
    case TransportErrorKind::Unknown:
      break;
  }
  return ProviderError(ProviderErrorKind::Other, false, text);
}

Error turn_error_from_provider(const ProviderError& error) {
  if (error.kind == ProviderErrorKind::Cancelled) return Error(error.message.message(), ErrorKind::cancelled, error.message.facts());
  return error.message;
}

}  // namespace vantor::interactive_runtime::provider
