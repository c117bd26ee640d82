#include "tools/structured_arguments.h"

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"

namespace vantor::tools {

Json normalized_structured_payload_arguments(const Json& arguments) {
  Json normalized = arguments;
  if (!normalized.is_object()) return normalized;
  auto payload = normalized.find("payload");
  if (payload == normalized.end() || !payload->is_string()) return normalized;
  const std::string_view text = trim_text(payload->get_ref<const std::string&>());
  if (text.empty()) return normalized;
  auto parsed = parse_json(text);
  if (parsed && parsed->is_object()) *payload = std::move(*parsed);
  return normalized;
}

}  // namespace vantor::tools
