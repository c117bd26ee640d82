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

Result<std::string> finish(curl::ExchangeResult exchange) {
  if (!exchange.ok()) return fail(exchange.error);
  return std::move(exchange.body);
}

// The first usable "data:" line of an MCP event stream: an endpoint member, a url
// member, or an absolute URL.
std::optional<std::string> endpoint_from_data_line(std::string_view line) {
  std::string_view trimmed = text::trim(line);
  if (!trimmed.starts_with("data:")) return std::nullopt;
  std::string_view rest = text::trim(trimmed.substr(5));
  if (auto parsed = parse_json(rest)) {
    if (parsed->is_object()) {
      auto it = parsed->find("endpoint");
      if (it == parsed->end()) it = parsed->find("url");
      if (it != parsed->end() && it->is_string()) {
        std::string value = text::trim_copy(it->get_ref<const std::string&>());
        if (!value.empty()) return value;
      }
    }
  }
  if (rest.starts_with("http://") || rest.starts_with("https://")) return std::string(rest);
  return std::nullopt;
}

std::optional<std::string> read_message_endpoint(const std::string& base) {
  std::string buffer;
  std::optional<std::string> endpoint;
  curl::ExchangeRequest request;
  request.method = "GET";
  request.url = base;
  request.headers.emplace_back("Accept: text/event-stream");
  request.follow_redirects = true;
  request.max_time_secs = kSseEndpointWaitSecs;
  request.on_body_chunk = [&](std::string_view chunk) {
    buffer += chunk;
    std::size_t newline;
    while ((newline = buffer.find('\n')) != std::string::npos) {
      std::string line = text::utf8_lossy(std::string_view(buffer).substr(0, newline));
      buffer.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if ((endpoint = endpoint_from_data_line(line))) return false;
    }
    return true;
  };
  curl::perform_exchange(request);
  if (!endpoint && !buffer.empty()) endpoint = endpoint_from_data_line(text::utf8_lossy(buffer));
  return endpoint;
}

std::string derived_message_endpoint(std::string base) {
  for (std::string_view ending : {"/sse", "/events", "/stream"}) {
    if (base.ends_with(ending)) {
      while (base.ends_with(ending)) base.erase(base.size() - ending.size());
      break;
    }
  }
  return base + "/message";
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
    request.headers.emplace_back("Content-Type: application/json");
    request.body = &**body_text;
  }
  return finish(curl::perform_exchange(request));
}

Result<Json> run_sse_mcp_method(std::string_view server_url, std::string_view method, Json params,
                                const std::optional<std::string>& bearer_token) {
  std::string base = normalize_base_url(server_url);
  std::string endpoint = read_message_endpoint(base).value_or(derived_message_endpoint(base));
  Json request{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", std::move(params)}};
  auto answer = run_curl_json_response_attempt("POST", endpoint, bearer_token, {}, request, std::nullopt, true, true);
  if (!answer) return fail(answer.error());
  return std::move(answer->body);
}

std::string normalize_base_url(std::string_view url) { return text::strip_trailing_slashes(text::trim(url)); }

std::string normalize_anthropic_base_url(std::string_view url) {
  std::string normalized = normalize_base_url(url);
  if (normalized.empty()) return normalized;
  auto parsed = boost::urls::parse_uri(normalized);
  if (!parsed) return normalized;
  std::string_view path = parsed->encoded_path();
  bool bare = path.find_first_not_of('/') == std::string_view::npos;
  if (parsed->encoded_host() == "api.anthropic.com" && bare) return normalized + "/v1";
  return normalized;
}

Result<std::string> decode_base64_bytes(std::string_view value) {
  std::string compact;
  for (char c : text::trim(value)) {
    if (c != '\n' && c != '\r' && c != ' ') compact.push_back(c);
  }
  return decode_base64_padded_or_unpadded(compact);
}

}  // namespace vantor::http_utils
