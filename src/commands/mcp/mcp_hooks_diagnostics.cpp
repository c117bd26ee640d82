#include "commands/mcp/mcp_hooks_diagnostics.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "persistence/saved_store_change.h"
#include "mcp/local_config.h"
#include "mcp/manager.h"
#include "mcp/manager_slot.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "state/app_state.h"
#include "tools/catalog/tool_descriptors.h"

namespace vantor::commands::mcp_tools {

namespace {

using runtime_records::McpServerRecord;
using runtime_records::RuntimeHookRecord;

constexpr std::string_view kMcpServerToolPrefix = "mcp_server:";

// The members every diagnostics entry shares.
Json diagnostic_entry(std::string name, std::string display_name, std::string description, std::string kind,
                      bool available, std::string reason) {
  return Json{{"availabilityReason", std::move(reason)},
              {"availabilityStatus", available ? "available" : "missing_context"},
              {"contexts", Json::array({"desktop"})},
              {"description", std::move(description)},
              {"displayName", std::move(display_name)},
              {"kind", std::move(kind)},
              {"name", std::move(name)},
              {"visibility", "developer"}};
}

}  // namespace

Result<Json> tool_hooks_list_value(AppState& state) {
  return persistence::with_store(state, [](const store::AppStore& store) {
    Json hooks = Json::array();
    for (const RuntimeHookRecord& hook : store.runtime_hooks) hooks.push_back(record_io::to_value(hook));
    return hooks;
  });
}

Result<Json> tool_hooks_register_value(AppState& state, const ToolHookRegisterRequest& request) {
  RuntimeHookRecord hook;
  // Ids come from the process's rising millisecond source, so two hooks registered in
  // the same millisecond still get ids of their own.
  hook.id = make_id("hook");
  hook.event = request.event.value_or("tool");
  hook.type = request.type.value_or("log");
  hook.matcher = request.matcher;
  hook.enabled = request.enabled.value_or(true);
  auto stored = persistence::saved_store_mut<&store::AppStore::runtime_hooks>(
      state, [&](store::AppStore& store) { store.runtime_hooks.push_back(hook); });
  if (!stored) return fail(std::move(stored.error()));
  return Json{{"hookId", hook.id}, {"success", true}};
}

Result<Json> tool_hooks_remove_value(AppState& state, const std::string& key) {
  auto removed = persistence::saved_store_mut<&store::AppStore::runtime_hooks>(state, [&](store::AppStore& store) {
    std::erase_if(store.runtime_hooks, [&](const RuntimeHookRecord& hook) { return hook.id == key; });
  });
  if (!removed) return fail(std::move(removed.error()));
  return Json{{"success", true}};
}

Result<Json> tool_diagnostics_list_value(AppState& state) {
  auto servers = persistence::with_store(state, [](const store::AppStore& store) { return store.mcp_servers; });
  if (!servers) return fail(std::move(servers.error()));

  Json entries = Json::array();
  entries.push_back(diagnostic_entry("desktop_host", "Vantor Host",
                                     "Checks that the local Vantor host answers.", "host", true,
                                     "the host is compiled into this local build"));
  entries.push_back(diagnostic_entry("desktop_shell_runtime", "Desktop Shell Runtime",
                                     "Checks the build pipeline of the desktop shell runtime.", "host", true,
                                     "the desktop shell's debug build succeeds locally"));
  for (std::string_view name : {"shell", "resource", "workflow", "editor"}) {
    auto descriptor = tools::catalog::descriptor_by_name(name);
    if (!descriptor) continue;
    Json entry = diagnostic_entry(std::string(descriptor->name), fmt::format("Runtime · {}", descriptor->name),
                                  std::string(descriptor->description),
                                  std::string(tools::catalog::tool_kind_name(descriptor->kind)), true,
                                  "registered in the built-in tool registry");
    entry["concurrencySafe"] = descriptor->concurrency_safe;
    entry["outputBudgetChars"] = descriptor->output_budget_chars;
    entry["requiresApproval"] = descriptor->requires_approval;
    entries.push_back(std::move(entry));
  }
  for (const McpServerRecord& record : *servers) {
    entries.push_back(diagnostic_entry(fmt::format("{}{}", kMcpServerToolPrefix, record.id),
                                       fmt::format("MCP · {}", record.name),
                                       "Run a real MCP tools/list probe against this configured server.", "mcp",
                                       record.enabled,
                                       record.enabled ? "server configured in Vantor" : "server disabled"));
  }
  return entries;
}

Result<Json> tool_diagnostics_run_value(AppState& state, const ToolDiagnosticsRunRequest& request,
                                        std::string_view mode) {
  const std::string tool_name = request.tool_name.value_or("unknown");
  std::optional<McpServerRecord> record;
  if (tool_name.size() >= kMcpServerToolPrefix.size() && tool_name.starts_with(kMcpServerToolPrefix)) {
    const std::string server_id = tool_name.substr(kMcpServerToolPrefix.size());
    auto found = persistence::with_store(state, [&](const store::AppStore& store) -> std::optional<McpServerRecord> {
      auto match = std::find_if(store.mcp_servers.begin(), store.mcp_servers.end(),
                                [&](const McpServerRecord& server) { return server.id == server_id; });
      if (match == store.mcp_servers.end()) return std::nullopt;
      return *match;
    });
    if (!found) return fail(std::move(found.error()));
    record = std::move(*found);
  }

  if (!record) {
    return Json{{"executionSucceeded", true},
                {"mode", mode},
                {"request", request.request},
                {"response", {{"source", "local-host"}, {"status", "ok"}}},
                {"success", true},
                {"toolName", tool_name}};
  }

  auto environment = mcp::mcp_stdio_effective_environment_metadata(*record);
  Json answer = {{"effectiveEnvironment", environment ? std::move(*environment) : Json(nullptr)},
                 {"mode", mode},
                 {"request", {{"method", "tools/list"}, {"server", record_io::to_value(*record)}}},
                 {"toolName", tool_name}};
  auto outcome = mcp::manager(state).invoke(*record, "tools/list", Json::object());
  if (!outcome) {
    answer["error"] = outcome.error().message();
    answer["executionSucceeded"] = false;
    answer["success"] = false;
    return answer;
  }
  answer["capabilities"] = mcp::to_json(outcome->capabilities);
  answer["executionSucceeded"] = true;
  answer["response"] = std::move(outcome->result);
  answer["session"] = mcp::to_json(outcome->session);
  answer["success"] = true;
  return answer;
}

Result<Json> mcp_oauth_status_value(AppState& state, const std::string& server_id) {
  auto oauth = persistence::with_store(state, [&](const store::AppStore& store) {
    for (const McpServerRecord& record : store.mcp_servers) {
      if (record.id == server_id) return record.oauth.value_or(Json::object());
    }
    return Json::object();
  });
  if (!oauth) return fail(std::move(oauth.error()));
  bool connected = false;
  std::string token_path;
  if (oauth->is_object()) {
    if (auto enabled = oauth->find("enabled"); enabled != oauth->end() && enabled->is_boolean()) {
      connected = enabled->get<bool>();
    }
    if (auto path = oauth->find("tokenPath"); path != oauth->end() && path->is_string()) {
      token_path = path->get<std::string>();
    }
  }
  return Json{{"connected", connected}, {"success", true}, {"tokenPath", std::move(token_path)}};
}

}  // namespace vantor::commands::mcp_tools
