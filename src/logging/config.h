#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

// The logging settings: three read from the flat settings object, the rest fixed.
namespace vantor::logging::config {

struct LoggingConfig {
  // "diagnostics_report_endpoint", trimmed; absent when missing, not text or blank.
  std::optional<std::string> diagnostics_report_endpoint;
  // "release_log_retention_days"; shown by the status view only, nothing is deleted by age.
  std::uint64_t retention_days = 7;
  // "release_log_max_file_mb": rotation size of the log files.
  std::uint64_t max_file_mb = 10;
  std::uint64_t max_archives_per_source = 5;
  std::uint64_t recent_preview_limit = 200;
  std::uint64_t host_log_window_minutes = 10;
  std::uint64_t local_field_max_chars = 16384;
  std::uint64_t upload_field_max_chars = 4096;
  std::uint64_t bundle_log_max_chars = 8388608;
  std::uint64_t report_upload_target_bytes = 2097152;
};

// Reads the configuration; bad or zero values of the two numbers keep their defaults.
LoggingConfig logging_config_from_settings(const Json& settings);

// A non-negative whole number under `key`: a JSON integer (negative gives 0) or a
// decimal text with an optional leading "+", trimmed. Anything else gives nothing.
std::optional<std::uint64_t> settings_number(const Json& settings, std::string_view key);

}  // namespace vantor::logging::config
