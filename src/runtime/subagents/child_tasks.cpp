#include "runtime/subagents/child_tasks.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/payload.h"
#include "base/text_helpers.h"
#include "record_io/codec.h"
#include "runtime/collab_runtime/coordinator.h"
#include "runtime/collab_runtime/members.h"
#include "runtime/collab_runtime/sessions.h"
#include "runtime/collab_runtime/tasks.h"
#include "runtime/orchestration_runtime.h"
#include "runtime/task_runtime.h"
#include "store/app_store.h"

namespace vantor::runtime::subagents::spawner {
namespace {

using runtime_records::IntentRoute;
using types::SubAgentConfig;
using types::SubAgentSpawnResult;

template <class Record>
bool list_holds_id(const std::vector<Record>& records, const std::string& id) {
  return std::any_of(records.begin(), records.end(), [&](const Record& record) { return record.id == id; });
}

runtime_records::RuntimeTask* find_task(store::AppStore& store, std::string_view id) {
  auto it = std::find_if(store.runtime_tasks.begin(), store.runtime_tasks.end(),
                         [&](const auto& task) { return task.id == id; });
  return it == store.runtime_tasks.end() ? nullptr : &*it;
}

store::ChatSessionRecord* find_chat_session(store::AppStore& store, std::string_view id) {
  return store::find_session_record(store.chat_sessions, id);
}

std::string context_type_for_mode(std::string_view mode) {
  for (std::string_view known : {"wander", "kestrix", "knowledge", "advisor-discussion", "background-maintenance"}) {
    if (mode == known) return std::string(known);
  }
  return "chat";
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }
Json optional_value(const std::optional<Json>& value) { return value ? *value : Json(nullptr); }
Json text_array(const std::vector<std::string>& texts) { return Json(texts); }

}  // namespace

std::string fresh_record_id(std::string_view prefix, const std::function<bool(const std::string&)>& taken) {
  std::int64_t ms = unique_ms();
  std::string id = std::string(prefix) + "-" + std::to_string(ms);
  while (taken(id)) id = std::string(prefix) + "-" + std::to_string(++ms);
  return id;
}

std::optional<Json> merge_metadata(const std::optional<Json>& base, const std::optional<Json>& overlay) {
  Json merged = Json::object();
  if (base && base->is_object()) merged = *base;
  if (overlay && overlay->is_object()) {
    for (const auto& [key, value] : overlay->items()) merged[key] = value;
  }
  if (merged.empty()) return std::nullopt;
  return merged;
}

Result<std::string> ensure_collab_session_for_parent_task(store::AppStore& store, std::string_view parent_task_id,
                                                          const std::optional<std::string>& owner_session_id,
                                                          std::string_view runtime_mode, const IntentRoute& route) {
  for (const auto& session : store.collab_sessions) {
    if (!session.metadata) continue;
    if (payload_string(*session.metadata, "sourceTaskId") == parent_task_id) return session.id;
  }
  const Json payload{
      {"title", std::string(take_chars(route.goal, 48))},
      {"objective", route.goal},
      {"ownerSessionId", optional_text(owner_session_id)},
      {"runtimeMode", std::string(runtime_mode)},
      {"source", "real-subagent-orchestration"},
      {"metadata",
       {{"sourceTaskId", std::string(parent_task_id)},
        {"intent", route.intent},
        {"recommendedRole", route.recommended_role}}},
  };
  auto request = collab_runtime::read_collab_session_request(payload);
  if (!request) return fail(std::move(request.error()));
  const std::string session_id = collab_runtime::create_collab_session(store, *request).id;
  if (auto coordinator = collab_runtime::ensure_collab_session_coordinator(store, session_id); !coordinator) {
    return fail(std::move(coordinator.error()));
  }
  return session_id;
}

SubAgentSpawnResult create_child_runtime_records_in_store(store::AppStore& store, std::string_view parent_task_id,
                                                          const std::optional<std::string>& parent_runtime_id,
                                                          const SubAgentConfig& config, const IntentRoute& route) {
  const auto& overrides = config.fork_overrides;
  runtime_records::RuntimeTask* parent = find_task(store, parent_task_id);

  // A runtime id is held by the tasks that run under it.
  const std::string child_runtime_id = fresh_record_id("runtime", [&](const std::string& id) {
    return std::any_of(store.runtime_tasks.begin(), store.runtime_tasks.end(),
                       [&](const auto& task) { return task.runtime_id == id; });
  });
  const std::string child_session_id =
      fresh_record_id("session", [&](const std::string& id) { return list_holds_id(store.chat_sessions, id); });
  const std::string child_task_id = fresh_record_id("task", [&](const std::string& id) {
    if (list_holds_id(store.runtime_tasks, id)) return true;
    return parent && std::ranges::find(parent->child_task_ids, id) != parent->child_task_ids.end();
  });

  const runtime_records::RuntimeSubagentRoleSpec role_spec =
      runtime::orchestration_runtime::runtime_subagent_role_spec(config.role_id);

  // The owner's chat session gives the root of the session lineage and the keys the
  // child's session starts from.
  const store::ChatSessionRecord* owner_session =
      config.owner_session_id ? find_chat_session(store, *config.owner_session_id) : nullptr;
  std::optional<std::string> root_session_id = config.owner_session_id;
  if (owner_session && owner_session->metadata) {
    if (auto root = payload_string(*owner_session->metadata, "rootSessionId")) root_session_id = std::move(root);
  }

  Json session_metadata = merge_metadata(owner_session ? owner_session->metadata : std::nullopt,
                                         overrides.subagent_metadata)
                              .value_or(Json::object());
  session_metadata["contextType"] = context_type_for_mode(config.runtime_mode);
  session_metadata["runtimeId"] = child_runtime_id;
  session_metadata["parentRuntimeId"] = optional_text(parent_runtime_id);
  session_metadata["parentSessionId"] = optional_text(config.owner_session_id);
  session_metadata["rootSessionId"] = optional_text(root_session_id);
  session_metadata["sourceTaskId"] = std::string(parent_task_id);
  session_metadata["isSubagentSession"] = true;
  session_metadata["roleId"] = config.role_id;
  session_metadata["subagentRolePurpose"] = role_spec.purpose;
  session_metadata["subagentRoleHandoffContract"] = role_spec.handoff_contract;
  session_metadata["subagentRoleOutputSchema"] = role_spec.output_schema;
  session_metadata["subagentRoleDirective"] = role_spec.system_prompt;
  if (overrides.system_prompt_patch) {
    if (std::string patch(trim_text(*overrides.system_prompt_patch)); !patch.empty()) {
      session_metadata["subagentSystemPromptPatch"] = std::move(patch);
    }
  }
  if (config.task_context) session_metadata["subagentTaskContext"] = *config.task_context;
  session_metadata["allowedTools"] = text_array(overrides.allowed_tools);

  store::ChatSessionRecord child_session;
  child_session.id = child_session_id;
  child_session.title = config.role_id + " \u00B7 " + std::string(parent_task_id);
  child_session.created_at = now_iso();
  child_session.updated_at = child_session.created_at;
  child_session.metadata = std::move(session_metadata);
  // Appending may move the sessions: the owner session is not used past this point.
  store.chat_sessions.push_back(std::move(child_session));

  const Json task_metadata{
      {"roleId", config.role_id},
      {"useRealSubagents", true},
      {"allowedTools", text_array(overrides.allowed_tools)},
      {"modelConfig", optional_value(config.model_config)},
      {"subagentRoleSpec", record_io::to_value(role_spec)},
      {"systemPromptPatch", optional_text(overrides.system_prompt_patch)},
      {"taskContext", optional_value(config.task_context)},
  };
  runtime_records::RuntimeTask child = runtime::task_runtime::create_runtime_task(
      "subagent", "pending", config.runtime_mode, child_session_id, route.goal, route, task_metadata);
  child.id = child_task_id;
  child.runtime_id = child_runtime_id;
  child.parent_runtime_id = parent_runtime_id;
  child.parent_task_id = std::string(parent_task_id);
  child.root_task_id = std::string(parent_task_id);
  child.aggregation_status = "spawned";
  child.current_node = "spawn_agents";
  store.runtime_tasks.push_back(std::move(child));

  store.runtime_task_traces.push_back(runtime_records::RuntimeTrace::create(
      child_task_id, child_runtime_id, parent_runtime_id, std::string(parent_task_id), "spawn_agents", "created",
      Json{{"roleId", config.role_id}, {"runtimeMode", config.runtime_mode}}));

  // Found again: appending the child may have moved the tasks.
  if (runtime_records::RuntimeTask* linked = find_task(store, parent_task_id)) {
    linked->child_task_ids.push_back(child_task_id);
    linked->aggregation_status = "running";
  }

  SubAgentSpawnResult spawn{child_task_id, child_session_id, child_runtime_id, config.role_id, std::nullopt,
                            std::nullopt};
  // A child without team records still runs; the run reports on it through its task.
  (void)ensure_collab_records_for_child_runtime(store, config, spawn, route);
  return spawn;
}

Result<void> ensure_collab_records_for_child_runtime(store::AppStore& store, const SubAgentConfig& config,
                                                     SubAgentSpawnResult& spawn, const IntentRoute& route) {
  if (!config.collab_session_id) return {};
  const std::string& session_id = *config.collab_session_id;
  const auto& overrides = config.fork_overrides;
  const std::optional<Json> member_metadata =
      merge_metadata(overrides.subagent_metadata, Json{{"parentTaskId", config.parent_task_id},
                                                       {"childTaskId", spawn.child_task_id},
                                                       {"childSessionId", spawn.child_session_id},
                                                       {"childRuntimeId", spawn.child_runtime_id}});

  auto member = collab_runtime::add_collab_member(
      store, Json{
                 {"sessionId", session_id},
                 {"displayName", config.role_id},
                 {"roleId", config.role_id},
                 {"sourceKind", "internal_runtime"},
                 {"adapterKind", "internal"},
                 {"backend", "vantor-real-subagent"},
                 {"status", "working"},
                 {"conversationId", spawn.child_session_id},
                 {"runtimeId", spawn.child_runtime_id},
                 {"capabilities", text_array(overrides.allowed_tools)},
                 {"allowedTools", text_array(overrides.allowed_tools)},
                 {"desiredModelConfig", optional_value(config.model_config)},
                 {"currentModelConfig", optional_value(config.model_config)},
                 {"metadata", optional_value(member_metadata)},
             });
  if (!member) return fail(std::move(member.error()));
  const std::string member_id = member->id;

  // The texts as a read request has them: trimmed, a blank one absent.
  collab_runtime::CollabTaskCreateRequest child_task;
  child_task.session_id = normalize_optional_string(session_id);
  child_task.member_id = member_id;
  child_task.title = normalize_optional_string(config.role_id + ": " + route.goal);
  child_task.objective = normalize_optional_string(route.goal);
  child_task.description = normalize_optional_string(route.reasoning);
  child_task.status = "running";
  child_task.task_type = "subagent";
  child_task.runtime_task_id = normalize_optional_string(spawn.child_task_id);
  child_task.priority = config.role_id == "reviewer" ? 1 : 0;
  child_task.metadata = record_io::JsonObject{Json{{"roleId", config.role_id},
                                                  {"parentTaskId", config.parent_task_id},
                                                  {"childTaskId", spawn.child_task_id},
                                                  {"childSessionId", spawn.child_session_id},
                                                  {"childRuntimeId", spawn.child_runtime_id}}};
  auto task = collab_runtime::create_collab_task(store, child_task);
  if (!task) return fail(std::move(task.error()));
  const std::string task_id = task->id;

  auto stored_member = std::find_if(store.collab_members.begin(), store.collab_members.end(),
                                    [&](const auto& record) { return record.id == member_id; });
  if (stored_member != store.collab_members.end()) {
    stored_member->current_task_id = task_id;
    stored_member->last_seen_at = now_i64();
    stored_member->last_activity_at = now_i64();
  }

  if (store::ChatSessionRecord* child_session = find_chat_session(store, spawn.child_session_id)) {
    Json metadata = child_session->metadata && child_session->metadata->is_object() ? *child_session->metadata
                                                                                    : Json::object();
    metadata["collabMemberId"] = member_id;
    metadata["memberId"] = member_id;
    child_session->metadata = std::move(metadata);
  }

  spawn.collab_member_id = member_id;
  spawn.collab_task_id = task_id;
  return {};
}

}  // namespace vantor::runtime::subagents::spawner
