#include "http_utils/curl_requests.h"

#include <array>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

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

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Result<std::string> decode_base64(std::string_view input, bool padded) {
  std::size_t data_length = input.size();
  if (padded) {
    if (input.size() % 4 != 0) return fail("Invalid input length.");
    while (data_length > 0 && input.size() - data_length < 2 && input[data_length - 1] == '=') --data_length;
  }
  std::string out;
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_length; ++i) {
    int value = base64_value(input[i]);
    if (value < 0) {
      return fail(fmt::format("Invalid symbol {}, offset {}.", static_cast<int>(static_cast<unsigned char>(input[i])), i));
    }
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
    }
  }
  if (data_length % 4 == 1) return fail("Invalid input length.");
  if (padded && (input.size() - data_length) != (4 - data_length % 4) % 4) return fail("Invalid padding");
  if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0) {
    return fail(fmt::format("Invalid last symbol {}, offset {}.",
                            static_cast<int>(static_cast<unsigned char>(input[data_length - 1])), data_length - 1));
  }
  return out;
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
  if (auto padded = decode_base64(compact, true)) return padded;
  return decode_base64(compact, false);
}

}  // namespace vantor::http_utils
