// AppState's constructor and destructor live in the start-up layer: only here are the
// areas' slot types all complete.
#include "state/app_state.h"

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
#include "persistence/store_access.h"
#include "runtime/approval_runtime.h"
#include "runtime/warm_cache.h"
#include "session_manager/chat_state.h"
#include "skills/watcher.h"
#include "workspace/loaders/store_hydration.h"

namespace vantor {

namespace {

// How many slots are made before the place of the Kestrix runtime's field: the sign-in
// state, the MCP manager and the assistant daemon's two.
constexpr std::size_t kSlotsBeforeKestrix = 4;

}  // namespace

AppState::AppState(std::filesystem::path path, AppStore initial)
    : store_path(std::move(path)),
      store(std::make_shared<Guarded<AppStore>>(std::move(initial))),
      store_revision(std::make_shared<std::atomic<std::uint64_t>>(0)),
      store_save_pending(std::make_shared<std::atomic<bool>>(false)) {
  // Made in a fixed order, which the destructor reverses.
  slots_.emplace<Guarded<auth::AuthRuntimeState>>();
  slots_.emplace<mcp::McpManager>();
  // MCP sign-ins are kept in the credential file beside the store, as bound accounts are.
  mcp::oauth::use_credential_folder(store_path.has_parent_path() ? store_path.parent_path() : std::filesystem::path("."));
  slots_.emplace<Guarded<std::optional<assistant_core::AssistantRuntime>>>();
  slots_.emplace<Guarded<assistant_core::RetiredAssistantListeners>>();
  slots_.emplace<Guarded<std::optional<assistant_core::AssistantSidecarRuntime>>>();
  // (The Kestrix runtime's field stands here.)
  slots_.emplace<Guarded<std::optional<media_runtime::MediaGenerationRuntime>>>();
  slots_.emplace<Guarded<runtime::approval_runtime::ApprovalRuntimeState>>();
  slots_.emplace<Guarded<::vantor::migration::StartupMigrationStatus>>();
  slots_.emplace<Guarded<::vantor::diagnostics::DiagnosticsState>>();
  slots_.emplace<Guarded<skills::watcher::SkillWatcherSnapshot>>();
  slots_.emplace<Guarded<knowledge_index::KnowledgeIndexRuntimeState>>();
  slots_.emplace<mcp::McpElicitations>();
  // Made last, so that its worker ends first, before anything a backup reads.
  slots_.emplace<backup::BackupService>();

  // The knowledge importers reach the media library (a layer above them) through this.
  library::install_media_library_access();
  // The knowledge area reads the bound platform accounts and carries note transcripts
  // into account posts through the accounts area above it.
  accounts::install_knowledge_account_access();
  // Sub-agent children run their turn through the agent loop, and the warm cache fills
  // its entries from the interactive context assembly; both live above the runtime.
  agent::install_subagent_child_turn_runner();
  runtime::install_warm_context_builder([](AppState& state, const std::string& mode) {
    auto [prompt, summary] =
        interactive_runtime_shared::build_interactive_runtime_context_bundle(state, mode, std::nullopt);
    return runtime::WarmContext{std::move(prompt), std::move(summary)};
  });
  // The legacy import reloads the workspace collections through the loaders above it.
  migration::set_workspace_files_reload(&workspace::loaders::hydrate_store_from_workspace_files);
}

// In the order the fields had: the media dispatcher and every slot made after it, newest
// first, then the Kestrix loops, then the four slots made before them. The store, the
// locks and the other plain fields go after all of them.
AppState::~AppState() {
  // A question still being written holds the store it writes, not this state; it ends
  // before the state does all the same, so the files are whole when the state is gone.
  llm_transport::wait_for_held_work();
  slots_.destroy_down_to(kSlotsBeforeKestrix);
  // Its loops are joined outside the lock, which a last pass may still take.
  std::optional<runtime::types::KestrixRuntime> running;
  (void)kestrix_runtime.with(
      [&](std::optional<runtime::types::KestrixRuntime>& slot) {
        running = std::move(slot);
        slot.reset();
      },
      std::string());
  running.reset();
  slots_.destroy_down_to(0);
}

Result<void> AppState::read_workspace_snapshot(Json& settings, std::string& active_space_id) const {
  return persistence::with_store(*this, [&](const AppStore& current) -> Result<void> {
    settings = current.settings;
    active_space_id = current.active_space_id;
    return {};
  });
}

}  // namespace vantor
