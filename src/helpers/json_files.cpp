#include "helpers/json_files.h"

#include <nlohmann/json.hpp>

#include "workspace/json_util.h"

namespace vantor::helpers {

Json read_json_value_or(const std::filesystem::path& path, const Json& fallback) {
  if (auto value = json_util::read_json_value(path)) return std::move(*value);
  return fallback;
}

Result<void> write_json_value(const std::filesystem::path& path, const Json& value) {
  return json_util::write_json_pretty(path, value);
}

}  // namespace vantor::helpers
