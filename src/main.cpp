#include <cstdio>
#include <iostream>
#include <string_view>

#include "app/startup.h"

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
  return vantor::app::run_headless_application(std::cin, std::cout);
}
