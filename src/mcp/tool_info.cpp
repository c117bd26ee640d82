#include "mcp/tool_info.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/siphash.h"
#include "mcp/server_config.h"
#include "mcp/tool_names.h"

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

namespace {

std::optional<bool> annotation_flag(const Json* annotations, std::string_view key) {
  const Json* value = json_member(annotations, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

}  // namespace

bool mcp_tool_may_destroy(const Json* annotations) {
  if (annotation_flag(annotations, "readOnlyHint").value_or(false)) return false;
  return annotation_flag(annotations, "destructiveHint").value_or(true);
}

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

McpToolInventorySnapshot inventory_from_tools_response(
    const std::vector<std::pair<runtime_records::McpServerRecord, Json>>& responses) {
  struct ListedTool {
    const runtime_records::McpServerRecord* server;
    const Json* entry;
  };
  std::vector<ListedTool> listed;
  std::vector<McpToolNameTriple> triples;
  for (const auto& [server, response] : responses) {
    const Json* tools = json_member(json_member(&response, "result"), "tools");
    if (tools == nullptr || !tools->is_array()) continue;
    for (const Json& entry : *tools) {
      const Json* name = json_member(&entry, "name");
      if (name == nullptr || !name->is_string()) continue;
      listed.push_back({&server, &entry});
      triples.emplace_back(server.id, server.name, name->get<std::string>());
    }
  }
  const auto qualified = qualify_mcp_tools(triples);

  auto optional_string = [](const Json& entry, std::string_view key) -> std::optional<std::string> {
    const Json* value = json_member(&entry, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
  };

  McpToolInventorySnapshot snapshot;
  snapshot.tools.reserve(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const auto& [server, entry] = listed[i];
    McpToolInfo tool;
    tool.server_id = server->id;
    tool.server_name = server->name;
    tool.raw_tool_name = std::get<2>(triples[i]);
    if (auto found = qualified.find(triples[i]); found != qualified.end()) {
      tool.name = found->second;
    } else {
      tool.name = qualified_mcp_tool_name(server->name, tool.raw_tool_name);
    }
    tool.title = optional_string(*entry, "title");
    tool.description = optional_string(*entry, "description");
    if (auto schema = entry->find("inputSchema"); schema != entry->end()) {
      tool.input_schema = *schema;
    } else if (auto legacy = entry->find("input_schema"); legacy != entry->end()) {
      tool.input_schema = *legacy;
    } else {
      tool.input_schema = Json{{"additionalProperties", true}, {"type", "object"}};
    }
    const Json* annotations = json_member(entry, "annotations");
    tool.read_only_hint = annotation_flag(annotations, "readOnlyHint").value_or(false);
    tool.destructive_hint = mcp_tool_may_destroy(annotations);
    tool.supports_parallel_tool_calls = effective_server_config(*server).supports_parallel_tool_calls;
    tool.deferred = true;
    snapshot.tools.push_back(std::move(tool));
  }
  std::stable_sort(snapshot.tools.begin(), snapshot.tools.end(),
                   [](const McpToolInfo& a, const McpToolInfo& b) { return a.name < b.name; });
  snapshot.fingerprint = mcp_tools_fingerprint(snapshot.tools);
  return snapshot;
}

}  // namespace vantor::mcp
