#include "voice_service/voice_http.h"

#include <fmt/format.h>

#include "base/text_helpers.h"
#include "http_utils/error_details.h"

namespace vantor::voice_service {

namespace {

// The value of the last "Content-Type" line in the header block of the final answer.
std::optional<std::string> content_type_header(std::string_view headers) {
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start < headers.size()) {
    std::size_t end = headers.find('\n', start);
    if (end == std::string_view::npos) end = headers.size();
    std::string_view line = headers.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      found.reset();  // a new answer (after an interim one) begins
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!equals_ignore_ascii_case(line.substr(0, colon), "content-type")) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    bool visible = true;
    for (char c : value) {
      if (!(c == '\t' || (c >= ' ' && c <= '~'))) visible = false;
    }
    if (visible) {
      found = std::string(value);
    } else {
      found.reset();
    }
  }
  return found;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string percent_encode(std::string_view text) {
  std::string encoded;
  encoded.reserve(text.size());
  for (unsigned char c : text) {
    if (is_unreserved(c)) {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded += fmt::format("%{:02X}", c);
    }
  }
  return encoded;
}

}  // namespace

std::string gateway_url(const VoiceGatewayConfig& config, std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  return config.endpoint + "/" + std::string(path);
}

VoiceRequest authorized_request(const VoiceHttpClient& client, std::string_view method, std::string url,
                                const std::optional<std::string>& api_key) {
  VoiceRequest request;
  request.method = std::string(method);
  request.url = std::move(url);
  request.timeout_secs = client.timeout_secs;
  if (api_key) {
    const std::string_view key = trim_text(*api_key);
    if (!key.empty()) request.headers.push_back("Authorization: Bearer " + std::string(key));
  }
  return request;
}

void set_json_body(VoiceRequest& request, const Json& body) {
  request.headers.push_back("Content-Type: application/json");
  request.body = dump_compact(body);
}

Result<VoiceResponse> send_voice_request(const VoiceRequest& request) {
  http_utils::curl::ExchangeRequest exchange;
  exchange.method = request.method;
  exchange.url = request.url;
  exchange.headers = request.headers;
  if (request.body) exchange.body = &*request.body;
  exchange.form = request.form;
  exchange.max_time_secs = request.timeout_secs;
  exchange.follow_redirects = false;
  exchange.web_protocols_only = true;
  http_utils::curl::ExchangeResult result = http_utils::curl::perform_exchange(exchange);
  if (!result.ok()) return fail(http_utils::transfer_error(result.error, result.code));
  VoiceResponse response;
  response.status = result.status;
  response.content_type = content_type_header(result.headers);
  response.body = std::move(result.body);
  return response;
}

std::string http_status_text(long status) {
  std::string_view reason;
  switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: break;
  }
  if (reason.empty()) return std::to_string(status);
  return fmt::format("{} {}", status, reason);
}

std::string encode_url_component(std::string_view text) { return percent_encode(text); }

}  // namespace vantor::voice_service
