/*
 * Reads members of JSON values with the type tested before the value is taken, so that a mismatch
 * turns into an absent value, the fallback, an empty text or null.
 */
#include "commands/video_editor_v2/document_values.h"

#include <nlohmann/json.hpp>

namespace vantor::commands::video_editor_v2 {

std::optional<std::int64_t> integer_at(const Json& holder, std::string_view key) {
  return json_whole_i64(json_member(&holder, key));
}

std::int64_t integer_or(const Json& holder, std::string_view key, std::int64_t fallback) {
  return integer_at(holder, key).value_or(fallback);
}

std::string text_or_empty(const Json& holder, std::string_view key) {
  const Json* value = json_member(&holder, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

bool has_text_id(const Json& record, std::string_view id) {
  const Json* value = json_member(&record, "id");
  // Compared by reference, without copying the text; a numeric `id` never matches.
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == id;
}

// The pointer leads into the holder itself, so it must not be used after that member is removed.
Json* member_mut(Json& holder, std::string_view key) {
  if (!holder.is_object()) return nullptr;
  auto found = holder.find(key);
  return found == holder.end() ? nullptr : &*found;
}

}  // namespace vantor::commands::video_editor_v2
