#include <fmt/format.h>

#include "base/async.h"
#include "base/clock.h"
#include "chat_turn/tool_call_records.h"
#include "events/runtime_events.h"
#include "mcp/elicitation.h"
#include "mcp/manager.h"
#include "mcp/manager_slot.h"
#include "mcp/server_config.h"
#include "mcp/session.h"
#include "persistence/store_access.h"
#include "record_io/codec.h"
#include "runtime/approval_runtime.h"
#include "state/app_state.h"
#include "tools/executor/interactive_tool_executor.h"

namespace vantor::tools::executor {

namespace approvals = runtime::approval_runtime;

namespace {

struct McpToolCallContext {
  const InteractiveToolExecutor& executor;
  const mcp::McpToolInfo& tool;
  const router::PreparedToolCall& call;
  std::string call_id;

  void emit(std::string_view event_type, Json payload) const {
    events::emit_runtime_event_with_lineage(executor.app, event_type, executor.session_id,
                                            std::nullopt, std::nullopt, std::nullopt,
                                            std::move(payload));
  }

  // The keys every event payload of the call shares.
  Json event_payload() const {
    return Json{{"callId", call_id},
                {"rawToolName", tool.raw_tool_name},
                {"serverId", tool.server_id},
                {"serverName", tool.server_name},
                {"toolName", call.tool_name}};
  }

  // The keys every marker payload of the call shares.
  Json marker_payload() const {
    return Json{{"rawToolName", tool.raw_tool_name},
                {"serverId", tool.server_id},
                {"serverName", tool.server_name}};
  }

  void mark(std::string_view kind, bool ok, Json payload) const {
    executor.record_mcp_marker(kind, call_id, call.tool_name, ok, std::move(payload));
  }

  Result<Json> end_with_failure(std::string error) const {
    Json event = event_payload();
    event["error"] = error;
    event["success"] = false;
    emit("runtime:mcp-tool-end", std::move(event));
    Json marker = marker_payload();
    marker["error"] = error;
    mark("mcp.tool.end", false, std::move(marker));
    return fail(std::move(error));
  }
};

approvals::RuntimeApprovalRecord mcp_tool_approval_request(const McpToolCallContext& context,
                                                           const mcp::McpEffectiveServerConfig& config,
                                                           std::string approval_id,
                                                           std::string arguments_digest) {
  const mcp::McpToolInfo& tool = context.tool;
  event_contracts::RuntimeApprovalDetails details;
  details.type = "mcp_tool";
  details.title = fmt::format("调用 MCP 工具 {}", tool.raw_tool_name);
  details.description = fmt::format("{} 将调用 MCP server {} 的工具 {}", context.call.tool_name,
                                    tool.server_name, tool.raw_tool_name);
  details.impact = tool.destructive_hint
                       ? "该 MCP 工具未声明为只读或无破坏性，可能修改外部系统或本地数据。"
                       : "该 MCP server 策略要求调用前确认。";
  std::optional<std::string> session;
  if (context.executor.session_id) session = std::string(*context.executor.session_id);
  // The texts above are one language's; the facts below let the page say the same in
  // the user's: which tool (by the title its server gives it, when it gives one), on
  // which server, and what the server says of it.
  Json metadata{{"approvalMode", mcp::to_string(config.policy.approval_mode)},
                {"callableName", tool.name},
                {"destructiveHint", tool.destructive_hint},
                {"readOnlyHint", tool.read_only_hint},
                {"rawToolName", tool.raw_tool_name},
                {"serverId", tool.server_id},
                {"serverName", tool.server_name}};
  if (tool.title && !tool.title->empty()) metadata["toolTitle"] = *tool.title;
  return approvals::RuntimeApprovalRecord::pending(approval_id, "mcp_tool", approval_id,
                                                   context.call.tool_name, std::move(details))
      .with_scope(std::move(session), std::nullopt, std::nullopt, context.call_id)
      .with_metadata(std::move(metadata))
      .with_arguments_digest(std::move(arguments_digest));
}

// The part of a "tools/call" reply that is the tool's answer: its content, structured
// content and whether it reports an error, or the server's JSON-RPC error.
Json tool_reply_for_model(const Json& reply) {
  if (const Json* error = json_member(&reply, "error")) return Json{{"error", *error}};
  const Json* answered = json_member(&reply, "result");
  if (answered == nullptr || !answered->is_object()) return Json{{"result", Json::object()}};
  Json kept = Json::object();
  for (const char* key : {"content", "isError", "structuredContent"}) {
    if (const Json* value = json_member(answered, key)) kept[key] = *value;
  }
  return Json{{"result", std::move(kept)}};
}

}  // namespace

Result<Json> dispatch_mcp_tool_call(const InteractiveToolExecutor& executor,
                                    const mcp::McpToolInfo& tool,
                                    const router::PreparedToolCall& call) {
  auto servers = persistence::with_store(
      executor.state, [](const store::AppStore& store) { return store.mcp_servers; });
  if (!servers) return fail(std::move(servers.error()));
  const auto record = std::find_if(servers->begin(), servers->end(),
                                   [&](const auto& server) { return server.id == tool.server_id; });
  if (record == servers->end()) {
    return fail(fmt::format("MCP server `{}` is not configured", tool.server_id));
  }

  // A call the runtime issues without a provider id gets an id of its own, so its
  // approval can never stand in for another call's.
  const McpToolCallContext context{
      executor, tool, call,
      executor.call_id ? std::string(*executor.call_id) : make_id("mcp-call")};
  const mcp::McpEffectiveServerConfig config = mcp::effective_server_config(*record);

  if (mcp::mcp_tool_requires_approval(*record, tool.raw_tool_name, tool.destructive_hint)) {
    // A confirmation covers this tool, this call id and these arguments, and lets
    // exactly one run through: provider call ids repeat across rounds and sessions.
    const std::string approval_id =
        fmt::format("mcp:{}:{}:{}", tool.server_id, tool.raw_tool_name, context.call_id);
    std::string digest = approvals::runtime_approval_arguments_digest(call.arguments);
    auto confirmed = approvals::take_confirmed_runtime_approval_by_approval_id(
        executor.state, approval_id, digest);
    if (!confirmed) return fail(std::move(confirmed.error()));
    if (!*confirmed) {
      approvals::RuntimeApprovalRecord request =
          mcp_tool_approval_request(context, config, approval_id, std::move(digest));
      // The prompt is the same on both roads: the event the page shows and the marker
      // the session keeps.
      const auto announce = [&](const approvals::RuntimeApprovalRecord& stored) {
        const Json approval = record_io::to_value(stored);
        Json event = context.event_payload();
        event["approval"] = approval;
        context.emit("runtime:mcp-tool-approval-required", std::move(event));
        Json marker = context.marker_payload();
        marker["approval"] = approval;
        context.mark("mcp.tool.approval_required", false, std::move(marker));
        return approval;
      };
      if (executor.stop && !base::running_unattended()) {
        // A turn the user watches waits for the answer, so an approved call runs now
        // and its result reaches the model in this same turn.
        auto answered = approvals::request_runtime_approval_and_wait(
            executor.state, std::move(request), *executor.stop,
            [&](const approvals::RuntimeApprovalRecord& stored) {
              (void)announce(stored);
              if (!executor.session_id) return;
              Json held{{"approvalId", stored.approval_id},
                        {"approvalKind", "mcp"},
                        {"description", tool.server_name},
                        {"destructiveHint", tool.destructive_hint},
                        {"detail", stored.details.description},
                        {"rawToolName", tool.raw_tool_name},
                        {"readOnlyHint", tool.read_only_hint},
                        {"serverName", tool.server_name},
                        {"status", "waiting-approval"},
                        {"title", call.tool_name}};
              if (tool.title && !tool.title->empty()) held["toolTitle"] = *tool.title;
              chat_turn::record_tool_call_held(executor.state, *executor.session_id, context.call_id, call.tool_name,
                                    call.arguments, std::move(held));
            });
        if (!answered) return fail(std::move(answered.error()));
        if (*answered == approvals::ApprovalWaitOutcome::stopped) {
          return fail(approvals::runtime_approval_lapsed_error(call.tool_name));
        }
        if (*answered == approvals::ApprovalWaitOutcome::taken) {
          return fail(approvals::runtime_approval_taken_error(call.tool_name));
        }
        if (*answered == approvals::ApprovalWaitOutcome::rejected) {
          return fail(approvals::runtime_approval_denied_error(call.tool_name));
        }
      } else {
        // Nobody waits on this call (or nobody watches the run): the request is filed
        // for a later dispatch of the same call id, which runs once the user has
        // confirmed it.
        auto stored = approvals::request_runtime_approval(executor.state, std::move(request));
        if (!stored) return fail(std::move(stored.error()));
        const Json approval = announce(*stored);
        const Json error = {{"error",
                             {{"approval", approval},
                              {"code", "MCP_APPROVAL_REQUIRED"},
                              {"message", "MCP tool call requires approval before execution"},
                              {"retryable", true}}},
                            {"ok", false},
                            {"tool", call.tool_name}};
        return fail(dump_compact(error));
      }
    }
  }

  Json start = context.event_payload();
  start["toolTimeoutMs"] = config.tool_timeout_ms;
  context.emit("runtime:mcp-tool-start", std::move(start));
  Json start_marker = context.marker_payload();
  start_marker["elicitationPausesTimeout"] = config.elicitation_pauses_timeout;
  start_marker["toolTimeoutMs"] = config.tool_timeout_ms;
  context.mark("mcp.tool.start", true, std::move(start_marker));

  if (!record->enabled) {
    return context.end_with_failure(fmt::format("MCP server `{}` is disabled", record->name));
  }
  if (!mcp::mcp_tool_allowed(*record, tool.raw_tool_name)) {
    return context.end_with_failure(
        fmt::format("MCP tool `{}` is disabled by server policy", tool.raw_tool_name));
  }

  const std::uint64_t forms_mark = mcp::elicitations(executor.state).forms_mark();
  auto answer =
      mcp::manager(executor.state)
          .invoke_with_timeout(*record, "tools/call", Json{{"arguments", call.arguments}, {"name", tool.raw_tool_name}},
                               mcp::mcp_tool_timeout_ms(*record, tool.raw_tool_name), executor.stop);
  if (!answer) return context.end_with_failure(answer.error().message());

  // The model is sent what the tool gave and nothing of the server's handshake, offer or
  // session, which would cost the user tokens on every call; those stay with the MCP
  // panel and this call's marker.
  Json result = {{"kind", "mcp_tool"},
                 {"rawToolName", tool.raw_tool_name},
                 {"response", tool_reply_for_model(answer->result)},
                 {"serverId", tool.server_id},
                 {"serverName", tool.server_name},
                 {"success", true},
                 {"toolName", tool.name}};
  // A form of the server's that the user declined or cancelled during the call is kept
  // with its result, so the call reads as turned away, not done, once the chat is read
  // back; the server's reply itself stays as it came.
  if (auto turned_away = mcp::elicitations(executor.state).turned_away_since(tool.server_id, forms_mark)) {
    result["form"] = *turned_away;
  }
  // The session refuses a result whose structured content breaks the schema its tool
  // declares, so one that came through says so for the user to see; a result that
  // reports an error itself was not checked.
  if (answer->capabilities && mcp::declared_output_schema(*answer->capabilities, tool.raw_tool_name) != nullptr) {
    const Json* reported = json_member(json_member(&result["response"], "result"), "isError");
    result["outputSchemaChecked"] = reported == nullptr || !reported->is_boolean() || !reported->get<bool>();
  }
  Json end = context.event_payload();
  end["success"] = true;
  context.emit("runtime:mcp-tool-end", std::move(end));
  Json end_marker = context.marker_payload();
  end_marker["session"] = mcp::to_json(answer->session);
  context.mark("mcp.tool.end", true, std::move(end_marker));
  return result;
}

}  // namespace vantor::tools::executor
