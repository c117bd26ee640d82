#include "mcp/session.h"

#include <nlohmann/json.hpp>

#include "base/clock.h"

namespace vantor::mcp {
namespace {

std::uint64_t mcp_session_now_ms() {
  const std::int64_t now = now_ms();
  return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

}  // namespace

Json to_json(const McpSessionSnapshot& snapshot) {
  return Json{{"callCount", snapshot.call_count},
              {"connectionStrategy", snapshot.connection_strategy},
              {"initializedAt", snapshot.initialized_at},
              {"key", snapshot.key},
              {"lastUsedAt", snapshot.last_used_at},
              {"resourceCount", snapshot.resource_count},
              {"resourceTemplateCount", snapshot.resource_template_count},
              {"serverId", snapshot.server_id},
              {"serverName", snapshot.server_name},
              {"toolCount", snapshot.tool_count},
              {"transport", snapshot.transport}};
}

Json to_json(const McpResourceInfo& info) {
  return Json{{"description", optional_text(info.description)},
              {"mimeType", optional_text(info.mime_type)},
              {"name", optional_text(info.name)},
              {"serverId", info.server_id},
              {"serverName", info.server_name},
              {"title", optional_text(info.title)},
              {"uri", info.uri}};
}

Json to_json(const McpResourceTemplateInfo& info) {
  return Json{{"description", optional_text(info.description)},
              {"mimeType", optional_text(info.mime_type)},
              {"name", optional_text(info.name)},
              {"serverId", info.server_id},
              {"serverName", info.server_name},
              {"title", optional_text(info.title)},
              {"uriTemplate", info.uri_template}};
}

McpSession::McpSession(std::string key, runtime::types::McpServerRecord record,
                       McpCapabilitySnapshot capabilities, ManagedMcpTransport transport)
    : key_(std::move(key)),
      record_(std::move(record)),
      capabilities_(std::move(capabilities)),
      transport_(std::move(transport)) {
  initialized_at_ = mcp_session_now_ms();
  last_used_at_ = initialized_at_;
}

Result<McpSession> McpSession::connect(std::string key, runtime::types::McpServerRecord record,
                                       std::shared_ptr<McpAbortSignal> abort) {
  auto transport = ManagedMcpTransport::connect(record, std::move(abort));
  if (!transport) return fail(std::move(transport.error()));
  auto capabilities = transport->load_capabilities();
  if (!capabilities) return fail(std::move(capabilities.error()));  // the transport closes here
  return McpSession(std::move(key), std::move(record), std::move(*capabilities), std::move(*transport));
}

Result<Json> McpSession::invoke(std::string_view method, Json params) {
  if (auto cached = capabilities_.cached_response(method);
      cached && (method == "initialize" || transport_.is_stateless())) {
    ++call_count_;
    last_used_at_ = mcp_session_now_ms();
    return std::move(*cached);
  }
  auto reply = transport_.call(method, std::move(params));
  if (!reply) return reply;
  capabilities_.apply_method_response(method, *reply);
  ++call_count_;
  last_used_at_ = mcp_session_now_ms();
  return reply;
}

McpSessionSnapshot McpSession::snapshot() const {
  McpSessionSnapshot view;
  view.key = key_;
  view.server_id = record_.id;
  view.server_name = record_.name;
  view.transport = record_.transport;
  view.connection_strategy = capabilities_.connection_strategy;
  view.initialized_at = initialized_at_;
  view.last_used_at = last_used_at_;
  view.call_count = call_count_;
  view.tool_count = mcp_reply_array_count(capabilities_.tools_response, "tools");
  view.resource_count = mcp_reply_array_count(capabilities_.resources_response, "resources");
  view.resource_template_count =
      mcp_reply_array_count(capabilities_.resource_templates_response, "resourceTemplates");
  return view;
}

SharedMcpSession::SharedMcpSession(McpSession session_value, std::shared_ptr<McpAbortSignal> abort_signal)
    : session(std::move(session_value)), abort(std::move(abort_signal)) {
  publish(true);
}

McpSessionSnapshot SharedMcpSession::published_snapshot() const {
  std::lock_guard lock(view_mutex_);
  return view_;
}

McpCapabilitySnapshot SharedMcpSession::published_capabilities() const {
  std::lock_guard lock(view_mutex_);
  return view_capabilities_;
}

void SharedMcpSession::publish(bool capabilities_changed) {
  McpSessionSnapshot snapshot = session.snapshot();
  std::optional<McpCapabilitySnapshot> capabilities;
  if (capabilities_changed) capabilities = session.capabilities();
  std::lock_guard lock(view_mutex_);
  view_ = std::move(snapshot);
  if (capabilities) view_capabilities_ = std::move(*capabilities);
}

Result<McpInvocationResult> invoke_locked_session(SharedMcpSession& shared, std::string_view method,
                                                  Json params) {
  if (shared.poisoned) return fail(std::string(kMcpPoisonedLock));
  try {
    auto reply = shared.session.invoke(method, std::move(params));
    if (!reply) return fail(std::move(reply.error()));
    McpInvocationResult result{std::move(*reply), shared.session.snapshot(), shared.session.capabilities()};
    shared.publish(is_capability_method(method));
    return result;
  } catch (const std::exception&) {
    shared.poisoned = true;
    return fail(std::string(kMcpPoisonedLock));
  }
}

}  // namespace vantor::mcp
