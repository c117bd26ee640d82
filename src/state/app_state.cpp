#include "state/app_state.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace vantor {

void AppSlots::destroy_down_to(std::size_t remaining) {
  while (count_ > remaining) {
    const Made made = made_[--count_];
    void* slot = std::exchange(entries_[made.index], nullptr);
    made.destroy(slot);
  }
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
