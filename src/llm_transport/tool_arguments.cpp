#include "llm_transport/tool_arguments.h"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"

namespace vantor::llm_transport {

namespace {

// The subtype of the binary value that marks arguments that were not JSON.
constexpr std::uint64_t kUnparsedArgumentsSubtype = 0x7a;

}  // namespace

Json tool_arguments_from_text(std::string_view text) {
  const std::string_view trimmed = trim_text(text);
  if (trimmed.empty()) return Json::object();
  auto parsed = parse_json(trimmed);
  if (parsed) return std::move(*parsed);
  return Json::binary(std::vector<std::uint8_t>(trimmed.begin(), trimmed.end()), kUnparsedArgumentsSubtype);
}

std::optional<std::string> unparsed_tool_arguments(const Json& arguments) {
  if (!arguments.is_binary()) return std::nullopt;
  const auto& bytes = arguments.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kUnparsedArgumentsSubtype) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

std::string invalid_tool_arguments_message(std::string_view text) {
  return fmt::format(
      "The tool did not run: the arguments of this call were not valid JSON. Send the call again with its "
      "arguments as one JSON object. The arguments received were: {}",
      text_snippet(text, 400));
}

}  // namespace vantor::llm_transport
