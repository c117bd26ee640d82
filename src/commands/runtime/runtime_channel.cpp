#include "commands/runtime/runtime_channel.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "commands/chat/chat.h"
#include "record_io/request.h"
#include "commands/runtime/runtime_agent_backends.h"
#include "commands/runtime_collab/runtime_collab.h"
#include "commands/runtime/runtime_query.h"
#include "commands/runtime/runtime_session_ops.h"
#include "commands/runtime/runtime_task_ops.h"
#include "commands/runtime/runtime_task_resume.h"
#include "persistence/store_access.h"
#include "persistence/store_io.h"
#include "runtime/collab_runtime.h"

namespace vantor::commands::runtime_channel {

namespace {

// The requests of the session and task channels as the page, the app CLI and the
// runtime tool send them, read once at the top of each row.
struct SessionIdPayload {
  std::string session_id;
};
struct TaskIdPayload {
  std::string task_id;
};
struct TraceQueryPayload {
  std::string session_id;
  bool include_child_sessions = false;
  std::optional<std::int64_t> limit;
};
struct RecordQueryPayload {
  std::string session_id;
  bool include_child_sessions = false;
  std::optional<std::string> runtime_id;
  std::optional<std::int64_t> limit;
};
struct TaskTracePayload {
  std::string task_id;
  bool include_children = false;
  std::optional<std::int64_t> limit;
};
struct TaskCreatePayload {
  std::optional<std::string> runtime_mode;
  std::optional<std::string> session_id;
  std::optional<std::string> user_input;
  std::optional<Json> metadata;
};
struct QueryPayload {
  std::optional<std::string> session_id;
  std::string message;
  std::optional<Json> metadata;
  std::optional<Json> model_config;
};

}  // namespace
}  // namespace vantor::commands::runtime_channel

namespace vantor {

namespace rc = commands::runtime_channel;

VANTOR_RECORD(rc::SessionIdPayload, "RuntimeSessionIdPayload", defaulted("sessionId", &R::session_id));
VANTOR_RECORD(rc::TaskIdPayload, "RuntimeTaskIdPayload", defaulted("taskId", &R::task_id));
VANTOR_RECORD(rc::TraceQueryPayload, "RuntimeTraceQueryPayload",
    defaulted("sessionId", &R::session_id), defaulted("includeChildSessions", &R::include_child_sessions),
    optional("limit", &R::limit));
VANTOR_RECORD(rc::RecordQueryPayload, "RuntimeRecordQueryPayload",
    defaulted("sessionId", &R::session_id), defaulted("includeChildSessions", &R::include_child_sessions),
    optional("runtimeId", &R::runtime_id), optional("limit", &R::limit));
VANTOR_RECORD(rc::TaskTracePayload, "RuntimeTaskTracePayload",
    defaulted("taskId", &R::task_id), defaulted("includeChildren", &R::include_children),
    optional("limit", &R::limit));
VANTOR_RECORD(rc::TaskCreatePayload, "RuntimeTaskCreatePayload",
    optional("runtimeMode", &R::runtime_mode), optional("sessionId", &R::session_id),
    optional("userInput", &R::user_input), optional("metadata", &R::metadata));
VANTOR_RECORD(rc::QueryPayload, "RuntimeQueryPayload",
    optional("sessionId", &R::session_id), defaulted("message", &R::message),
    optional("metadata", &R::metadata), optional("modelConfig", &R::model_config));

}  // namespace vantor

namespace vantor::commands::runtime_channel {

namespace {

// Ids are compared trimmed, as the stores hold them.
std::string trimmed(std::string text) { return normalize_optional_string(std::move(text)).value_or(""); }

Result<std::string> read_session_id(const Json& payload) {
  auto request = record_io::read_request<SessionIdPayload>(payload);
  if (!request) return fail(std::move(request.error()));
  return trimmed(std::move(request->session_id));
}

Result<std::string> read_task_id(const Json& payload) {
  auto request = record_io::read_request<TaskIdPayload>(payload);
  if (!request) return fail(std::move(request.error()));
  return trimmed(std::move(request->task_id));
}

Result<runtime_session_ops::RuntimeRecordQuery> read_trace_query(const Json& payload) {
  auto request = record_io::read_request<TraceQueryPayload>(payload);
  if (!request) return fail(std::move(request.error()));
  return runtime_session_ops::RuntimeRecordQuery{.session_id = trimmed(std::move(request->session_id)),
                                                 .include_child_sessions = request->include_child_sessions,
                                                 .runtime_id = std::nullopt,
                                                 .limit = request->limit};
}

Result<runtime_session_ops::RuntimeRecordQuery> read_record_query(const Json& payload) {
  auto request = record_io::read_request<RecordQueryPayload>(payload);
  if (!request) return fail(std::move(request.error()));
  return runtime_session_ops::RuntimeRecordQuery{.session_id = trimmed(std::move(request->session_id)),
                                                 .include_child_sessions = request->include_child_sessions,
                                                 .runtime_id = normalize_optional_string(std::move(request->runtime_id)),
                                                 .limit = request->limit};
}

Result<runtime_task_ops::RuntimeTaskTraceQuery> read_task_trace_query(const Json& payload) {
  auto request = record_io::read_request<TaskTracePayload>(payload);
  if (!request) return fail(std::move(request.error()));
  return runtime_task_ops::RuntimeTaskTraceQuery{.task_id = trimmed(std::move(request->task_id)),
                                                 .include_children = request->include_children,
                                                 .limit = request->limit};
}

Result<runtime_task_ops::RuntimeTaskCreateRequest> read_task_create_request(const Json& payload) {
  auto request = record_io::read_request<TaskCreatePayload>(payload);
  if (!request) return fail(std::move(request.error()));
  return runtime_task_ops::RuntimeTaskCreateRequest{
      .runtime_mode = normalize_optional_string(std::move(request->runtime_mode)),
      .session_id = normalize_optional_string(std::move(request->session_id)),
      .user_input = normalize_optional_string(std::move(request->user_input)),
      .metadata = std::move(request->metadata)};
}

Result<runtime_query::RuntimeQueryRequest> read_query_request(const Json& payload) {
  auto request = record_io::read_request<QueryPayload>(payload);
  if (!request) return fail(std::move(request.error()));
  runtime_query::RuntimeQueryRequest query;
  query.session_id = normalize_optional_string(std::move(request->session_id));
  query.message = trimmed(std::move(request->message));
  query.metadata = std::move(request->metadata);
  if (request->model_config) {
    // The overrides are checked here, key by key; the object itself goes on to the
    // sub-agents as it was sent.
    std::string error;
    if (!ai_model_manager::read_request_value(*request->model_config, query.model_overrides, "modelConfig", error)) {
      return fail(std::move(error));
    }
    query.model_config = std::move(request->model_config);
  }
  return query;
}

// A row that reads its request with `read` and hands the record to `operation`.
template <class Read, class Operation>
auto reading(Read read, Operation operation) {
  return [read, operation](const state::AppHandle& app, AppState& state, const Json& payload) -> Result<Json> {
    auto request = read(payload);
    if (!request) return fail(std::move(request.error()));
    return operation(app, state, std::move(*request));
  };
}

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
    t["runtime:query"] = reading(read_query_request, [](H app, S state, runtime_query::RuntimeQueryRequest request) {
      return runtime_query::handle_runtime_query(app, state, request);
    });
    t["runtime:resume"] = reading(read_session_id, [](H, S, std::string id) { return ops::runtime_resume_value(id); });
    t["runtime:get-trace"] = reading(read_trace_query, [](H, S state, ops::RuntimeRecordQuery query) {
      return ops::runtime_trace_value(state, query);
    });
    t["runtime:fork-session"] =
        reading(read_session_id, [](H, S state, std::string id) { return ops::fork_runtime_session(state, id); });
    // The page sends the session id as the whole request, a bare text; anything else
    // names no session.
    t["chat:get-runtime-state"] = [](H, S state, P session) {
      return ops::runtime_state_value(state, session.is_string() ? trimmed(session.get<std::string>()) : "");
    };
    t["runtime:list-approvals"] = [](H, S state, P) { return ops::runtime_approvals_value(state); };
    t["runtime:get-checkpoints"] = reading(read_record_query, [](H, S state, ops::RuntimeRecordQuery query) {
      return ops::runtime_checkpoints_value(state, query);
    });
    t["runtime:get-tool-results"] = reading(read_record_query, [](H, S state, ops::RuntimeRecordQuery query) {
      return ops::runtime_tool_results_value(state, query);
    });

    const ChannelOperation stats = [](H, S state, P) { return review_docket_stats_value(state); };
    const ChannelOperation sessions = [](H, S state, P) { return collab_sessions_value(state); };
    const ChannelOperation dockets =
        reading(runtime::collab_runtime::read_review_docket_list_request,
                [](H, S state, const runtime::collab_runtime::ReviewDocketListRequest& request) {
                  return review_dockets_value(state, request);
                });
    t["review:dockets:stats"] = t["team-runtime:review-docket-stats"] = stats;
    t["team-runtime:list-agent-backends"] = [](H, S state, P) { return agent_backends_value(state); };
    t["collab:sessions:list"] = t["team-runtime:list-sessions"] = sessions;
    t["review:dockets:list"] = t["team-runtime:list-review-dockets"] = dockets;
    t["team-runtime:read-mailbox"] = reading(runtime::collab_runtime::read_collab_mailbox_read_request,
                                             [](H, S state, const runtime::collab_runtime::CollabMailboxReadRequest& request) {
                                               return read_mailbox_value(state, request);
                                             });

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
    namespace team_tasks = runtime::collab_runtime;
    // A life-cycle channel: the action is the channel's, never the request's.
    auto moving = [](std::string_view action) {
      return ChannelOperation(reading(team_tasks::read_collab_task_transition_request,
                                      [action](H app, S state, const team_tasks::CollabTaskTransitionRequest& request) {
                                        return collab::transition_task_value(app, state, request, action);
                                      }));
    };
    t["collab:tasks:create"] = t["team-runtime:create-task"] =
        reading(team_tasks::read_collab_task_create_request, collab::create_task_value);
    t["collab:tasks:update"] = t["team-runtime:update-task"] =
        reading(team_tasks::read_collab_task_update_request, collab::update_task_value);
    t["team-runtime:list-tasks"] = reading(collab::read_team_request<collab::SessionIdRequest>, collab::list_tasks_value);
    t["team-runtime:claim-task"] = moving("claim");
    t["team-runtime:start-task"] = moving("start");
    t["team-runtime:complete-task"] = moving("complete");
    t["team-runtime:fail-task"] = moving("fail");
    t["team-runtime:cancel-task"] = moving("cancel");
    t["team-runtime:wait-review-task"] = moving("wait-review");
    t["team-runtime:retry-task"] = reading(team_tasks::read_collab_task_retry_request, collab::retry_task_value);
    t["team-runtime:pin-task-session"] = reading(team_tasks::read_collab_task_pin_request, collab::pin_task_session_value);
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
  static const ChannelTable table = {
      {"tasks:get", reading(read_task_id, [](H, S state, std::string id) { return ops::runtime_task_value(state, id); })},
      {"tasks:list", [](H, S state, P) { return ops::list_runtime_tasks_value(state); }},
      {"tasks:trace", reading(read_task_trace_query, [](H, S state, ops::RuntimeTaskTraceQuery query) {
         return ops::runtime_task_trace_value(state, query);
       })},
      {"tasks:create", reading(read_task_create_request, [](H, S state, ops::RuntimeTaskCreateRequest request) {
         return ops::create_runtime_task(state, std::move(request));
       })},
      {"tasks:resume", reading(read_task_id, [](H app, S state, std::string id) {
         return runtime_task_resume::resume_runtime_task(app, state, id);
       })},
      {"tasks:cancel",
       reading(read_task_id, [](H, S state, std::string id) { return ops::cancel_runtime_task_value(state, id); })},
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
  return persistence::with_store(state, [](const store::AppStore& store) { return runtime::collab_runtime::review_docket_stats(store); });
}

Result<Json> agent_backends_value(const AppState& state) {
  return persistence::with_store(state, [](const store::AppStore&) { return agent_hub::list_agent_backends(); });
}

Result<Json> collab_sessions_value(const AppState& state) {
  return persistence::with_store(state, [](const store::AppStore& store) {
    std::vector<const runtime_records::CollabSessionRecord*> sessions;
    for (const auto& session : store.collab_sessions) sessions.push_back(&session);
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const auto* a, const auto* b) { return a->updated_at > b->updated_at; });
    Json answer = Json::array();
    for (const auto* session : sessions) answer.push_back(write_record_value(*session));
    return answer;
  });
}

Result<Json> review_dockets_value(const AppState& state, const runtime::collab_runtime::ReviewDocketListRequest& request) {
  return persistence::with_store(state, [&](const store::AppStore& store) {
    return records_value(runtime::collab_runtime::list_review_dockets(store, request));
  });
}

Result<Json> read_mailbox_value(AppState& state, const runtime::collab_runtime::CollabMailboxReadRequest& request) {
  // The messages this read marked read, with the status each had.
  std::unordered_map<std::string, std::string> marked;
  auto read = persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<Json> {
    auto messages = runtime::collab_runtime::read_collab_mailbox(store, request);
    if (!messages) return fail(messages.error());
    std::unordered_map<std::string, const runtime_records::CollabMailboxMessageRecord*> unread;
    for (const auto& message : *messages) {
      if (!message.read_at) unread.emplace(message.id, &message);
    }
    for (const auto& message : store.collab_mailbox_messages) {
      auto found = unread.find(message.id);
      if (found != unread.end() && message.read_at) marked.emplace(message.id, found->second->status);
    }
    return records_value(*messages);
  });
  if (!read || marked.empty()) return read;
  // The marks are on disk before the read is told: on a full disk they go again and the
  // read is refused, so the messages are still unread after a restart as they are now.
  if (auto saved = persistence::persist_store_now(state); !saved) {
    (void)persistence::with_store_mut(state, [&](store::AppStore& store) {
      for (auto& message : store.collab_mailbox_messages) {
        if (auto found = marked.find(message.id); found != marked.end()) {
          message.read_at.reset();
          message.status = found->second;
        }
      }
    });
    return fail(std::move(saved.error()));
  }
  return read;
}

}  // namespace vantor::commands::runtime_channel
