#include <cstdio>
#include <iostream>
#include <memory>
#include <string_view>

#include "app/startup.h"
#include "shell/headless.h"

namespace {

void print_usage() { std::fputs("usage: vantor [--headless]\n", stderr); }

}  // namespace

int main(int argc, char** argv) {
  // Without a desktop shell in this build, the headless shell is the only one; the
  // flag is accepted so scripts and tests can ask for it explicitly.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--headless") continue;
    if (arg == "--help" || arg == "-h") {
      print_usage();
      return 0;
    }
    std::fprintf(stderr, "vantor: unknown option %s\n", argv[i]);
    print_usage();
    return 2;
  }
  std::ios::sync_with_stdio(false);
  auto shell = std::make_shared<vantor::shell::HeadlessShell>(std::cout);
  return vantor::app::run_application(
      shell, [&](const vantor::shell::CommandRegistry& commands) { return shell->run(commands, std::cin); });
}
