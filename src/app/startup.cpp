#include "app/startup.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interactive_runtime_shared/chat_run_state.h"
#include "agent/chat_send_store.h"
#include "ai_model_manager/default_models.h"
#include "ai_model_manager/defaults.h"
#include "ai_model_manager/legacy_config.h"
#include "app/app_state.h"
#include "app/area_hooks.h"
#include "app/failure_line.h"
#include "app/setup.h"
#include "auth/cache_file.h"
#include "auth/settings_data.h"
#include "base/async.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "cli_runtime/executor.h"
#include "listener/channel_credentials.h"
#include "commands/assistant_daemon/lifecycle.h"
#include "commands/chat/chat.h"
#include "commands/direct_commands.h"
#include "commands/dispatcher.h"
#include "commands/generation/image_generation.h"
#include "commands/ipc.h"
#include "commands/media_edit/media_edit.h"
#include "commands/media_transcribe/media_transcribe.h"
#include "commands/system/opened_files.h"
#include "diagnostics/debug_trace.h"
#include "http_utils/curl_exchange.h"
#include "http_utils/debug_trace.h"
#include "record_io/request.h"
#include "kestrix/outputs.h"
#include "knowledge_index/retrieval_audit.h"
#include "knowledge_index/watcher.h"
#include "llm_transport/requests_wait.h"
#include "logging/logging.h"
#include "logging/redaction.h"
#include "mcp/elicitation.h"
#include "mcp/manager.h"
#include "mcp/manager_slot.h"
#include "media_generation/media_transfer.h"
#include "media_runtime/image_artifacts.h"
#include "media_runtime/image_worker.h"
#include "memory/start_lists.h"
#include "memory/store_files.h"
#include "migration/startup_migration.h"
#include "migration/startup_migration_slot.h"
#include "official_support/requests.h"
#include "persistence/binding_secrets.h"
#include "persistence/store_access.h"
#include "persistence/store_io.h"
#include "persistence/store_load.h"
#include "persistence/store_paths.h"
#include "persistence/store_save.h"
#include "platform/atomic_file.h"
#include "session_manager/session_records.h"
#include "session_runtime/git_branch.h"
#include "session_runtime/session_files.h"
#include "state/app_state.h"
#include "state/command_registry.h"
#include "state/managed_handle.h"
#include "store/chat_records.h"
#include "store/spilled_texts.h"
#include "tools/app_cli/app_cli_executor.h"
#include "tools/app_cli/media_commands.h"
#include "workspace/loaders/store_hydration.h"
#include "workspace/physical_paths.h"
#include "workspace/workspace.h"

namespace vantor::app {

namespace legacy_config = ai_model_manager::legacy_config;

namespace {

void note_failure(std::vector<StartupFailure>& failures, std::string label, std::string category,
                  std::string event, std::string error) {
  failures.push_back({std::move(label), std::move(category), std::move(event), std::move(error)});
}

// The areas the workflow tool may reach: every area of the dispatcher except those whose
// channels are not agent operations (audio, accounts and sign-in, plugins, embeddings,
// files, the assistant daemon, model readiness, the video workbench, chat attachments).
const std::vector<commands::AreaHandlerEntry>& workflow_channel_areas() {
  static const std::vector<commands::AreaHandlerEntry> areas = [] {
    constexpr std::string_view kOutside[] = {"audio",         "official",         "wechat-official", "plugins",
                                             "plugin",        "embeddings",       "brand-workspace", "file-ops",
                                             "assistant-daemon", "accounts",      "llm-readiness",   "video-editor-v2",
                                             "chat-attachments"};
    std::vector<commands::AreaHandlerEntry> kept;
    for (const commands::AreaHandlerEntry& entry : commands::area_channel_handlers()) {
      if (std::find(std::begin(kOutside), std::end(kOutside), entry.area) == std::end(kOutside)) kept.push_back(entry);
    }
    return kept;
  }();
  return areas;
}

void note_model_config_failure(std::vector<StartupFailure>& failures, std::string event,
                               std::string error) {
  note_failure(failures, "model config", "model_config", std::move(event), std::move(error));
}

bool model_config_present(const std::filesystem::path& store_path) {
  std::error_code error;
  auto status = std::filesystem::status(legacy_config::model_config_path(store_path), error);
  return !error && std::filesystem::exists(status);
}

std::filesystem::path store_folder(const std::filesystem::path& store_path) {
  return store_path.has_parent_path() ? store_path.parent_path() : std::filesystem::path(".");
}

// A debug record of the keys one request passed over (their names only, never values).
void log_passed_over_keys(const std::vector<std::string>& paths) {
  logging::emit_legacy_line(logging::event::LogSource::Host, logging::event::LogLevel::Debug, "app.lifecycle",
                            "request.unknown_keys",
                            fmt::format("request passed over {} unknown key(s): {}", paths.size(),
                                        fmt::join(paths, ", ")),
                            Json{{"count", paths.size()}, {"keys", paths}});
}

// The settings' debug log switch, read from the store once it is shared; off before.
bool global_debug_log_enabled() {
  SharedStore store = global_debug_store();
  if (!store) return false;
  auto enabled = store->with(
      [](const store::AppStore& current) {
        auto found = current.settings.is_object() ? current.settings.find("debug_log_enabled")
                                                  : current.settings.end();
        return found != current.settings.end() && found->is_boolean() && found->get<bool>();
      },
      "");
  return enabled && *enabled;
}

// Whether a cloud sign-in is kept: in the sign-in cache file beside the store, or (before
// its migration) in the settings. Without one, nothing at start asks the cloud service.
bool cloud_session_present(const std::filesystem::path& store_path, const Json& settings) {
  if (auth::official_settings_session(settings)) return true;
  std::ifstream file(store_folder(store_path) / auth::kAuthCacheFileName, std::ios::binary);
  if (!file) return false;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto record = auth::parse_auth_cache_text(text);
  return record && record->session.has_value();
}

// A chat turn begins by reading its session's file into the store, which needs nothing
// the start steps make: sent while they still run (a new home's AI profile files are
// written then, each synced), its session is read while they finish instead of after.
// The turn's own read then finds it there. Only a session the store lists is read, so
// what the turn itself would tell of a missing one is not told twice.
void read_chat_session_while_start_steps_run(AppState& state, std::string_view channel, const Json& args) {
  if (channel != "chat:send-message" || !start_steps_left(channel_start_step_wait(channel))) return;
  const auto payload = args.find("payload");
  if (payload == args.end() || !payload->is_object()) return;
  const auto session = payload->find("sessionId");
  if (session == payload->end() || !session->is_string()) return;
  const std::string id(trim_text(session->get_ref<const std::string&>()));
  auto listed = persistence::with_store(state, [&](const store::AppStore& store) {
    return store::find_session_record(store.chat_sessions, id) != nullptr;
  });
  if (listed && *listed) (void)session_manager::hydrate_session_file_if_needed(state, id);
}

}  // namespace

// Made as the agent, so every area applies the agent's limits: an escalation, a docket
// decision or a new local program stays the user's to approve.
Result<Json> dispatch_workflow_channel(const state::AppHandle& app, AppState& state, std::string_view channel,
                                       Json payload) {
  await_start_steps();
  auto answer = commands::dispatch_channel(workflow_channel_areas(), app,
                                           commands::ChannelCall(std::string(channel), std::move(payload),
                                                                 commands::ChannelCaller::agent),
                                           state);
  if (!answer && answer.error().is(ErrorKind::unknown_channel)) {
    return fail("workflow channel not handled: " + std::string(channel));
  }
  return answer;
}

ModelConfigFlags sync_model_configuration(const std::filesystem::path& store_path, Json& settings,
                                          const StartupHooks& hooks,
                                          std::vector<StartupFailure>& failures) {
  const bool stamped = payload_string(settings, "ai_model_defaults_initialized_at").has_value();
  if (!model_config_present(store_path)) {
    if (stamped) {
      if (auto synced = legacy_config::sync_model_config_file(store_path, settings); !synced) {
        note_model_config_failure(failures, "startup.model_config_user_settings_sync_failed",
                                  synced.error().message());
      }
    } else if (cloud_session_present(store_path, settings)) {
      // Without a sign-in the defaults are seeded when the user signs in.
      auto slots = ai_model_manager::fetch_official_default_model_slots_for_settings(settings);
      if (!slots) {
        note_model_config_failure(failures, "startup.model_config_default_models_fetch_failed",
                                  slots.error().message());
      } else {
        auto models = official_support::fetch_official_models_for_settings(settings);
        const bool seeded = hooks.seed_official_default_models_into_settings &&
                            hooks.seed_official_default_models_into_settings(settings, *slots, models);
        if (seeded) {
          if (auto synced = legacy_config::sync_model_config_file(store_path, settings); !synced) {
            note_model_config_failure(failures, "startup.model_config_first_run_seed_failed",
                                      synced.error().message());
          }
        }
      }
    }
  }
  if (auto loaded = legacy_config::load_model_config_into_settings(store_path, settings); !loaded) {
    note_model_config_failure(failures, "startup.model_config_load_failed", loaded.error().message());
  }
  ModelConfigFlags flags;
  if (hooks.sync_official_cached_models_into_settings) {
    flags.cached_models_changed = hooks.sync_official_cached_models_into_settings(settings);
  }
  auto repaired = ai_model_manager::defaults::repair_missing_official_defaults_in_settings(settings);
  if (!repaired) {
    note_model_config_failure(failures, "startup.model_config_defaults_repair_failed",
                              repaired.error().message());
  } else {
    flags.defaults_repaired = *repaired;
  }
  return flags;
}

void resync_model_configuration_file(const std::filesystem::path& store_path, Json& settings,
                                     ModelConfigFlags flags, std::vector<StartupFailure>& failures) {
  if (!flags.cached_models_changed && !flags.defaults_repaired) return;
  if (!model_config_present(store_path)) return;
  Json document = legacy_config::settings_to_model_config(settings);
  legacy_config::apply_model_config_to_settings(document, settings);
  if (auto synced = legacy_config::sync_model_config_file(store_path, settings); !synced) {
    note_model_config_failure(failures, "startup.model_config_cached_models_sync_failed",
                              synced.error().message());
  }
}

PreparedStart prepare_start(const StartupHooks& hooks) {
  PreparedStart prepared;
  prepared.store_path = persistence::build_store_path();
  platform::remove_abandoned_temporaries(prepared.store_path.parent_path());
  // The memory history's values go to a file beside the store instead of staying in
  // memory; the folder is looked for again once the load has made it on a first start.
  store::set_spilled_texts_folder(prepared.store_path.parent_path());
  prepared.store = persistence::load_store(prepared.store_path);
  store::set_spilled_texts_folder(prepared.store_path.parent_path());
  auto& failures = prepared.failures;
  store::AppStore& store = prepared.store;
  if (auto settled = persistence::settle_store_binding_secrets(prepared.store_path, store); !settled) {
    note_failure(failures, "binding secrets", "app.lifecycle", "startup.binding_secrets_failed",
                 settled.error().message());
  }
  if (auto settled =
          listener::settle_assistant_channel_credentials(prepared.store_path.parent_path(), store.assistant_state);
      !settled) {
    note_failure(failures, "assistant channel credentials", "app.lifecycle",
                 "startup.assistant_channel_credentials_failed", settled.error().message());
  }

  if (hooks.normalize_workspace_dir_setting) {
    if (auto settled = hooks.normalize_workspace_dir_setting(store); !settled) {
      note_failure(failures, "workspace compatibility", "workspace",
                   "startup.workspace_compatibility_failed", settled.error().message());
    }
  }
  // A sign-in moved out of the settings leaves the store file before any answer: were
  // the program stopped first, the next start would move the old one again, over
  // whatever the sign-in has become since.
  bool sign_in_moved = false;
  if (hooks.migrate_legacy_auth_store) {
    const Json settings_before = store.settings;
    if (auto migrated = hooks.migrate_legacy_auth_store(prepared.store_path, store); !migrated) {
      note_failure(failures, "auth migrate", "auth", "startup.auth_migrate_failed", migrated.error().message());
    }
    sign_in_moved = store.settings != settings_before;
  }
  const ModelConfigFlags flags =
      sync_model_configuration(prepared.store_path, store.settings, hooks, failures);
  prepared.migration_status = migration::probe_startup_migration(store, prepared.store_path);
  if (hooks.sync_kestrix_job_definitions) hooks.sync_kestrix_job_definitions(store);
  // Everything else this start derived from the store file it derives again from the
  // same file, so its save runs beside the first answers instead of before them: with
  // tens of thousands of memories, writing the whole store is most of a second.
  if (!sign_in_moved) {
    prepared.first_save_deferred = true;
  } else if (auto saved = persistence::persist_store(prepared.store_path, store); !saved) {
    note_failure(failures, "store persist", "app.lifecycle", "startup.persist_store_failed",
                 saved.error().message());
  }
  resync_model_configuration_file(prepared.store_path, store.settings, flags, failures);

  auto root = workspace::workspace_root_from_snapshot(store.settings, store.active_space_id);
  prepared.workspace_root = root ? *root : workspace::preferred_workspace_dir();
  return prepared;
}

void install_chat_send_stages() {
  agent::chat::set_kestrix_output_services(kestrix::runs::kestrix_chat_output_services());
}

void start_logging(const PreparedStart& prepared) {
  if (!logging::initialize_logging(store_folder(prepared.store_path), prepared.store.settings)) {
    return;
  }
  // The redaction patterns are compiled on first use; compiling them beside start-up
  // keeps that off the first record that needs them, which start-up itself writes.
  base::post_blocking([] { (void)logging::redaction::redact_text_local("token", 16); });
  // These steps ran before the log files could take them; they are told now.
  for (const StartupFailure& failure : prepared.failures) {
    emit_startup_failure_line(failure.label, failure.category, failure.event, failure.error);
  }
}

namespace {

// What a chat's first turn after a start would otherwise do on its way, done beside the
// first answers: the HTTP library set up and the workspace's git branch asked (a child
// process), which every save of a chat stamps on its transcript.
void warm_first_turn(const std::shared_ptr<AppState>& state) {
  try {
    base::post_blocking([weak = std::weak_ptr<AppState>(state)] {
      http_utils::curl::ensure_global_init();
      auto held = weak.lock();
      if (!held) return;
      if (auto workspace = workspace::workspace_root(*held)) (void)session_runtime::workspace_git_branch(*workspace);
    });
  } catch (...) {
    // No worker to be had: the first turn does it on its way, as it would anyway.
  }
}

}  // namespace

int run_application(std::shared_ptr<const state::AppHandle> shell, const ShellServe& serve) {
  // Trace lines of the HTTP helpers go to the log (lines before logging starts are
  // dropped); their diagnostics reach standard error only while the debug log is on.
  http_utils::debug_trace::set_sink(
      [](const std::string& line) { append_stamped_trace_line_global(line); });
  http_utils::debug_trace::set_stderr_echo(&global_debug_log_enabled);
  // Keys a request carried that its channel does not take are passed over; the debug log
  // counts them, so a caller that misspells a key can be found.
  record_io::set_passed_over_keys_sink(&log_passed_over_keys);
  const StartupHooks hooks = program_startup_hooks();
  PreparedStart prepared = prepare_start(hooks);
  // The migration run moves a legacy sign-in session the same way start-up does.
  migration::set_run_services({hooks.migrate_legacy_auth_store, &memory::store::write_memory_lists_whole});
  start_logging(prepared);

  auto state = make_app_state(prepared.store_path, std::move(prepared.store));
  (void)migration::status_slot(*state).with(
      [&](migration::StartupMigrationStatus& status) { status = std::move(prepared.migration_status); }, "");
  (void)state->workspace_root_cache.with(
      [&](std::filesystem::path& cached) { cached = prepared.workspace_root; }, "");
  (void)set_global_debug_store(state->store);
  // The memories live in the workspace's memory folder; a store file that still carries
  // them has them taken up there before anything saves it.
  const memory::store::BackgroundWork memory_read = [weak = std::weak_ptr<AppState>(state)](
                                                         std::function<void(AppState*)> work) {
    try {
      base::post_blocking([weak, work = std::move(work)] {
        auto held = weak.lock();
        work(held.get());
      });
      return true;
    } catch (...) {
      return false;
    }
  };
  if (auto taken = memory::store::take_memory_lists_into_folder(*state, memory_read); !taken) {
    emit_startup_failure_line("memory lists", "memory", "startup.memory_lists_failed", taken.error().message());
  }
  // A memory journal past its limit is folded into its list file beside the changes.
  memory::store::set_background_list_folds(
      [weak = std::weak_ptr<AppState>(state)](const std::filesystem::path& folder) {
        base::post_blocking([weak, folder] {
          if (auto held = weak.lock()) (void)memory::store::fold_memory_lists(*held, folder);
        });
      });
  // Sessions that retention drops take their runtime files with them.
  persistence::set_session_bundle_remover([](AppState& app_state, const std::string& id) {
    (void)session_runtime::remove_session_bundle(app_state, id);
  });
  // Local files go to media providers only from the workspace and the application's
  // data folder (where the sessions live), looked up afresh for every upload.
  media_generation::set_local_media_roots([weak = std::weak_ptr<AppState>(state)] {
    std::vector<std::filesystem::path> roots;
    if (auto held = weak.lock()) {
      if (auto workspace = workspace::workspace_root(*held)) roots.push_back(*workspace);
      if (auto data = workspace::store_root(*held)) roots.push_back(*data);
    }
    return roots;
  });

  // The window shows pictures from the workspace and from the folders the user picked as
  // sources, wherever they are, looked up afresh for every picture.
  workspace::set_user_folders([weak = std::weak_ptr<AppState>(state)] {
    std::vector<std::filesystem::path> roots;
    auto held = weak.lock();
    if (!held) return roots;
    if (auto workspace = workspace::workspace_root(*held)) roots.push_back(*workspace);
    auto sources = persistence::with_store(*held, [](const store::AppStore& store) {
      std::vector<std::filesystem::path> folders;
      for (const auto& source : store.document_sources) {
        if (!source.root_path.empty()) folders.emplace_back(source.root_path);
      }
      return folders;
    });
    if (sources) roots.insert(roots.end(), sources->begin(), sources->end());
    return roots;
  });

  auto app = std::make_shared<const state::ManagedAppHandle>(shell, state);
  // Files a later start is given reach this copy's page.
  commands::system::opened_files::start_serving(app, state->store_path.parent_path());
  // What an MCP server asks during a call reaches the user through the page.
  mcp::install_server_request_handler(app, *state);
  state::CommandRegistry registry;
  commands::ipc::IpcHooks ipc_hooks;
  ipc_hooks.handle_send_channel = [](const std::shared_ptr<const state::ManagedAppHandle>& handle,
                                     const commands::ChannelCall& call, AppState& app_state) -> Result<Json> {
    auto done = commands::chat::handle_send_channel(handle, app_state, call);
    if (!done) return fail(done.error());
    return Json(nullptr);
  };
  install_chat_send_stages();
  // Image jobs are generated by the command layer above the job runtime.
  media_runtime::set_image_asset_generator(&commands::generation::generate_job_image_assets);
  // The media library's first read also takes back the images only the job database names.
  workspace::loaders::set_lost_job_images_reader(&media_runtime::job_images_the_catalog_may_have_lost);
  // The workflow tool reaches the channels through the dispatcher, as the agent.
  tools::app_cli::set_app_cli_channel_dispatcher(&dispatch_workflow_channel);
  tools::app_cli::set_app_cli_media_commands(
      {&commands::media_edit::execute_media_edit, &commands::media_transcribe::execute_media_transcribe});
  commands::ipc::register_ipc_commands(registry, app, std::move(ipc_hooks));
  // A channel that reads what the setup step finishes beside the first answers waits
  // for it; any other is answered at once.
  for (const char* name : {"ipc_invoke", "ipc_send"}) {
    const state::ShellCommand* registered = registry.find(name);
    if (!registered) continue;
    registry.add(name, [command = *registered, weak = std::weak_ptr<AppState>(state)](const Json& args) {
      auto channel = args.is_object() ? args.find("channel") : args.end();
      if (channel != args.end() && channel->is_string()) {
        const std::string& name = channel->get_ref<const std::string&>();
        if (auto held = weak.lock()) read_chat_session_while_start_steps_run(*held, name, args);
        await_start_steps(channel_start_step_wait(name));
        if (channel_starts_knowledge_index(name)) start_knowledge_index_now();
      }
      return command(args);
    });
  }
  commands::direct_commands::register_direct_commands(registry, app);

  SetupHooks setup_hooks = program_setup_hooks(app);
  if (prepared.first_save_deferred) {
    setup_hooks.save_started_store = [weak = std::weak_ptr<AppState>(state)]() -> Result<void> {
      auto held = weak.lock();
      if (!held) return {};
      return persistence::persist_store_now(*held);
    };
  }
  auto housekeeping = run_setup_step(app, setup_hooks);
  warm_first_turn(state);
  const int exit_code = serve(registry);

  // The shell has quit: what still runs stops waiting, both exit events (the second
  // saves a pending change), as when a window closes, then nothing this program started
  // is left running.
  begin_shutdown();
  commands::system::opened_files::stop_serving();
  // A question still being written is in the files before the exit save, which syncs it.
  llm_transport::wait_for_held_work();
  // An answer still streaming stops at the stop and is kept incomplete, as one the
  // provider cuts off; its save goes before the exit save.
  (void)interactive_runtime_shared::wait_for_chat_turns_to_end(kShutdownTurnGrace);
  handle_run_event(*app, setup_hooks, RunEvent::ExitRequested);
  handle_run_event(*app, setup_hooks, RunEvent::Exit);
  cli_runtime::executor::end_background_executions();
  mcp::manager(*state).end_all_sessions();
  // The threads that keep the application alive and would otherwise run on past the
  // end of main, beside the teardown of the program's static objects, end here.
  commands::assistant_daemon::end_assistant_listener_for_exit(*state, kShutdownAnswerGrace);
  knowledge_index::watcher::end_all_at_exit(kShutdownAnswerGrace);
  housekeeping.reset();
  base::shutdown(kShutdownAnswerGrace);
  // Work that finished while the pools wound down (a run writing its outcome) changed
  // the store after the exit save, and its own save job may not have run: it is
  // written now rather than lost.
  if (persistence::store_changes_unsaved(*state)) (void)persistence::persist_store_now(*state);
  // The searches' audit runs still queued are written now, while all they use is there,
  // rather than only by their writer's static destructor after main.
  knowledge_index::retrieval_audit::flush_pending_runs();
  // The sessions index left whole, as any reader of the folder expects it.
  (void)persistence::fold_session_index_journal(state->store_path);
  return exit_code;
}

void begin_shutdown() { base::process_stop_flag().request_stop(); }

}  // namespace vantor::app
