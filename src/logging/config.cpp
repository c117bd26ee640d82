#include "logging/config.h"

#include <nlohmann/json.hpp>

#include "logging/text_util.h"

namespace vantor::logging::config {

std::optional<std::uint64_t> settings_number(const Json& settings, std::string_view key) {
  if (!settings.is_object()) return std::nullopt;
  auto it = settings.find(key);
  if (it == settings.end()) return std::nullopt;
  const Json& value = *it;
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    return number < 0 ? 0 : static_cast<std::uint64_t>(number);
  }
  if (!value.is_string()) return std::nullopt;
  std::string_view text = text_util::trim(value.get_ref<const std::string&>());
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

LoggingConfig logging_config_from_settings(const Json& settings) {
  LoggingConfig config;
  if (settings.is_object()) {
    auto it = settings.find("diagnostics_report_endpoint");
    if (it != settings.end() && it->is_string()) {
      std::string_view endpoint = text_util::trim(it->get_ref<const std::string&>());
      if (!endpoint.empty()) config.diagnostics_report_endpoint = std::string(endpoint);
    }
  }
  if (auto days = settings_number(settings, "release_log_retention_days"); days && *days != 0) {
    config.retention_days = *days;
  }
  if (auto mb = settings_number(settings, "release_log_max_file_mb"); mb && *mb != 0) {
    config.max_file_mb = *mb;
  }
  return config;
}

}  // namespace vantor::logging::config
