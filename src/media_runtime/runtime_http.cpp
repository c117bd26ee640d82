#include "media_runtime/runtime_http.h"

#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/text_helpers.h"
#include "http_utils/auth_refresh.h"
#include "http_utils/curl_exchange.h"

namespace vantor::media_runtime {

namespace {

namespace curl = http_utils::curl;

std::mutex media_runtime_http_client_mutex;
std::optional<MediaRuntimeHttpClient> MEDIA_RUNTIME_HTTP_CLIENT;

// Redirects a provider answer may lead through, as common HTTP clients allow.
constexpr long kMediaRuntimeMaxRedirects = 10;

// A method name is an HTTP token: visible ASCII without separators.
bool is_http_method_token(std::string_view method) {
  if (method.empty()) return false;
  for (char c : method) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) return false;
    if (std::string_view("\"(),/:;<=>?@[\\]{}").find(c) != std::string_view::npos) return false;
  }
  return true;
}

struct MediaRuntimeAttempt {
  long status = 0;
  std::string body;
};

// One exchange; the library's error text when it failed.
Result<MediaRuntimeAttempt> media_runtime_attempt(std::string_view method, std::string_view url,
                                                  const std::optional<std::string>& bearer_key,
                                                  const http_utils::ExtraHeaders& headers,
                                                  const std::optional<Json>& body,
                                                  std::optional<std::chrono::seconds> timeout) {
  auto client = media_runtime_http_client();
  if (!client) return fail(std::move(client.error()));
  if (!is_http_method_token(method)) return fail("invalid HTTP method");

  curl::ExchangeRequest request;
  request.method = method;
  request.url = url;
  if (bearer_key) {
    const std::string_view key = trim_text(*bearer_key);
    if (!key.empty()) request.headers.push_back(fmt::format("Authorization: Bearer {}", key));
  }
  for (const auto& [name, value] : headers) request.headers.push_back(fmt::format("{}: {}", name, value));
  std::string body_text;
  if (body) {
    body_text = dump_compact(*body);
    request.headers.emplace_back("Content-Type: application/json");
    request.body = &body_text;
  }
  if (timeout) request.max_time_secs = static_cast<std::uint64_t>(std::max<std::int64_t>(timeout->count(), 1));
  request.connect_timeout_secs = static_cast<std::uint64_t>((*client)->connect_timeout.count());
  request.max_idle_connection_secs = static_cast<std::uint64_t>((*client)->idle_connection_lifetime.count());
  request.tcp_keepalive_secs = static_cast<std::uint64_t>((*client)->tcp_keepalive.count());
  request.follow_redirects = true;
  request.max_redirects = kMediaRuntimeMaxRedirects;
  // Provider answers name these addresses; no redirect may turn one into a local read.
  request.web_protocols_only = true;

  curl::ExchangeResult result = curl::perform_exchange(request);
  if (!result.ok()) return fail(std::move(result.error));
  return MediaRuntimeAttempt{result.status, std::move(result.body)};
}

Result<MediaRuntimeJsonResponse> media_runtime_json_attempt(std::string_view method, std::string_view url,
                                                            const std::optional<std::string>& bearer_key,
                                                            const http_utils::ExtraHeaders& headers,
                                                            const std::optional<Json>& body,
                                                            std::optional<std::chrono::seconds> timeout) {
  auto attempt = media_runtime_attempt(method, url, bearer_key, headers, body, timeout);
  if (!attempt) return fail(std::move(attempt.error()));
  return MediaRuntimeJsonResponse{static_cast<std::uint16_t>(attempt->status), media_runtime_body_json(attempt->body)};
}

}  // namespace

Result<const MediaRuntimeHttpClient*> media_runtime_http_client() {
  std::lock_guard lock(media_runtime_http_client_mutex);
  if (!MEDIA_RUNTIME_HTTP_CLIENT) {
    curl::ensure_global_init();
    if (curl_version_info(CURLVERSION_NOW) == nullptr) return fail("media runtime http client initialization failed");
    MEDIA_RUNTIME_HTTP_CLIENT.emplace();
  }
  return &*MEDIA_RUNTIME_HTTP_CLIENT;
}

Json media_runtime_body_json(std::string_view body) {
  const std::string text = utf8_lossy(body);
  if (is_blank(text)) return Json::object();
  auto parsed = parse_json(text);
  if (parsed) return std::move(*parsed);
  return Json(text);
}

Result<MediaRuntimeJsonResponse> media_runtime_json_request(std::string_view method, std::string_view url,
                                                            const std::optional<std::string>& bearer_key,
                                                            const http_utils::ExtraHeaders& headers,
                                                            const std::optional<Json>& body,
                                                            std::optional<std::chrono::seconds> timeout) {
  auto first = media_runtime_json_attempt(method, url, bearer_key, headers, body, timeout);
  if (!first || first->status != 401) return first;
  auto refreshed = http_utils::try_refresh_official_auth_for_ai_request(url, bearer_key, "media-runtime-http-401");
  if (!refreshed) return first;
  if (!*refreshed) return fail(std::move(refreshed->error()));
  return media_runtime_json_attempt(method, url, **refreshed, headers, body, timeout);
}

}  // namespace vantor::media_runtime
