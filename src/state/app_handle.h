#pragma once

#include <memory>
#include <string_view>

#include "base/json.h"

namespace vantor::shell {

// What the back end needs of the desktop shell: a way to push events to the front end.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends the event `name` with `payload` to every window.
  virtual void emit(std::string_view name, const Json& payload) const = 0;
};

// Sends the event; a window that cannot take it is skipped, so the sender goes on.
void emit_best_effort(const AppHandle& app, std::string_view name, const Json& payload);

// The application's one handle, set once at start-up. Returns false (and keeps the
// first) when a handle was already set.
bool set_global_app_handle(std::shared_ptr<const AppHandle> handle);

// The handle set at start-up, or null before that.
std::shared_ptr<const AppHandle> global_app_handle();

}  // namespace vantor::shell
