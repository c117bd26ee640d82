#include "commands/runtime/runtime_channel.h"

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "commands/chat/chat.h"
#include "commands/runtime/runtime_agent_backends.h"
#include "commands/runtime_collab/runtime_collab.h"
#include "commands/runtime/runtime_query.h"
#include "commands/runtime/runtime_session_ops.h"
#include "commands/runtime/runtime_task_ops.h"
#include "commands/runtime/runtime_task_resume.h"
#include "persistence/store_access.h"
#include "runtime/collab_runtime.h"

namespace vantor::commands::runtime_channel {

namespace {

// One served channel: the operation with the inputs its table gives it.
using ChannelOperation = std::function<Result<Json>(const state::AppHandle&, AppState&, const Json&)>;
using ChannelTable = std::unordered_map<std::string_view, ChannelOperation>;

template <class Records>
Json records_value(const Records& records) {
  Json answer = Json::array();
  for (const auto& record : records) answer.push_back(write_record_value(record));
  return answer;
}

const ChannelTable& runtime_session_table() {
  namespace ops = runtime_session_ops;
  namespace collab = runtime_collab;
  using H = const state::AppHandle&;
  using S = AppState&;
  using P = const Json&;
  auto with_status = [](auto operation, std::string_view fixed) {
    return ChannelOperation([operation, fixed](H app, S state, P payload) { return operation(app, state, payload, fixed); });
  };
  auto no_inputs = [](auto operation) { return ChannelOperation([operation](H, S, P) { return operation(); }); };
  auto full = [](auto operation) { return ChannelOperation(operation); };
  static const ChannelTable table = [&] {
    ChannelTable t;
    t["runtime:query"] = full(runtime_query::handle_runtime_query);
    t["runtime:resume"] = [](H, S, P payload) { return ops::runtime_resume_value(payload); };
    t["runtime:get-trace"] = [](H, S state, P payload) { return ops::runtime_trace_value(state, payload); };
    t["runtime:fork-session"] = [](H, S state, P payload) { return ops::fork_runtime_session(state, payload); };
    t["chat:get-runtime-state"] = [](H, S state, P payload) { return ops::runtime_state_value(state, payload); };
    t["runtime:list-approvals"] = [](H, S state, P) { return ops::runtime_approvals_value(state); };
    t["runtime:get-checkpoints"] = [](H, S state, P payload) { return ops::runtime_checkpoints_value(state, payload); };
    t["runtime:get-tool-results"] = [](H, S state, P payload) {
      return ops::runtime_tool_results_value(state, payload);
    };

    const ChannelOperation stats = [](H, S state, P) { return review_docket_stats_value(state); };
    const ChannelOperation sessions = [](H, S state, P) { return collab_sessions_value(state); };
    const ChannelOperation dockets = [](H, S state, P payload) { return review_dockets_value(state, payload); };
    t["review:dockets:stats"] = t["team-runtime:review-docket-stats"] = stats;
    t["team-runtime:list-agent-backends"] = [](H, S state, P) { return agent_backends_value(state); };
    t["collab:sessions:list"] = t["team-runtime:list-sessions"] = sessions;
    t["review:dockets:list"] = t["team-runtime:list-review-dockets"] = dockets;
    t["team-runtime:read-mailbox"] = [](H, S state, P payload) { return read_mailbox_value(state, payload); };

    t["task-panel:list"] = full(collab::task_panel_list_value);
    t["collab:sessions:create"] = t["team-runtime:create-session"] = full(collab::create_session_value);
    t["collab:sessions:get"] = t["team-runtime:get-session"] = full(collab::session_snapshot_value);
    t["team-runtime:guide-create"] = full(collab::guide_create_value);
    t["team-runtime:set-session-coordinator"] = full(collab::set_session_coordinator_value);
    t["team-runtime:pause-session"] = with_status(collab::update_session_status_value, "paused");
    t["team-runtime:resume-session"] = with_status(collab::update_session_status_value, "active");
    t["team-runtime:archive-session"] = with_status(collab::update_session_status_value, "archived");
    t["collab:members:add"] = t["team-runtime:add-member"] = full(collab::add_member_value);
    t["team-runtime:list-members"] = full(collab::list_members_value);
    t["team-runtime:rename-member"] = full(collab::rename_member_value);
    t["team-runtime:shutdown-member"] = full(collab::shutdown_member_value);
    t["collab:tasks:create"] = t["team-runtime:create-task"] = full(collab::create_task_value);
    t["collab:tasks:update"] = t["team-runtime:update-task"] = full(collab::update_task_value);
    t["team-runtime:list-tasks"] = full(collab::list_tasks_value);
    t["team-runtime:claim-task"] = with_status(collab::transition_task_value, "claim");
    t["team-runtime:start-task"] = with_status(collab::transition_task_value, "start");
    t["team-runtime:complete-task"] = with_status(collab::transition_task_value, "complete");
    t["team-runtime:fail-task"] = with_status(collab::transition_task_value, "fail");
    t["team-runtime:cancel-task"] = with_status(collab::transition_task_value, "cancel");
    t["team-runtime:wait-review-task"] = with_status(collab::transition_task_value, "wait-review");
    t["team-runtime:retry-task"] = full(collab::retry_task_value);
    t["team-runtime:pin-task-session"] = full(collab::pin_task_session_value);
    t["collab:mailbox:post"] = t["team-runtime:send-message"] = full(collab::post_message_value);
    t["team-runtime:list-messages"] = full(collab::list_messages_value);
    t["team-runtime:request-report"] = full(collab::request_report_value);
    t["collab:reports:submit"] = t["team-runtime:submit-report"] = full(collab::submit_report_value);
    t["team-runtime:list-reports"] = full(collab::list_reports_value);
    t["team-runtime:tick-reports"] = full(collab::tick_reports_value);
    t["team-runtime:list-tools"] = no_inputs(collab::tool_descriptors_value);
    t["team-runtime:execute-tool"] = full(collab::execute_tool_value);
    t["team-runtime:mcp-contract"] = no_inputs(collab::mcp_contract_value);
    t["team-runtime:execute-mcp-tool"] = full(collab::execute_mcp_tool_value);
    t["review:dockets:create"] = t["team-runtime:create-review-docket"] = full(collab::create_review_docket_value);
    t["review:dockets:get"] = t["team-runtime:get-review-docket"] = full(collab::get_review_docket_value);
    t["review:dockets:decide"] = t["team-runtime:decide-review-docket"] = full(collab::decide_review_docket_value);
    t["review:dockets:skip"] = t["team-runtime:skip-review-docket"] =
        with_status(collab::archive_review_docket_value, "skipped");
    t["review:dockets:archive"] = t["team-runtime:archive-review-docket"] =
        with_status(collab::archive_review_docket_value, "archived");
    return t;
  }();
  return table;
}

const ChannelTable& runtime_task_table() {
  namespace ops = runtime_task_ops;
  using H = const state::AppHandle&;
  using S = AppState&;
  using P = const Json&;
  auto task_id = [](P payload) { return payload_string(payload, "taskId").value_or(""); };
  static const ChannelTable table = {
      {"tasks:get", [task_id](H, S state, P payload) { return ops::runtime_task_value(state, task_id(payload)); }},
      {"tasks:list", [](H, S state, P) { return ops::list_runtime_tasks_value(state); }},
      {"tasks:trace", [](H, S state, P payload) { return ops::runtime_task_trace_value(state, payload); }},
      {"tasks:create", [](H, S state, P payload) { return ops::create_runtime_task_from_payload(state, payload); }},
      {"tasks:resume", runtime_task_resume::handle_runtime_task_resume},
      {"tasks:cancel",
       [task_id](H, S state, P payload) { return ops::cancel_runtime_task_value(state, task_id(payload)); }},
  };
  return table;
}

std::vector<std::string_view> table_names(const ChannelTable& table) {
  std::vector<std::string_view> names;
  for (const auto& entry : table) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  return names;
}

ChannelOutcome serve_from(const ChannelTable& table, const state::AppHandle& app, AppState& state,
                          const ChannelCall& call) {
  auto found = table.find(call.channel);
  if (found == table.end()) return ChannelOutcome::not_mine();
  if (is_user_only_runtime_channel(call.channel) &&
      (call.caller == ChannelCaller::agent || call.caller == ChannelCaller::local_listener)) {
    auto needs_the_user = runtime_collab::docket_needs_the_user(state, call.payload);
    if (!needs_the_user) return ChannelOutcome::error(std::move(needs_the_user.error()));
    if (*needs_the_user) return ChannelOutcome::error(kNeedsTheUser);
  }
  if (call.channel == "runtime:query") {
    if (auto checked = chat::check_model_config_caller(call.payload, call.caller); !checked) {
      return ChannelOutcome::error(checked.error());
    }
  }
  return ChannelOutcome::from(found->second(app, state, call.payload));
}

}  // namespace

bool is_user_only_runtime_channel(std::string_view channel) {
  static constexpr std::array<std::string_view, 6> kUserOnly = {
      "review:dockets:decide", "team-runtime:decide-review-docket",  "review:dockets:skip",
      "team-runtime:skip-review-docket", "review:dockets:archive", "team-runtime:archive-review-docket",
  };
  return std::find(kUserOnly.begin(), kUserOnly.end(), channel) != kUserOnly.end();
}

namespace runtime_session {

std::span<const std::string_view> runtime_session_channel_names() {
  static const std::vector<std::string_view> names = table_names(runtime_session_table());
  return names;
}

ChannelOutcome handle_runtime_session_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  return serve_from(runtime_session_table(), app, state, call);
}

}  // namespace runtime_session

namespace runtime_tasks {

std::span<const std::string_view> runtime_task_channel_names() {
  static const std::vector<std::string_view> names = table_names(runtime_task_table());
  return names;
}

ChannelOutcome handle_runtime_task_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  return serve_from(runtime_task_table(), app, state, call);
}

}  // namespace runtime_tasks

ChannelOutcome handle_runtime_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  ChannelOutcome outcome = runtime_session::handle_runtime_session_channel(app, state, call);
  if (!outcome.is_not_mine()) return outcome;
  return runtime_tasks::handle_runtime_task_channel(app, state, call);
}

Result<Json> review_docket_stats_value(const AppState& state) {
  return persistence::with_store(state, [](const AppStore& store) { return runtime::collab_runtime::review_docket_stats(store); });
}

Result<Json> agent_backends_value(const AppState& state) {
  return persistence::with_store(state, [](const AppStore&) { return agent_hub::list_agent_backends(); });
}

Result<Json> collab_sessions_value(const AppState& state) {
  return persistence::with_store(state, [](const AppStore& store) {
    std::vector<const runtime::types::CollabSessionRecord*> sessions;
    for (const auto& session : store.collab_sessions) sessions.push_back(&session);
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const auto* a, const auto* b) { return a->updated_at > b->updated_at; });
    Json answer = Json::array();
    for (const auto* session : sessions) answer.push_back(write_record_value(*session));
    return answer;
  });
}

Result<Json> review_dockets_value(const AppState& state, const Json& payload) {
  auto request = runtime::collab_runtime::read_review_docket_list_request(payload);
  if (!request) return fail(std::move(request.error()));
  return persistence::with_store(state, [&](const AppStore& store) {
    return records_value(runtime::collab_runtime::list_review_dockets(store, *request));
  });
}

Result<Json> read_mailbox_value(AppState& state, const Json& payload) {
  auto request = runtime::collab_runtime::read_collab_mailbox_read_request(payload);
  if (!request) return fail(std::move(request.error()));
  return persistence::with_store_mut(state, [&](AppStore& store) -> Result<Json> {
    auto messages = runtime::collab_runtime::read_collab_mailbox(store, *request);
    if (!messages) return fail(messages.error());
    return records_value(*messages);
  });
}

}  // namespace vantor::commands::runtime_channel
