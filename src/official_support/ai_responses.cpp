#include "official_support/ai_responses.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "http_utils/curl_requests.h"
#include "http_utils/debug_trace.h"
#include "http_utils/error_details.h"
#include "http_utils/text.h"
#include "official_support/requests.h"

namespace vantor::official_support {

namespace text = http_utils::text;

std::string redact_key_query_param(std::string_view url) {
  std::size_t query = url.find('?');
  if (query == std::string_view::npos) return std::string(url);
  std::size_t fragment = url.find('#', query);
  std::string_view params =
      url.substr(query + 1, fragment == std::string_view::npos ? std::string_view::npos : fragment - query - 1);
  std::string out(url.substr(0, query + 1));
  std::size_t start = 0;
  while (true) {
    std::size_t end = params.find('&', start);
    std::string_view pair = params.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == "key") {
      out += "key=[REDACTED]";
    } else {
      out += pair;
    }
    if (end == std::string_view::npos) break;
    out += '&';
    start = end + 1;
  }
  if (fragment != std::string_view::npos) out += url.substr(fragment);
  return out;
}

std::string gemini_url(std::string_view base_url, std::string_view path, const std::optional<std::string>& api_key) {
  std::string url = http_utils::normalize_base_url(base_url) + std::string(path);
  if (api_key) {
    std::string_view key = text::trim(*api_key);
    if (!key.empty()) url += "?key=" + std::string(key);
  }
  return url;
}

Result<Json> ensure_successful_ai_response(std::string_view protocol_label, std::string_view operation_label,
                                           std::string_view url, std::string_view model,
                                           const http_utils::CurlJsonResponse& response) {
  if (response.status >= 200 && response.status <= 299) return response.body;
  auto details = http_utils::http_error_details_from_value(response.status, response.body);
  auto shown = http_utils::http_error_details_from_value(response.status, redacted_for_trace(response.body));
  http_utils::debug_trace::append_debug_trace_global(fmt::format(
      "[ai-http] method=POST status={} code={} url={} message={} raw={} | model={} protocol={} operation={}",
      response.status, shown.code.value_or("-"), redact_key_query_param(url), shown.message, shown.raw, model,
      protocol_label, operation_label));
  return fail(http_utils::http_error("AI request", details));
}

}  // namespace vantor::official_support
