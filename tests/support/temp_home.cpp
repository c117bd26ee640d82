/*
 * Creates a uniquely named folder, points environment variables of the whole process into it, and
 * undoes both on destruction. Homes that overlap must go in reverse order of creation, or the
 * wrong values come back.
 */
#include "support/temp_home.h"

#include <cstdlib>
#include <stdexcept>

namespace vantor::testing {

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantor-test-XXXXXX").string();
  // mkdtemp writes the final name into the pattern itself, so `pattern` is the real path
  // afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  variables_ = {
      {"HOME", home().string()},
      {"XDG_CONFIG_HOME", config().string()},
      {"XDG_DATA_HOME", data().string()},
      {"XDG_CACHE_HOME", (home() / ".cache").string()},
      {"XDG_DOWNLOAD_DIR", (home() / "Downloads").string()},
      {"TMPDIR", tmp().string()},
  };
  for (const auto& [name, value] : variables_) {
    const char* previous = std::getenv(name.c_str());
    // nullopt marks a variable that was not set, which the destructor must unset rather than leave
    // empty.
    saved_.emplace_back(name, previous ? std::optional<std::string>(previous) : std::nullopt);
    std::filesystem::create_directories(value);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::filesystem::create_directories(home() / ".vantor");
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  // With an error code a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

}  // namespace vantor::testing
