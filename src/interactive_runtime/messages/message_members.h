#pragma once

// Reading canonical messages, whose members may be missing or of any JSON kind.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace vantor::interactive_runtime {

// The text of the member when the value is an object holding a JSON string under the
// key (untrimmed); null otherwise.
inline const std::string* message_string_member(const Json& object, std::string_view key) {
  const Json* value = json_member(&object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The same text copied, or `fallback`.
inline std::string message_string_or(const Json& object, std::string_view key, std::string_view fallback = {}) {
  const std::string* text = message_string_member(object, key);
  return text != nullptr ? *text : std::string(fallback);
}

}  // namespace vantor::interactive_runtime
