#include "manuscripts/channel_requests.h"

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "base/text_helpers.h"

namespace vantor::manuscripts {

std::string text_or(const std::optional<std::string>& text, std::string_view fallback) {
  return normalize_optional_string(text).value_or(std::string(fallback));
}

std::optional<std::string> first_text(const std::optional<std::string>& first, const std::optional<std::string>& second) {
  if (auto text = normalize_optional_string(first)) return text;
  return normalize_optional_string(second);
}

std::string read_path_payload(const Json& payload) {
  if (!payload.is_string()) return std::string();
  return std::string(trim_text(payload.get_ref<const std::string&>()));
}

}  // namespace vantor::manuscripts
