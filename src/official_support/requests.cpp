#include "official_support/requests.h"

#include <array>

#include <nlohmann/json.hpp>

#include "auth/settings_data.h"
#include "http_utils/curl_requests.h"
#include "http_utils/debug_trace.h"
#include "http_utils/error_details.h"
#include "http_utils/text.h"
#include "official_support/realm.h"

namespace vantor::official_support {

namespace text = http_utils::text;

namespace {

constexpr std::array<std::string_view, 15> kListKeys{
    "items",   "data",         "results",      "orders",            "products",
    "records", "usage_records", "call_records", "inference_records", "logs",
    "rows",    "list",         "content",      "transactions",      "recent_records"};

bool names_a_secret(std::string_view name) {
  std::string lowered = text::ascii_lower(name);
  for (std::string_view word : {"token", "key", "secret", "password"}) {
    if (text::contains(lowered, word)) return true;
  }
  return false;
}

void redact_in_place(Json& value) {
  if (value.is_array()) {
    for (auto& element : value) redact_in_place(element);
  } else if (value.is_object()) {
    for (auto& [name, member] : value.items()) {
      if (member.is_string() && names_a_secret(name)) {
        member = "<REDACTED>";
      } else {
        redact_in_place(member);
      }
    }
  }
}

Result<http_utils::CurlJsonResponse> send(const Json& settings, std::string_view method, std::string_view path,
                                          std::optional<Json> body, std::optional<std::string> token) {
  std::string url = official_request_url(settings, path);
  auto answer = http_utils::run_curl_json_response_attempt(method, url, token, {}, body,
                                                           kOfficialRequestTimeoutSecs, true, true);
  if (!answer) return fail(answer.error());
  if (answer->status < 200 || answer->status > 299) {
    append_official_http_trace(method, url, answer->status, answer->body);
  }
  return answer;
}

}  // namespace

std::string official_request_url(const Json& settings, std::string_view path) {
  std::string base = http_utils::normalize_base_url(official_base_url_from_settings(settings));
  while (path.starts_with('/')) path.remove_prefix(1);
  return base + "/" + std::string(path);
}

Json redacted_for_trace(const Json& body) {
  Json copy = body;
  redact_in_place(copy);
  return copy;
}

std::string url_for_trace(std::string_view url) { return http_utils::redact_url_key_param(url); }

void append_official_http_trace(std::string_view method, std::string_view url, std::uint16_t status,
                                const Json& body) {
  auto details = http_utils::http_error_details_from_value(status, redacted_for_trace(body));
  http_utils::debug_trace::append_debug_trace_global(
      http_utils::http_error_debug_line("official-http", method, url_for_trace(url), details));
}

Result<http_utils::CurlJsonResponse> run_official_json_request_response(const Json& settings,
                                                                        std::string_view method,
                                                                        std::string_view path,
                                                                        std::optional<Json> body) {
  return send(settings, method, path, std::move(body), auth::official_access_token_from_settings(settings));
}

Result<Json> run_official_public_json_request(const Json& settings, std::string_view method,
                                              std::string_view path, std::optional<Json> body) {
  auto answer = send(settings, method, path, std::move(body), std::nullopt);
  if (!answer) return fail(answer.error());
  return std::move(answer->body);
}

Result<http_utils::CurlJsonResponse> run_official_public_json_request_response(
    const Json& settings, std::string_view method, std::string_view path, std::optional<Json> body) {
  return send(settings, method, path, std::move(body), std::nullopt);
}

Json official_unwrap_response_payload(const Json& value) {
  if (value.is_object() && value.contains("data") &&
      (value.contains("success") || value.contains("code") || value.contains("message"))) {
    return value.at("data");
  }
  return value;
}

namespace response_items {

std::optional<std::vector<Json>> collect_items(const Json& value) {
  if (value.is_array()) return value.get<std::vector<Json>>();
  if (!value.is_object()) return std::nullopt;
  for (std::string_view key : kListKeys) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    if (auto items = collect_items(*it)) return items;
  }
  return std::nullopt;
}

}  // namespace response_items

std::vector<Json> official_response_items(const Json& value) {
  return response_items::collect_items(value).value_or(std::vector<Json>{});
}

std::vector<Json> fetch_official_models_for_settings(const Json& settings) {
  std::string url = official_request_url(settings, "/models");
  auto answer = http_utils::run_curl_json_response_attempt(
      "GET", url, auth::official_ai_api_key_from_settings(settings), {}, std::nullopt, kOfficialRequestTimeoutSecs,
      true, true);
  if (!answer) return auth::official_settings_models(settings);
  if (answer->status < 200 || answer->status > 299) append_official_http_trace("GET", url, answer->status, answer->body);
  return official_response_items(answer->body);
}

}  // namespace vantor::official_support
