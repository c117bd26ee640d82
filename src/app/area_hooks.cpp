#include "app/area_hooks.h"

#include "ai_model_manager/default_models.h"
#include "auth/runtime.h"
#include "commands/assistant_daemon/lifecycle.h"
#include "official_account/auth_startup.h"
#include "official_account/bootstrap.h"
#include "official_account/cached_data.h"
#include "job_definitions/definition_sync.h"
#include "kestrix/runtime.h"
#include "kestrix_profile/profile_files.h"
#include "knowledge_index/mod.h"
#include "media_runtime/dispatcher.h"
#include "migration/startup_migration.h"
#include "official_support/source_sync.h"
#include "skills/store_sync.h"
#include "state/app_state.h"
#include "state/managed_handle.h"

namespace vantor::app {

StartupHooks program_startup_hooks() {
  StartupHooks hooks;
  hooks.normalize_workspace_dir_setting = &migration::normalize_workspace_dir_setting;
  hooks.sync_kestrix_job_definitions = &job_definitions::sync_kestrix_job_definitions;
  hooks.migrate_legacy_auth_store = &official_account::migrate_legacy_auth_store;
  hooks.seed_official_default_models_into_settings =
      &ai_model_manager::seed_official_default_models_into_settings;
  hooks.sync_official_cached_models_into_settings =
      [](Json& settings) { return official_support::sync_official_cached_models_into_settings(settings); };
  return hooks;
}

SetupHooks program_setup_hooks(const std::shared_ptr<const state::ManagedAppHandle>& app) {
  // The hooks run while the shell serves requests and at its exit, both within the
  // lifetime of `app`; a weak reference keeps them from holding it past that.
  std::weak_ptr<const state::ManagedAppHandle> weak = app;
  // A restore of `handle` and its state; a gone handle has nothing to restore.
  const auto with_app = [weak](auto step) {
    return [weak, step]() -> Result<void> {
      auto handle = weak.lock();
      if (!handle) return {};
      auto done = step(*handle, handle->state());
      if (!done) return fail(done.error());
      return {};
    };
  };
  SetupHooks hooks;
  hooks.knowledge_index_initialize = with_app(&knowledge_index::initialize);
  hooks.initialize_auth_runtime = [weak]() -> Result<bool> {
    auto handle = weak.lock();
    if (!handle) return false;
    auto snapshot = official_account::initialize_auth_runtime(*handle, handle->state());
    if (!snapshot) return fail(snapshot.error());
    return snapshot->logged_in;
  };
  hooks.trigger_official_cached_data_refresh = [weak] {
    if (auto handle = weak.lock()) (void)official_account::trigger_official_cached_data_refresh(handle);
  };
  hooks.hold_kestrix_profile_folder = &kestrix_profile::hold_profile_folder_for_defaults;
  // Releases the hold even when the handle is gone.
  hooks.ensure_kestrix_profile_files = [weak]() -> Result<void> {
    auto handle = weak.lock();
    if (!handle) {
      kestrix_profile::release_profile_folder_hold();
      return {};
    }
    return kestrix_profile::write_default_files_and_release_hold(handle->state());
  };
  hooks.ensure_kestrix_runtime_running = with_app(&kestrix::ensure_kestrix_runtime_running);
  hooks.ensure_media_generation_runtime_running = with_app(&media_runtime::ensure_media_generation_runtime_running);
  hooks.ensure_assistant_daemon_running = with_app([](const state::ManagedAppHandle& handle, AppState& state) {
    return commands::assistant_daemon::ensure_assistant_daemon_running(handle, state, /*restore_mode=*/true);
  });
  hooks.refresh_skill_store_catalog =
      with_app([](const state::ManagedAppHandle&, AppState& state) { return skills::store_sync::refresh_skill_store_catalog(state); });
  hooks.stop_media_generation_runtime = [weak] {
    if (auto handle = weak.lock()) media_runtime::stop_media_generation_runtime(handle->state());
  };

  HousekeepingHooks& housekeeping = hooks.housekeeping;
  housekeeping.run_official_auth_bootstrap_once = [weak] {
    if (auto handle = weak.lock()) {
      official_account::run_official_auth_bootstrap_once(*handle, handle->state(),
                                                         &official_account::bootstrap_official_auth_session);
    }
  };
  housekeeping.refresh_official_pricing_cache = [weak]() -> Result<Json> {
    auto handle = weak.lock();
    if (!handle) return Json(nullptr);
    // Prices only matter for the cloud models of a signed-in user; without a session
    // the start asks the cloud service nothing.
    auto snapshot = auth::auth_state_snapshot(handle->state());
    if (!snapshot || !snapshot->logged_in) return Json(nullptr);
    return official_account::refresh_official_pricing_cache(*handle, handle->state());
  };
  housekeeping.should_run_background_refresh = [weak] {
    auto handle = weak.lock();
    return handle && official_account::should_run_background_refresh(handle->state());
  };
  housekeeping.trigger_official_cached_data_refresh = [weak] {
    auto handle = weak.lock();
    return handle && official_account::trigger_official_cached_data_refresh(handle);
  };
  return hooks;
}

}  // namespace vantor::app
