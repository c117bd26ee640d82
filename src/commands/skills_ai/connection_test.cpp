#include "commands/skills_ai/connection_test.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/connection_checks.h"
#include "ai_model_manager/credentials.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "commands/state_access.h"
#include "http_utils/curl_exchange.h"
#include "http_utils/curl_requests.h"
#include "http_utils/error_details.h"
#include "provider_runtime/config_runtime.h"
#include "runtime/interactive_recovery.h"
#include "state/app_state.h"

namespace vantor::commands::skills_ai {

namespace {

namespace recovery = vantor::runtime::interactive_recovery;
namespace checks = ai_model_manager::connection_checks;

// A test is one small request: an endpoint that has not answered by then will not make
// a chat usable either.
constexpr std::uint64_t kConnectSecs = 10;
constexpr std::uint64_t kListSecs = 20;
constexpr std::uint64_t kCompletionSecs = 30;
// The list asked again without the key only to see whether it needs one.
constexpr std::uint64_t kKeylessListSecs = 15;
constexpr std::size_t kMaxModels = 500;

struct Outcome {
  std::string kind;
  long status = 0;
  std::string detail;
  std::vector<std::string> models;
  std::optional<long> retry_after;
  bool listed = false;  // the models came from a list (else from a one-token answer)
  // A request that needs the key was answered with it (or no key was given): only then
  // is the endpoint remembered as checked.
  bool key_accepted = false;
};

std::string lowered_protocol(const std::string& protocol) { return ascii_lower(trim_text(protocol)); }

std::optional<long> retry_after_secs(const std::string& headers) {
  std::string_view rest = headers;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || !equals_ignore_ascii_case(trim_text(line.substr(0, colon)), "retry-after")) {
      continue;
    }
    const std::string_view value = trim_text(line.substr(colon + 1));
    long secs = 0;
    const auto [parsed_end, error] = std::from_chars(value.data(), value.data() + value.size(), secs);
    if (error == std::errc() && parsed_end == value.data() + value.size() && secs >= 0) return secs;
  }
  return std::nullopt;
}

// The model ids a list answer names: "data"[].id (OpenAI-compatible, Anthropic) or
// "models"[].name without its "models/" prefix (Gemini).
std::optional<std::vector<std::string>> listed_models(const std::string& body) {
  auto parsed = parse_json(trim_text(body));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json* list = nullptr;
  const char* id_key = "id";
  if (auto data = parsed->find("data"); data != parsed->end() && data->is_array()) {
    list = &*data;
  } else if (auto models = parsed->find("models"); models != parsed->end() && models->is_array()) {
    list = &*models;
    id_key = "name";
  }
  if (list == nullptr) return std::nullopt;
  std::vector<std::string> ids;
  for (const Json& entry : *list) {
    if (ids.size() == kMaxModels) break;
    auto id = payload_string(entry, id_key);
    if (!id) continue;
    if (id->starts_with("models/")) id->erase(0, 7);
    if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(std::move(*id));
  }
  return ids;
}

http_utils::curl::ExchangeResult send(const ProbeRequest& probe, std::uint64_t max_secs) {
  http_utils::curl::ExchangeRequest request;
  request.method = probe.method;
  request.url = probe.url;
  request.headers = probe.headers;
  request.body = probe.body ? &*probe.body : nullptr;
  request.connect_timeout_secs = kConnectSecs;
  request.max_time_secs = max_secs;
  request.web_protocols_only = true;
  // A redirect would carry the key's header to wherever it points.
  request.follow_redirects = false;
  return http_utils::curl::perform_exchange(request);
}

// What one exchange came to. The client's code and the HTTP status decide; the words
// are only kept as the detail.
Outcome outcome_of(const ProbeRequest& probe, const http_utils::curl::ExchangeResult& result,
                   const std::optional<std::string>& api_key) {
  Outcome outcome;
  outcome.status = result.status;
  // The detail is shown: a credential typed into the address's query goes the way of
  // the key.
  const std::string shown_url = http_utils::redact_url_key_param(probe.url);
  auto redacted = [&](std::string_view text) {
    return http_utils::truncate_http_error(http_utils::redact_http_debug_text(text, api_key));
  };
  if (!result.ok()) {
    auto category = recovery::category_of_curl_code(result.code);
    outcome.kind = category ? std::string(recovery::category_name(*category)) : "other";
    outcome.detail = redacted(fmt::format("{} {}: {}", probe.method, shown_url, result.error));
    return outcome;
  }
  if (result.status >= 200 && result.status < 300) {
    outcome.kind = "ok";
    return outcome;
  }
  const auto details = http_utils::http_error_details_from_text(static_cast<std::uint16_t>(result.status), result.body);
  outcome.detail = redacted(fmt::format("{} {}: HTTP {} {}", probe.method, shown_url, result.status, details.message));
  const std::string code = ascii_lower(details.code.value_or(""));
  if (result.status == 401 || result.status == 403 ||
      recovery::refuses_key_with_400(static_cast<std::uint16_t>(result.status), details.message)) {
    outcome.kind = "auth";
  } else if (code.find("model_not_found") != std::string::npos) {
    outcome.kind = "model_unknown";
  } else if (result.status == 404) {
    outcome.kind = "not_found";
  } else if (result.status == 429) {
    outcome.kind = "rate_limit";
    outcome.retry_after = retry_after_secs(result.headers);
  } else if (result.status >= 500) {
    outcome.kind = "server";
  } else {
    outcome.kind = result.status >= 300 && result.status < 400 ? "unexpected_answer" : "other";
  }
  return outcome;
}

// The header that carries the key, as each protocol names it; none without a key. The
// Gemini key goes in a header, not the address's "key=": an address ends up in traces
// and logs.
std::optional<std::string> key_header(const std::string& wire, const std::string& key) {
  if (key.empty()) return std::nullopt;
  if (wire == "anthropic") return "x-api-key: " + key;
  if (wire == "gemini") return "x-goog-api-key: " + key;
  return "Authorization: Bearer " + key;
}

// The cheapest chat of the protocol that needs the key: one token of `model`.
ProbeRequest key_probe_request(const std::string& protocol, const std::string& base_url,
                               const std::optional<std::string>& api_key, const std::string& model) {
  const std::string wire = lowered_protocol(protocol);
  if (wire != "anthropic" && wire != "gemini") return one_token_request(base_url, api_key, model);
  const std::string key = api_key ? std::string(trim_text(*api_key)) : std::string();
  ProbeRequest request{"POST", "", {"Accept: application/json", "Content-Type: application/json"}, std::nullopt};
  if (wire == "anthropic") {
    request.url = http_utils::normalize_anthropic_base_url(base_url) + "/messages";
    request.headers.push_back("anthropic-version: 2023-06-01");
    request.body = Json{{"model", model},
                        {"max_tokens", 1},
                        {"messages", Json::array({Json{{"role", "user"}, {"content", "ping"}}})}}
                       .dump();
  } else {
    request.url = http_utils::normalize_base_url(base_url) + "/models/" + model + ":generateContent";
    const Json ping{{"role", "user"}, {"parts", Json::array({Json{{"text", "ping"}}})}};
    request.body = Json{{"contents", Json::array({ping})}, {"generationConfig", Json{{"maxOutputTokens", 1}}}}.dump();
  }
  if (auto header = key_header(wire, key)) request.headers.push_back(std::move(*header));
  return request;
}

// A list that answered with the key proves the key only when it refuses to answer
// without one: some providers list their models to anyone. Then one token of a listed
// model asks the chat, which does need the key; its refusal is the check's outcome.
Outcome with_key_verified(const std::string& protocol, const std::string& base_url,
                          const std::optional<std::string>& api_key, const std::string& model, Outcome listed) {
  if (!api_key || trim_text(*api_key).empty()) {
    listed.key_accepted = true;
    return listed;
  }
  const ProbeRequest bare = models_list_request(protocol, base_url, std::nullopt);
  if (outcome_of(bare, send(bare, kKeylessListSecs), std::nullopt).kind == "auth") {
    listed.key_accepted = true;
    return listed;
  }
  const bool offered = std::find(listed.models.begin(), listed.models.end(), model) != listed.models.end();
  const std::string asked = offered || listed.models.empty() ? model : listed.models.front();
  // Nothing to ask the chat for: the check says what the list said, but does not
  // remember the key as taken.
  if (asked.empty()) return listed;
  const ProbeRequest completion = key_probe_request(protocol, base_url, api_key, asked);
  Outcome answered = outcome_of(completion, send(completion, kCompletionSecs), api_key);
  if (answered.kind != "ok") return answered;
  listed.key_accepted = true;
  return listed;
}

Outcome probe_endpoint(const std::string& protocol, const std::string& base_url,
                       const std::optional<std::string>& api_key, const std::string& model) {
  const ProbeRequest list = models_list_request(protocol, base_url, api_key);
  const auto listed = send(list, kListSecs);
  Outcome outcome = outcome_of(list, listed, api_key);
  if (outcome.kind == "ok") {
    auto models = listed_models(listed.body);
    if (!models) {
      outcome.kind = "unexpected_answer";
      outcome.detail = fmt::format("{} {}: HTTP {} without a models list", list.method,
                                   http_utils::redact_url_key_param(list.url), listed.status);
      return outcome;
    }
    outcome.models = std::move(*models);
    outcome.listed = true;
    if (!model.empty() && !outcome.models.empty() &&
        std::find(outcome.models.begin(), outcome.models.end(), model) == outcome.models.end()) {
      outcome.kind = "model_unknown";
    }
    return with_key_verified(protocol, base_url, api_key, model, std::move(outcome));
  }
  // Some OpenAI-compatible servers answer chats but list nothing: one token of the
  // chosen model then tells whether the address, the key and the model work.
  if (outcome.kind != "not_found" || model.empty() || lowered_protocol(protocol) != "openai") return outcome;
  const ProbeRequest completion = one_token_request(base_url, api_key, model);
  const auto answered = send(completion, kCompletionSecs);
  Outcome second = outcome_of(completion, answered, api_key);
  if (second.kind == "ok") {
    second.models = {model};
    second.key_accepted = true;
  }
  return second;
}

std::string message_of(const Outcome& outcome) {
  if (outcome.kind == "ok") {
    return outcome.listed ? fmt::format("Connected: the endpoint lists {} models", outcome.models.size())
                          : "Connected: the model answered";
  }
  if (outcome.kind == "auth") return "The endpoint refused the API key";
  if (outcome.kind == "connection_refused") return "Nothing answers at this address";
  if (outcome.kind == "name_not_resolved") return "The host name does not resolve";
  if (outcome.kind == "timeout") return "The endpoint did not answer in time";
  if (outcome.kind == "tls") return "The secure connection (TLS) failed";
  if (outcome.kind == "not_found") return "The endpoint has no such path: check the base URL";
  if (outcome.kind == "rate_limit") return "The endpoint is limiting requests";
  if (outcome.kind == "server") return "The endpoint failed with a server error";
  if (outcome.kind == "model_unknown") return "The endpoint does not offer this model";
  if (outcome.kind == "unexpected_answer") return "The address answered, but not as a model endpoint";
  return "The connection test failed";
}

}  // namespace

ProbeRequest models_list_request(const std::string& protocol, const std::string& base_url,
                                 const std::optional<std::string>& api_key) {
  const std::string key = api_key ? std::string(trim_text(*api_key)) : std::string();
  const std::string wire = lowered_protocol(protocol);
  ProbeRequest request{"GET", "", {"Accept: application/json"}, std::nullopt};
  if (wire == "anthropic") {
    request.url = http_utils::normalize_anthropic_base_url(base_url);
    if (!request.url.ends_with("/v1")) request.url += "/v1";
    request.url += "/models";
    request.headers.push_back("anthropic-version: 2023-06-01");
  } else {
    request.url = http_utils::normalize_base_url(base_url) + "/models";
  }
  if (auto header = key_header(wire, key)) request.headers.push_back(std::move(*header));
  return request;
}

ProbeRequest one_token_request(const std::string& base_url, const std::optional<std::string>& api_key,
                               const std::string& model) {
  const std::string key = api_key ? std::string(trim_text(*api_key)) : std::string();
  ProbeRequest request{"POST", http_utils::normalize_base_url(base_url) + "/chat/completions",
                       {"Accept: application/json", "Content-Type: application/json"}, std::nullopt};
  if (auto header = key_header("openai", key)) request.headers.push_back(std::move(*header));
  request.body = Json{{"model", model},
                      {"messages", Json::array({Json{{"role", "user"}, {"content", "ping"}}})},
                      {"max_tokens", 1},
                      {"stream", false}}
                     .dump();
  return request;
}

Json test_connection(AppState& state, const ConnectionTestRequest& request) {
  const std::optional<std::string>& base_url = request.base_url;
  const std::optional<std::string>& api_key = request.api_key;
  const std::string protocol =
      ai_model_manager::infer_protocol(base_url.value_or(""), request.preset_id, request.protocol);
  const std::string& model = request.model;
  auto answer = [&](bool success, std::string_view kind, std::string message, const Outcome* outcome) {
    Json models = Json::array();
    if (outcome) {
      for (const std::string& id : outcome->models) models.push_back(id);
    }
    Json value{{"detail", outcome ? outcome->detail : std::string()},
               {"kind", std::string(kind)},
               {"message", std::move(message)},
               {"models", std::move(models)},
               {"protocol", protocol},
               {"status", outcome ? outcome->status : 0},
               {"success", success}};
    if (outcome && outcome->retry_after) value["retryAfter"] = *outcome->retry_after;
    return value;
  };
  if (!base_url) return answer(false, "missing_base_url", "API Base URL is required", nullptr);
  const bool local = base_url->find("localhost") != std::string::npos || base_url->find("127.0.0.1") != std::string::npos;
  if (!api_key && !local) return answer(false, "missing_api_key", "API Key is required for remote providers", nullptr);

  const std::string endpoint = ai_model_manager::credentials::normalize_base_url(*base_url);
  Outcome outcome = probe_endpoint(protocol, endpoint, api_key, model);
  const bool passed = outcome.kind == "ok";
  // An endpoint that took the key is remembered even when the model typed in is not
  // among its models: readiness then judges the model the route names against the list.
  // One that refused it forgets an earlier pass (a key revoked since).
  // Failing to remember leaves the route as it was; the answer still tells the truth.
  if (outcome.key_accepted) {
    (void)settings_store_access(state).update_settings(
        [&](Json& settings) { checks::record_passed(settings, protocol, endpoint, api_key, outcome.models); });
  } else if (outcome.kind == "auth") {
    (void)settings_store_access(state).update_settings(
        [&](Json& settings) { checks::forget(settings, protocol, endpoint, api_key); });
  }
  return answer(passed, outcome.kind, message_of(outcome), &outcome);
}

}  // namespace vantor::commands::skills_ai
