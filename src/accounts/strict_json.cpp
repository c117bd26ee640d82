/*
 * Parses a text into one JSON object and reads typed members from it, with type errors that name
 * the key. The readers write to their output only after the type check has passed, so a failed
 * read leaves the caller's default in place.
 */
#include "accounts/strict_json.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vantor::accounts {

Result<Json> parse_strict_object(std::string_view text) {
  auto parsed = parse_json(text, JsonParseOptions{.reject_duplicate_keys = true});
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_object()) return fail("expected a JSON object");
  return std::move(*parsed);
}

Result<void> read_strict_text(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  // Only a missing key is skipped: an explicit null goes on to the type check and fails, unlike in
  // the optional reader.
  if (it == object.end()) return {};
  if (!it->is_string()) return fail(fmt::format("`{}` must be a string", key));
  out = it->get<std::string>();
  return {};
}

Result<void> read_strict_optional_text(const Json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) return fail(fmt::format("`{}` must be a string or null", key));
  out = it->get<std::string>();
  return {};
}

Result<void> read_strict_i64(const Json& object, const char* key, std::int64_t& out) {
  auto it = object.find(key);
  if (it == object.end()) return {};
  auto value = json_whole_i64(&*it);
  if (!value) return fail(fmt::format("`{}` must be an integer", key));
  out = *value;
  return {};
}

Result<void> read_strict_optional_i64(const Json& object, const char* key, std::optional<std::int64_t>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  std::int64_t value = 0;
  // Extends the plain reader's message, so a string under "n" reports that `n` must be an integer
  // or null.
  if (auto read = read_strict_i64(object, key, value); !read) return fail(read.error().message() + " or null");
  out = value;
  return {};
}

}  // namespace vantor::accounts
