#include "official_support/api_key_texts.h"

#include <algorithm>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/settings_data.h"
#include "base/payload.h"

namespace vantor::official_support {

namespace {

constexpr std::string_view kApiKeysKey = kApiKeyRecordsSetting;
// The names of the entries this module keeps, so texts of dropped records can go.
constexpr std::string_view kIndexEntry = "vantor-auth-api-keys";
constexpr std::string_view kEntryPrefix = "vantor-auth-api-key:";

std::optional<std::string> entry_name(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  if (auto id = payload_string(record, "id")) return std::string(kEntryPrefix) + "id:" + *id;
  auto prefix = payload_string(record, "key_prefix");
  auto last4 = payload_string(record, "key_last4");
  if (prefix && last4) return std::string(kEntryPrefix) + "key:" + *prefix + ":" + *last4;
  auto created = record.find("created_at");
  if (created != record.end() && !created->is_null()) {
    return std::string(kEntryPrefix) + "created:" + dump_compact(*created);
  }
  return std::nullopt;
}

std::optional<std::string> plain_key(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  auto key = record.find("apiKey");
  if (key == record.end() || !key->is_string() || key->get_ref<const std::string&>().empty()) return std::nullopt;
  return key->get<std::string>();
}

std::set<std::string> stored_index(const platform::credentials::CredentialFile& file) {
  std::set<std::string> names;
  auto text = file.read(kIndexEntry);
  if (!text || !*text) return names;
  auto parsed = parse_json(**text);
  if (!parsed || !parsed->is_array()) return names;
  for (const Json& name : *parsed) {
    if (name.is_string()) names.insert(name.get<std::string>());
  }
  return names;
}

}  // namespace

Result<void> move_official_api_key_texts_to_credentials(const platform::credentials::CredentialFile& file,
                                                        Json& settings) {
  auto records = auth::official_settings_json_array(settings, kApiKeysKey);
  std::optional<std::string> first_error;
  auto note = [&](const Result<void>& outcome) {
    if (!outcome && !first_error) first_error = outcome.error().message();
  };

  std::set<std::string> kept;
  bool stripped = false;
  for (Json& record : records) {
    auto key = plain_key(record);
    if (!key) continue;
    record.erase("apiKey");
    stripped = true;
    auto name = entry_name(record);
    if (!name) continue;  // nothing to find it by again: the text stays in memory only
    kept.insert(*name);
    auto current = file.read(*name);
    if (!current) {
      note(fail(current.error()));
      continue;
    }
    if (*current != key) note(file.write(*name, *key));
  }
  if (stripped) auth::write_settings_json_array(settings, kApiKeysKey, records);

  const std::set<std::string> before = stored_index(file);
  if (before != kept) {
    for (const std::string& name : before) {
      if (!kept.contains(name)) note(file.remove(name));
    }
    if (kept.empty()) {
      note(file.remove(kIndexEntry));
    } else {
      note(file.write(kIndexEntry, dump_compact(Json(kept))));
    }
  }
  if (first_error) return fail(*first_error);
  return {};
}

Result<void> restore_official_api_key_texts_from_credentials(const platform::credentials::CredentialFile& file,
                                                             Json& settings) {
  auto records = auth::official_settings_json_array(settings, kApiKeysKey);
  bool restored = false;
  for (Json& record : records) {
    if (!record.is_object() || plain_key(record)) continue;
    auto name = entry_name(record);
    if (!name) continue;
    auto text = file.read(*name);
    if (!text) return fail(text.error());
    if (!*text) continue;
    record["apiKey"] = **text;
    restored = true;
  }
  if (restored) auth::write_settings_json_array(settings, kApiKeysKey, records);
  return {};
}

}  // namespace vantor::official_support
