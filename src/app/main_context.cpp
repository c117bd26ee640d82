#include "app/main_context.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "platform/big_stack_thread.h"
#include "platform/notifications.h"

namespace vantor::app {

namespace {

[[noreturn]] void exit_with(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  // Only the window program builds this context, and it may have been started from the
  // desktop's menu with no terminal to read standard error.
  (void)platform::notifications::show_system_notification({"Vantor", line, std::nullopt});
  std::fflush(nullptr);
  // Nothing else has started yet that needs an orderly shutdown.
  std::_Exit(101);
}

}  // namespace

app::ApplicationContext inner(app::EmbeddedAssetTable assets) { return app::build_context(assets); }

app::ApplicationContext create_shell_context(app::EmbeddedAssetTable assets,
                                               const ContextBuilder& constructor) {
  std::optional<app::ApplicationContext> context;
  try {
    auto started = platform::run_joined_with_stack(kContextThreadStackBytes,
                                                   [&] { context = constructor(assets); });
    if (!started) exit_with("unable to create thread with 8MiB stack: " + started.error().message());
  } catch (const std::exception& error) {
    exit_with(std::string("the generated shell context panicked during creation: ") + error.what());
  } catch (...) {
    exit_with("the generated shell context panicked during creation");
  }
  return std::move(*context);
}

}  // namespace vantor::app
