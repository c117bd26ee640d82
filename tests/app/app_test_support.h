#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "logging/logging.h"

namespace vantor::app_test {

// Logging runs once per test process, in a folder that outlives the tests.
inline const std::filesystem::path& logging_root() {
  static const std::filesystem::path root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantor-app-log-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    std::filesystem::path made = std::filesystem::path(pattern) / "Vantor";
    if (!logging::initialize_logging(made, Json::object())) throw std::runtime_error("no logging");
    return made;
  }();
  return root;
}

// The display lines of the recent records, newest first.
inline std::vector<std::string> recent_lines() {
  return logging::recent_value(500)["lines"].get<std::vector<std::string>>();
}

inline bool logged(std::string_view needle) {
  for (const auto& line : recent_lines()) {
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace vantor::app_test
