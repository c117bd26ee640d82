/*
 * Checks how the settings stored in a server record's oauth JSON become an effective
 * configuration, and how the questions about one tool (allowed, approval, timeout) are answered
 * from them. The tests build records through policy_record, directly or through settings_of, and
 * vary only the JSON. Many cases pin the difference between a value that is absent, one of the
 * wrong type and one that is out of range, since each can lead to a different fallback.
 */
#include "mcp/server_config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantor::mcp {
namespace {

runtime_records::McpServerRecord policy_record(std::optional<Json> oauth) {
  runtime_records::McpServerRecord record;
  record.id = "srv";
  record.name = "Server";
  record.enabled = true;
  record.transport = "stdio";
  record.oauth = std::move(oauth);
  return record;
}

// Puts the settings under "vantor", so the choice between the possible settings objects plays no
// part in the result.
McpEffectiveServerConfig settings_of(Json settings) {
  return effective_server_config(policy_record(Json{{"vantor", std::move(settings)}}));
}

TEST(McpServerSettings, DefaultsAndTheChosenSettingsObject) {
  // No JSON at all, a number where the settings object belongs, and a bare string all end in the
  // same defaults.
  for (const auto& oauth : {std::optional<Json>(), std::optional<Json>(Json{{"mcp", 5}}), std::optional<Json>(Json("x"))}) {
    const auto config = effective_server_config(policy_record(oauth));
    EXPECT_FALSE(config.required);
    EXPECT_EQ(config.startup_timeout_ms, 15000u);
    EXPECT_EQ(config.tool_timeout_ms, 60000u);
    EXPECT_TRUE(config.supports_parallel_tool_calls && config.elicitation_pauses_timeout);
    EXPECT_EQ(config.policy.approval_mode, McpToolApprovalMode::Destructive);
    EXPECT_TRUE(config.policy.per_tool.empty() && config.policy.enabled_tools.empty());
  }
  // A present null "vantor" is chosen and blocks "policy".
  const auto blocked = effective_server_config(policy_record(Json{{"vantor", nullptr}, {"policy", {{"required", true}}}}));
  EXPECT_FALSE(blocked.required);
  EXPECT_TRUE(effective_server_config(policy_record(Json{{"policy", {{"required", true}}}})).required);
}

TEST(McpServerSettings, TimeLimitsAreClamped) {
  // Whole numbers out of range move to the nearest limit: a tool timeout of 0 becomes 1000 and
  // 10000000 becomes 600000. A negative, fractional or text value is not clamped but ignored, so
  // -5 gives the default 60000 and not 1000.
  const struct {
    Json settings;
    std::uint64_t startup, tool;
  } cases[] = {
      {{{"toolTimeoutMs", 0}}, 15000, 1000},
      {{{"toolTimeoutMs", 10000000}}, 15000, 600000},
      {{{"startupTimeoutMs", 999999}}, 300000, 60000},
      {{{"toolTimeoutMs", -5}}, 15000, 60000},
      {{{"toolTimeoutMs", 1500.5}}, 15000, 60000},
      {{{"toolTimeoutMs", "2000"}}, 15000, 60000},
  };
  for (const auto& entry : cases) {
    const auto config = settings_of(entry.settings);
    EXPECT_EQ(config.startup_timeout_ms, entry.startup) << entry.settings;
    EXPECT_EQ(config.tool_timeout_ms, entry.tool) << entry.settings;
  }
}

TEST(McpServerSettings, ApprovalWords) {
  // Case and outer spaces do not matter, and an unknown word means Destructive.
  EXPECT_EQ(approval_mode_from_str("  TrUsTeD "), McpToolApprovalMode::Never);
  EXPECT_EQ(approval_mode_from_str("REQUIRE"), McpToolApprovalMode::Always);
  EXPECT_EQ(approval_mode_from_str("maybe"), McpToolApprovalMode::Destructive);
  // An empty or non-string "approvalMode" lets "defaultToolsApprovalMode" decide. A non-empty word
  // is final even when unknown, so "bogus" gives Destructive although the second key says "never".
  EXPECT_EQ(settings_of({{"approvalMode", ""}, {"defaultToolsApprovalMode", "always"}}).policy.approval_mode,
            McpToolApprovalMode::Always);
  EXPECT_EQ(settings_of({{"approvalMode", 3}, {"defaultToolsApprovalMode", "never"}}).policy.approval_mode,
            McpToolApprovalMode::Never);
  EXPECT_EQ(settings_of({{"approvalMode", "bogus"}, {"defaultToolsApprovalMode", "never"}}).policy.approval_mode,
            McpToolApprovalMode::Destructive);
}

TEST(McpToolPolicy, AllowedApprovalAndTimeout) {
  const auto record = policy_record(Json{{"vantor",
                                          {{"approvalMode", "trusted"},
                                           {"toolTimeoutMs", 0},
                                           {"disabledTools", {"both"}},
                                           {"perTool",
                                            {{"Blocked", {{"enabled", false}}},
                                             {"slow", {{"toolTimeoutMs", 90000}}},
                                             {"asks", "always"},
                                             {"numbered", {{"approvalMode", 7}, {"defaultToolsApprovalMode", "always"}}},
                                             {"bad", 5},
                                             {"  ", "always"}}}}}});
  // "trusted" means never, unless a per-tool mode says otherwise.
  EXPECT_FALSE(mcp_tool_requires_approval(record, "echo", true));
  EXPECT_TRUE(mcp_tool_requires_approval(record, "asks", false));
  // A present non-string per-tool mode blocks the fallback key: the server's mode applies.
  EXPECT_FALSE(mcp_tool_requires_approval(record, "numbered", true));
  // Disabled through a capitalised key, asked in lower case with spaces.
  EXPECT_FALSE(mcp_tool_allowed(record, "  blocked "));
  // A disabled tool needs approval even though the server's mode is never, its own entry sets no
  // mode and the call is not destructive.
  EXPECT_TRUE(mcp_tool_requires_approval(record, "blocked", false));
  EXPECT_FALSE(mcp_tool_allowed(record, "both"));
  // toolTimeoutMs 0 gives 1000; a per-tool limit wins.
  EXPECT_EQ(mcp_tool_timeout_ms(record, "echo"), 1000u);
  // The name is matched without regard to case, so "SLOW" finds the entry "slow".
  EXPECT_EQ(mcp_tool_timeout_ms(record, "SLOW"), 90000u);

  const auto config = effective_server_config(record);
  EXPECT_FALSE(config.policy.per_tool.contains("bad"));
  // Of the six entries, "bad" goes because 5 is neither an object nor a word, and the blank name
  // goes too. That leaves blocked, slow, asks and numbered.
  EXPECT_EQ(config.policy.per_tool.size(), 4u);
  const Json written = to_json(config);
  // The key is written in lower case, and fields that were not set appear as null instead of being
  // left out.
  EXPECT_EQ(written["policy"]["perTool"]["blocked"],
            Json({{"approvalMode", nullptr}, {"enabled", false}, {"toolTimeoutMs", nullptr}}));
  EXPECT_EQ(written["policy"]["approvalMode"], "never");
  EXPECT_EQ(written["toolTimeoutMs"], 1000);
}

TEST(McpToolPolicy, EnabledListsAndDestructiveMode) {
  const auto record = policy_record(
      Json{{"policy", {{"enabledTools", {"Read_File", 3, " "}}, {"disabledTools", {"read_file2"}},
                        {"perTool", {{"other", {{"enabled", true}}}}}}}});
  // The number and the blank name are dropped, while the name that stays keeps its capitals.
  // Matching ignores them, as the next check shows.
  EXPECT_EQ(effective_server_config(record).policy.enabled_tools, std::vector<std::string>{"Read_File"});
  EXPECT_TRUE(mcp_tool_allowed(record, "read_file"));
  EXPECT_FALSE(mcp_tool_allowed(record, "other"));  // per-tool enabled does not override the list
  // No approval mode is set here, so the default applies and the destructive flag alone decides.
  EXPECT_FALSE(mcp_tool_requires_approval(record, "read_file", false));
  EXPECT_TRUE(mcp_tool_requires_approval(record, "read_file", true));

  // Only "perTool" is read when both spellings are there, even when it is no object.
  const auto both = policy_record(Json{{"mcp", {{"perTool", 1}, {"per_tool", {{"x", "always"}}}}}});
  EXPECT_TRUE(effective_server_config(both).policy.per_tool.empty());
}

}  // namespace
}  // namespace vantor::mcp
