#include "commands/mcp/mcp_sessions.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "commands/mcp/mcp_servers.h"
#include "mcp/local_config.h"
#include "mcp/manager.h"
#include "mcp/manager_slot.h"
#include "mcp/server_config.h"
#include "mcp/tool_info.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "session_runtime/events.h"
#include "runtime_records/session_records.h"
#include "state/app_state.h"

namespace vantor::commands::mcp_tools {

namespace {

using runtime_records::McpServerRecord;
using runtime_records::SessionToolResultRecord;

Json environment_value(const McpServerRecord& record) {
  auto environment = mcp::mcp_stdio_effective_environment_metadata(record);
  return environment ? std::move(*environment) : Json(nullptr);
}

Result<Json> session_list_value(AppState& state) {
  auto sessions = mcp::manager(state).sessions();
  if (!sessions) return fail(std::move(sessions.error()));
  Json list = Json::array();
  for (const mcp::McpSessionSnapshot& snapshot : *sessions) list.push_back(mcp::to_json(snapshot));
  return list;
}

// The record as a tool result may keep it: environment values often hold tokens and
// never go into a tool result.
Json server_without_env(const McpServerRecord& record) {
  Json value = record_io::to_value(record);
  value["env"] = nullptr;
  return value;
}

// Appends the tool result of one call made for a chat session.
void store_call_tool_result(AppState& state, const McpServerRecord& record, std::string_view method,
                            const std::string& session_id, const Result<mcp::McpInvocationResult>& outcome) {
  (void)persistence::with_store_mut(state, [&](store::AppStore& store) {
    const auto lineage = session_runtime::session_lineage_fields(store.chat_sessions, session_id);
    SessionToolResultRecord result;
    result.id = make_id("tool-result");
    result.session_id = session_id;
    result.runtime_id = lineage.runtime_id;
    result.parent_runtime_id = lineage.parent_runtime_id;
    result.source_task_id = lineage.source_task_id;
    result.call_id = make_id("call");
    result.tool_name = fmt::format("mcp:{}", method);
    result.command = record.command ? record.command : record.url;
    result.success = outcome.has_value();
    Json payload = {{"server", server_without_env(record)}};
    if (outcome) {
      result.result_text = dump_compact(outcome->result);
      result.summary_text = fmt::format("MCP {} succeeded", method);
      payload["response"] = outcome->result;
      payload["session"] = mcp::to_json(outcome->session);
      payload["capabilities"] = mcp::to_json(outcome->capabilities);
    } else {
      result.summary_text = outcome.error().message();
    }
    result.truncated = false;
    result.payload = std::move(payload);
    result.created_at = now_i64();
    result.updated_at = now_i64();
    store.session_tool_results.push_back(std::move(result));
  });
}

// The missing or refused method answer, or nothing when the method may be sent.
std::optional<Json> method_refusal(std::string_view method) {
  const std::string_view trimmed = trim_text(method);
  if (trimmed.empty()) return Json{{"error", "缺少 method"}, {"success", false}};
  if (std::find(kMcpCallAllowedMethods.begin(), kMcpCallAllowedMethods.end(), trimmed) !=
      kMcpCallAllowedMethods.end()) {
    return std::nullopt;
  }
  Json allowed = Json::array();
  for (std::string_view name : kMcpCallAllowedMethods) allowed.push_back(name);
  return Json{{"allowedMethods", std::move(allowed)},
              {"code", "MCP_METHOD_NOT_ALLOWED"},
              {"error", fmt::format("unsupported MCP diagnostics method: {}", method)},
              {"success", false}};
}

// The tool a "tools/call" names, exactly as it will be sent; nothing when it names none.
std::optional<std::string> called_tool_name(const Json& params) {
  if (!params.is_object()) return std::nullopt;
  auto name = params.find("name");
  if (name == params.end() || !name->is_string() || trim_text(name->get_ref<const std::string&>()).empty()) {
    return std::nullopt;
  }
  return name->get<std::string>();
}

// Whether the tool may destroy data, read from the server's listing as every MCP
// approval reads it; a tool the server does not list counts as one that may, since
// nothing says otherwise.
bool declared_destructive(const mcp::McpCapabilitySnapshot& capabilities, const McpServerRecord& record,
                          std::string_view tool_name) {
  if (!capabilities.tools_response) return true;
  const auto inventory = mcp::inventory_from_tools_response({{record, *capabilities.tools_response}});
  for (const mcp::McpToolInfo& tool : inventory.tools) {
    if (tool.raw_tool_name == tool_name) return tool.destructive_hint;
  }
  return true;
}

}  // namespace

Json mcp_probe_value(AppState& state, const McpServerRecord& record) {
  Json environment = environment_value(record);
  auto probe = mcp::manager(state).probe(record);
  if (!probe) {
    return Json{{"detail", probe.error().message()},
                {"effectiveEnvironment", std::move(environment)},
                {"message", probe.error().message()},
                {"success", false}};
  }
  return Json{{"capabilities", mcp::to_json(probe->capabilities)},
              {"detail", probe->detail},
              {"effectiveEnvironment", std::move(environment)},
              {"message", probe->message},
              {"session", mcp::to_json(probe->session)},
              {"success", true}};
}

Result<Json> mcp_sessions_value(AppState& state) {
  auto sessions = session_list_value(state);
  if (!sessions) return fail(std::move(sessions.error()));
  return Json{{"sessions", std::move(*sessions)}, {"success", true}};
}

Result<Json> mcp_disconnect_value(AppState& state, const McpServerRecord& record) {
  const bool disconnected = mcp::manager(state).disconnect_server(record);
  auto sessions = session_list_value(state);
  if (!sessions) return fail(std::move(sessions.error()));
  return Json{{"disconnected", disconnected}, {"sessions", std::move(*sessions)}, {"success", true}};
}

Result<Json> mcp_disconnect_all_value(AppState& state) {
  const std::size_t disconnected = mcp::manager(state).disconnect_all();
  auto sessions = session_list_value(state);
  if (!sessions) return fail(std::move(sessions.error()));
  return Json{{"disconnected", disconnected}, {"sessions", std::move(*sessions)}, {"success", true}};
}

JsonAnswer mcp_call_value(AppState& state, const McpServerRecord& record, std::string_view method, Json params,
                    const std::optional<std::string>& session_id) {
  if (auto refusal = method_refusal(method)) return std::move(*refusal);
  auto outcome = mcp::manager(state).invoke(record, method, std::move(params));
  return mcp_call_result_value(state, record, method, session_id, std::move(outcome));
}

Result<JsonAnswer> mcp_typed_list_value(AppState& state, const McpListRequest& request, McpListKind kind) {
  auto record = resolve_mcp_server(state, request.server);
  if (!record) return fail(std::move(record.error()));
  const std::optional<std::string>& session_id = request.session_id;
  const std::string_view method = kind == McpListKind::tools       ? "tools/list"
                                  : kind == McpListKind::resources ? "resources/list"
                                                                   : "resources/templates/list";
  auto outcome = mcp::manager(state).invoke(*record, method, Json::object());
  return mcp_call_result_value(state, *record, method, session_id, std::move(outcome));
}

JsonAnswer mcp_call_result_value(AppState& state, const McpServerRecord& record, std::string_view method,
                                 const std::optional<std::string>& session_id,
                                 Result<mcp::McpInvocationResult> outcome) {
  if (session_id) store_call_tool_result(state, record, method, *session_id, outcome);
  if (!outcome) return Json{{"error", outcome.error().message()}, {"success", false}};
  Json answer = Json::object();
  auto& members = answer.get_ref<Json::object_t&>();
  members.emplace("response", std::move(outcome->result));
  members.emplace("session", mcp::to_json(outcome->session));
  members.emplace("success", true);
  if (!outcome->capabilities_json) {
    answer["capabilities"] = mcp::to_json(outcome->capabilities);
    return answer;
  }
  return JsonAnswer(std::move(answer), {{"capabilities", std::move(outcome->capabilities_json)}});
}

std::optional<std::string> mcp_agent_tool_call_refusal(AppState& state, const McpServerRecord& record,
                                                       const Json& params) {
  auto tool_name = called_tool_name(params);
  if (!tool_name) return std::string("tools/call needs the tool's name under params.name");
  if (!record.enabled) return fmt::format("MCP server `{}` is disabled", record.name);
  if (!mcp::mcp_tool_allowed(record, *tool_name)) {
    return fmt::format("MCP tool `{}` is disabled by server policy", *tool_name);
  }
  // Approval depends on the tool's declared destructiveness, known once the server has
  // listed its tools.
  auto session = mcp::manager(state).session_handle(record);
  if (!session) return session.error().message();
  const bool destructive = declared_destructive((*session)->published_capabilities(), record, *tool_name);
  if (mcp::mcp_tool_requires_approval(record, *tool_name, destructive)) {
    return fmt::format(
        "MCP tool `{}` requires the user's approval before it runs; only the user can call it from the app",
        *tool_name);
  }
  return std::nullopt;
}

JsonAnswer mcp_agent_call_value(AppState& state, const McpServerRecord& record, std::string_view method, Json params,
                          const std::optional<std::string>& session_id) {
  if (auto refusal = method_refusal(method)) return std::move(*refusal);
  if (trim_text(method) != "tools/call") return mcp_call_value(state, record, method, std::move(params), session_id);
  if (auto refusal = mcp_agent_tool_call_refusal(state, record, params)) {
    return Json{{"error", std::move(*refusal)}, {"success", false}};
  }
  const std::uint64_t limit = mcp::mcp_tool_timeout_ms(record, *called_tool_name(params));
  auto outcome = mcp::manager(state).invoke_with_timeout(record, method, std::move(params), limit);
  return mcp_call_result_value(state, record, method, session_id, std::move(outcome));
}

}  // namespace vantor::commands::mcp_tools
