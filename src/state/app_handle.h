#pragma once

#include <memory>
#include <string_view>

#include "base/json.h"

namespace vantor::state {

// What the back end needs of the desktop shell: a way to push events to the front end.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends the event `name` with `payload` to every window.
  virtual void emit(std::string_view name, const Json& payload) const = 0;

  // The same with the payload given as its compact JSON text (as `dump_compact` writes
  // it), for events sent so often that building a value first costs more than the rest
  // of their work. A shell that writes text writes it as it is; any other reads it back
  // into a value and sends that.
  virtual void emit_json_text(std::string_view name, std::string_view payload_text) const;

  // Whether anyone takes the event `name`: an event nobody listens for is dropped by
  // the shell, so a sender may skip building it. True unless the shell knows better.
  virtual bool listens(std::string_view name) const;
};

// `emit_json_text` with the same leniency as `emit_best_effort`.
void emit_json_text_best_effort(const AppHandle& app, std::string_view name, std::string_view payload_text);

// Sends the event; a window that cannot take it is skipped, so the sender goes on.
void emit_best_effort(const AppHandle& app, std::string_view name, const Json& payload);

// The application's one handle, set once at start-up. Returns false (and keeps the
// first) when a handle was already set.
bool set_global_app_handle(std::shared_ptr<const AppHandle> handle);

// The handle set at start-up, or null before that.
std::shared_ptr<const AppHandle> global_app_handle();

// The application's handle as a shared owner when `app` is that handle, else null. Work
// that outlives a channel call (a turn's detached follow-ups) may keep only the
// application's own long-lived handle; any other handle runs without one.
std::shared_ptr<const AppHandle> shared_app_handle(const AppHandle& app);

}  // namespace vantor::state
