#include "memory/payload.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"

namespace vantor::memory {

namespace {

// The text at `key` of an object when it is a JSON string; `fallback` otherwise.
std::string_view text_or(const Json& memory, const char* key, std::string_view fallback) {
  auto found = memory.find(key);
  if (found == memory.end() || !found->is_string()) return fallback;
  return found->get_ref<const std::string&>();
}

bool listed(const std::vector<std::string>& accepted, std::string_view value) {
  for (const auto& item : accepted) {
    if (item == value) return true;
  }
  return false;
}

bool string_at_equals(const Json& memory, const char* key, const std::string& wanted) {
  auto found = memory.find(key);
  return found != memory.end() && found->is_string() && found->get_ref<const std::string&>() == wanted;
}

}  // namespace

std::vector<std::string> payload_string_list(const Json& payload, std::string_view key) {
  std::vector<std::string> items;
  if (payload.is_object()) {
    auto found = payload.find(key);
    if (found != payload.end() && found->is_array()) {
      for (const Json& element : *found) {
        if (!element.is_string()) continue;
        auto trimmed = trim_text(element.get_ref<const std::string&>());
        if (!trimmed.empty()) items.emplace_back(trimmed);
      }
      return items;
    }
  }
  auto text = payload_string(payload, key);
  if (!text) return items;
  std::string_view rest = *text;
  while (true) {
    const auto comma = rest.find(',');
    auto piece = trim_text(rest.substr(0, comma));
    if (!piece.empty()) items.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return items;
}

std::optional<std::string> normalized_optional_string(std::optional<std::string> value) {
  return normalize_optional_string(std::move(value));
}

std::optional<double> payload_f64(const Json& payload, std::string_view key) {
  if (!payload.is_object()) return std::nullopt;
  auto found = payload.find(key);
  if (found == payload.end()) return std::nullopt;
  if (found->is_number()) return found->get<double>();
  if (!found->is_string()) return std::nullopt;
  const std::string& text = found->get_ref<const std::string&>();
  // from_chars takes no leading "+", which a written number may carry.
  std::string_view digits = text;
  if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-' && digits[1] != '+') digits.remove_prefix(1);
  double value = 0.0;
  const char* end = digits.data() + digits.size();
  auto [stop, error] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

index::MemorySearchOptions memory_search_options_from_payload(const Json& payload, std::size_t default_limit) {
  index::MemorySearchOptions options;
  options.query = payload_string(payload, "query").value_or("");

  std::int64_t limit = default_limit > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())
                           ? std::numeric_limits<std::int64_t>::max()
                           : static_cast<std::int64_t>(default_limit);
  if (payload.is_object()) {
    auto found = payload.find("limit");
    if (found != payload.end()) {
      if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          limit = static_cast<std::int64_t>(value);
        }
      } else if (found->is_number_integer()) {
        limit = found->get<std::int64_t>();
      }
    }
  }
  if (limit < 2) limit = 1;
  if (limit > 200) limit = 200;
  options.limit = static_cast<std::size_t>(limit);

  if (payload.is_object()) {
    auto found = payload.find("includeArchived");
    options.include_archived = found != payload.end() && found->is_boolean() && found->get<bool>();
  }

  options.scopes = payload_string_list(payload, "scopes");
  if (options.scopes.empty()) options.scopes = payload_string_list(payload, "scope");
  options.types = payload_string_list(payload, "memoryTypes");
  if (options.types.empty()) options.types = payload_string_list(payload, "types");
  if (options.types.empty()) options.types = payload_string_list(payload, "type");

  options.project_id = normalized_optional_string(payload_string(payload, "projectId"));
  options.session_id = normalized_optional_string(payload_string(payload, "sessionId"));
  return options;
}

bool memory_value_matches_options(const Json& memory, const index::MemorySearchOptions& options) {
  if (!memory.is_object()) {
    // A value that is not an object has no fields: it counts as an active, "user",
    // "general" memory without project or session.
    static const Json kEmpty = Json::object();
    return memory_value_matches_options(kEmpty, options);
  }
  if (!options.include_archived && text_or(memory, "status", "active") != "active") return false;
  if (!options.scopes.empty() && !listed(options.scopes, text_or(memory, "scope", "user"))) return false;
  if (!options.types.empty() && !listed(options.types, text_or(memory, "type", "general"))) return false;
  if (options.project_id && !string_at_equals(memory, "projectId", *options.project_id)) return false;
  if (options.session_id && !string_at_equals(memory, "sessionId", *options.session_id)) return false;
  return true;
}

}  // namespace vantor::memory
