#include "state/app_state.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace vantor {

AppState::AppState(std::filesystem::path path, store::AppStore initial)
    : store_path(std::move(path)),
      store(std::make_shared<Guarded<store::AppStore>>(std::move(initial))),
      store_revision(std::make_shared<std::atomic<std::uint64_t>>(0)),
      store_save_pending(std::make_shared<std::atomic<bool>>(false)) {}

// The slots made after the mark first, newest first, then the Kestrix loops, then the
// slots made before the mark. The store, the locks and the other plain fields go after
// all of them.
AppState::~AppState() {
  slots_.destroy_down_to(slots_kept_past_kestrix_);
  // Its loops are joined outside the lock, which a last pass may still take.
  std::optional<runtime_records::KestrixRuntime> running;
  (void)kestrix_runtime.with(
      [&](std::optional<runtime_records::KestrixRuntime>& slot) {
        running = std::move(slot);
        slot.reset();
      },
      std::string());
  running.reset();
  slots_.destroy_down_to(0);
}

Result<void> AppState::read_workspace_snapshot(Json& settings, std::string& active_space_id) const {
  return std::as_const(*store).with( [&](const store::AppStore& current) -> Result<void> {
    settings = current.settings;
    active_space_id = current.active_space_id;
    return {};
  }, kStoreLockPoisoned);
}

std::size_t AppSlots::size() const {
  std::lock_guard lock(mutex_);
  return count_;
}

void AppSlots::destroy_down_to(std::size_t remaining) {
  for (;;) {
    Made made;
    void* slot = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (count_ <= remaining) return;
      made = made_[--count_];
      slot = entries_[made.index].exchange(nullptr, std::memory_order_acq_rel);
    }
    // Outside the lock: a slot's teardown may reach another slot.
    made.destroy(slot);
  }
}

void* AppSlots::make_on_first_use(std::size_t index, Make make, Destroy destroy) const {
  std::lock_guard lock(mutex_);
  if (void* made = entries_[index].load(std::memory_order_acquire); made != nullptr) return made;
  if (count_ == kCapacity) fail("more application state slots than AppSlots::kCapacity");
  void* slot = make();
  record_locked(index, slot, destroy);
  return slot;
}

void AppSlots::record_locked(std::size_t index, void* slot, Destroy destroy) const {
  made_[count_++] = Made{index, destroy};
  entries_[index].store(slot, std::memory_order_release);
}

void AppSlots::fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

const AppSlots& app_slots(const AppState& state) { return state.slots(); }

std::size_t AppSlots::next_index() {
  static std::atomic<std::size_t> next{0};
  const std::size_t index = next.fetch_add(1);
  if (index >= kCapacity) fail("more application state slot types than AppSlots::kCapacity");
  return index;
}

namespace {
std::mutex debug_store_mutex;
SharedStore debug_store;
}  // namespace

bool set_global_debug_store(SharedStore shared) {
  std::lock_guard lock(debug_store_mutex);
  if (debug_store) return false;
  debug_store = std::move(shared);
  return true;
}

SharedStore global_debug_store() {
  std::lock_guard lock(debug_store_mutex);
  return debug_store;
}

}  // namespace vantor
