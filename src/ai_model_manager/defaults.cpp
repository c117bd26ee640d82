#include "ai_model_manager/defaults.h"

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai_model_manager/default_models.h"
#include "ai_model_manager/legacy_config.h"
#include "auth/settings_data.h"
#include "http_utils/text.h"
#include "official_support/requests.h"

namespace vantor::ai_model_manager::defaults {

namespace {

struct CloudDefaults {
  std::vector<Json> slots;
  std::vector<Json> models;
};

// The cloud's default model slots and its models, asked only when a scope of `settings`
// lacks a model and a cloud session with an AI key is stored; nothing otherwise.
Result<std::optional<CloudDefaults>> fetch_cloud_defaults(const Json& settings) {
  if (!ai_model_manager::has_missing_official_default_models(settings)) return std::nullopt;
  if (!auth::official_ai_api_key_from_settings(settings)) return std::nullopt;
  auto slots = ai_model_manager::fetch_official_default_model_slots_for_settings(settings);
  if (!slots) return fail("获取官方默认模型失败：" + slots.error().message());
  return CloudDefaults{std::move(*slots), official_support::fetch_official_models_for_settings(settings)};
}

}  // namespace

Result<bool> repair_missing_official_defaults_in_settings(Json& settings) {
  auto defaults = fetch_cloud_defaults(settings);
  if (!defaults) return fail(defaults.error());
  if (!*defaults) return false;
  return ai_model_manager::repair_missing_official_default_models_into_settings(settings, (*defaults)->slots,
                                                                                (*defaults)->models);
}

Result<bool> repair_missing_official_defaults_for_store(const state::AppHandle* app,
                                                        const SettingsStoreAccess& store,
                                                        std::string_view source_label) {
  auto settings = store.read_settings();
  if (!settings) return fail(settings.error());
  auto defaults = fetch_cloud_defaults(*settings);
  if (!defaults) return fail(defaults.error());
  if (!*defaults) return false;
  // The service's answer takes a while: it fills the settings as they are when it comes,
  // so that a change stored meanwhile stays.
  bool repaired = false;
  auto stored = store.update_settings([&](Json& store_settings) {
    repaired = ai_model_manager::repair_missing_official_default_models_into_settings(
        store_settings, (*defaults)->slots, (*defaults)->models);
    if (!repaired) return;
    Json document = legacy_config::settings_to_model_config(store_settings);
    legacy_config::apply_model_config_to_settings(document, store_settings);
  });
  if (!stored) return fail(stored.error());
  if (!repaired) return false;
  if (auto saved = store.persist_store(); !saved) return fail(saved.error());
  if (auto written = legacy_config::sync_model_config_file_from(store.store_path, store.read_settings); !written) {
    return fail(written.error());
  }
  if (app) {
    app->emit("settings:updated",
              Json{{"source", std::string(source_label)}, {"updatedAt", http_utils::text::now_iso()}});
  }
  return true;
}

}  // namespace vantor::ai_model_manager::defaults
