#include "commands/official/requests.h"

#include <nlohmann/json.hpp>

#include "commands/official/session_access.h"
#include "commands/official/source_binding.h"
#include "official_support/requests.h"
#include "official_support/session.h"
#include "official_support/settings_data.h"

namespace vantor::commands::official {

Result<Json> run_authenticated_official_request_inner(const shell::AppHandle& /*app*/, AppState& /*state*/,
                                                      Json& settings, std::string_view method, std::string_view path,
                                                      const std::optional<Json>& body,
                                                      bool /*allow_preflight_refresh*/,
                                                      std::optional<std::uint64_t> /*expected_generation*/) {
  auto reply = official_support::run_official_json_request_response(settings, method, path, body);
  if (!reply) return fail(reply.error());
  if (official_response_is_unauthorized(reply->status, reply->body)) {
    return fail(response_error_message(reply->body));
  }
  return std::move(reply->body);
}

void clear_official_auth_state(Json& settings) {
  auto previous_key = official_support::official_ai_api_key_from_settings(settings).value_or("");
  official_support::upsert_official_settings_session(settings, std::nullopt);
  clear_official_source_binding(settings, previous_key);
  if (!settings.is_object()) return;
  settings["vantor_auth_points_json"] = "";
  settings["vantor_auth_call_records_json"] = "[]";
  settings["vantor_auth_wechat_login_json"] = "";
  settings["vantor_official_models_json"] = "[]";
}

}  // namespace vantor::commands::official
