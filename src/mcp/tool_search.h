#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "mcp/tool_info.h"

namespace vantor::mcp {

// One MCP tool found by tool search.
struct McpToolSearchResult {
  std::string kind = "mcp_tool";
  std::string name;
  std::string server_id;
  std::string server_name;
  std::string raw_tool_name;
  std::string description;  // empty when the tool has none
  // Whether the tool's schema is in this turn's tool list. Every tool of the plan is
  // callable this turn either way; a deferred one's hit carries its input schema, which
  // is all the model needs to call it.
  bool direct = false;
  std::optional<Json> input_schema;  // deferred tools only
  std::uint64_t score = 0;
};

// {"availableThisTurn" (always true), "description", "inputSchema"?, "kind", "name",
// "rawToolName", "score", "serverId", "serverName"}.
Json to_json(const McpToolSearchResult& result);

// The pieces of a text between characters that are not ASCII letters or digits, ASCII
// lower-cased, empty pieces dropped, order and repeats kept ("Memory.Search" gives
// "memory", "search"; non-ASCII text gives nothing).
std::vector<std::string> search_tokens(std::string_view text);

// Whether one of the search tokens of `text` equals `term` (a token itself, so already
// lower case); the same answer as looking `term` up among search_tokens(text), without
// building the list.
bool has_search_token(std::string_view text, std::string_view term);

// Scores one tool against the query terms: per term 5 when the qualified name contains
// it, 4 the raw name, 3 the server name, 2 when a word of the name, raw name, server
// name, description or first 12 schema property names equals it. No terms: score 1.
// Nothing for a score of 0.
std::optional<McpToolSearchResult> search_result(const McpToolInfo& tool, bool direct,
                                                 const std::vector<std::string>& terms);

// The deferred tools, and the direct ones too when `include_direct`, that match the
// query, best first (direct before deferred on equal scores, then by name), at most the
// limit clamped to 1..50.
std::vector<McpToolSearchResult> search_mcp_tools(const std::vector<McpToolInfo>& direct_tools,
                                                  const std::vector<McpToolInfo>& deferred_tools,
                                                  std::string_view query, std::size_t limit,
                                                  bool include_direct);

}  // namespace vantor::mcp
