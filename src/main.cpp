#include <cstdio>
#include <iostream>
#include <memory>
#include <string_view>

#include "app/embedded_assets.h"
#include "app/main_context.h"
#include "app/startup.h"
#include "shell/headless.h"
#ifdef VANTOR_HAVE_DESKTOP_SHELL
#include "shell/desktop/desktop_shell.h"
#endif

namespace {

void print_usage() { std::fputs("usage: vantor [--headless]\n", stderr); }

}  // namespace

int main(int argc, char** argv) {
  // The desktop window where this build has one and a display is there; else, or with
  // --headless, JSON lines on standard input and output.
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--headless") {
      headless = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      print_usage();
      return 0;
    }
    std::fprintf(stderr, "vantor: unknown option %s\n", argv[i]);
    print_usage();
    return 2;
  }
  // The application context, made once on its own large-stack thread before any shell;
  // a failure there ends the program.
  vantor::shell::ApplicationContext context =
      vantor::main::create_shell_context(vantor::shell::frontend_asset_table());
#ifdef VANTOR_HAVE_DESKTOP_SHELL
  if (!headless && vantor::shell::desktop::display_available()) {
    auto desktop = vantor::shell::desktop::DesktopShell::create(std::move(context));
    if (!desktop) {
      std::fprintf(stderr, "failed to build desktop app: %s\n", desktop.error().c_str());
      return 1;
    }
    auto shell = std::move(*desktop);
    return vantor::app::run_application(
        shell, [&](const vantor::shell::CommandRegistry& commands) { return shell->run(commands); });
  }
#else
  (void)headless;
#endif
  std::ios::sync_with_stdio(false);
  auto shell = std::make_shared<vantor::shell::HeadlessShell>(std::cout);
  // The end of input is the user quitting: nothing still running may hold the exit up.
  shell->when_input_ends(&vantor::app::begin_shutdown, vantor::app::kShutdownAnswerGrace);
  return vantor::app::run_application(
      shell, [&](const vantor::shell::CommandRegistry& commands) { return shell->run(commands, std::cin); });
}
