#include "workspace/json_util.h"

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "workspace/chat_helpers.h"
#include "workspace/local_files.h"

namespace vantor::workspace {

std::optional<Json> read_json_value(const std::filesystem::path& path) {
  const auto bytes = read_file_bytes(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  auto parsed = parse_json(*bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

Result<void> write_json_pretty(const std::filesystem::path& path, const Json& value) {
  return workspace::write_text_file(path, dump_pretty(value));
}

Result<void> write_json_pretty(const std::filesystem::path& path, const OrderedJson& value) {
  return workspace::write_text_file(path, dump_pretty(value));
}

std::optional<std::string> json_string(const Json& value, std::string_view key) {
  return payload_string(value, key);
}

}  // namespace vantor::workspace
