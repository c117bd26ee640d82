#include "mcp/tool_info.h"

#include "base/siphash.h"

namespace vantor::mcp {

std::string mcp_tools_fingerprint(const std::vector<McpToolInfo>& tools) {
  SipHasher hasher = SipHasher::sip13();
  for (const McpToolInfo& tool : tools) {
    for (const std::string& part :
         {tool.server_id, tool.raw_tool_name, tool.name, dump_compact(tool.input_schema)}) {
      hasher.write(part);
      hasher.write_byte(0xff);
    }
  }
  return hex16(hasher.finish());
}

}  // namespace vantor::mcp
