#include "official_account/api_keys.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/settings_data.h"
#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "record_io/codec.h"
#include "official_account/source_binding.h"
#include "official_support/requests.h"
#include "official_support/session.h"

namespace vantor::official_account {

// The members of a cloud answer that may carry a key itself: the key as a text under
// "key" or "api_key", or an object holding it under "key" as "api_key" or "apiKey".
struct KeyAnswerMembers {
  Json key;
  Json api_key;
  Json api_key_camel;
};
VANTOR_DECLARE_RECORD_IO(KeyAnswerMembers);

}  // namespace vantor::official_account

namespace vantor {

VANTOR_RECORD(official_account::KeyAnswerMembers, "KeyAnswerMembers",
    defaulted("key", &R::key), defaulted("api_key", &R::api_key), defaulted("apiKey", &R::api_key_camel));

}  // namespace vantor

namespace vantor::official_account {

VANTOR_DEFINE_RECORD_IO(KeyAnswerMembers)

namespace {

// The members of an object as the cloud sent them; none of anything else.
KeyAnswerMembers key_answer_members(const Json& object) {
  if (!object.is_object()) return {};
  return record_io::from_value<KeyAnswerMembers>(object).value_or(KeyAnswerMembers{});
}

constexpr std::string_view kApiKeysKey = "vantor_auth_api_keys_json";
constexpr const char* kDefaultKeyName = "Default API Key";

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The first of the two members that is present decides.
const Json* first_member(const Json& object, std::string_view first, std::string_view second) {
  if (const Json* value = member(object, first)) return value;
  return member(object, second);
}

std::optional<std::string> text_of(const Json& object, std::string_view first, std::string_view second) {
  if (auto text = payload_string(object, first)) return text;
  return payload_string(object, second);
}

std::string snake_text(const Json& record, std::string_view key) { return payload_string(record, key).value_or(""); }

bool holds_plain_key(const Json& record) {
  const Json* key = member(record, "apiKey");
  return key && key->is_string() && !trim_text(key->get_ref<const std::string&>()).empty();
}

// Sets the key in the stored session (when there is one) and binds it into the
// official source.
void use_key(Json& settings, const std::string& key) {
  if (auto session = auth::official_settings_session(settings)) {
    upsert_session_api_key(*session, key);
    official_support::upsert_official_settings_session(settings, session);
  }
  sync_official_route_credentials(settings);
}

// Reads key and record of an answer and merges the record; the key, if any.
std::optional<std::string> take_key_answer(Json& settings, const Json& answer) {
  auto key = extract_official_api_key_value(answer);
  merge_official_api_key_records(settings, normalize_official_api_key_record(answer));
  return key;
}

}  // namespace

std::optional<std::string> extract_official_api_key_value(const Json& answer) {
  const KeyAnswerMembers members = key_answer_members(official_support::official_unwrap_response_payload(answer));
  if (auto key = payload_value_as_string(members.key)) return key;
  if (auto key = payload_value_as_string(members.api_key)) return key;
  if (auto key = payload_value_as_string(key_answer_members(members.api_key).key)) return key;
  return payload_value_as_string(key_answer_members(members.api_key_camel).key);
}

std::optional<Json> normalize_official_api_key_record(const Json& answer) {
  const Json payload = official_support::official_unwrap_response_payload(answer);
  const Json* source = first_member(payload, "api_key", "apiKey");
  if (!source) return std::nullopt;
  const Json* active = first_member(*source, "is_active", "isActive");
  const Json* created = first_member(*source, "created_at", "createdAt");
  const Json* last_used = first_member(*source, "last_used_at", "lastUsedAt");
  return Json{{"id", payload_string(*source, "id").value_or("")},
              {"name", payload_string(*source, "name").value_or(kDefaultKeyName)},
              {"key_prefix", text_of(*source, "key_prefix", "keyPrefix").value_or("")},
              {"key_last4", text_of(*source, "key_last4", "keyLast4").value_or("")},
              {"is_active", !active || !active->is_boolean() || active->get<bool>()},
              {"created_at", created ? *created : Json(now_iso())},
              {"last_used_at", last_used ? *last_used : Json(nullptr)}};
}

void merge_official_api_key_records(Json& settings, const std::optional<Json>& record) {
  if (!record) return;
  const std::string id = snake_text(*record, "id");
  const std::string prefix = snake_text(*record, "key_prefix");
  const std::string last4 = snake_text(*record, "key_last4");
  auto records = auth::official_settings_json_array(settings, kApiKeysKey);
  auto matches = [&](const Json& stored) {
    if (!id.empty() && snake_text(stored, "id") == id) return true;
    return !prefix.empty() && !last4.empty() && snake_text(stored, "key_prefix") == prefix &&
           snake_text(stored, "key_last4") == last4;
  };
  auto found = std::find_if(records.begin(), records.end(), matches);
  if (found == records.end()) {
    records.insert(records.begin(), *record);
  } else if (found->is_object()) {
    std::optional<Json> plain;
    if (const Json* key = member(*found, "apiKey"); key && !key->is_null()) plain = *key;
    *found = record->is_object() ? *record : Json::object();
    if (plain) (*found)["apiKey"] = std::move(*plain);
  } else {
    *found = *record;
  }
  auth::write_settings_json_array(settings, kApiKeysKey, records);
}

void upsert_session_api_key(Json& session, std::string_view key) {
  std::string_view trimmed = trim_text(key);
  if (trimmed.empty() || !session.is_object()) return;
  session["apiKey"] = std::string(trimmed);
  session["updatedAt"] = now_ms();
}

Result<std::optional<std::string>> ensure_official_ai_api_key_in_settings(Json& settings) {
  if (auto key = auth::official_ai_api_key_from_settings(settings)) return key;

  for (const Json& record : auth::official_settings_json_array(settings, kApiKeysKey)) {
    const Json* current = member(record, "isCurrent");
    if (!current || !current->is_boolean() || !current->get<bool>() || !holds_plain_key(record)) continue;
    std::string key(trim_text(record["apiKey"].get_ref<const std::string&>()));
    use_key(settings, key);
    return std::optional<std::string>(key);
  }

  auto answer = official_support::run_official_json_request_response(settings, "POST",
                                                                     "/users/me/api-keys/ensure-default",
                                                                     Json{{"name", kDefaultKeyName}});
  if (!answer) return fail(answer.error());
  auto key = take_key_answer(settings, answer->body);
  if (!key) {
    auto records = auth::official_settings_json_array(settings, kApiKeysKey);
    if (std::any_of(records.begin(), records.end(), holds_plain_key)) return std::optional<std::string>();
    auto created = official_support::run_official_json_request_response(
        settings, "POST", "/users/me/api-keys", Json{{"name", fmt::format("Vantor Desktop {}", now_iso())}});
    if (!created) return fail(created.error());
    key = take_key_answer(settings, created->body);
    if (!key) return std::optional<std::string>();
  }
  use_key(settings, *key);
  return key;
}

Json carry_local_api_keys(const Json& item, const std::vector<Json>& stored) {
  const std::string id = payload_string(item, "id").value_or("");
  const std::string prefix = text_of(item, "key_prefix", "keyPrefix").value_or("");
  const std::string last4 = text_of(item, "key_last4", "keyLast4").value_or("");
  Json out = item.is_object() ? item : Json::object();
  for (const Json& record : stored) {
    if (!record.is_object() || !holds_plain_key(record)) continue;
    bool same_id = !id.empty() && snake_text(record, "id") == id;
    bool same_key = !last4.empty() && !prefix.empty() && snake_text(record, "key_prefix") == prefix &&
                    snake_text(record, "key_last4") == last4;
    if (!same_id && !same_key) continue;
    out["apiKey"] = std::string(trim_text(record["apiKey"].get_ref<const std::string&>()));
    break;
  }
  return out;
}

}  // namespace vantor::official_account
