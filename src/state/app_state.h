#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "base/guarded.h"
#include "platform/process.h"
#include "runtime_records/chat_runtime_state.h"
#include "runtime_records/kestrix_runtime.h"
#include "runtime_records/warm_cache.h"
#include "state/app_slots.h"
#include "state/workspace_host.h"
#include "store/app_store.h"
#include "store/manuscript_records.h"

namespace vantor {

// The text every store accessor fails with once the store lock is damaged.
inline constexpr const char* kStoreLockPoisoned = "状态锁已损坏";

// The store behind its lock, shared between the application state, the background
// save job and the debug trace.
using SharedStore = std::shared_ptr<Guarded<store::AppStore>>;

// The one state object every shell command, channel handler and background task
// reaches. Created once at start-up and never replaced; each field has its own lock
// (or is atomic) so unrelated work never contends. A user that needs two locks takes
// them in the order its own operation documents.
class AppState final : public WorkspaceHost {
 public:
  // Made with no slots: the start-up layer fills them all in their order
  // (`app::make_app_state`), an area's tests get those they reach on first use.
  AppState(std::filesystem::path store_path, store::AppStore store);
  ~AppState() override;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Never changes after start-up.
  const std::filesystem::path store_path;
  // Reached only through `persistence::with_store` / `with_store_mut`.
  const SharedStore store;
  // The workspace folder derived at start-up, refreshed by the workspace helpers.
  mutable Guarded<std::filesystem::path> workspace_root_cache;
  // Bumped by every scheduled save and shared with the save job.
  const std::shared_ptr<std::atomic<std::uint64_t>> store_revision;
  // True while a background save job is queued or running.
  const std::shared_ptr<std::atomic<bool>> store_save_pending;
  // Held while the cloud sign-in session is refreshed, so only one refresh runs.
  std::mutex official_auth_refresh_lock;
  // Held for a whole WeChat sign-in status poll, so two pollers of one QR code cannot
  // both commit its confirmation; guards no data of its own.
  Guarded<std::monostate> official_wechat_login_lock;
  // Run state and cancel flag of every chat session's model turn, by session id.
  Guarded<std::unordered_map<std::string, runtime_records::ChatRuntimeStateRecord>> chat_runtime_states;
  // Editor run states with undo history, by session key.
  Guarded<std::unordered_map<std::string, store::EditorRuntimeStateRecord>> editor_runtime_states;
  // Prebuilt interactive contexts per runtime mode.
  Guarded<runtime_records::RuntimeWarmState> runtime_warm_state;
  // Set while a background refresh of the cached cloud account data runs.
  std::atomic<bool> official_refresh_running{false};
  // The running Kestrix scheduler and job runner, absent while stopped.
  Guarded<std::optional<runtime_records::KestrixRuntime>> kestrix_runtime;
  // The slots of the state types of the areas above this one, which this header cannot
  // name. Each area reaches its own through an accessor in a small header of its own.
  const AppSlots& slots() const { return slots_; }
  // For the start-up layer, which makes the slots in the order the destructor reverses.
  AppSlots& slots_to_fill() { return slots_; }
  // The slots made so far outlive the Kestrix runtime's loops; the later ones go before
  // them. Without the call every slot outlives the loops.
  void keep_slots_made_so_far_past_kestrix() { slots_kept_past_kestrix_ = slots_.size(); }

  // WorkspaceHost
  std::filesystem::path store_file_path() const override { return store_path; }
  Result<void> read_workspace_snapshot(Json& settings, std::string& active_space_id) const override;
  Guarded<std::filesystem::path>& workspace_root_cache_lock() const override {
    return workspace_root_cache;
  }

 private:
  // Filled by the constructor; the destructor takes them down in the order that keeps
  // each area's threads from outliving what they use.
  AppSlots slots_;
  std::size_t slots_kept_past_kestrix_ = AppSlots::kCapacity;
};

// A second reference to the store, for code that is given no application state (the
// debug trace). Set once at start-up; null before that.
bool set_global_debug_store(SharedStore store);
SharedStore global_debug_store();

}  // namespace vantor
