#include "official_account/wechat_login.h"

#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/runtime.h"
#include "auth/settings_data.h"
#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "official_account/api_keys.h"
#include "official_account/bootstrap.h"
#include "official_account/session_access.h"
#include "official_account/session_operations.h"
#include "official_account/settings_update.h"
#include "official_account/sign_in.h"
#include "official_account/source_binding.h"
#include "http_utils/url_encoding.h"
#include "official_support/requests.h"
#include "official_support/session.h"
#include "persistence/saved_store_change.h"
#include "persistence/store_access.h"

namespace vantor::official_account {

namespace {

std::string upper_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// "expires_in" when present, else "expiresIn"; only a JSON integer in the signed range
// counts.
std::int64_t snapshot_expires_in(const Json& data) {
  const Json* value = nullptr;
  if (data.is_object()) {
    if (auto it = data.find("expires_in"); it != data.end()) {
      value = &*it;
    } else if (auto camel = data.find("expiresIn"); camel != data.end()) {
      value = &*camel;
    }
  }
  if (!value) return 120;
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value->get<std::uint64_t>());
  }
  return 120;
}

Json qr_login_snapshot(const Json& data) {
  const auto enabled = data.is_object() ? data.find("enabled") : data.end();
  const Json status = data.is_object() && data.contains("status") ? data.at("status") : Json("PENDING");
  return Json{
      {"createdAt", now_ms()},
      {"enabled", enabled != data.end() && enabled->is_boolean() ? enabled->get<bool>() : true},
      {"expiresIn", snapshot_expires_in(data)},
      {"qrContentUrl", first_payload_string(data, {"qr_content_url", "qrContentUrl", "url"}).value_or("")},
      {"sessionId", first_payload_string(data, {"session_id", "sessionId"}).value_or("")},
      {"status", status},
      {"url", payload_string(data, "url").value_or("")},
  };
}

// The poll itself, run while the WeChat sign-in lock is held.
Result<Json> poll_wechat_status(const OfficialAccountContext& context,
                                const std::optional<std::string>& requested_session_id) {
  auto copied = official_working_settings(context.state);
  if (!copied) return fail(copied.error());
  Json settings = std::move(*copied);

  const Json snapshot = auth::official_settings_wechat_login(settings).value_or(Json::object());
  const auto stored_id = payload_string(snapshot, "sessionId");
  const auto session_id = requested_session_id ? requested_session_id : stored_id;
  if (!session_id) return official_failure_answer("sessionId 不能为空");
  const std::string previous = upper_ascii(payload_string(snapshot, "status").value_or(""));

  // A second poll of a confirmed login needs no round trip: the session is stored.
  if (previous == "CONFIRMED" && stored_id == session_id) {
    if (auto session = auth::official_settings_session(settings)) {
      const Json raw = snapshot.contains("raw") ? snapshot.at("raw") : Json::object();
      return Json{{"data", {{"raw", raw}, {"session", *session}, {"sessionId", *session_id}, {"status", "CONFIRMED"}}},
                  {"success", true}};
    }
  }

  const std::string path =
      "/auth/login/wechat/status?session_id=" + http_utils::percent_encode_url_component(*session_id);
  auto reply = official_support::run_official_public_json_request(settings, "GET", path, std::nullopt);
  if (!reply) return fail(reply.error());
  const Json data = official_support::official_unwrap_response_payload(*reply);
  const std::string status = upper_ascii(payload_string(data, "status").value_or("PENDING"));
  if (status != previous || status == "SCANNED" || status == "CONFIRMED") {
    log_official_auth(context.state, "wechat-status",
                      fmt::format("sessionId={} previous={} next={}", *session_id, previous, status));
  }
  update_wechat_login_snapshot(settings, *session_id, status, data);

  std::optional<Json> session;
  if (status == "CONFIRMED" && data.is_object() && data.contains("auth_payload")) {
    auto normalised = official_support::normalize_official_auth_session(data.at("auth_payload"));
    if (!normalised) return fail(normalised.error());
    official_support::upsert_official_settings_session(settings, *normalised);
    auto key = ensure_official_ai_api_key_in_settings(settings);
    if (!key) return fail(key.error());
    sync_official_route_credentials(settings);
    seed_official_models_from_cache(settings);
    session = auth::official_settings_session(settings);
  }
  Json answer{{"data",
               {{"raw", data},
                {"session", session ? *session : Json(nullptr)},
                {"sessionId", *session_id},
                {"status", status}}},
              {"success", true}};
  if (status != "CONFIRMED") return answer;

  auto generation = auth::bump_auth_generation(context.state, "login-wechat-poll");
  if (!generation) return fail(generation.error());
  auto applied = apply_official_settings_update(context.app, context.state, settings, "official-wechat-confirmed",
                                                std::nullopt, true, *generation);
  if (!applied) return fail(applied.error());
  log_official_auth(context.state, "login-success", official_sign_in_log_detail("wechat-poll", session));
  official_support::emit_vantor_auth_session_updated(context.app, session);
  (void)start_official_cached_data_refresh(context.app, context.state);
  return answer;
}

}  // namespace

void update_wechat_login_snapshot(Json& settings, std::string_view session_id, std::string_view status,
                                  const Json& data) {
  Json snapshot = auth::official_settings_wechat_login(settings).value_or(Json::object());
  const std::int64_t now = now_ms();
  snapshot["sessionId"] = std::string(session_id);
  snapshot["status"] = std::string(status);
  snapshot["updatedAt"] = now;
  // The confirmation's tokens become the session, which only the sign-in cache keeps;
  // the snapshot is saved with the settings, so it keeps the rest of the reply.
  Json raw = data;
  if (raw.is_object()) raw.erase("auth_payload");
  snapshot["raw"] = std::move(raw);
  if (status == "CONFIRMED") snapshot["confirmedAt"] = now;
  auth::write_settings_json_value(settings, "vantor_auth_wechat_login_json", snapshot);
}

Result<Json> official_wechat_url(const OfficialAccountContext& context,
                                 const std::optional<std::string>& login_state) {
  const std::string state = login_state.value_or(kDefaultWechatState);
  auto settings = official_working_settings(context.state);
  if (!settings) return fail(settings.error());
  // The state is the front end's text; encoded it stays one query value.
  const std::string path = "/auth/login/wechat/url?state=" + http_utils::percent_encode_url_component(state);
  auto reply = official_support::run_official_public_json_request(*settings, "GET", path, std::nullopt);
  if (!reply) return fail(reply.error());
  Json snapshot = qr_login_snapshot(official_support::official_unwrap_response_payload(*reply));
  // Answered once the disk holds it, as every other change of the account is.
  auto stored = persistence::saved_store_mut<&store::AppStore::settings>(context.state, [&](store::AppStore& store) {
    auth::write_settings_json_value(store.settings, "vantor_auth_wechat_login_json", snapshot);
  });
  if (!stored) return fail(stored.error());
  return Json{{"data", snapshot}, {"success", true}};
}

Result<Json> official_wechat_status(const OfficialAccountContext& context,
                                    const std::optional<std::string>& session_id) {
  // Held for the whole poll, its request and commit included, so two pollers of one QR
  // code cannot both commit the confirmation.
  return context.state.official_wechat_login_lock.with(
      [&](std::monostate&) { return poll_wechat_status(context, session_id); }, kWechatLockBroken);
}

Result<Json> official_login_wechat_code(const OfficialAccountContext& context, const std::string& code) {
  auto settings = official_working_settings(context.state);
  if (!settings) return fail(settings.error());
  auto reply = official_support::run_official_public_json_request(*settings, "POST", "/auth/login/wechat",
                                                                  Json{{"code", code}});
  if (!reply) return fail(reply.error());
  return complete_official_sign_in(context.app, context.state, std::move(*settings), *reply,
                                   {"login-wechat-code", "official-login-wechat-code", "wechat-code"});
}

}  // namespace vantor::official_account
