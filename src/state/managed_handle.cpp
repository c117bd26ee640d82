#include "state/managed_handle.h"

#include "state/app_state.h"

namespace vantor::state {

ManagedAppHandle::ManagedAppHandle(std::shared_ptr<const AppHandle> shell,
                                   std::shared_ptr<AppState> state)
    : shell_(std::move(shell)), state_(std::move(state)) {}

void ManagedAppHandle::emit(std::string_view name, const Json& payload) const {
  if (shell_) shell_->emit(name, payload);
}

bool ManagedAppHandle::listens(std::string_view name) const { return shell_ && shell_->listens(name); }

void ManagedAppHandle::emit_json_text(std::string_view name, std::string_view payload_text) const {
  if (shell_) shell_->emit_json_text(name, payload_text);
}

AppState* managed_state(const AppHandle& app) {
  const auto* managed = dynamic_cast<const ManagedAppHandle*>(&app);
  return managed ? managed->shared_state().get() : nullptr;
}

}  // namespace vantor::state
