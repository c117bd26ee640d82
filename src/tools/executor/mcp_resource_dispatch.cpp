#include <fmt/format.h>

#include "base/payload.h"
#include "base/text_helpers.h"
#include "events/runtime_events.h"
#include "mcp/manager.h"
#include "mcp/manager_slot.h"
#include "mcp/server_config.h"
#include "persistence/store_access.h"
#include "state/app_state.h"
#include "tools/executor/interactive_tool_executor.h"

namespace vantor::tools::executor {

namespace {

using runtime_records::McpServerRecord;

// The server id argument: "serverId", or "server_id" only when "serverId" is missing.
// `shown` is what events and markers carry (the trimmed text, blank included, or null
// for a missing or non-text value); `id` is set only for a text that is not blank.
struct ResourceServerArgument {
  Json shown;
  std::optional<std::string> id;
};

ResourceServerArgument read_resource_server_argument(const Json& arguments) {
  std::optional<Json> raw = payload_field(arguments, "serverId");
  if (!raw) raw = payload_field(arguments, "server_id");
  if (!raw || !raw->is_string()) return {Json(nullptr), std::nullopt};
  return {Json(std::string(trim_text(raw->get_ref<const std::string&>()))), payload_value_as_string(*raw)};
}

// The value under `key`, or under `fallback_key` only when `key` is missing.
const Json* resource_entry_field(const Json& element, std::string_view key,
                                 std::string_view fallback_key) {
  if (const Json* value = json_member(&element, key)) return value;
  return json_member(&element, fallback_key);
}

std::optional<std::string> resource_entry_mime_type(const Json& element) {
  const Json* value = resource_entry_field(element, "mimeType", "mime_type");
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The fields resource and template entries share: the server, and the element's
// descriptive texts.
template <class Entry>
Entry described_resource_entry(const McpServerRecord& server, const Json& element) {
  Entry entry;
  entry.server_id = server.id;
  entry.server_name = server.name;
  entry.name = payload_string(element, "name");
  entry.title = payload_string(element, "title");
  entry.description = payload_string(element, "description");
  entry.mime_type = resource_entry_mime_type(element);
  return entry;
}

// An element without a text "uri" is skipped; the uri is kept as given.
std::optional<mcp::McpResourceInfo> resource_info_from_element(const McpServerRecord& server,
                                                                const Json& element) {
  const Json* uri = json_member(&element, "uri");
  if (!uri || !uri->is_string()) return std::nullopt;
  auto entry = described_resource_entry<mcp::McpResourceInfo>(server, element);
  entry.uri = uri->get<std::string>();
  return entry;
}

std::optional<mcp::McpResourceTemplateInfo> resource_template_from_element(
    const McpServerRecord& server, const Json& element) {
  const Json* uri_template = resource_entry_field(element, "uriTemplate", "uri_template");
  if (!uri_template || !uri_template->is_string()) return std::nullopt;
  auto entry = described_resource_entry<mcp::McpResourceTemplateInfo>(server, element);
  entry.uri_template = uri_template->get<std::string>();
  return entry;
}

// Asks each selected server in order for one page of its list and turns the elements
// into entries; the first failing server ends the listing with its error. A live stdio
// session sends the request to the server, so it gets the server's time limit like a
// read: a server that never answers must not hold the turn for ever.
template <class MakeEntry>
Result<Json> list_resource_entries(AppState& state, const std::vector<McpServerRecord>& servers,
                                   std::string_view method, std::string_view pointer,
                                   MakeEntry make_entry) {
  Json entries = Json::array();
  const Json::json_pointer list_pointer{std::string(pointer)};
  for (const McpServerRecord& server : servers) {
    auto answer = mcp::manager(state).invoke_with_timeout(server, method, Json::object(),
                                                          mcp::effective_server_config(server).tool_timeout_ms);
    if (!answer) return fail(std::move(answer.error()));
    if (!answer->result.contains(list_pointer)) continue;
    const Json& elements = answer->result.at(list_pointer);
    if (!elements.is_array()) continue;
    for (const Json& element : elements) {
      if (auto entry = make_entry(server, element)) entries.push_back(mcp::to_json(*entry));
    }
  }
  return entries;
}

}  // namespace

Result<Json> InteractiveToolExecutor::dispatch_mcp_resource_tool(
    const router::PreparedToolCall& call, router::McpResourceToolKind kind) const {
  using Kind = router::McpResourceToolKind;
  auto servers = persistence::with_store(
      state, [](const store::AppStore& store) { return store.mcp_servers; });
  if (!servers) return fail(std::move(servers.error()));

  const ResourceServerArgument server_argument = read_resource_server_argument(call.arguments);
  std::vector<McpServerRecord> selected;
  for (const McpServerRecord& server : *servers) {
    const bool chosen = server_argument.id ? server.id == *server_argument.id
                                           : mcp::effective_server_config(server).enabled;
    if (chosen) selected.push_back(server);
  }

  const std::string resource_call_id = call_id ? std::string(*call_id) : call.tool_name;
  const auto announce = [&](std::string_view event_type, Json payload) {
    events::emit_runtime_event_with_lineage(app, event_type, session_id, std::nullopt,
                                            std::nullopt, std::nullopt, std::move(payload));
  };
  Json start = {{"callId", resource_call_id},
                {"serverId", server_argument.shown},
                {"toolName", call.tool_name}};
  announce("runtime:mcp-resource-tool-start", start);
  record_mcp_marker("mcp.resource.start", resource_call_id, call.tool_name, true,
                    Json{{"serverId", server_argument.shown}});

  // Naming a server does not switch it on: a disabled server is never started here.
  for (const McpServerRecord& server : selected) {
    if (!mcp::effective_server_config(server).enabled) {
      return fail(fmt::format("MCP server `{}` is disabled", server.name));
    }
  }

  auto result = [&]() -> Result<Json> {
    switch (kind) {
      case Kind::list_resources: {
        auto entries = list_resource_entries(state, selected, "resources/list",
                                             "/result/resources", resource_info_from_element);
        if (!entries) return fail(std::move(entries.error()));
        return Json{{"kind", "mcp_resources"}, {"resources", std::move(*entries)}, {"success", true}};
      }
      case Kind::list_resource_templates: {
        auto entries = list_resource_entries(state, selected, "resources/templates/list",
                                             "/result/resourceTemplates",
                                             resource_template_from_element);
        if (!entries) return fail(std::move(entries.error()));
        return Json{{"kind", "mcp_resource_templates"},
                    {"resourceTemplates", std::move(*entries)},
                    {"success", true}};
      }
      case Kind::read_resource:
        break;
    }
    if (!server_argument.id) return fail(std::string("read_mcp_resource requires serverId"));
    const std::optional<std::string> uri = payload_string(call.arguments, "uri");
    if (!uri) return fail(std::string("read_mcp_resource requires uri"));
    if (selected.empty()) {
      return fail(fmt::format("MCP server `{}` is not configured", *server_argument.id));
    }
    const McpServerRecord& server = selected.front();
    auto answer = mcp::manager(state).invoke_with_timeout(server, "resources/read", Json{{"uri", *uri}},
                                                          mcp::effective_server_config(server).tool_timeout_ms);
    if (!answer) return fail(std::move(answer.error()));
    return Json{{"capabilities", mcp::to_json(answer->capabilities)},
                {"kind", "mcp_resource"},
                {"response", std::move(answer->result)},
                {"serverId", server.id},
                {"serverName", server.name},
                {"session", mcp::to_json(answer->session)},
                {"success", true},
                {"uri", *uri}};
  }();
  // A failure after the start leaves no end event and no end marker.
  if (!result) return result;

  Json end = std::move(start);
  end["success"] = true;
  announce("runtime:mcp-resource-tool-end", std::move(end));
  record_mcp_marker("mcp.resource.end", resource_call_id, call.tool_name, true,
                    Json{{"kind", (*result)["kind"]}, {"serverId", server_argument.shown}});
  return result;
}

}  // namespace vantor::tools::executor
