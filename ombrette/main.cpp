#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "ombrette.h"

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string error;
  try {
    auto outcome = ombrette::real_main(args);
    if (outcome) return 0;
    error = outcome.error();
  } catch (const std::exception& exception) {
    error = exception.what();
  }
  std::fflush(stdout);
  std::fprintf(stderr, "ombrette failed: %s\n", error.c_str());
  return 1;
}
