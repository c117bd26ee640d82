#include "tools/app_cli/payload_helpers.h"

#include <array>
#include <unordered_set>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"

namespace vantor::tools::app_cli {

std::optional<bool> json_boolean_value(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) {
    const auto integer = json_whole_i64(&value);
    return integer && *integer != 0;
  }
  if (!value.is_string()) return std::nullopt;
  const std::string lowered = ascii_lower(trim_text(value.get_ref<const std::string&>()));
  if (lowered == "true" || lowered == "1" || lowered == "yes" || lowered == "on") return true;
  if (lowered == "false" || lowered == "0" || lowered == "no" || lowered == "off") return false;
  return std::nullopt;
}

std::optional<bool> payload_bool(const Json& payload, std::initializer_list<std::string_view> keys) {
  if (!payload.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    const auto found = payload.find(std::string(key));
    if (found == payload.end()) continue;
    if (auto decided = json_boolean_value(*found)) return decided;
  }
  return std::nullopt;
}

std::optional<std::string> payload_string_alias(const Json& payload, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto text = payload_string(payload, key)) return text;
  }
  return std::nullopt;
}

std::optional<std::string> first_given_text(std::initializer_list<std::optional<std::string>> texts) {
  for (const std::optional<std::string>& text : texts) {
    if (auto given = normalize_optional_string(text)) return given;
  }
  return std::nullopt;
}

Json merge_payload(const Json& base, const Json& extra) {
  Json merged = base.is_object() ? base : Json::object();
  if (extra.is_object()) {
    for (const auto& [key, value] : extra.items()) merged[key] = value;
  }
  return merged;
}

void copy_optional_string(Json& target, std::string_view key, const std::optional<std::string>& text) {
  if (!text || is_blank(*text) || !(target.is_object() || target.is_null())) return;
  target[std::string(key)] = *text;
}

std::optional<Json> comma_list_value(const std::optional<Json>& value) {
  if (!value) return std::nullopt;
  if (value->is_array()) return *value;
  if (!value->is_string()) return std::nullopt;
  Json pieces = Json::array();
  const std::string_view text = value->get_ref<const std::string&>();
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view piece = trim_text(text.substr(start, comma - start));
    if (!piece.empty()) pieces.push_back(std::string(piece));
    start = comma + 1;
  }
  return pieces;
}

void dedupe_string_list(std::vector<std::string>& texts, std::size_t limit) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  for (std::string& text : texts) {
    if (kept.size() >= limit) break;
    if (seen.insert(text).second) kept.push_back(std::move(text));
  }
  texts = std::move(kept);
}

std::string compact_whitespace(std::string_view text) {
  std::string joined;
  for (std::string_view word : split_unicode_white_space(text)) {
    if (word.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

std::pair<std::string, std::string> split_parent_and_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {std::string(), std::string(path)};
  return {std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

std::string short_sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int index = 0; index < 8 && index < length; ++index) hex += fmt::format("{:02x}", digest[index]);
  return hex;
}

}  // namespace vantor::tools::app_cli
