#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "runtime_records/mcp_skill_hook.h"

namespace vantor::mcp {

// A tool's input schema, shared by every copy of the tool: the inventory is copied into
// each turn's plan, and a schema never changes once listed, so copies share one value.
// Reads as a `const Json&` (null when never set); changing it through `operator[]` or
// `mutable_value` first gives this copy a value of its own.
class McpInputSchema {
 public:
  McpInputSchema() = default;
  McpInputSchema(Json value);  // NOLINT: a schema is made from its JSON value
  McpInputSchema& operator=(Json value);

  const Json& get() const;
  operator const Json&() const { return get(); }  // NOLINT: read like the value
  Json& mutable_value();
  Json& operator[](std::string_view key);

 private:
  std::shared_ptr<const Json> value_;
};

// One MCP tool of the inventory, under its qualified model-facing name
// ("mcp__" + server part + "__" + tool part). Copies share the input schema.
struct McpToolInfo {
  std::string server_id;
  std::string server_name;
  std::string raw_tool_name;  // the tool's name on its server
  std::string name;           // the qualified, model-facing name
  std::optional<std::string> title;
  std::optional<std::string> description;
  McpInputSchema input_schema;
  bool read_only_hint = false;  // the server says the tool only reads
  // The tool may destroy data: true unless the server says it only reads or destroys
  // nothing (`mcp_tool_may_destroy`). Approval in the "destructive" mode follows it.
  bool destructive_hint = true;
  bool supports_parallel_tool_calls = false;
  // False for a tool the plan exposes directly, true for one found through tool search.
  bool deferred = true;
};

// The tools of all servers, in ascending byte order of `name`, with their fingerprint.
struct McpToolInventorySnapshot {
  std::vector<McpToolInfo> tools;
  std::string fingerprint;
};

// Whether a tool may destroy data, by the "annotations" of its tools/list entry (any
// value; nothing when the entry has none). A server that says nothing gives no
// assurance, so a missing or non-boolean "readOnlyHint" counts as false and
// "destructiveHint" as true, and "destructiveHint" counts only for a tool that is not
// read-only. Every approval decision about a listed tool goes through this reading.
bool mcp_tool_may_destroy(const Json* annotations);

// 16 lower-case hexadecimal digits identifying the list: SipHash-1-3 (zero key) over
// each tool's server id, raw name, qualified name and compact schema text, each
// followed by the byte 0xFF, in list order.
std::string mcp_tools_fingerprint(const std::vector<McpToolInfo>& tools);

// The tools of the servers' "tools/list" answers (one pair per server, in the order the
// servers were asked), under unique qualified names, sorted by name, with their
// fingerprint. Entries without a string "name" are dropped; never fails.
McpToolInventorySnapshot inventory_from_tools_response(
    const std::vector<std::pair<runtime_records::McpServerRecord, Json>>& responses);

}  // namespace vantor::mcp
