/*
 * Sends one JSON message as a blocking HTTP POST and reduces the outcome to a yes or no, so a
 * caller learns that an answer was not taken but not why.
 */
#include "mcp/server_stream.h"

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "http_utils/curl_exchange.h"

namespace vantor::mcp {

bool post_mcp_answer(const std::string& url, const std::vector<std::string>& headers, const Json& message) {
  const std::string body = dump_compact(message);
  http_utils::curl::ExchangeRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {"Content-Type: application/json", "Accept: application/json, text/event-stream"};
  request.headers.insert(request.headers.end(), headers.begin(), headers.end());
  // The request holds a pointer to the text, so `body` must live until the exchange below has
  // returned.
  request.body = &body;
  request.max_time_secs = 30;
  const auto result = http_utils::curl::perform_exchange(request);
  return result.ok() && result.status >= 200 && result.status <= 299;
}

}  // namespace vantor::mcp
