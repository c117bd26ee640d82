// src/official_support/requests.h
//
// JSON requests to the cloud service and the pieces of its answers. HTTP error
// statuses are not errors here: callers read the status or the envelope and decide;
// only a failed exchange (no answer, an answer that is not JSON) is an error text.
// Every call blocks its thread for at most 15 s per attempt.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "http_utils/curl_json.h"

namespace vantor::official_support {

// Time limit of each attempt of a cloud JSON request, in seconds.
inline constexpr std::uint64_t kOfficialRequestTimeoutSecs = 15;

// The cloud base URL of the settings, "/", and `path` without its leading slashes.
std::string official_request_url(const Json& settings, std::string_view path);

// An authenticated request: the stored session's access token travels as bearer token
// when there is one. The decoded answer with its HTTP status.
Result<http_utils::CurlJsonResponse> run_official_json_request_response(const Json& settings,
                                                                        std::string_view method,
                                                                        std::string_view path,
                                                                        std::optional<Json> body);
// A public request (sign-in, token refresh, price list): no token.
Result<Json> run_official_public_json_request(const Json& settings, std::string_view method,
                                              std::string_view path, std::optional<Json> body);
Result<http_utils::CurlJsonResponse> run_official_public_json_request_response(
    const Json& settings, std::string_view method, std::string_view path, std::optional<Json> body);

// The value under "data" when the object also carries "success", "code" or "message";
// otherwise the value itself. The flags are not judged.
Json official_unwrap_response_payload(const Json& value);

// The list items of an answer (see response_items::collect_items); empty when none.
std::vector<Json> official_response_items(const Json& value);

namespace response_items {
// An array's elements; for an object, the first of the well-known list keys ("items",
// "data", "results", ... "recent_records") whose value yields a list, searched
// recursively; absent for anything else.
std::optional<std::vector<Json>> collect_items(const Json& value);
}  // namespace response_items

// GET "/models" with the stored session's AI key as bearer token: the items of the
// answer, whatever its status; the cached `vantor_official_models_json` list when the
// exchange itself fails.
std::vector<Json> fetch_official_models_for_settings(const Json& settings);

// A copy of an answer body for trace lines: string members whose names speak of a
// token, key, secret or password show "<REDACTED>" instead of their value.
Json redacted_for_trace(const Json& body);

// The URL with the value of every query parameter whose name speaks of a token, key,
// secret or password shown as "<REDACTED>", for trace lines.
std::string url_for_trace(std::string_view url);

// The "[official-http] ..." trace line of an answer outside 2xx (secret members of the
// body are not shown).
void append_official_http_trace(std::string_view method, std::string_view url, std::uint16_t status,
                                const Json& body);

}  // namespace vantor::official_support
