#include "app/area_hooks.h"

#include "app/managed_handle.h"
#include "app_state.h"
#include "auth/startup.h"
#include "official_support/default_models.h"
#include "official_support/source_sync.h"
#include "startup_migration.h"

namespace vantor::app {

StartupHooks program_startup_hooks() {
  StartupHooks hooks;
  hooks.normalize_workspace_dir_setting = &startup_migration::normalize_workspace_dir_setting;
  hooks.migrate_legacy_auth_store = &auth::migrate_legacy_auth_store;
  hooks.seed_official_default_models_into_settings =
      &official_support::seed_official_default_models_into_settings;
  hooks.sync_official_cached_models_into_settings =
      [](Json& settings) { return official_support::sync_official_cached_models_into_settings(settings); };
  return hooks;
}

SetupHooks program_setup_hooks(const std::shared_ptr<const ManagedAppHandle>& app) {
  // The hooks run while the shell serves requests and at its exit, both within the
  // lifetime of `app`; a weak reference keeps them from holding it past that.
  std::weak_ptr<const ManagedAppHandle> weak = app;
  SetupHooks hooks;
  hooks.initialize_auth_runtime = [weak]() -> Result<bool> {
    auto handle = weak.lock();
    if (!handle) return false;
    auto snapshot = auth::initialize_auth_runtime(*handle, handle->state());
    if (!snapshot) return fail(snapshot.error());
    return snapshot->logged_in;
  };
  hooks.housekeeping.should_run_background_refresh = [weak] {
    auto handle = weak.lock();
    return handle && auth::should_run_background_refresh(handle->state());
  };
  return hooks;
}

}  // namespace vantor::app
