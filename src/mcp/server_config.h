#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "runtime_records/mcp_skill_hook.h"

namespace vantor::mcp {

// Whether a call of a tool must wait for the user's approval.
enum class McpToolApprovalMode { Never, Destructive, Always };

// One entry of a server's per-tool settings; every field may be unset.
struct McpPerToolPolicy {
  std::optional<McpToolApprovalMode> approval_mode;
  std::optional<bool> enabled;
  std::optional<std::uint64_t> tool_timeout_ms;  // already clamped to 1000..600000
};

struct McpToolPolicy {
  McpToolApprovalMode approval_mode = McpToolApprovalMode::Destructive;
  std::vector<std::string> enabled_tools;   // trimmed, case as written
  std::vector<std::string> disabled_tools;  // the same
  std::map<std::string, McpPerToolPolicy> per_tool;  // keyed by folded tool name
};

// The settings of one server, read from the object its record keeps in `oauth` under
// "vantor", "policy" or "mcp" (the first key present). Malformed settings take defaults.
struct McpEffectiveServerConfig {
  std::string id;
  std::string name;
  bool enabled = false;
  bool required = false;
  std::uint64_t startup_timeout_ms = 15000;
  std::uint64_t tool_timeout_ms = 60000;
  bool supports_parallel_tool_calls = true;
  bool elicitation_pauses_timeout = true;
  McpToolPolicy policy;
};

McpEffectiveServerConfig effective_server_config(const runtime_records::McpServerRecord& record);

// The settings object of the record: the first of "vantor", "policy", "mcp" present in
// `oauth`, whatever its type (a present non-object still blocks the later keys and
// reads as none).
const Json* mcp_settings_object(const runtime_records::McpServerRecord& record);
// The same object to change, made when missing: a present key that is not an object
// becomes an empty one, and a record with none gets "vantor".
Json& mcp_settings_object_for_write(runtime_records::McpServerRecord& record);

// "never"/"none"/"trusted" → Never, "always"/"required"/"require" → Always, anything else
// (after trimming and ASCII lower-casing) → Destructive.
McpToolApprovalMode approval_mode_from_str(std::string_view text);

// Whether the tool (its own name on the server) may be listed and called.
bool mcp_tool_allowed(const runtime_records::McpServerRecord& record, std::string_view tool_name);

// The time limit of one call of the tool, within 1000..600000 milliseconds.
std::uint64_t mcp_tool_timeout_ms(const runtime_records::McpServerRecord& record,
                                  std::string_view tool_name);

// Whether a call must be approved first: always for a tool that is not allowed, else by
// the tool's (or the server's) approval mode, "destructive" following `destructive_hint`,
// whether the tool may destroy data as `mcp_tool_may_destroy` reads its listing.
bool mcp_tool_requires_approval(const runtime_records::McpServerRecord& record,
                                std::string_view tool_name, bool destructive_hint);

// Tool-name folding: trimmed, ASCII capitals lowered.
std::string fold_mcp_tool_name(std::string_view tool_name);

// A name a saved server may take: not empty, only ASCII letters, digits, '-' and '_'.
bool is_valid_mcp_server_name(std::string_view name);
inline constexpr std::string_view kInvalidMcpServerName =
    "MCP server name may only contain ASCII letters, numbers, '-' and '_'";

std::string_view to_string(McpToolApprovalMode mode);
Json to_json(const McpPerToolPolicy& policy);
Json to_json(const McpToolPolicy& policy);
Json to_json(const McpEffectiveServerConfig& config);

}  // namespace vantor::mcp
