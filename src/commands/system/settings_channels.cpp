#include "commands/system/settings_channels.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_model_manager/defaults.h"
#include "ai_model_manager/legacy_config.h"
#include "auth/runtime.h"
#include "auth/runtime_slot.h"
#include "auth/settings_projection.h"
#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "commands/state_access.h"
#include "knowledge_index/jobs.h"
#include "persistence/store_access.h"
#include "persistence/store_io.h"
#include "persistence/store_paths.h"
#include "runtime/warm_cache.h"
#include "state/app_state.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/local_paths.h"
#include "workspace/workspace.h"

namespace vantor::commands::system {

namespace {

namespace fs = std::filesystem;
namespace legacy_config = ai_model_manager::legacy_config;

constexpr std::string_view kSessionKey = "vantor_auth_session_json";
constexpr std::string_view kSessionsKey = "vantor_auth_sessions_json";
constexpr std::string_view kSourcesKey = "ai_sources_json";
constexpr std::array<std::string_view, 2> kSourceKeyNames = {"apiKey", "key"};

// A save holding any of these stamps the first AI-route configuration.
constexpr std::array<std::string_view, 16> kAiRouteKeys = {
    "model_name",          "model_name_wander",    "model_name_chatroom", "model_name_knowledge",
    "model_name_kestrix",  "transcription_model",  "embedding_model",     "image_model",
    "video_model",         "visual_index_model",   "video_analysis_model", "voice_tts_model",
    "voice_clone_model",   "ai_sources_json",      "ai_model_routes_json", "default_ai_source_id"};

bool caller_is_user_side(ChannelCaller caller) {
  return caller == ChannelCaller::front_end || caller == ChannelCaller::internal;
}

// The trimmed text of the first key when it is present, else of the second; a present
// value that is not text gives "".
std::string first_present_text(const Json& object, std::string_view first, std::string_view second) {
  auto it = object.find(first);
  if (it == object.end()) it = object.find(second);
  if (it == object.end() || !it->is_string()) return "";
  return std::string(trim_text(it->get_ref<const std::string&>()));
}

bool holds_secret(const Json& value) {
  if (value.is_null()) return false;
  return !value.is_string() || !value.get_ref<const std::string&>().empty();
}

bool is_mask(const Json& value) { return value.is_string() && value.get_ref<const std::string&>() == kMaskedSecretText; }

bool is_secret_settings_key(std::string_view key) {
  return key.ends_with("_key") || key == kSessionKey || key == kSessionsKey;
}

std::optional<Json> parsed_sources(const Json& settings) {
  auto text = payload_string(settings, kSourcesKey);
  if (!text) return std::nullopt;
  auto sources = parse_json(*text);
  if (!sources || !sources->is_array()) return std::nullopt;
  return std::move(*sources);
}

std::string source_id(const Json& source) {
  auto id = source.find("id");
  return id != source.end() && id->is_string() ? std::string(trim_text(id->get_ref<const std::string&>())) : "";
}

// Masked source keys written back by the agent take the stored source's key of the same
// id and base address; otherwise (no such source, or an address the agent changed, which
// would carry the key to another host) they are dropped, never stored as the mask.
void restore_masked_source_keys(const Json& stored, Json& payload) {
  auto sources = parsed_sources(payload);
  if (!sources) return;
  const Json stored_sources = parsed_sources(stored).value_or(Json::array());
  bool changed = false;
  for (Json& source : *sources) {
    if (!source.is_object()) continue;
    for (std::string_view name : kSourceKeyNames) {
      auto key = source.find(name);
      if (key == source.end() || !is_mask(*key)) continue;
      changed = true;
      const Json* original = nullptr;
      for (const Json& candidate : stored_sources) {
        if (candidate.is_object() && source_id(candidate) == source_id(source) && candidate.contains(name) &&
            first_present_text(candidate, "baseURL", "baseUrl") == first_present_text(source, "baseURL", "baseUrl")) {
          original = &candidate[std::string(name)];
          break;
        }
      }
      if (original != nullptr) {
        *key = *original;
      } else {
        source.erase(std::string(name));
      }
    }
  }
  if (changed) payload[std::string(kSourcesKey)] = dump_compact(*sources);
}

// Settings only the user changes: where a stored key or the user's data is sent
// (endpoints, base URLs, proxies, and the providers, routes and realm that choose the
// service, named one by one), the keys themselves, the programs the app starts, how
// commands are confined and where the workspace lies.
bool is_user_only_settings_key(std::string_view key) {
  return is_user_only_provider_settings_key(key) || key.ends_with("_endpoint") || key.ends_with("_url") || key.ends_with("_key") || key.ends_with("_token") ||
         key.ends_with("_secret") || key.ends_with("_command") || key.find("password") != std::string_view::npos ||
         key.starts_with("vantor_auth_") || key == "endpoint" || key == "mcp_servers_json" ||
         key == "cli_runtime_execution_mode" || key == "workspace_dir";
}

// Absent, null and blank text all mean "not set".
Json comparable_setting(const Json* value) {
  if (value == nullptr || value->is_null()) return nullptr;
  if (value->is_string() && trim_text(value->get_ref<const std::string&>()).empty()) return nullptr;
  return *value;
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The fields of a provider source that say where it sends requests and with which key.
constexpr std::array<std::string_view, 6> kSourceTargetFields = {"baseURL", "baseUrl", "base_url",
                                                                 "apiKey",  "key",     "api_key"};

// Whether the sources text of a save points any source at another address or key than
// the stored source of the same id has (a new source counts when it names either).
bool sources_change_a_target(const Json& stored, const Json& payload_value) {
  if (!payload_value.is_string()) return !payload_value.is_null();
  auto sources = parse_json(payload_value.get_ref<const std::string&>());
  if (!sources || !sources->is_array()) return false;  // unreadable sources select nothing
  const Json stored_sources = parsed_sources(stored).value_or(Json::array());
  for (const Json& source : *sources) {
    if (!source.is_object()) continue;
    const Json* original = nullptr;
    for (const Json& candidate : stored_sources) {
      if (candidate.is_object() && source_id(candidate) == source_id(source)) {
        original = &candidate;
        break;
      }
    }
    for (std::string_view field : kSourceTargetFields) {
      const Json before = original ? comparable_setting(member(*original, field)) : Json(nullptr);
      if (comparable_setting(member(source, field)) != before) return true;
    }
  }
  return false;
}

// The keys of a save from outside the front end that would change a user-only setting:
// a value differing from both the stored one and the one the read view shows.
std::vector<std::string> user_only_changes(const Json& stored, const Json& shown, const Json& accepted) {
  std::vector<std::string> changed;
  if (!accepted.is_object()) return changed;
  for (auto it = accepted.begin(); it != accepted.end(); ++it) {
    const std::string& key = it.key();
    if (key == kSourcesKey) {
      if (sources_change_a_target(stored, *it)) changed.push_back(key);
    } else if (is_user_only_settings_key(key)) {
      const Json value = comparable_setting(&*it);
      if (value != comparable_setting(member(stored, key)) && value != comparable_setting(member(shown, key))) {
        changed.push_back(key);
      }
    }
  }
  return changed;
}

Json payload_without_masks(const Json& stored, Json payload) {
  for (auto it = payload.begin(); it != payload.end();) {
    it = is_mask(*it) ? payload.erase(it) : std::next(it);
  }
  restore_masked_source_keys(stored, payload);
  return payload;
}

}  // namespace

Json masked_settings_view(Json settings) {
  if (!settings.is_object()) return settings;
  for (auto it = settings.begin(); it != settings.end(); ++it) {
    if (is_secret_settings_key(it.key()) && holds_secret(*it)) *it = std::string(kMaskedSecretText);
  }
  if (auto sources = parsed_sources(settings)) {
    for (Json& source : *sources) {
      if (!source.is_object()) continue;
      for (std::string_view name : kSourceKeyNames) {
        auto key = source.find(name);
        if (key != source.end() && holds_secret(*key)) *key = std::string(kMaskedSecretText);
      }
    }
    settings[std::string(kSourcesKey)] = dump_compact(*sources);
  }
  return settings;
}

namespace {

// The read view of stored settings; the caller holds the store lock.
Result<Json> view_of_settings(AppState& state, const Json& settings) {
  return auth::runtime_slot(state).with(
      [&](const auth::AuthRuntimeState& runtime) {
        Json projected = auth::project_settings_for_runtime(settings, runtime);
        legacy_config::apply_model_config_to_settings(legacy_config::settings_to_model_config(projected), projected);
        normalize_default_ai_route_settings(projected);
        return projected;
      },
      auth::kAuthRuntimePoisoned);
}

}  // namespace

Result<Json> settings_view(AppState& state, ChannelCaller caller) {
  auto view = persistence::with_store(state, [&](const store::AppStore& store) { return view_of_settings(state, store.settings); });
  if (!view) return view;
  if (!caller_is_user_side(caller)) return masked_settings_view(std::move(*view));
  return view;
}

namespace {

// Takes a settings save that could not be written back out of the store: each key the
// save changed goes back to its earlier value (or away), unless another change has
// replaced it meanwhile. A model configuration file already written from the save is
// written again from the settings as they are now.
void restore_settings_after_failed_save(AppState& state, const Json& before, const Json& saved,
                                        bool model_config_written) {
  auto restored = persistence::with_store_mut(
      state, [&](store::AppStore& store) { take_back_object_change(store.settings, before, saved); });
  if (model_config_written && restored) {
    (void)legacy_config::sync_model_config_file_from(state.store_path, settings_store_access(state).read_settings);
  }
}

}  // namespace

Result<Json> save_settings(const state::AppHandle& app, AppState& state, const Json& payload,
                           ChannelCaller caller) {
  if (!payload.is_object()) return fail("设置内容必须是 JSON 对象");

  // 1. The folder the workspace collections were read from.
  auto snapshot = persistence::with_store(
      state, [](const store::AppStore& store) { return std::pair{store.settings, store.active_space_id}; });
  if (!snapshot) return fail(snapshot.error());
  std::optional<fs::path> previous_root;
  if (auto root = workspace::workspace_root_from_snapshot(snapshot->first, snapshot->second)) previous_root = *root;

  // 2. The merge, with the model configuration round trip, under one store lock. The
  // agent and outside programs change no endpoint, key or command: the whole save is
  // refused then, so nothing of it lands half-way.
  std::vector<std::string> refused;
  Json previous_settings;
  auto saved = persistence::with_store_mut(state, [&](store::AppStore& store) -> std::optional<std::pair<Json, std::string>> {
    const bool from_user = caller_is_user_side(caller);
    const Json accepted = from_user ? payload : payload_without_masks(store.settings, payload);
    if (!from_user) {
      // What the caller was shown counts as unchanged too: a view read and written back.
      const Json shown = view_of_settings(state, store.settings).value_or(Json::object());
      refused = user_only_changes(store.settings, shown, accepted);
    }
    if (!refused.empty()) return std::nullopt;
    previous_settings = store.settings;
    store.settings = merged_settings_payload(store.settings, accepted);
    legacy_config::apply_model_config_to_settings(legacy_config::settings_to_model_config(store.settings),
                                                  store.settings);
    return std::pair{store.settings, store.active_space_id};
  });
  if (!saved) return fail(saved.error());
  if (!*saved) {
    std::string keys;
    for (const std::string& key : refused) keys += (keys.empty() ? "" : ", ") + key;
    return fail(ErrorKind::refused, std::string(kUserOnlySettingsRefused) + " (" + keys + ")");
  }
  const auto& [settings, active_space_id] = **saved;

  // A workspace folder that cannot be made or used (a file, a folder the user may not
  // write) is refused before anything is written: stored, it would be the workspace
  // after the next start although the save was reported as failed.
  if (workspace::compatible_workspace_base_dir(settings) != workspace::compatible_workspace_base_dir(previous_settings)) {
    if (auto usable = workspace::workspace_root_from_snapshot(settings, active_space_id); !usable) {
      restore_settings_after_failed_save(state, previous_settings, settings, false);
      return fail(fmt::format("无法把“{}”用作工作区：它不是文件夹，或无法在里面写入。请另选一个文件夹。",
                              workspace::compatible_workspace_base_dir(settings).string()));
    }
  }

  // 3. The model configuration file, then the store file at once: the save is answered
  // only once both hold it. A write that fails takes the change back out of the store,
  // so the settings shown, and those a later save writes, stay the ones on disk.
  bool model_config_written = false;
  // Both go into the store's folder, which is made first: one that cannot be made is
  // said with its name and what to do, not as the file system's bare words.
  auto written = persistence::make_store_folder(state.store_path.parent_path());
  if (written) {
    written = legacy_config::sync_model_config_file_from(state.store_path, settings_store_access(state).read_settings);
  }
  if (written) {
    model_config_written = true;
    written = persistence::persist_store_now(state);
  }
  if (!written) {
    restore_settings_after_failed_save(state, previous_settings, settings, model_config_written);
    return fail(written.error());
  }
  // 4. The cloud default models where scopes lack one.
  (void)ai_model_manager::defaults::repair_missing_official_defaults_for_store(
      &app, settings_store_access(state), "settings-model-defaults-repair");

  // 5-6. The workspace folder; a moved folder brings its own collections.
  auto root = workspace::update_workspace_root_cache(state, settings, active_space_id);
  if (!root) return fail(root.error());
  if (!previous_root || !workspace::is_same_path(*previous_root, *root)) {
    auto hydration = workspace::loaders::load_workspace_hydration_snapshot(*root);
    auto applied = persistence::with_store_mut(state, [&](store::AppStore& store) {
      workspace::loaders::apply_workspace_hydration_snapshot(state.store, store, std::move(hydration));
    });
    if (!applied) return fail(applied.error());
  }

  // 7-9. Warm cache, the event, the backfill.
  (void)runtime::refresh_runtime_warm_state(state, runtime::warmed_runtime_modes());
  state::emit_best_effort(app, "settings:updated", Json{{"updatedAt", now_iso()}});
  if (payload_requests_visual_index_backfill(payload)) {
    knowledge_index::jobs::schedule_visual_backfill(app, state, "settings-visual-index");
  }
  return Json{{"success", true}};
}

Json merged_settings_payload(const Json& stored, const Json& payload) {
  Json merged = stored;
  if (payload.is_object()) {
    if (!merged.is_object()) merged = Json::object();
    for (auto it = payload.begin(); it != payload.end(); ++it) {
      // The cloud session only changes through sign-in, never through a settings save.
      if (it.key() != kSessionKey) merged[it.key()] = *it;
    }
  }
  normalize_default_ai_route_settings(merged);
  if (!merged.is_object()) return merged;
  if (payload.is_object()) {
    const bool touches_routes = std::any_of(kAiRouteKeys.begin(), kAiRouteKeys.end(),
                                            [&](std::string_view key) { return payload.contains(key); });
    if (touches_routes && !merged.contains("ai_model_defaults_initialized_at")) {
      merged["ai_model_defaults_initialized_at"] = now_iso();
    }
  }
  merged["visual_index_enabled"] = true;
  merged["video_analysis_enabled"] = true;
  return merged;
}

void normalize_default_ai_route_settings(Json& settings) {
  const std::string default_id = payload_string(settings, "default_ai_source_id").value_or("");
  auto sources = parsed_sources(settings);
  if (!sources) return;
  const Json* chosen = nullptr;
  for (const Json& source : *sources) {
    if (!source.is_object()) continue;
    auto id = source.find("id");
    if (id == source.end() || !id->is_string()) continue;
    if (trim_text(id->get_ref<const std::string&>()) == default_id) {
      chosen = &source;
      break;
    }
  }
  if (chosen == nullptr || !settings.is_object()) return;
  const std::string key = first_present_text(*chosen, "apiKey", "key");
  settings["api_endpoint"] = first_present_text(*chosen, "baseURL", "baseUrl");
  settings["api_key"] = key;
  settings["model_name"] = first_present_text(*chosen, "model", "modelName");
  if (!key.empty() && !payload_string(settings, "video_api_key")) settings["video_api_key"] = key;
}

bool payload_requests_visual_index_backfill(const Json& payload) {
  if (!payload.is_object()) return false;
  if (auto flag = payload.find("visual_index_enabled"); flag != payload.end() && flag->is_boolean()) {
    return flag->get<bool>();
  }
  for (auto it = payload.begin(); it != payload.end(); ++it) {
    if (it.key().starts_with("visual_index_")) return true;
  }
  return false;
}

}  // namespace vantor::commands::system
