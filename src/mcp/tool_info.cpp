#include "mcp/tool_info.h"

#include <nlohmann/json.hpp>

#include "base/siphash.h"

namespace vantor::mcp {

McpInputSchema::McpInputSchema(Json value) : value_(std::make_shared<const Json>(std::move(value))) {}

McpInputSchema& McpInputSchema::operator=(Json value) {
  value_ = std::make_shared<const Json>(std::move(value));
  return *this;
}

const Json& McpInputSchema::get() const {
  static const Json kNoSchema;
  return value_ ? *value_ : kNoSchema;
}

Json& McpInputSchema::mutable_value() {
  // Copy on write: other holders keep the value they share.
  auto own = std::make_shared<Json>(get());
  Json& value = *own;
  value_ = std::move(own);
  return value;
}

Json& McpInputSchema::operator[](std::string_view key) { return mutable_value()[std::string(key)]; }

std::string mcp_tools_fingerprint(const std::vector<McpToolInfo>& tools) {
  SipHasher hasher = SipHasher::sip13();
  for (const McpToolInfo& tool : tools) {
    for (const std::string& part :
         {tool.server_id, tool.raw_tool_name, tool.name, dump_compact(tool.input_schema.get())}) {
      hasher.write(part);
      hasher.write_byte(0xff);
    }
  }
  return hex16(hasher.finish());
}

}  // namespace vantor::mcp
