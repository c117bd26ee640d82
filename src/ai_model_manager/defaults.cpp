#include "ai_model_manager/defaults.h"

#include <nlohmann/json.hpp>

#include "ai_model_manager/default_models.h"
#include "ai_model_manager/legacy_config.h"
#include "auth/settings_data.h"
#include "http_utils/text.h"
#include "official_support/requests.h"

namespace vantor::ai_model_manager::defaults {

Result<bool> repair_missing_official_defaults_in_settings(Json& settings) {
  if (!ai_model_manager::has_missing_official_default_models(settings)) return false;
  if (!auth::official_ai_api_key_from_settings(settings)) return false;
  auto slots = ai_model_manager::fetch_official_default_model_slots_for_settings(settings);
  if (!slots) return fail("获取官方默认模型失败：" + slots.error());
  auto models = official_support::fetch_official_models_for_settings(settings);
  return ai_model_manager::repair_missing_official_default_models_into_settings(settings, *slots, models);
}

Result<bool> repair_missing_official_defaults_for_store(const state::AppHandle* app,
                                                        const SettingsStoreAccess& store,
                                                        std::string_view source_label) {
  auto settings = store.read_settings();
  if (!settings) return fail(settings.error());
  auto repaired = repair_missing_official_defaults_in_settings(*settings);
  if (!repaired) return fail(repaired.error());
  if (!*repaired) return false;

  auto stored = store.update_settings([&](Json& store_settings) {
    store_settings = *settings;
    Json document = legacy_config::settings_to_model_config(store_settings);
    legacy_config::apply_model_config_to_settings(document, store_settings);
  });
  if (!stored) return fail(stored.error());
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
