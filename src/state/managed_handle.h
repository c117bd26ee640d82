#pragma once

#include <memory>
#include <string_view>

#include "base/json.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::state {

// The application handle the back end hands around: the shell's event channel together
// with the managed application state, so code given only the handle (the event core,
// background tasks) can still reach the state, as the shell's managed-state registry
// allows.
class ManagedAppHandle final : public AppHandle {
 public:
  ManagedAppHandle(std::shared_ptr<const AppHandle> shell, std::shared_ptr<AppState> state);

  void emit(std::string_view name, const Json& payload) const override;
  void emit_json_text(std::string_view name, std::string_view payload_text) const override;
  bool listens(std::string_view name) const override;

  AppState& state() const { return *state_; }
  const std::shared_ptr<AppState>& shared_state() const { return state_; }
  const std::shared_ptr<const AppHandle>& shell() const { return shell_; }

 private:
  std::shared_ptr<const AppHandle> shell_;
  std::shared_ptr<AppState> state_;
};

// The application state registered with `app`, or null when the handle carries none
// (a bare shell or a test recorder).
AppState* managed_state(const AppHandle& app);

}  // namespace vantor::state
