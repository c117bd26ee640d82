/*
 * Offers plain text and byte requests on top of the blocking curl exchange, plus small helpers
 * that normalize base URLs and decode Base64. Both request functions build their headers, follow
 * redirects and pass the exchange through one shared step that separates transfer errors from
 * answers.
 */
#include "http_utils/curl_requests.h"

#include <array>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "http_utils/curl_exchange.h"
#include "http_utils/text.h"

namespace vantor::http_utils {

namespace {

// Looks only at the transfer code, so the body of a 404 is returned like any other and the caller
// does not learn the status.
Result<std::string> finish(curl::ExchangeResult exchange) {
  if (!exchange.ok()) return fail(exchange.error);
  return std::move(exchange.body);
}

}  // namespace

Result<std::string> run_curl_text(std::string_view method, std::string_view url,
                                  const ExtraHeaders& extra_headers,
                                  const std::optional<std::string>& body) {
  curl::ExchangeRequest request;
  request.method = method;
  request.url = url;
  request.follow_redirects = true;
  for (const auto& [name, value] : extra_headers) request.headers.push_back(fmt::format("{}: {}", name, value));
  // Borrows the caller's string, which is enough because the exchange finishes before this
  // function returns.
  if (body) request.body = &*body;
  auto answer = finish(curl::perform_exchange(request));
  if (!answer) return answer;
  return text::utf8_lossy(*answer);
}

Result<std::string> run_curl_bytes(std::string_view method, std::string_view url,
                                   const std::optional<std::string>& bearer_token,
                                   const ExtraHeaders& extra_headers,
                                   const std::optional<Json>& body) {
  auto body_text = serialized_json_body(body);
  if (!body_text) return fail(body_text.error());
  curl::ExchangeRequest request;
  request.method = method;
  request.url = url;
  request.follow_redirects = true;
  if (bearer_token && !text::trim(*bearer_token).empty()) {
    request.headers.push_back(fmt::format("Authorization: Bearer {}", text::trim(*bearer_token)));
  }
  for (const auto& [name, value] : extra_headers) request.headers.push_back(fmt::format("{}: {}", name, value));
  if (*body_text) {
    // Added only together with a body, so a request without one carries no content type unless the
    // extra headers name it.
    request.headers.emplace_back("Content-Type: application/json");
    request.body = &**body_text;
  }
  return finish(curl::perform_exchange(request));
}

std::string normalize_base_url(std::string_view url) { return text::strip_trailing_slashes(text::trim(url)); }

std::string normalize_anthropic_base_url(std::string_view url) {
  std::string normalized = normalize_base_url(url);
  if (normalized.empty()) return normalized;
  auto parsed = boost::urls::parse_uri(normalized);
  // Text without a scheme, such as "api.anthropic.com", does not parse as a URI and comes back
  // merely trimmed.
  if (!parsed) return normalized;
  std::string_view path = parsed->encoded_path();
  bool bare = path.find_first_not_of('/') == std::string_view::npos;
  if (parsed->encoded_host() == "api.anthropic.com" && bare) return normalized + "/v1";
  return normalized;
}

Result<std::string> decode_base64_bytes(std::string_view value) {
  std::string compact;
  for (char c : text::trim(value)) {
    // Drops the breaks of wrapped Base64 before decoding; other characters, inner tabs included,
    // reach the decoder.
    if (c != '\n' && c != '\r' && c != ' ') compact.push_back(c);
  }
  return decode_base64_padded_or_unpadded(compact);
}

}  // namespace vantor::http_utils
