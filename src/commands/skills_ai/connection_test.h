// src/commands/skills_ai/connection_test.h
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::skills_ai {

// One request a connection test sends.
struct ProbeRequest {
  std::string method;
  std::string url;
  std::vector<std::string> headers;  // the key among them; never shown or logged
  std::optional<std::string> body;
};

// The protocol's models list: OpenAI-compatible "<base>/models", Anthropic
// "<base>/v1/models" (the bare public host gains "/v1", as the chat does), Gemini
// "<base>/models"; each with the key in the header that protocol reads.
ProbeRequest models_list_request(const std::string& protocol, const std::string& base_url,
                                 const std::optional<std::string>& api_key);

// A one-token chat completion of `model`, for an OpenAI-compatible server that has no
// models list.
ProbeRequest one_token_request(const std::string& base_url, const std::optional<std::string>& api_key,
                               const std::string& model);

// "ai:test-connection": the local check of the typed-in endpoint first ("API Base URL is
// required", "API Key is required for remote providers"), then one small request with
// the key to that endpoint: its models list. A list that answers proves the key only if
// it refuses to answer without one; when it answers anyway, one token of a listed model
// asks the chat, whose refusal is told as the key's ("auth"). The answer:
//   "success", "message" (a short English sentence), "protocol", "models" (the ids the
//   endpoint listed), "kind" ("ok", "missing_base_url", "missing_api_key", "auth",
//   "connection_refused", "name_not_resolved", "timeout", "tls", "not_found",
//   "rate_limit", "server", "model_unknown", "unexpected_answer", "other"), "status" (the
//   HTTP status, 0 without one), "detail" (what the endpoint or the client said, the key
//   cut out) and, on a 429 that gave one, "retryAfter" in seconds.
// Redirects are not followed, so the key reaches only the host typed in. A passed test
// is remembered in the settings for readiness (a hash of the endpoint and key, never the
// key).
struct ConnectionTestRequest {
  std::optional<std::string> base_url;   // "baseURL", trimmed, absent when blank
  std::optional<std::string> api_key;    // "apiKey", likewise
  std::optional<std::string> preset_id;  // "presetId"
  std::optional<std::string> protocol;   // "protocol"
  std::string model;                     // "model", else "preferredModel"; "" when neither
};
Json test_connection(AppState& state, const ConnectionTestRequest& request);

}  // namespace vantor::commands::skills_ai
