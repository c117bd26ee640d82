#include "mcp/server_config.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"

namespace vantor::mcp {
namespace {

constexpr std::uint64_t kMinStartupTimeoutMs = 1000;
constexpr std::uint64_t kMaxStartupTimeoutMs = 300000;
constexpr std::uint64_t kMinToolTimeoutMs = 1000;
constexpr std::uint64_t kMaxToolTimeoutMs = 600000;

}  // namespace

const Json* mcp_settings_object(const runtime_records::McpServerRecord& record) {
  if (!record.oauth || !record.oauth->is_object()) return nullptr;
  for (const char* key : {"vantor", "policy", "mcp"}) {
    auto found = record.oauth->find(key);
    if (found != record.oauth->end()) return found->is_object() ? &*found : nullptr;
  }
  return nullptr;
}

Json& mcp_settings_object_for_write(runtime_records::McpServerRecord& record) {
  if (!record.oauth || !record.oauth->is_object()) record.oauth = Json::object();
  for (const char* key : {"vantor", "policy", "mcp"}) {
    auto found = record.oauth->find(key);
    if (found == record.oauth->end()) continue;
    if (!found->is_object()) *found = Json::object();
    return *found;
  }
  return (*record.oauth)["vantor"] = Json::object();
}

namespace {

std::optional<bool> settings_bool(const Json* settings, std::string_view key) {
  const Json* value = json_member(settings, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// A non-negative integer; fractions, negatives and numbers beyond 64 bits are absent.
std::optional<std::uint64_t> settings_unsigned(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

std::vector<std::string> settings_tool_list(const Json* settings, std::string_view key) {
  std::vector<std::string> tools;
  const Json* value = json_member(settings, key);
  if (value == nullptr || !value->is_array()) return tools;
  for (const Json& entry : *value) {
    if (!entry.is_string()) continue;
    std::string_view trimmed = trim_text(entry.get_ref<const std::string&>());
    if (!trimmed.empty()) tools.emplace_back(trimmed);
  }
  return tools;
}

// A mode from a present member: parsed when a string, unset for another type.
std::optional<McpToolApprovalMode> per_tool_mode(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return approval_mode_from_str(value.get_ref<const std::string&>());
}

std::map<std::string, McpPerToolPolicy> settings_per_tool(const Json* settings) {
  std::map<std::string, McpPerToolPolicy> per_tool;
  const Json* value = json_member(settings, "perTool");
  if (value == nullptr) value = json_member(settings, "per_tool");
  if (value == nullptr || !value->is_object()) return per_tool;
  // Keys are walked in byte order, so of keys that fold alike the last one wins.
  for (const auto& [key, entry] : value->items()) {
    std::string folded = fold_mcp_tool_name(key);
    if (folded.empty()) continue;
    McpPerToolPolicy policy;
    if (entry.is_string()) {
      policy.approval_mode = approval_mode_from_str(entry.get_ref<const std::string&>());
    } else if (entry.is_object()) {
      if (auto mode = entry.find("approvalMode"); mode != entry.end()) {
        policy.approval_mode = per_tool_mode(*mode);
      } else if (auto fallback = entry.find("defaultToolsApprovalMode"); fallback != entry.end()) {
        policy.approval_mode = per_tool_mode(*fallback);
      }
      if (auto enabled = entry.find("enabled"); enabled != entry.end() && enabled->is_boolean()) {
        policy.enabled = enabled->get<bool>();
      }
      if (auto timeout = settings_unsigned(json_member(&entry, "toolTimeoutMs"))) {
        policy.tool_timeout_ms = std::clamp(*timeout, kMinToolTimeoutMs, kMaxToolTimeoutMs);
      }
    } else {
      continue;
    }
    per_tool[std::move(folded)] = policy;
  }
  return per_tool;
}

std::optional<std::string_view> non_blank_string(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (trim_text(text).empty()) return std::nullopt;
  return std::string_view(text);
}

std::set<std::string> folded_tool_set(const std::vector<std::string>& tools) {
  std::set<std::string> folded;
  for (const std::string& tool : tools) folded.insert(fold_mcp_tool_name(tool));
  return folded;
}

}  // namespace

std::string fold_mcp_tool_name(std::string_view tool_name) { return ascii_lower(trim_text(tool_name)); }

McpToolApprovalMode approval_mode_from_str(std::string_view text) {
  const std::string word = ascii_lower(trim_text(text));
  if (word == "never" || word == "none" || word == "trusted") return McpToolApprovalMode::Never;
  if (word == "always" || word == "required" || word == "require") return McpToolApprovalMode::Always;
  return McpToolApprovalMode::Destructive;
}

McpEffectiveServerConfig effective_server_config(const runtime_records::McpServerRecord& record) {
  McpEffectiveServerConfig config;
  config.id = record.id;
  config.name = record.name;
  config.enabled = record.enabled;
  const Json* settings = mcp_settings_object(record);
  if (settings != nullptr) {
    config.required = settings_bool(settings, "required").value_or(false);
    config.startup_timeout_ms =
        settings_unsigned(json_member(settings, "startupTimeoutMs")).value_or(15000);
    config.tool_timeout_ms = settings_unsigned(json_member(settings, "toolTimeoutMs")).value_or(60000);
    config.supports_parallel_tool_calls =
        settings_bool(settings, "supportsParallelToolCalls").value_or(true);
    config.elicitation_pauses_timeout =
        settings_bool(settings, "elicitationPausesTimeout").value_or(true);
    if (auto mode = non_blank_string(json_member(settings, "approvalMode"))) {
      config.policy.approval_mode = approval_mode_from_str(*mode);
    } else if (auto fallback = non_blank_string(json_member(settings, "defaultToolsApprovalMode"))) {
      config.policy.approval_mode = approval_mode_from_str(*fallback);
    }
    config.policy.enabled_tools = settings_tool_list(settings, "enabledTools");
    config.policy.disabled_tools = settings_tool_list(settings, "disabledTools");
    config.policy.per_tool = settings_per_tool(settings);
  }
  config.startup_timeout_ms =
      std::clamp(config.startup_timeout_ms, kMinStartupTimeoutMs, kMaxStartupTimeoutMs);
  config.tool_timeout_ms = std::clamp(config.tool_timeout_ms, kMinToolTimeoutMs, kMaxToolTimeoutMs);
  return config;
}

namespace {

bool mcp_tool_allowed_by(const McpEffectiveServerConfig& config, const std::string& folded) {
  if (auto entry = config.policy.per_tool.find(folded);
      entry != config.policy.per_tool.end() && entry->second.enabled == false) {
    return false;
  }
  const auto enabled = folded_tool_set(config.policy.enabled_tools);
  if (!enabled.empty() && !enabled.contains(folded)) return false;
  return !folded_tool_set(config.policy.disabled_tools).contains(folded);
}

}  // namespace

bool mcp_tool_allowed(const runtime_records::McpServerRecord& record, std::string_view tool_name) {
  return mcp_tool_allowed_by(effective_server_config(record), fold_mcp_tool_name(tool_name));
}

std::uint64_t mcp_tool_timeout_ms(const runtime_records::McpServerRecord& record,
                                  std::string_view tool_name) {
  const McpEffectiveServerConfig config = effective_server_config(record);
  std::uint64_t timeout = config.tool_timeout_ms;
  if (auto entry = config.policy.per_tool.find(fold_mcp_tool_name(tool_name));
      entry != config.policy.per_tool.end() && entry->second.tool_timeout_ms) {
    timeout = *entry->second.tool_timeout_ms;
  }
  return std::clamp(timeout, kMinToolTimeoutMs, kMaxToolTimeoutMs);
}

bool mcp_tool_requires_approval(const runtime_records::McpServerRecord& record,
                                std::string_view tool_name, bool destructive_hint) {
  const McpEffectiveServerConfig config = effective_server_config(record);
  const std::string folded = fold_mcp_tool_name(tool_name);
  if (!mcp_tool_allowed_by(config, folded)) return true;
  McpToolApprovalMode mode = config.policy.approval_mode;
  if (auto entry = config.policy.per_tool.find(folded);
      entry != config.policy.per_tool.end() && entry->second.approval_mode) {
    mode = *entry->second.approval_mode;
  }
  switch (mode) {
    case McpToolApprovalMode::Never:
      return false;
    case McpToolApprovalMode::Always:
      return true;
    case McpToolApprovalMode::Destructive:
      break;
  }
  return destructive_hint;
}

std::string_view to_string(McpToolApprovalMode mode) {
  switch (mode) {
    case McpToolApprovalMode::Never:
      return "never";
    case McpToolApprovalMode::Always:
      return "always";
    case McpToolApprovalMode::Destructive:
      break;
  }
  return "destructive";
}

Json to_json(const McpPerToolPolicy& policy) {
  Json value = Json::object();
  value["approvalMode"] = policy.approval_mode ? Json(to_string(*policy.approval_mode)) : Json();
  value["enabled"] = policy.enabled ? Json(*policy.enabled) : Json();
  value["toolTimeoutMs"] = policy.tool_timeout_ms ? Json(*policy.tool_timeout_ms) : Json();
  return value;
}

Json to_json(const McpToolPolicy& policy) {
  Json per_tool = Json::object();
  for (const auto& [name, entry] : policy.per_tool) per_tool[name] = to_json(entry);
  return Json{{"approvalMode", to_string(policy.approval_mode)},
              {"disabledTools", policy.disabled_tools},
              {"enabledTools", policy.enabled_tools},
              {"perTool", std::move(per_tool)}};
}

Json to_json(const McpEffectiveServerConfig& config) {
  return Json{{"elicitationPausesTimeout", config.elicitation_pauses_timeout},
              {"enabled", config.enabled},
              {"id", config.id},
              {"name", config.name},
              {"policy", to_json(config.policy)},
              {"required", config.required},
              {"startupTimeoutMs", config.startup_timeout_ms},
              {"supportsParallelToolCalls", config.supports_parallel_tool_calls},
              {"toolTimeoutMs", config.tool_timeout_ms}};
}

bool is_valid_mcp_server_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

}  // namespace vantor::mcp
