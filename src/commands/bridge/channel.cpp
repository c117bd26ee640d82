#include "commands/bridge/channel.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/agent_loop.h"
#include "agent/exchange.h"
#include "base/clock.h"
#include "base/text_helpers.h"
#include "persistence/saved_store_change.h"
#include "commands/sessions/saved_change.h"
#include "commands/sessions/session_requests.h"
#include "diagnostics/debug_trace.h"
#include "job_definitions/definition_sync.h"
#include "persistence/store_access.h"
#include "scheduler/background_tasks.h"
#include "scheduler/job_runtime.h"
#include "scheduler/runner_pass.h"
#include "session_manager/session_manager.h"
#include "session_manager/session_views.h"
#include "state/app_state.h"

namespace vantor {

VANTOR_RECORD(commands::bridge::BridgeCreateSessionRequest, "BridgeCreateSessionRequest",
    optional("title", &R::title), optional("metadata", &R::metadata));

VANTOR_RECORD(commands::bridge::BridgeMessageRequest, "BridgeMessageRequest",
    optional("sessionId", &R::session_id), optional("message", &R::message));

VANTOR_RECORD(commands::bridge::BackgroundTaskRequest, "BackgroundTaskRequest",
    optional("taskId", &R::task_id));

}  // namespace vantor

namespace vantor::commands::bridge {

namespace {

using session_runtime::SessionTranscriptFileMeta;

constexpr std::string_view kCancelReason = "Cancelled from background tasks";

// The request R read from the payload as the payload accessors read it (a text of
// another kind is missing) and handed to `operation`; a refused request is the
// channel's error, before the operation runs.
template <class R, class Operation>
ChannelOutcome answer_request(const Json& payload, Operation&& operation) {
  auto request = sessions::read_keyed_session_request<R>(payload);
  if (!request) return ChannelOutcome::error(std::move(request.error()));
  return ChannelOutcome::from(std::forward<Operation>(operation)(std::move(*request)));
}

Json background_items_json(std::vector<scheduler::BackgroundTaskItem> items) {
  Json list = Json::array();
  for (auto& item : items) list.push_back(std::move(item));
  return list;
}

bool item_key_equals(const Json& item, const char* key, const std::string& wanted) {
  auto it = item.find(key);
  return it != item.end() && it->is_string() && it->get_ref<const std::string&>() == wanted;
}

// Runs a store change of a background-task channel, then announces the scheduler state
// unless the change answered an error text.
template <class Change>
Result<Json> change_background_tasks(const state::AppHandle& app, AppState& state, Change&& change) {
  auto answer = persistence::saved_store_mut<&store::AppStore::runtime_tasks, &store::AppStore::kestrix_job_executions,
                                             &store::AppStore::kestrix_job_definitions, &store::AppStore::kestrix_state>(
      state, std::forward<Change>(change));
  if (answer) scheduler::job_runtime::emit_scheduler_snapshot(app, state);
  return answer;
}

}  // namespace

Json bridge_status_value() {
  return Json{{"enabled", true},     {"listening", false},      {"host", "127.0.0.1"},
              {"port", 0},           {"authToken", ""},         {"websocketUrl", ""},
              {"httpBaseUrl", ""},   {"subscriberCount", 0},    {"lastError", nullptr}};
}

std::unordered_map<std::string, SessionTranscriptFileMeta> transcript_meta_for_sessions(
    const AppState& state, const std::vector<store::ChatSessionRecord>& sessions) {
  std::unordered_map<std::string, SessionTranscriptFileMeta> found;
  auto entries = session_runtime::load_session_transcript_file_index(state);
  if (!entries) return found;
  // The first entry of an id wins, as in a lookup by id.
  std::unordered_map<std::string_view, const SessionTranscriptFileMeta*> by_id;
  for (const auto& entry : *entries) by_id.emplace(entry.session_id, &entry);
  for (const auto& session : sessions) {
    const std::string_view id = trim_text(session.id);
    if (id == "latest") {
      auto looked_up = session_runtime::transcript_session_meta_by_id(state, session.id);
      if (looked_up && *looked_up) found.insert_or_assign(session.id, std::move(**looked_up));
      continue;
    }
    auto it = by_id.find(id);
    if (it != by_id.end()) found.insert_or_assign(session.id, *it->second);
  }
  return found;
}

Result<Json> list_bridge_sessions(const AppState& state) {
  auto sessions = persistence::with_store(state, [](const store::AppStore& store) {
    std::vector<store::ChatSessionRecord> copied = store.chat_sessions;
    std::stable_sort(copied.begin(), copied.end(),
                     [](const store::ChatSessionRecord& a, const store::ChatSessionRecord& b) { return a.updated_at > b.updated_at; });
    return copied;
  });
  if (!sessions) return fail(sessions.error());
  const auto metas = transcript_meta_for_sessions(state, *sessions);
  std::vector<const SessionTranscriptFileMeta*> entries;
  entries.reserve(sessions->size());
  for (const auto& session : *sessions) {
    auto found = metas.find(session.id);
    entries.push_back(found == metas.end() ? nullptr : &found->second);
  }
  auto summaries = persistence::with_store(state, [&](const store::AppStore& store) {
    return session_manager::session_bridge_summary_values(store, *sessions, entries);
  });
  if (!summaries) return fail(summaries.error());
  return Json(std::move(*summaries));
}

Result<Json> get_bridge_session(const AppState& state, const BridgeSessionRequest& request) {
  const std::string session_id = request.session_id.value_or("");
  std::optional<SessionTranscriptFileMeta> meta;
  if (auto looked_up = session_runtime::transcript_session_meta_by_id(state, session_id)) {
    meta = std::move(*looked_up);
  }
  return persistence::with_store(state, [&](const store::AppStore& store) {
    const auto tasks = scheduler::derived_background_tasks_internal(store, true);
    return session_manager::session_bridge_detail_value(store, session_id, tasks, meta);
  });
}

Result<Json> create_bridge_session(AppState& state, BridgeCreateSessionRequest request) {
  const std::string title = request.title.value_or("Session Bridge");
  std::optional<Json> metadata = std::move(request.metadata);
  // The new session is answered once it is on disk; a save that fails takes it back out.
  return sessions::saved_session_change(state, {}, [&] {
    return persistence::with_store_mut(state, [&](store::AppStore& store) {
      const store::ChatSessionRecord created = session_manager::create_session(store, title, std::move(metadata));
      return session_manager::session_bridge_summary_value(store, created, std::nullopt);
    });
  });
}

Result<Json> send_bridge_message(const state::AppHandle& app, AppState& state, const BridgeMessageRequest& asked) {
  agent::ChatExchangeRequest request;
  request.session_id = asked.session_id.value_or("");
  request.message = asked.message.value_or("");
  request.display_content = request.message;
  request.persist_user_message = false;
  request.turn_kind = agent::ChatExchangeKind::SessionBridge;
  auto turn = agent::agent_loop::execute_prepared_session_agent_turn(
      app, state, agent::PreparedSessionAgentTurn::chat(std::move(request)));
  if (!turn) return fail(turn.error());
  return Json{{"accepted", true}, {"sessionId", turn->session_id}};
}

Result<Json> list_background_tasks(AppState& state) {
  const std::int64_t started = now_ms();
  auto items = persistence::with_store(state, [](const store::AppStore& store) {
    return scheduler::derived_background_tasks_internal(store, false);
  });
  if (!items) return fail(items.error());
  // The trace line is written to the store's debug log, so it waits for the lock to be
  // released.
  log_timing_event(state, "settings", "background-tasks:list:" + std::to_string(started), "background-tasks:list",
                   static_cast<std::uint64_t>(std::max<std::int64_t>(started, 0)),
                   "tasks=" + std::to_string(items->size()));
  return background_items_json(std::move(*items));
}

Result<Json> get_background_task(const AppState& state, const std::string& task_id) {
  return persistence::with_store(state, [&](const store::AppStore& store) -> Json {
    for (auto& item : scheduler::derived_background_tasks_internal(store, true)) {
      for (const char* key : {"id", "executionId", "definitionId", "sourceTaskId"}) {
        if (item_key_equals(item, key, task_id)) return std::move(item);
      }
    }
    return nullptr;
  });
}

Result<Json> retry_background_task(const state::AppHandle& app, AppState& state, const std::string& task_id) {
  return change_background_tasks(app, state, [&](store::AppStore& store) -> Result<Json> {
    auto retried = scheduler::job_runtime::retry_job_execution(store, task_id);
    if (!retried) return fail(retried.error());
    job_definitions::sync_kestrix_job_definitions(store);
    return Json{{"success", true}, {"executionId", retried->execution_id}, {"definitionId", retried->definition_id}};
  });
}

Result<Json> cancel_background_task(const state::AppHandle& app, AppState& state, const std::string& task_id) {
  return change_background_tasks(app, state, [&](store::AppStore& store) -> Result<Json> {
    if (auto cancelled = scheduler::job_runtime::cancel_job_execution(store, task_id, kCancelReason)) {
      job_definitions::sync_kestrix_job_definitions(store);
      return Json{{"success", true}, {"id", cancelled->id}, {"kind", cancelled->kind}};
    }
    for (auto& task : store.runtime_tasks) {
      if (task.id != task_id) continue;
      const std::int64_t now = now_ms();
      task.status = "cancelled";
      task.completed_at = now;
      task.updated_at = now;
      return Json{{"success", true}, {"kind", "runtime-task"}};
    }
    return Json{{"success", false}, {"error", "后台任务不存在"}};
  });
}

Result<Json> archive_background_task(const state::AppHandle& app, AppState& state, const std::string& task_id) {
  return change_background_tasks(app, state, [&](store::AppStore& store) -> Result<Json> {
    auto archived = scheduler::job_runtime::archive_job_execution(store, task_id);
    if (!archived) return fail(archived.error());
    return Json{{"success", true}, {"executionId", *archived}};
  });
}

ChannelOutcome handle_bridge_channel(const state::AppHandle& app, AppState& state, const ChannelCall& call) {
  const std::string& channel = call.channel;
  const Json& payload = call.payload;
  if (channel == "session-bridge:status") return ChannelOutcome::value(bridge_status_value());
  if (channel == "session-bridge:list-sessions") return ChannelOutcome::from(list_bridge_sessions(state));
  if (channel == "session-bridge:get-session") {
    return answer_request<BridgeSessionRequest>(
        payload, [&](BridgeSessionRequest request) { return get_bridge_session(state, request); });
  }
  if (channel == "session-bridge:create-session") {
    return answer_request<BridgeCreateSessionRequest>(payload, [&](BridgeCreateSessionRequest request) {
      return create_bridge_session(state, std::move(request));
    });
  }
  if (channel == "session-bridge:send-message") {
    return answer_request<BridgeMessageRequest>(
        payload, [&](BridgeMessageRequest request) { return send_bridge_message(app, state, request); });
  }
  if (channel == "session-bridge:list-permissions") return ChannelOutcome::value(Json::array());
  if (channel == "session-bridge:resolve-permission") return ChannelOutcome::value(Json{{"success", true}});
  if (channel == "background-tasks:list") return ChannelOutcome::from(list_background_tasks(state));
  auto task_id = [](const BackgroundTaskRequest& request) { return request.task_id.value_or(""); };
  if (channel == "background-tasks:get") {
    return answer_request<BackgroundTaskRequest>(
        payload, [&](BackgroundTaskRequest request) { return get_background_task(state, task_id(request)); });
  }
  if (channel == "background-tasks:retry") {
    return answer_request<BackgroundTaskRequest>(payload, [&](BackgroundTaskRequest request) {
      return retry_background_task(app, state, task_id(request));
    });
  }
  if (channel == "background-tasks:cancel") {
    return answer_request<BackgroundTaskRequest>(payload, [&](BackgroundTaskRequest request) {
      return cancel_background_task(app, state, task_id(request));
    });
  }
  if (channel == "background-tasks:archive") {
    return answer_request<BackgroundTaskRequest>(payload, [&](BackgroundTaskRequest request) {
      return archive_background_task(app, state, task_id(request));
    });
  }
  return ChannelOutcome::not_mine();
}

}  // namespace vantor::commands::bridge
