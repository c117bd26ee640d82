#include "official_account/settings_update.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/default_models.h"
#include "ai_model_manager/defaults.h"
#include "ai_model_manager/legacy_config.h"
#include "auth/cache_file.h"
#include "auth/runtime.h"
#include "auth/settings_projection.h"
#include "auth/settings_data.h"
#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "official_account/auth_startup.h"
#include "official_account/session_access.h"
#include "official_support/session.h"
#include "persistence/store_access.h"
#include "persistence/store_io.h"

namespace vantor::commands::official {

namespace {

struct MergeKey {
  const char* name;
  bool guarded_by_custom_default;
};

// Processed in this order; `ai_sources_json` has a rule of its own.
constexpr std::array<MergeKey, 24> kMergeKeys{{
    {"vantor_official_realm", false},
    {"vantor_official_base_url", false},
    {"vantor_auth_session_json", false},
    {"vantor_auth_sessions_json", false},
    {"vantor_auth_api_keys_json", false},
    {"vantor_auth_orders_json", false},
    {"vantor_auth_points_json", false},
    {"vantor_official_models_json", false},
    {"vantor_auth_call_records_json", false},
    {"vantor_official_pricing_json", false},
    {"vantor_auth_wechat_login_json", false},
    {"ai_sources_json", false},
    {"default_ai_source_id", true},
    {"api_endpoint", true},
    {"api_key", true},
    {"model_name", true},
    {"model_name_wander", true},
    {"model_name_chatroom", true},
    {"model_name_knowledge", true},
    {"model_name_kestrix", true},
    {"ai_model_routes_json", true},
    {"video_endpoint", false},
    {"video_api_key", false},
    {"video_model", false},
}};

std::string trimmed_string_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return {};
  auto found = value.find(key);
  if (found == value.end() || !found->is_string()) return {};
  return std::string(trim_text(found->get_ref<const std::string&>()));
}

bool is_official_source(const Json& source) { return trimmed_string_member(source, "id") == kOfficialSourceId; }

std::vector<Json> source_list(const Json& settings) {
  auto text = payload_string(settings, "ai_sources_json");
  if (!text) return {};
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_array()) return {};
  return parsed->get<std::vector<Json>>();
}

bool source_offers_model(const Json& source, std::string_view model) {
  auto models = source.find("models");
  if (models == source.end() || !models->is_array()) return false;
  for (const auto& item : *models) {
    if (item.is_string() && trim_text(item.get_ref<const std::string&>()) == model) return true;
  }
  return false;
}

void merge_source_list(Json& target, const Json& incoming, const Json& target_before) {
  auto incoming_sources = source_list(incoming);
  auto official = std::find_if(incoming_sources.begin(), incoming_sources.end(), is_official_source);
  if (official == incoming_sources.end()) return;
  Json incoming_official = *official;

  auto target_sources = source_list(target_before);
  auto previous = std::find_if(target_sources.begin(), target_sources.end(), is_official_source);
  if (trimmed_string_member(target_before, "default_ai_source_id") == kOfficialSourceId) {
    // Keep the model the user picked for the official source when the new list still
    // offers it.
    std::string preferred;
    if (previous != target_sources.end()) preferred = trimmed_string_member(*previous, "model");
    if (preferred.empty()) preferred = payload_string(target_before, "model_name").value_or("");
    if (!preferred.empty() && incoming_official.is_object() && source_offers_model(incoming_official, preferred)) {
      incoming_official["model"] = preferred;
    }
  }
  std::erase_if(target_sources, is_official_source);
  target_sources.insert(target_sources.begin(), std::move(incoming_official));
  std::string text;
  try {
    text = dump_compact(Json(target_sources));
  } catch (const std::exception&) {
    text = "[]";
  }
  target["ai_sources_json"] = text;
}

void emit_quietly(const shell::AppHandle& app, std::string_view name, const Json& payload) {
  try {
    app.emit(name, payload);
  } catch (const std::exception&) {
  }
}

}  // namespace

void merge_official_settings(Json& target, const Json& incoming) {
  if (!target.is_object()) {
    target = incoming;
    return;
  }
  // The guard and the reads of the source rule see the target as it was before.
  const Json before = target;
  auto default_source = trimmed_string_member(before, "default_ai_source_id");
  bool custom_default = !default_source.empty() && default_source != kOfficialSourceId;
  for (const auto& key : kMergeKeys) {
    std::string_view name = key.name;
    if (name == "ai_sources_json") {
      merge_source_list(target, incoming, before);
      continue;
    }
    if (key.guarded_by_custom_default && custom_default) continue;
    if (!incoming.is_object()) continue;
    auto found = incoming.find(name);
    if (found != incoming.end()) target[std::string(name)] = *found;
  }
}

Result<void> apply_official_settings_update(const shell::AppHandle& app, AppState& state, const Json& settings,
                                            std::string_view source, const std::optional<Json>& data,
                                            bool check_generation, std::uint64_t expected_generation,
                                            bool write_through) {
  if (check_generation) {
    auto current = auth::auth_generation_matches(state, expected_generation);
    if (!current) return fail(current.error());
    if (!*current) {
      log_official_auth(state, "stale-update-dropped",
                        fmt::format("source={} expectedGeneration={}", source, expected_generation));
      return fail(ErrorKind::cancelled, kStaleUpdateDropped);
    }
  }

  Json working = settings;
  bool sync_model_config = true;
  auto config_folder = state.store_path.has_parent_path() ? state.store_path.parent_path() : std::filesystem::path(".");
  std::error_code ignored;
  bool config_file_exists =
      std::filesystem::exists(config_folder / ai_model_manager::legacy_config::kModelConfigFileName, ignored);
  // The first seeding of the cloud default models needs a signed-in session: an update
  // without one (a start with nobody signed in, a sign-out) asks the cloud service nothing.
  const bool signed_in = official_support::official_settings_session(working).has_value();
  if (signed_in && !payload_string(working, "ai_model_defaults_initialized_at") && !config_file_exists) {
    auto slots = official_support::fetch_official_default_model_slots_for_settings(working);
    if (!slots) {
      log_official_auth(state, "default-models-fetch-failed", fmt::format("source={} error={}", source, slots.error()));
      sync_model_config = false;
    } else {
      auto models = official_support::official_settings_models(working);
      sync_model_config = official_support::seed_official_default_models_into_settings(working, *slots, models);
    }
  }
  auto repaired = ai_model_manager::defaults::repair_missing_official_defaults_in_settings(working);
  if (!repaired) {
    log_official_auth(state, "default-models-repair-failed", fmt::format("source={} error={}", source, repaired.error()));
  } else if (*repaired) {
    sync_model_config = true;
  }

  auto stored = persistence::with_store_mut(state, [&working](AppStore& store) {
    merge_official_settings(store.settings, working);
    auto document = ai_model_manager::legacy_config::settings_to_model_config(store.settings);
    ai_model_manager::legacy_config::apply_model_config_to_settings(document, store.settings);
    return store.settings;
  });
  if (!stored) return fail(stored.error());

  if (sync_model_config) {
    auto synced = ai_model_manager::legacy_config::sync_model_config_file(state.store_path, *stored);
    if (!synced) {
      log_official_auth(state, "model-config-sync-failed", fmt::format("source={} error={}", source, synced.error()));
    }
  }
  if (write_through) {
    (void)auth::sync_auth_runtime_from_settings(&app, state, *stored, auth::AuthCacheWrite::by_caller);
    if (auto saved = auth::persist_auth_cache(state.store_path, auth::cache_record_from_settings(*stored)); !saved) {
      return fail(saved.error());
    }
    if (auto saved = persistence::persist_store_now(state); !saved) return fail(saved.error());
  } else {
    (void)auth::sync_auth_runtime_from_settings(&app, state, *stored);
  }
  emit_quietly(app, "settings:updated", Json{{"source", std::string(source)}, {"updatedAt", now_iso()}});
  official_support::emit_vantor_auth_session_updated(app, official_support::official_settings_session(*stored));
  if (data) emit_quietly(app, "vantor-auth:data-updated", *data);
  return {};
}

}  // namespace vantor::commands::official
