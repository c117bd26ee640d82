#include "app/app_state.h"

#include <nlohmann/json.hpp>

#include "accounts/knowledge_access.h"
#include "agent/subagent_child_turn.h"
#include "auth/runtime_types.h"
#include "backup/service.h"
#include "assistant_core/daemon_runtime.h"
#include "library/media_catalog.h"
#include "diagnostics/metrics.h"
#include "interactive_runtime_shared/context_bundle.h"
#include "knowledge_index/runtime_state.h"
#include "llm_transport/requests_wait.h"
#include "mcp/elicitation.h"
#include "mcp/manager.h"
#include "mcp/oauth.h"
#include "media_runtime/runtime_slot.h"
#include "migration/legacy_import.h"
#include "migration/startup_migration.h"
#include "runtime/approval_runtime.h"
#include "runtime/warm_cache.h"
#include "session_manager/chat_state.h"
#include "skills/watcher.h"
#include "workspace/loaders/store_hydration.h"

namespace vantor::app {

std::shared_ptr<AppState> make_app_state(std::filesystem::path path, store::AppStore initial) {
  const std::filesystem::path credential_folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::shared_ptr<AppState> state(new AppState(std::move(path), std::move(initial)), [](AppState* made) {
    // A question still being written holds the store it writes, not this state; it ends
    // before the state does all the same, so the files are whole when the state is gone.
    llm_transport::wait_for_held_work();
    delete made;
  });
  AppSlots& slots = state->slots_to_fill();
  // Made in a fixed order, which the destructor reverses.
  slots.emplace<Guarded<auth::AuthRuntimeState>>();
  slots.emplace<mcp::McpManager>();
  // MCP sign-ins are kept in the credential file beside the store, as bound accounts are.
  mcp::oauth::use_credential_folder(credential_folder);
  slots.emplace<Guarded<std::optional<assistant_core::AssistantRuntime>>>();
  slots.emplace<Guarded<assistant_core::RetiredAssistantListeners>>();
  // The sign-in state, the MCP manager and the assistant daemon's two outlive the Kestrix
  // loops; everything made from here on goes before them.
  state->keep_slots_made_so_far_past_kestrix();
  slots.emplace<Guarded<std::optional<assistant_core::AssistantSidecarRuntime>>>();
  slots.emplace<Guarded<std::optional<media_runtime::MediaGenerationRuntime>>>();
  slots.emplace<Guarded<runtime::approval_runtime::ApprovalRuntimeState>>();
  slots.emplace<Guarded<::vantor::migration::StartupMigrationStatus>>();
  slots.emplace<Guarded<::vantor::diagnostics::DiagnosticsState>>();
  slots.emplace<Guarded<skills::watcher::SkillWatcherSnapshot>>();
  slots.emplace<Guarded<knowledge_index::KnowledgeIndexRuntimeState>>();
  slots.emplace<mcp::McpElicitations>();
  // Made last, so that its worker ends first, before anything a backup reads.
  slots.emplace<backup::BackupService>();

  // The knowledge importers reach the media library (a layer above them) through this.
  library::install_media_library_access();
  // The knowledge area reads the bound platform accounts and carries note transcripts
  // into account posts through the accounts area above it.
  accounts::install_knowledge_account_access();
  // Sub-agent children run their turn through the agent loop, and the warm cache fills
  // its entries from the interactive context assembly; both live above the runtime.
  agent::install_subagent_child_turn_runner();
  runtime::install_warm_context_builder([](AppState& app_state, const std::string& mode) {
    auto [prompt, summary] =
        interactive_runtime_shared::build_interactive_runtime_context_bundle(app_state, mode, std::nullopt);
    return runtime::WarmContext{std::move(prompt), std::move(summary)};
  });
  // The legacy import reloads the workspace collections through the loaders above it.
  migration::set_workspace_files_reload(&workspace::loaders::hydrate_store_from_workspace_files);
  return state;
}

}  // namespace vantor::app
