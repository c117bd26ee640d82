#include "base/json.h"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_cursor.h"
#include "base/json_text.h"

namespace vantor {

std::string JsonParseError::text() const {
  return fmt::format("{} at line {} column {}", message, line, column);
}

namespace {

template <class J>
std::string dump_with(const J& value, int indent) {
  try {
    std::string text;
    append_json_text(text, value, indent);
    return text;
  } catch (const std::exception&) {
    // Only an allocation failure can land here; an empty document is the safe answer.
    return std::string();
  }
}

}  // namespace

std::expected<Json, JsonParseError> parse_json_detailed(std::string_view text,
                                                        const JsonParseOptions& options) {
  JsonCursor cursor(text, options.max_depth);
  Json value;
  if (!cursor.parse_value(value, options.reject_duplicate_keys) || !cursor.expect_end()) {
    return std::unexpected(cursor.error());
  }
  return value;
}

Result<Json> parse_json(std::string_view text, const JsonParseOptions& options) {
  auto parsed = parse_json_detailed(text, options);
  if (!parsed) return fail(parsed.error().text());
  return std::move(*parsed);
}

std::string dump_pretty(const Json& value) { return dump_with(value, 2); }
std::string dump_pretty(const OrderedJson& value) { return dump_with(value, 2); }
std::string dump_compact(const Json& value) { return dump_with(value, -1); }
std::string dump_compact(const OrderedJson& value) { return dump_with(value, -1); }

std::string dump_compact_or(const Json& value, std::string_view fallback) {
  try {
    return dump_compact(value);
  } catch (...) {
    return std::string(fallback);
  }
}

const Json* json_member(const Json* value, std::string_view key) {
  if (!value || !value->is_object()) return nullptr;
  auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

void take_back_object_change(Json& current, const Json& before, const Json& after) {
  if (!current.is_object() || !after.is_object()) {
    if (current == after) current = before;
    return;
  }
  if (!before.is_object()) {
    take_back_object_change(current, Json::object(), after);
    return;
  }
  for (auto it = after.begin(); it != after.end(); ++it) {
    auto old_value = before.find(it.key());
    if (old_value != before.end() && *old_value == *it) continue;
    auto now = current.find(it.key());
    if (now == current.end() || *now != *it) continue;
    if (old_value != before.end()) {
      *now = *old_value;
    } else {
      current.erase(now);
    }
  }
  for (auto it = before.begin(); it != before.end(); ++it) {
    if (!after.contains(it.key()) && !current.contains(it.key())) current[it.key()] = *it;
  }
}

const Json* json_first_element(const Json* value) {
  if (!value || !value->is_array() || value->empty()) return nullptr;
  return &value->front();
}

std::optional<std::int64_t> json_whole_i64(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

}  // namespace vantor
