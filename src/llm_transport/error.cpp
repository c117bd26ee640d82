#include "llm_transport/error.h"

#include <algorithm>

#include <curl/curl.h>
#include <fmt/format.h>

#include "http_utils/curl_exchange.h"
#include "http_utils/error_details.h"
#include "http_utils/text.h"

namespace vantor::llm_transport {

namespace text = http_utils::text;

std::string_view transport_mode_label(TransportMode mode) {
  return mode == TransportMode::Http11 ? "http1.1" : "default";
}

std::string_view transport_error_kind_label(TransportErrorKind kind) {
  switch (kind) {
    case TransportErrorKind::Connect: return "connect";
    case TransportErrorKind::Timeout: return "timeout";
    case TransportErrorKind::PartialBody: return "partial_body";
    case TransportErrorKind::Http2Framing: return "http2_framing";
    case TransportErrorKind::EmptyReply: return "empty_reply";
    case TransportErrorKind::Status: return "status";
    case TransportErrorKind::Parse: return "parse";
    case TransportErrorKind::Cancelled: return "cancelled";
    case TransportErrorKind::Unknown: return "unknown";
  }
  return "unknown";
}

LlmTransportError::LlmTransportError(TransportErrorKind error_kind, TransportMode error_mode,
                                     std::string error_message)
    : message(std::move(error_message)), mode(error_mode), kind(error_kind) {}

std::string LlmTransportError::display() const {
  if (!status) return message;
  if (raw_response && !text::trim(*raw_response).empty()) {
    // A status error made from the HTTP error text already ends in its body's line (the
    // body as compact JSON): the body is shown once.
    if (message.find("\nRaw response: ") != std::string::npos) return message;
    return fmt::format("{}\nRaw response: {}", message, text::trim(*raw_response));
  }
  return fmt::format("{} (HTTP {})", message, *status);
}

Error LlmTransportError::to_error() const {
  ErrorFacts all = facts;
  if (status) all.http_status = status;
  if (retry_after) all.retry_after = retry_after;
  ErrorKind told = error_kind;
  if (kind == TransportErrorKind::Cancelled) told = ErrorKind::cancelled;
  // An answer this program cannot read as the protocol's.
  if (kind == TransportErrorKind::Parse) told = ErrorKind::unsupported;
  return Error(display(), told, std::move(all));
}

LlmTransportError transport_error_from(TransportMode mode, const Error& error) {
  LlmTransportError made(TransportErrorKind::Unknown, mode, error.message());
  made.error_kind = error.kind();
  made.facts = error.facts();
  return made;
}

LlmTransportError LlmTransportError::retold(std::string text) const {
  LlmTransportError told(kind, mode, std::move(text));
  told.error_kind = error_kind;
  told.facts = facts;
  if (status) told.facts.http_status = status;
  if (retry_after) told.facts.retry_after = retry_after;
  return told;
}

bool LlmTransportError::retryable() const {
  if (status) return *status == 429 || (*status >= 500 && *status <= 599);
  switch (kind) {
    case TransportErrorKind::Connect:
    case TransportErrorKind::Timeout:
    case TransportErrorKind::PartialBody:
    case TransportErrorKind::Http2Framing:
    case TransportErrorKind::EmptyReply:
    case TransportErrorKind::Unknown:
      return true;
    default:
      return false;
  }
}

std::chrono::milliseconds LlmTransportError::retry_wait(std::chrono::milliseconds planned) const {
  return retry_after ? std::max(planned, *retry_after) : planned;
}

std::optional<std::chrono::milliseconds> capped_retry_after(std::int64_t seconds) {
  if (seconds <= 0) return std::nullopt;
  if (seconds >= kMaxRetryAfter.count() / 1000) return kMaxRetryAfter;
  return std::chrono::milliseconds(seconds * 1000);
}

bool LlmTransportError::upgrades_to_http11() const {
  return kind == TransportErrorKind::PartialBody || kind == TransportErrorKind::Http2Framing ||
         kind == TransportErrorKind::EmptyReply;
}

TransportErrorKind classify_raw_transport_message(std::string_view raw) {
  static constexpr std::pair<std::string_view, TransportErrorKind> rows[] = {
      {"cancelled", TransportErrorKind::Cancelled},
      {"timed out", TransportErrorKind::Timeout},
      {"timeout", TransportErrorKind::Timeout},
      {"http2 framing", TransportErrorKind::Http2Framing},
      {"http/2 framing", TransportErrorKind::Http2Framing},
      {"http2 stream", TransportErrorKind::Http2Framing},
      {"http/2 stream", TransportErrorKind::Http2Framing},
      {"partial file", TransportErrorKind::PartialBody},
      {"unexpected eof", TransportErrorKind::PartialBody},
      {"error decoding response body", TransportErrorKind::PartialBody},
      {"end of file before message length reached", TransportErrorKind::PartialBody},
      {"connection closed before message completed", TransportErrorKind::PartialBody},
      {"empty reply", TransportErrorKind::EmptyReply},
      {"connection reset", TransportErrorKind::EmptyReply},
      {"broken pipe", TransportErrorKind::EmptyReply},
      {"connect", TransportErrorKind::Connect},
      {"parse", TransportErrorKind::Parse},
      {"invalid json", TransportErrorKind::Parse},
  };
  std::string lowered = text::ascii_lower(text::trim(raw));
  for (const auto& [needle, kind] : rows) {
    if (text::contains(lowered, needle)) return kind;
  }
  return TransportErrorKind::Unknown;
}

TransportErrorKind transport_error_kind_of(const Error& error) {
  const auto code = error.facts().transport_code;
  if (!code) return TransportErrorKind::Unknown;
  switch (static_cast<CURLcode>(*code)) {
    case CURLE_OPERATION_TIMEDOUT: return TransportErrorKind::Timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
      return TransportErrorKind::Connect;
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return TransportErrorKind::Http2Framing;
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
      return TransportErrorKind::PartialBody;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return TransportErrorKind::EmptyReply;
    case CURLE_ABORTED_BY_CALLBACK: return TransportErrorKind::Cancelled;
    default: return TransportErrorKind::Unknown;
  }
}

HttpClientFailure HttpClientFailure::from_curl(int code, std::string_view error_buffer, std::string url) {
  HttpClientFailure failure;
  failure.code = code;
  failure.message = http_utils::curl::error_text(code, error_buffer);
  failure.url = std::move(url);
  switch (static_cast<CURLcode>(code)) {
    case CURLE_OPERATION_TIMEDOUT:
      failure.timeout = true;
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      failure.connect = true;
      break;
    case CURLE_SEND_ERROR:
      failure.request = true;
      break;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      failure.body = true;
      break;
    case CURLE_BAD_CONTENT_ENCODING:
      failure.decode = true;
      break;
    default:
      break;
  }
  failure.sources.emplace_back(curl_easy_strerror(static_cast<CURLcode>(code)));
  return failure;
}

namespace {

// Every entry of the diagnostic except the flags, joined as in the diagnostic.
std::string diagnostic_entries(const HttpClientFailure& failure, bool with_flags) {
  std::string out = fmt::format("message={}", failure.message);
  if (with_flags) {
    out += fmt::format(" | flags=timeout:{} connect:{} request:{} body:{} decode:{} status:false",
                       failure.timeout, failure.connect, failure.request, failure.body, failure.decode);
  }
  if (!failure.url.empty()) out += fmt::format(" | error_url={}", http_utils::redact_url_key_param(failure.url));
  for (std::size_t i = 0; i < failure.sources.size(); ++i) {
    out += fmt::format(" | source[{}]={}", i + 1, failure.sources[i]);
  }
  return out;
}

}  // namespace

std::string client_error_diagnostic(const HttpClientFailure& failure) {
  return diagnostic_entries(failure, true);
}

LlmTransportError transport_error_from_client_failure(TransportMode mode, const HttpClientFailure& failure) {
  TransportErrorKind kind = failure.timeout ? TransportErrorKind::Timeout
                                            : classify_raw_transport_message(diagnostic_entries(failure, false));
  LlmTransportError error(kind, mode, failure.message);
  error.raw_response = client_error_diagnostic(failure);
  if (failure.code != 0) error.facts.transport_code = failure.code;
  return error;
}

}  // namespace vantor::llm_transport
