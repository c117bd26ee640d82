#include "state/app_state.h"

namespace vantor {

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
