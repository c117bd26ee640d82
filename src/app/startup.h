#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "migration/startup_migration.h"
#include "state/app_handle.h"
#include "state/command_registry.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The program's start-up sequence: load and settle the store, bring the model
// configuration into agreement with the settings, save once, start logging, assemble
// the application state, serve the shell until it ends, and shut down. No step before
// the shell stops the program; a failed step is reported once logging runs.
namespace vantor::app {

// A failed start-up step, reported as a warning record once logging has started.
struct StartupFailure {
  std::string label;  // "[Vantor <label>] <error>"
  std::string category;
  std::string event;
  std::string error;
};

// Start-up steps that belong to areas filled in separately; a step left unset is
// skipped (its effect is missing, as after a failure).
struct StartupHooks {
  // Settles the `workspace_dir` setting (previous product generation's folder, default).
  std::function<Result<void>(store::AppStore& store)> normalize_workspace_dir_setting;
  // Moves a sign-in session kept in the settings into the sign-in cache file.
  std::function<Result<void>(const std::filesystem::path& store_path, store::AppStore& store)>
      migrate_legacy_auth_store;
  // First run: seeds the scopes from the cloud's default model slots; true on a change.
  std::function<bool(Json& settings, const std::vector<Json>& slots, const std::vector<Json>& models)>
      seed_official_default_models_into_settings;
  // Copies the cached cloud model list into the cloud source; true on a change.
  std::function<bool(Json& settings)> sync_official_cached_models_into_settings;
  // Rebuilds the Kestrix job definitions from the Kestrix state.
  std::function<void(store::AppStore& store)> sync_kestrix_job_definitions;
};

// What the model-configuration step hands on to the resync after the save.
struct ModelConfigFlags {
  bool cached_models_changed = false;
  bool defaults_repaired = false;
};

// Brings the settings and model-config.json beside the store file into agreement: the
// file is written from the settings (or seeded on a first run) when missing, then loaded
// into the settings (the file wins), then the cached cloud models are synced and missing
// defaults repaired.
ModelConfigFlags sync_model_configuration(const std::filesystem::path& store_path, Json& settings,
                                          const StartupHooks& hooks,
                                          std::vector<StartupFailure>& failures);

// After the synchronous save: rewrites model-config.json once more when the cached
// models changed or defaults were repaired and the file exists.
void resync_model_configuration_file(const std::filesystem::path& store_path, Json& settings,
                                     ModelConfigFlags flags, std::vector<StartupFailure>& failures);

// The store as start-up leaves it for the application state, with what it derived.
struct PreparedStart {
  std::filesystem::path store_path;
  store::AppStore store;
  std::filesystem::path workspace_root;
  // The start's save is left to run beside the first answers, as a setup step, since a
  // crash before it loses nothing a start would not make again (a moved sign-in is the
  // exception, saved before any answer).
  bool first_save_deferred = false;
  // What the migration probe found of the previous product generation.
  migration::StartupMigrationStatus migration_status;
  std::vector<StartupFailure> failures;
};

// Store path, load, workspace setting, sign-in migration, model configuration, migration
// probe, job definitions, synchronous save (left for later on a fresh home), model
// configuration resync and workspace folder.
PreparedStart prepare_start(const StartupHooks& hooks);

// Starts logging in the store's folder (a failure leaves logging off, silently), then
// reports the failures collected before it could.
void start_logging(const PreparedStart& prepared);

// Installs what the chat send reaches in an area it cannot call: the Kestrix session
// outputs.
void install_chat_send_stages();

// One channel call of the workflow tool: served by the dispatcher's areas that hold
// agent operations, always as the agent; a channel none of them serves fails with
// "workflow channel not handled: <channel>". Installed at start-up.
Result<Json> dispatch_workflow_channel(const state::AppHandle& app, AppState& state, std::string_view channel,
                                       Json payload);

// Serves the shell commands until the shell quits; answers the exit code.
using ShellServe = std::function<int(const state::CommandRegistry& commands)>;

// The program begins to quit: every wait on a child or a peer ends now (a foreground
// command's group is killed, an MCP call is cancelled, retry and quiet-period waits
// end), so the requests still being served answer at once. The headless shell calls it
// when its input ends; the exit steps call it in any case (again, harmlessly).
void begin_shutdown();

// How long a shell waits, after `begin_shutdown`, for the answers still being worked on.
inline constexpr std::chrono::milliseconds kShutdownAnswerGrace{500};

// How long the exit waits, after `begin_shutdown`, for the chat turns still running to
// stop and keep what they had written; a turn that takes longer is cut off with the
// process rather than hold the exit.
inline constexpr std::chrono::milliseconds kShutdownTurnGrace{5000};

// The whole program on a shell: start-up with `shell` as the event channel, the
// commands served by `serve` until it returns, the exit events, shutdown. At the exit,
// after the store is saved, the commands running in the background and the MCP servers
// are killed, so nothing this program started outlives it. Answers the exit code
// `serve` gave.
int run_application(std::shared_ptr<const state::AppHandle> shell, const ShellServe& serve);

}  // namespace vantor::app
