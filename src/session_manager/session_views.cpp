#include "session_manager/session_views.h"

#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/text_helpers.h"
#include "record_io/codec.h"
#include "session_runtime/context_usage.h"
#include "session_runtime/record_views.h"
#include "session_runtime/runtime_history.h"
#include "session_manager/chat_state.h"
#include "session_manager/session_manager.h"

namespace vantor::session_manager {

namespace {


const store::ChatSessionRecord* find_session(const store::AppStore& store, std::string_view session_id) {
  return store::find_session_record(store.chat_sessions, session_id);
}

// A text member of an object metadata value.
std::optional<std::string> metadata_text(const std::optional<Json>& metadata, std::string_view key) {
  if (!metadata || !metadata->is_object()) return std::nullopt;
  auto found = metadata->find(key);
  if (found == metadata->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::string> non_blank_trimmed(const std::optional<std::string>& text) {
  if (!text || is_blank(*text)) return std::nullopt;
  return std::string(trim_text(*text));
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

template <class Record>
Json json_list(const std::vector<Record>& records) {
  Json list = Json::array();
  for (const auto& record : records) list.push_back(record_io::to_value(record));
  return list;
}

std::int64_t integer_time(std::string_view text) { return parse_i64_decimal(text).value_or(0); }

std::uint64_t owner_task_count(const store::AppStore& store, std::string_view session_id) {
  std::uint64_t count = 0;
  for (const auto& task : store.runtime_tasks) {
    if (task.owner_session_id && *task.owner_session_id == session_id) ++count;
  }
  return count;
}

Json bridge_summary(const SessionSummary& summary, std::uint64_t owner_tasks, std::uint64_t background_tasks) {
  Json value = Json::object();
  value["backgroundTaskCount"] = background_tasks;
  value["contextType"] = summary.context ? summary.context->context_type : std::string("chat");
  value["createdAt"] = integer_time(summary.chat_session.created_at);
  value["id"] = summary.chat_session.id;
  value["isBackgroundSession"] = false;
  value["model"] = optional_text(summary.model);
  value["ownerTaskCount"] = owner_tasks;
  value["provider"] = optional_text(summary.provider);
  value["runtimeMode"] = summary.runtime_mode;
  value["title"] = summary.chat_session.title;
  value["updatedAt"] = integer_time(summary.chat_session.updated_at);
  return value;
}

Json context_json(const std::optional<SessionContextSummary>& context) {
  if (!context) return nullptr;
  return Json{{"contextId", optional_text(context->context_id)},
              {"contextType", context->context_type},
              {"initialContext", optional_text(context->initial_context)},
              {"isContextBound", context->is_context_bound}};
}

}  // namespace

Json to_json(const SessionSummary& summary) {
  Json value = Json::object();
  value["chatSession"] = Json{{"createdAt", summary.chat_session.created_at},
                             {"id", summary.chat_session.id},
                             {"title", summary.chat_session.title},
                             {"updatedAt", summary.chat_session.updated_at}};
  value["checkpointCount"] = summary.checkpoint_count;
  value["context"] = context_json(summary.context);
  value["messageCount"] = summary.message_count;
  value["model"] = optional_text(summary.model);
  value["provider"] = optional_text(summary.provider);
  value["runtimeMode"] = summary.runtime_mode;
  value["summary"] = summary.summary;
  value["transcriptCount"] = summary.transcript_count;
  return value;
}

Json to_json(const SessionSnapshot& snapshot) {
  return Json{{"contextRecord", snapshot.context_record},
              {"lastCheckpoint", snapshot.last_checkpoint},
              {"resumeMessages", snapshot.resume_messages},
              {"session", to_json(snapshot.session)}};
}

namespace {

// The parts of a summary that come from the session record and its index entry alone.
SessionSummary summary_from_record(const store::ChatSessionRecord& session, const std::optional<SessionTranscriptFileMeta>& entry,
                                   std::string runtime_mode) {
  SessionSummary summary;
  summary.chat_session.id = session.id;
  summary.chat_session.title = session.title;
  summary.chat_session.created_at =
      !is_blank(session.created_at) ? session.created_at : (entry ? entry->created_at : std::string());
  const std::string entry_updated = entry ? entry->updated_at : std::string();
  summary.chat_session.updated_at =
      session_timestamp_score(entry_updated) > session_timestamp_score(session.updated_at) ? entry_updated
                                                                                          : session.updated_at;

  summary.provider = non_blank_trimmed(metadata_text(session.metadata, "provider"));
  if (!summary.provider && entry) summary.provider = non_blank_trimmed(entry->protocol);
  auto model = metadata_text(session.metadata, "model");
  if (!model) model = metadata_text(session.metadata, "modelName");
  summary.model = non_blank_trimmed(model);
  if (!summary.model && entry) summary.model = non_blank_trimmed(entry->model_name);

  summary.runtime_mode = std::move(runtime_mode);

  std::optional<std::string> context_type = metadata_text(session.metadata, "contextType");
  if (!context_type) context_type = infer_context_type_from_session_id(session.id);
  if (context_type) {
    SessionContextSummary context;
    context.context_type = *context_type;
    context.context_id = metadata_text(session.metadata, "contextId");
    if (!context.context_id) context.context_id = infer_context_id_from_session_id(session.id);
    std::optional<bool> bound;
    if (session.metadata && session.metadata->is_object()) {
      auto flag = session.metadata->find("isContextBound");
      if (flag != session.metadata->end() && flag->is_boolean()) bound = flag->get<bool>();
    }
    context.is_context_bound = bound.value_or(!(context.context_type == "chat" && !context.context_id));
    context.initial_context = non_blank_trimmed(metadata_text(session.metadata, "initialContext"));
    summary.context = std::move(context);
  }

  return summary;
}

}  // namespace

SessionSummary build_session_summary(const store::AppStore& store, const store::ChatSessionRecord& session,
                                     const std::optional<SessionTranscriptFileMeta>& entry) {
  const std::uint64_t messages = session_runtime::chat_messages_for_session(store, session.id).size();
  std::uint64_t store_transcripts = 0;
  for (const auto& record : store.session_transcript_records) {
    if (record.session_id == session.id) ++store_transcripts;
  }
  const std::uint64_t entry_count =
      entry ? static_cast<std::uint64_t>(std::max<std::int64_t>(entry->message_count, 0)) : 0;
  SessionSummary summary = summary_from_record(session, entry, resolve_runtime_mode_for_session(store, session.id));
  summary.summary = session_runtime::session_summary_text_for_session(store, session.id);
  summary.message_count = std::max(messages, entry_count);
  summary.transcript_count = std::max(store_transcripts, entry_count);
  for (const auto& checkpoint : store.session_checkpoints) {
    if (checkpoint.session_id == session.id) ++summary.checkpoint_count;
  }
  return summary;
}

std::optional<SessionSnapshot> build_session_snapshot(const store::AppStore& store, std::string_view session_id,
                                                      const std::optional<SessionTranscriptFileMeta>& entry,
                                                      std::optional<std::vector<Json>> resume_messages) {
  const store::ChatSessionRecord* session = find_session(store, session_id);
  if (!session) return std::nullopt;
  SessionSnapshot snapshot;
  snapshot.session = build_session_summary(store, *session, entry);
  snapshot.context_record = session_runtime::session_context_value_for_session(store, session_id);
  snapshot.resume_messages = resume_messages ? std::move(*resume_messages)
                                             : session_runtime::runtime_context_messages_for_session(nullptr, store, session_id, 8);
  auto last = session_runtime::last_checkpoint_for_session(store, session_id);
  snapshot.last_checkpoint = last ? record_io::to_value(*last) : Json(nullptr);
  return snapshot;
}

Json session_detail_value(const store::AppStore& store, std::string_view session_id,
                          const std::optional<SessionTranscriptFileMeta>& entry) {
  auto snapshot = build_session_snapshot(store, session_id, entry, std::nullopt);
  if (!snapshot) return nullptr;
  const Json session = to_json(snapshot->session);
  return Json{{"chatSession", session["chatSession"]},
              {"checkpoints", json_list(session_runtime::checkpoints_for_session(store, session_id))},
              {"context", snapshot->context_record},
              {"contextBinding", session["context"]},
              {"model", session["model"]},
              {"provider", session["provider"]},
              {"runtimeMode", session["runtimeMode"]},
              {"session", session},
              {"toolResults", json_list(session_runtime::tool_results_for_session(store, session_id))},
              {"transcript", json_list(session_runtime::trace_for_session(store, session_id))}};
}

Json session_resume_value(const store::AppStore& store, std::string_view session_id,
                          const std::optional<SessionTranscriptFileMeta>& entry,
                          std::optional<std::vector<Json>> resume_messages) {
  auto snapshot = build_session_snapshot(store, session_id, entry, std::move(resume_messages));
  if (!snapshot) return nullptr;
  const Json session = to_json(snapshot->session);
  return Json{{"chatSession", session["chatSession"]},
              {"context", snapshot->context_record},
              {"contextBinding", session["context"]},
              {"lastCheckpoint", snapshot->last_checkpoint},
              {"messageCount", session["messageCount"]},
              {"model", session["model"]},
              {"provider", session["provider"]},
              {"resumeMessages", snapshot->resume_messages},
              {"runtimeMode", session["runtimeMode"]},
              {"session", session},
              {"summary", session["summary"]}};
}

Json session_list_item_value(const store::AppStore& store, const store::ChatSessionRecord& session,
                             const std::optional<SessionTranscriptFileMeta>& entry) {
  // The summary's members move into the item: this runs once per listed session.
  Json item = to_json(build_session_summary(store, session, entry));
  item["contextBinding"] = std::move(item["context"]);
  item["context"] = session_runtime::session_context_value_for_session(store, session.id);
  item["id"] = session.id;
  return item;
}

Json session_bridge_summary_value(const store::AppStore& store, const store::ChatSessionRecord& session,
                                  const std::optional<SessionTranscriptFileMeta>& entry) {
  // The bridge summary shows no counts or summary text, so none of them is gathered.
  return bridge_summary(summary_from_record(session, entry, resolve_runtime_mode_for_session(store, session.id)),
                        owner_task_count(store, session.id), 0);
}

std::vector<Json> session_bridge_summary_values(const store::AppStore& store, const std::vector<store::ChatSessionRecord>& sessions,
                                                const std::vector<const SessionTranscriptFileMeta*>& entries) {
  std::unordered_map<std::string_view, const store::ChatSessionRecord*> first_by_id;
  first_by_id.reserve(store.chat_sessions.size());
  for (const auto& stored : store.chat_sessions) first_by_id.emplace(stored.id, &stored);
  std::unordered_map<std::string_view, std::uint64_t> owner_tasks;
  for (const auto& task : store.runtime_tasks) {
    if (task.owner_session_id) ++owner_tasks[*task.owner_session_id];
  }
  std::vector<Json> summaries;
  summaries.reserve(sessions.size());
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const store::ChatSessionRecord& session = sessions[i];
    auto stored = first_by_id.find(session.id);
    std::string runtime_mode =
        resolve_runtime_mode_for_session_record(stored == first_by_id.end() ? nullptr : stored->second, session.id);
    auto owned = owner_tasks.find(session.id);
    std::optional<SessionTranscriptFileMeta> entry;
    if (i < entries.size() && entries[i] != nullptr) entry = *entries[i];
    summaries.push_back(bridge_summary(summary_from_record(session, entry, std::move(runtime_mode)),
                                       owned == owner_tasks.end() ? 0 : owned->second, 0));
  }
  return summaries;
}

Json session_bridge_detail_value(const store::AppStore& store, std::string_view session_id,
                                 const std::vector<Json>& background_tasks,
                                 const std::optional<SessionTranscriptFileMeta>& entry) {
  auto snapshot = build_session_snapshot(store, session_id, entry, std::nullopt);
  if (!snapshot) return nullptr;
  Json tasks = Json::array();
  for (const auto& task : store.runtime_tasks) {
    if (task.owner_session_id && *task.owner_session_id == session_id) tasks.push_back(record_io::to_value(task));
  }
  Json session = bridge_summary(snapshot->session, tasks.size(), background_tasks.size());
  const store::ChatSessionRecord* record = find_session(store, session_id);
  session["metadata"] = record->metadata ? *record->metadata : Json(nullptr);
  return Json{{"backgroundTasks", background_tasks},
              {"checkpoints", json_list(session_runtime::checkpoints_for_session(store, session_id))},
              {"permissionRequests", Json::array()},
              {"session", std::move(session)},
              {"snapshot", to_json(*snapshot)},
              {"tasks", std::move(tasks)},
              {"toolResults", json_list(session_runtime::tool_results_for_session(store, session_id))},
              {"transcript", json_list(session_runtime::trace_for_session(store, session_id))}};
}

}  // namespace vantor::session_manager
