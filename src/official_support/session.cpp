#include "official_support/session.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "auth/session_tokens.h"
#include "base/clock.h"
#include "base/payload.h"
#include "official_support/realm.h"
#include "official_support/requests.h"

namespace vantor::official_support {

namespace {

std::optional<std::string> snake_then_camel(const Json& source, std::string_view snake, std::string_view camel) {
  if (auto value = payload_string(source, snake)) return value;
  return payload_string(source, camel);
}

// The first of the two members that exists (only then the second is consulted).
const Json* first_present(const Json& source, std::string_view first, std::string_view second) {
  if (auto it = source.find(first); it != source.end()) return &*it;
  if (auto it = source.find(second); it != source.end()) return &*it;
  return nullptr;
}

std::optional<std::int64_t> positive_integer(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto raw = value->get<std::uint64_t>();
    if (raw == 0) return std::nullopt;
    return raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(raw);
  }
  if (value->is_number_integer() && value->get<std::int64_t>() > 0) return value->get<std::int64_t>();
  return std::nullopt;
}

std::int64_t now_plus_seconds(std::int64_t now, std::int64_t seconds) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  if (seconds > (max - now) / 1000) return max;
  return now + seconds * 1000;
}

}  // namespace

Result<Json> normalize_official_auth_session(const Json& answer) {
  Json source = answer.is_object() && answer.contains("auth_payload") ? answer.at("auth_payload")
                                                                        : official_unwrap_response_payload(answer);
  auto access_token = snake_then_camel(source, "access_token", "accessToken");
  if (!access_token) {
    // The service answered without what a sign-in is: no fault of the session it holds.
    ErrorFacts facts;
    facts.empty_answer = true;
    return fail(Error("登录结果缺少 access_token", ErrorKind::outside_failure, std::move(facts)));
  }

  Json expires_at = nullptr;
  if (source.is_object()) {
    std::optional<std::int64_t> absolute;
    if (const Json* stored = first_present(source, "expires_at", "expiresAt")) {
      absolute = auth::parse_time_candidate_ms(*stored);
    }
    auto relative = positive_integer(first_present(source, "expires_in", "expiresIn"));
    if (absolute) {
      expires_at = *absolute;
    } else if (relative) {
      expires_at = now_plus_seconds(now_ms(), *relative);
    } else if (auto claim = auth::jwt_expiration_ms(*access_token)) {
      expires_at = *claim;
    }
  } else if (auto claim = auth::jwt_expiration_ms(*access_token)) {
    expires_at = *claim;
  }

  Json user = nullptr;
  if (source.is_object()) {
    if (auto it = source.find("user"); it != source.end()) user = *it;
  }
  const std::int64_t created_at = now_ms();
  const std::int64_t updated_at = now_ms();
  return Json{{"accessToken", *access_token},
              {"refreshToken", snake_then_camel(source, "refresh_token", "refreshToken").value_or("")},
              {"tokenType", snake_then_camel(source, "token_type", "tokenType").value_or("Bearer")},
              {"expiresAt", std::move(expires_at)},
              {"apiKey", snake_then_camel(source, "api_key", "apiKey").value_or("")},
              {"user", std::move(user)},
              {"createdAt", created_at},
              {"updatedAt", updated_at}};
}

void upsert_official_settings_session(Json& settings, const std::optional<Json>& session) {
  const std::string realm = official_realm_from_settings(settings);
  const std::string base_url = official_base_url_from_settings(settings);
  Json sessions = Json::object();
  if (auto raw = payload_string(settings, "vantor_auth_sessions_json")) {
    if (auto parsed = parse_json(*raw); parsed && parsed->is_object()) sessions = std::move(*parsed);
  }
  if (!settings.is_object()) return;

  if (session) {
    Json stored = *session;
    if (stored.is_object()) {
      stored["realm"] = realm;
      stored["realmLabel"] = official_realm_label(realm);
      stored["baseUrl"] = base_url;
    }
    sessions[realm] = stored;
    settings["vantor_auth_session_json"] = dump_compact(stored);
  } else {
    sessions.erase(realm);
    settings["vantor_auth_session_json"] = "";
  }
  settings["vantor_auth_sessions_json"] = dump_compact(sessions);
}

void emit_vantor_auth_session_updated(const state::AppHandle& app, const std::optional<Json>& session) {
  try {
    app.emit("vantor-auth:session-updated", Json{{"session", session.value_or(Json(nullptr))}});
  } catch (...) {
    // A window that cannot be reached does not undo the session change.
  }
}

}  // namespace vantor::official_support
