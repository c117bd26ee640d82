#pragma once

// The desktop shell: one GTK window with a WebKit web view. The front end comes from the
// embedded assets over the "vantor://app/" scheme, local files inside the asset scope
// over "vantor-asset://asset/", and the page reaches the shell's commands through a
// script-message bridge that exists only in the top frame of the front end's own pages.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_context.h"
#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"
#include "state/command_registry.h"

namespace vantor::shell::desktop {

// True when the environment names an X11 or Wayland display.
bool display_available();

struct DesktopOptions {
  // Lets a WebDriver client (WebKitWebDriver) drive the window: the web context allows
  // automation and hands the window's own view to the automation session. Off unless
  // the program was started with --automation; nothing else turns it on.
  bool automation = false;
};

class DesktopShell : public state::AppHandle, public std::enable_shared_from_this<DesktopShell> {
 public:
  // Initialises GTK on the calling thread, which must be the one that calls `run`.
  static Result<std::shared_ptr<DesktopShell>> create(app::ApplicationContext context, DesktopOptions options = {});
  ~DesktopShell() override;

  // Sends the event to the page (from any thread); dropped while no front-end page shows
  // or the page does not listen for it.
  void emit(std::string_view name, const Json& payload) const override;
  void emit_json_text(std::string_view name, std::string_view payload_text) const override;
  // Whether the page shown listens for the event.
  bool listens(std::string_view name) const override;

  // Opens the main window on the start page and serves it until the window closes.
  // Answers the exit code (0).
  int run(const state::CommandRegistry& commands);

  // Called on the GTK thread each time a page of the front end has finished loading.
  void set_page_loaded_callback(std::function<void()> loaded);

  // Runs `script` in the top frame's page (from any thread) and hands the result, as
  // JSON text, or the error to `done` on the GTK thread.
  using ScriptDone = std::function<void(Result<std::string>)>;
  void evaluate_script(std::string script, ScriptDone done) const;

  // Closes the window, which ends `run`.
  void close() const;
  // The same once the page's commands being worked on have answered (their answers
  // reach the page first), or after the quit's grace for answers.
  void close_once_answered() const;

  struct Impl;

 private:
  DesktopShell(app::ApplicationContext context, DesktopOptions options);
  // Hands the event's {"event","payload"} text to the page.
  void dispatch_event_detail(const std::string& detail) const;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantor::shell::desktop
