#include "state/app_handle.h"

#include <mutex>

namespace vantor::state {

namespace {
std::mutex handle_mutex;
std::shared_ptr<const AppHandle> handle;
}  // namespace

void emit_best_effort(const AppHandle& app, std::string_view name, const Json& payload) {
  try {
    app.emit(name, payload);
  } catch (const std::exception&) {
  }
}

void AppHandle::emit_json_text(std::string_view name, std::string_view payload_text) const {
  auto payload = parse_json(payload_text);
  if (payload) emit(name, *payload);
}

bool AppHandle::listens(std::string_view) const { return true; }

void emit_json_text_best_effort(const AppHandle& app, std::string_view name, std::string_view payload_text) {
  try {
    app.emit_json_text(name, payload_text);
  } catch (const std::exception&) {
  }
}

bool set_global_app_handle(std::shared_ptr<const AppHandle> new_handle) {
  std::lock_guard lock(handle_mutex);
  if (handle) return false;
  handle = std::move(new_handle);
  return true;
}

std::shared_ptr<const AppHandle> global_app_handle() {
  std::lock_guard lock(handle_mutex);
  return handle;
}

std::shared_ptr<const AppHandle> shared_app_handle(const AppHandle& app) {
  auto global = global_app_handle();
  return global.get() == &app ? global : nullptr;
}

}  // namespace vantor::state
