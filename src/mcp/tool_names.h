#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace vantor::mcp {

// Longest model-facing MCP tool name, in bytes.
inline constexpr std::size_t kMaxQualifiedToolNameBytes = 64;

// Lower-case ASCII letters and digits with single '_' between runs of anything else,
// no '_' at either end; "tool" when nothing is left.
std::string sanitize_name_part(std::string_view text);

// SipHash-1-3 (zero key) of the text followed by the byte 0xFF, in lower-case
// hexadecimal, at least 8 digits.
std::string short_hash(std::string_view text);

// The name itself when it fits in 64 bytes; otherwise its longest prefix of whole
// characters that fits with "__" and the short hash of the whole name, trailing '_'
// removed before the suffix.
std::string trim_with_hash(std::string_view name);

// "mcp__" + server part + "__" + tool part, limited to 64 bytes.
std::string qualified_mcp_tool_name(std::string_view server_name, std::string_view tool_name);

// (server id, server name, tool name).
using McpToolNameTriple = std::tuple<std::string, std::string, std::string>;

// Unique qualified names for the tools in list order: the first of equal names keeps the
// plain form, later ones get a hash suffix.
std::map<McpToolNameTriple, std::string> qualify_mcp_tools(const std::vector<McpToolNameTriple>& tools);

}  // namespace vantor::mcp
