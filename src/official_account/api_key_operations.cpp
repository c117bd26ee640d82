#include "official_account/api_key_operations.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "auth/settings_data.h"
#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "official_account/api_keys.h"
#include "official_account/source_binding.h"
#include "official_support/requests.h"
#include "official_support/session.h"
#include "official_support/source_sync.h"

namespace vantor::official_account {

namespace {

constexpr std::string_view kStoredKeyRecordsKey = "vantor_auth_api_keys_json";
constexpr std::string_view kCreatedKeyDefaultName = "Default API Key";
constexpr std::string_view kKeyTextNotHere =
    "当前设备没有该 API Key 明文，无法切换为当前使用 Key。请新建一个 API Key。";

Json default_key_record() {
  return Json{{"created_at", now_iso()}, {"id", ""},           {"is_active", true}, {"key_last4", ""},
              {"key_prefix", ""},        {"last_used_at", nullptr}, {"name", kCreatedKeyDefaultName}};
}

// The model list for the copy's session key, stored in the copy.
std::vector<Json> refresh_models_for_key(Json& settings) {
  auto models = official_support::fetch_official_models_for_settings(settings);
  auth::write_settings_json_array(settings, "vantor_official_models_json", models);
  return models;
}

void bind_key_to_routes(Json& settings, const std::vector<Json>& models) {
  sync_official_route_credentials(settings);
  if (!models.empty()) official_support::official_sync_source_into_settings(settings, models, false);
}

}  // namespace

Result<Json> official_api_keys_list(const OfficialAccountContext& context) {
  auto copied = official_working_settings(context.state);
  if (!copied) return fail(copied.error());
  Json settings = std::move(*copied);
  auto reply = official_support::run_official_json_request_response(settings, "GET", "/users/me/api-keys",
                                                                    std::nullopt);
  if (!reply) return fail(reply.error());
  std::vector<Json> keys;
  if (auto items = official_support::response_items::collect_items(reply->body)) {
    const auto stored = auth::official_settings_json_array(settings, kStoredKeyRecordsKey);
    for (const Json& item : *items) keys.push_back(carry_local_api_keys(item, stored));
    // Records the service no longer lists go, with their texts.
    auth::write_settings_json_array(settings, kStoredKeyRecordsKey, keys);
  }
  auto committed = commit_official_working_settings(context, settings, "official-api-key-list");
  if (!committed) return fail(committed.error());
  return Json{{"keys", keys}, {"success", true}};
}

Result<Json> official_api_keys_create(const OfficialAccountContext& context,
                                      const std::optional<std::string>& requested_name) {
  const std::string name = requested_name.value_or(std::string(kCreatedKeyDefaultName));
  auto copied = official_working_settings(context.state);
  if (!copied) return fail(copied.error());
  Json settings = std::move(*copied);
  auto reply = official_support::run_official_json_request_response(settings, "POST", "/users/me/api-keys",
                                                                    Json{{"name", name}});
  if (!reply) return fail(reply.error());

  Json record = normalize_official_api_key_record(reply->body).value_or(default_key_record());
  const std::string key = extract_official_api_key_value(reply->body).value_or("");
  if (record.is_object()) {
    record["apiKey"] = key;
    record["isCurrent"] = true;
  }
  merge_official_api_key_records(settings, record);
  if (!trim_text(key).empty()) {
    if (auto session = auth::official_settings_session(settings)) {
      upsert_session_api_key(*session, key);
      official_support::upsert_official_settings_session(settings, *session);
    }
  }
  bind_key_to_routes(settings, refresh_models_for_key(settings));
  auto committed = commit_official_working_settings(context, settings, "official-api-key-create");
  if (!committed) return fail(committed.error());
  return Json{{"data", record}, {"success", true}};
}

Result<Json> official_api_keys_set_current(const OfficialAccountContext& context, const std::string& key) {
  auto copied = official_working_settings(context.state);
  if (!copied) return fail(copied.error());
  Json settings = std::move(*copied);

  auto records = auth::official_settings_json_array(settings, kStoredKeyRecordsKey);
  auto holds_key = [&](const Json& record) { return payload_string(record, "apiKey") == key; };
  if (std::ranges::none_of(records, holds_key)) {
    return Json{{"error", kKeyTextNotHere}, {"success", false}};
  }
  for (Json& record : records) {
    if (record.is_object()) record["isCurrent"] = holds_key(record);
  }
  auth::write_settings_json_array(settings, kStoredKeyRecordsKey, records);

  auto session = auth::official_settings_session(settings);
  if (session) upsert_session_api_key(*session, key);
  // Fetched before the new session is stored: the copy's session still carries the key
  // in use until now.
  auto models = refresh_models_for_key(settings);
  if (session) {
    official_support::upsert_official_settings_session(settings, *session);
    bind_key_to_routes(settings, models);
  }
  auto committed = commit_official_working_settings(context, settings, "official-api-key-set-current");
  if (!committed) return fail(committed.error());

  Json answer{{"routeSynced", session.has_value()},
              {"session", session ? *session : Json(nullptr)},
              {"success", true}};
  official_support::emit_vantor_auth_session_updated(context.app, session);
  (void)start_official_cached_data_refresh(context.app, context.state);
  return answer;
}

}  // namespace vantor::official_account
