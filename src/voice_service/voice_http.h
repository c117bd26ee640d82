#pragma once

// The voice gateway's HTTP client: a new blocking client per request with its overall
// time-out, requests with an optional bearer key, and the status texts the voice
// operations put into their failure messages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "http_utils/curl_exchange.h"
#include "voice_service/voice_config.h"

namespace vantor::voice_service {

// Overall time-outs of the gateway clients, in seconds.
inline constexpr std::uint64_t kSpeechTimeoutSecs = 180;
inline constexpr std::uint64_t kVoiceListTimeoutSecs = 45;
inline constexpr std::uint64_t kVoiceDeleteTimeoutSecs = 45;
inline constexpr std::uint64_t kPlatformVoiceDeleteTimeoutSecs = 30;

// One client: only its overall time-out is shared by the requests it starts.
struct VoiceHttpClient {
  std::uint64_t timeout_secs = 0;
};

// A request not yet sent. Only http and https are spoken; redirects are not followed,
// so the key never travels to another address.
struct VoiceRequest {
  std::string method;
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
  std::vector<http_utils::curl::FormField> form;  // multipart body when not empty
  std::uint64_t timeout_secs = 0;
};

// What came back: the status, the "Content-Type" header when it is visible ASCII text
// (space to "~" and tab), and the body bytes.
struct VoiceResponse {
  long status = 0;
  std::optional<std::string> content_type;
  std::string body;
};

// The endpoint, one "/", and the path without its leading "/" characters.
std::string gateway_url(const VoiceGatewayConfig& config, std::string_view path);

// Starts a request on the client; a key that is non-blank once trimmed becomes the
// header "Authorization: Bearer <key>". Sending is the caller's.
VoiceRequest authorized_request(const VoiceHttpClient& client, std::string_view method, std::string url,
                                const std::optional<std::string>& api_key);

// The same request with a JSON body ("Content-Type: application/json").
void set_json_body(VoiceRequest& request, const Json& body);

// Sends the request. A failure before any answer is the client's error text
// ("curl: (N) ..."); every HTTP status is an answer.
Result<VoiceResponse> send_voice_request(const VoiceRequest& request);

// The status as its code and standard reason phrase, "404 Not Found"; the bare code for
// a status without one.
std::string http_status_text(long status);

// True for a status from 200 to 299.
inline bool is_success_status(long status) { return status >= 200 && status <= 299; }

// The text percent-encoded as one URL path segment or query value: every byte but
// ASCII letters, digits and "-._~" ("/" and blanks included).
std::string encode_url_component(std::string_view text);

}  // namespace vantor::voice_service
