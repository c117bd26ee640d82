#include "official_account/settings_update.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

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
#include "persistence/settings_store_access.h"
#include "persistence/store_access.h"
#include "persistence/store_io.h"

namespace vantor::official_account {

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

void emit_quietly(const state::AppHandle& app, std::string_view name, const Json& payload) {
  try {
    app.emit(name, payload);
  } catch (const std::exception&) {
  }
}

// Puts back each key an update changed (or takes away one it added) unless another
// change replaced it meanwhile, and brings the files the update had already written
// back in line with what is left. On a full disk the cache file may stay as the update
// wrote it: with nobody signed in before, it goes, so a start reads the sign-in from the
// store, which holds none.
void take_back_official_change(AppState& state, const Json& before, const Json& after, bool cache_written,
                               bool model_config_written) {
  auto restored = persistence::with_store_mut(state, [&](store::AppStore& store) {
    take_back_object_change(store.settings, before, after);
    return store.settings;
  });
  if (!restored) return;
  if (model_config_written) {
    (void)ai_model_manager::legacy_config::sync_model_config_file_from(
        state.store_path, persistence::settings_store_access(state).read_settings);
  }
  if (!cache_written) return;
  if (auth::persist_auth_cache(state.store_path, auth::cache_record_from_settings(*restored))) return;
  if (auth::official_settings_session(*restored)) return;
  if (auto path = auth::auth_cache_path_from_store_path(state.store_path)) {
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
  }
}

}  // namespace

void merge_official_settings(Json& target, const Json& incoming, const Json* read) {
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
    if (found == incoming.end()) continue;
    if (read != nullptr && read->is_object()) {
      auto was = read->find(name);
      if (was != read->end() && *was == *found) continue;
    }
    target[std::string(name)] = *found;
  }
}

Result<void> apply_official_settings_update(const state::AppHandle& app, AppState& state, const Json& settings,
                                            std::string_view source, const std::optional<Json>& data,
                                            bool check_generation, std::uint64_t expected_generation,
                                            const Json* read) {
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
  const bool signed_in = auth::official_settings_session(working).has_value();
  if (signed_in && !payload_string(working, "ai_model_defaults_initialized_at") && !config_file_exists) {
    auto slots = ai_model_manager::fetch_official_default_model_slots_for_settings(working);
    if (!slots) {
      log_official_auth(state, "default-models-fetch-failed", fmt::format("source={} error={}", source, slots.error()));
      sync_model_config = false;
    } else {
      auto models = auth::official_settings_models(working);
      sync_model_config = ai_model_manager::seed_official_default_models_into_settings(working, *slots, models);
    }
  }
  auto repaired = ai_model_manager::defaults::repair_missing_official_defaults_in_settings(working);
  if (!repaired) {
    log_official_auth(state, "default-models-repair-failed", fmt::format("source={} error={}", source, repaired.error()));
  } else if (*repaired) {
    sync_model_config = true;
  }

  struct Merged {
    Json before;
    Json after;
  };
  auto stored = persistence::with_store_mut(state, [&working, read](store::AppStore& store) {
    Merged merged{store.settings, Json()};
    merge_official_settings(store.settings, working, read);
    auto document = ai_model_manager::legacy_config::settings_to_model_config(store.settings);
    ai_model_manager::legacy_config::apply_model_config_to_settings(document, store.settings);
    merged.after = store.settings;
    return merged;
  });
  if (!stored) return fail(stored.error());
  const Json& after = stored->after;

  bool model_config_written = false;
  if (sync_model_config) {
    auto synced = ai_model_manager::legacy_config::sync_model_config_file_from(
        state.store_path, persistence::settings_store_access(state).read_settings);
    if (!synced) {
      log_official_auth(state, "model-config-sync-failed", fmt::format("source={} error={}", source, synced.error()));
    }
    model_config_written = synced.has_value();
  }
  if (stored->before != after) {
    // A change of the account is answered only once the disk holds it, the tokens in the
    // sign-in cache and the rest in the store file: otherwise a sign-out could come back
    // after a restart, or a sign-in, order or key be lost. A write the disk refuses takes
    // the change back, and the runtime never sees it.
    bool cache_written = false;
    auto written = auth::persist_auth_cache(state.store_path, auth::cache_record_from_settings(after));
    if (written) {
      cache_written = true;
      written = persistence::persist_store_now(state);
    }
    if (!written) {
      take_back_official_change(state, stored->before, after, cache_written, model_config_written);
      return fail(written.error());
    }
    (void)sync_auth_runtime_from_settings(&app, state, after, AuthCacheWrite::by_caller);
  } else {
    (void)sync_auth_runtime_from_settings(&app, state, after);
  }
  emit_quietly(app, "settings:updated", Json{{"source", std::string(source)}, {"updatedAt", now_iso()}});
  official_support::emit_vantor_auth_session_updated(app, auth::official_settings_session(after));
  if (data) emit_quietly(app, "vantor-auth:data-updated", *data);
  return {};
}

}  // namespace vantor::official_account
