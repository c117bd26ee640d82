#include "agent/chat_send_store.h"

#include <filesystem>
#include <iostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/persistence.h"
#include "base/clock.h"
#include "base/text_helpers.h"
#include "chat_turn/chat_turn_services.h"
#include "chat_turn/tool_call_records.h"
#include "llm_transport/requests_wait.h"
#include "member_skill/publish.h"
#include "persistence/session_files.h"
#include "persistence/store_access.h"
#include "persistence/store_access_touching.h"
#include "persistence/store_io.h"
#include "persistence/store_save.h"
#include "persistence/store_snapshot.h"
#include "persistence/store_paths.h"
#include "session_manager/chat_state.h"
#include "session_manager/session_manager.h"
#include "session_manager/session_records.h"
#include "session_runtime/transcripts.h"
#include "skills/runtime.h"
#include "skills/session_state.h"

namespace vantor::agent::chat {

namespace {

using vantor::persistence::with_store;
using vantor::persistence::with_store_mut;

// The session's metadata when it is an object, else an empty object.
Json metadata_object_of(const store::ChatSessionRecord& session) {
  if (session.metadata && session.metadata->is_object()) return *session.metadata;
  return Json::object();
}

Json json_text_array(const std::vector<std::string>& texts) {
  Json array = Json::array();
  for (const auto& text : texts) array.push_back(text);
  return array;
}

Json json_array_of(const std::vector<Json>& values) {
  Json array = Json::array();
  for (const auto& value : values) array.push_back(value);
  return array;
}

}  // namespace

const std::vector<std::string_view>& task_hint_keys() {
  static const std::vector<std::string_view> keys = {
      "taskHints",         "intent",          "platform",          "taskType",
      "taskIntent",        "formatTarget",    "executionProfile",  "artifactType",
      "writeTarget",       "requiredSkill",   "allowedTools",      "allowedAppCliActions",
      "allowedOperateActions", "allowedWriteTargets", "saveSubdir", "deferredDiscovery",
      "teamEscalation",    "sourcePlatform",  "sourceNoteId",      "sourceMode",
      "sourceTitle",       "sourceManuscriptPath", "forceMultiAgent", "forceLongRunningTask"};
  return keys;
}

bool remove_task_hint_keys(Json& metadata) {
  if (!metadata.is_object()) return false;
  bool removed = false;
  for (std::string_view key : task_hint_keys()) {
    if (metadata.erase(std::string(key)) > 0) removed = true;
  }
  return removed;
}

void append_chat_user_message(store::AppStore& store, std::string_view session_id, std::string_view message,
                               std::string_view display_text, const std::optional<Json>& attachment,
                               const std::optional<Json>& metadata) {
  store::ChatMessageRecord user = session_manager::new_chat_message(session_id, "user", message);
  if (!is_blank(display_text)) user.display_content = std::string(display_text);
  user.attachment = attachment;
  user.metadata = metadata;
  store.chat_messages.push_back(std::move(user));

  if (store::ChatSessionRecord* session = chat_turn::find_chat_session(store, session_id)) session->updated_at = now_iso();

  chat_turn::append_session_transcript(store, session_id, "message", "user", message,
                            Json{{"attachment", attachment ? *attachment : Json(nullptr)},
                                 {"displayContent", std::string(display_text)},
                                 {"metadata", metadata ? *metadata : Json(nullptr)}});
}

namespace {

// A session whose history is still only in its file (listed from the index, or read by
// the message view without merging) gets it merged before anything is added to it: the
// next save would otherwise write the file with the new record alone and lose the
// history. One whose history is in the store already (every round after a session's
// first) has nothing to merge, and its file is not looked for.
void merge_session_history_first(AppState& state, std::string_view session_id) {
  auto loaded = with_store(state, [&](const store::AppStore& store) {
    return vantor::persistence::is_session_file_loaded(store, trim_text(session_id));
  });
  if (loaded && *loaded) return;
  if (auto file = vantor::persistence::session_file_path(state.store_path, session_id); file) {
    if (std::error_code error; std::filesystem::exists(*file, error) && !error) {
      (void)session_manager::hydrate_session_file_if_needed(state, session_id);
    }
  }
}

}  // namespace

Result<void> append_chat_user_message(AppState& state, std::string_view session_id, std::string_view message,
                                       std::string_view display_text, const std::optional<Json>& attachment,
                                       const std::optional<Json>& metadata) {
  merge_session_history_first(state, session_id);
  // The turn's first save compares its messages with the transcript's: read while the
  // prompt is built and the model answers, not by that save.
  session_runtime::read_transcript_facts_ahead(state, session_id);
  auto stored = vantor::persistence::with_store_mut_appending(state, {session_id}, [&](store::AppStore& store) {
    append_chat_user_message(store, session_id, message, display_text, attachment, metadata);
  });
  if (!stored) return stored;
  // In the files before the model is asked: a crash of the program during the answer
  // keeps the session (new or not) and the question. They are synced with the answer's
  // save, which the round waits for anyway (or by the background save, at the latest),
  // so a round syncs once. A failed write is left to the background save. The write
  // goes on beside the building of the prompt; every model request waits for the
  // session files and the sessions index to hold the question (the store file and the
  // artifact files then go on beside the request), the end of the state and the answer's
  // save for the whole save. It holds the store and its path itself, not the state.
  llm_transport::run_before_model_requests([store_path = state.store_path,
                                            store = state.store](const llm_transport::LetRequestsGo& let_go) {
    if (auto written = vantor::persistence::persist_shared_store(store_path, *store,
                                                                 vantor::persistence::kStoreLockPoisoned,
                                                                 vantor::persistence::SaveSync::with_next_save, let_go);
        !written) {
      std::cerr << "[Vantor persist] chat message save failed: " << written.error() << '\n';
    }
    // Nothing waits on this thread now; the answer's save then finds its empty copy made.
    vantor::persistence::make_spare_save_snapshot();
  });
  return stored;
}

std::string record_tool_confirmation_result(store::AppStore& store, std::string_view call_id, bool confirmed,
                                            const event_contracts::RuntimeApprovalResolutionPayload& resolution,
                                            const std::optional<std::string>& approval_session_id) {
  // A confirmation belongs to the session whose call asked for it; only an approval
  // that names no session falls back to the most recently updated one.
  std::string target = approval_session_id && !is_blank(*approval_session_id)
                           ? *approval_session_id
                           : session_manager::latest_session_id(store);
  auto record = chat_turn::new_session_tool_result(store, target, call_id, "confirmation");
  record.success = confirmed;
  record.result_text = confirmed ? "User confirmed tool execution" : "User cancelled tool execution";
  record.summary_text = confirmed ? "Tool execution confirmed" : "Tool execution cancelled";
  record.truncated = false;
  record.payload = Json{{"callId", resolution.call_id}, {"confirmed", resolution.confirmed}};
  chat_turn::append_session_tool_result(store, std::move(record));
  return target;
}

Result<std::string> record_tool_confirmation_result(
    AppState& state, std::string_view call_id, bool confirmed,
    const event_contracts::RuntimeApprovalResolutionPayload& resolution,
    const std::optional<std::string>& approval_session_id) {
  // The session the answer goes to is settled first, so its history can be merged
  // before the answer is added to it.
  std::optional<std::string> target = approval_session_id;
  if (!target || is_blank(*target)) {
    auto latest = with_store(state, [](const store::AppStore& store) { return session_manager::latest_session_id(store); });
    if (!latest) return fail(std::move(latest.error()));
    target = std::move(*latest);
  }
  merge_session_history_first(state, *target);
  return with_store_mut(state, [&](store::AppStore& store) {
    return record_tool_confirmation_result(store, call_id, confirmed, resolution, target);
  });
}

Result<void> apply_chat_task_hints_to_session(store::AppStore& store, std::string_view session_id, const Json& task_hints,
                                         const std::vector<std::string>& requested_skills) {
  store::ChatSessionRecord* session = chat_turn::find_chat_session(store, session_id);
  if (!session) return {};
  std::optional<std::vector<std::string>> active_skills;
  if (!requested_skills.empty()) {
    active_skills = skills::session_state::merge_requested_skills_into_session_by_source_name(
        *session, requested_skills, "taskHints", "chat.task_hints");
  }
  Json metadata = metadata_object_of(*session);
  if (task_hints.is_object()) {
    metadata["taskHints"] = task_hints;
    for (std::string_view key : task_hint_keys()) {
      if (auto found = task_hints.find(key); found != task_hints.end()) metadata[std::string(key)] = *found;
    }
    if (auto found = task_hints.find("initialContext"); found != task_hints.end()) {
      metadata["initialContext"] = *found;
    }
  }
  if (active_skills) metadata["activeSkills"] = json_text_array(*active_skills);
  session->metadata = std::move(metadata);
  session->updated_at = now_iso();
  return {};
}

Result<void> apply_chat_task_hints_to_session(AppState& state, std::string_view session_id, const Json& task_hints,
                                         const std::vector<std::string>& requested_skills) {
  return with_store_mut(state, [&](store::AppStore& store) {
    return apply_chat_task_hints_to_session(store, session_id, task_hints, requested_skills);
  });
}

Result<std::string> latest_chat_session_id_in_store(const AppState& state) {
  return with_store(state, [](const store::AppStore& store) { return session_manager::latest_session_id(store); });
}

namespace {

// Removes the task-hint keys from the session's metadata in place, stamping the session
// only when one was there.
void clear_stale_task_hints(store::ChatSessionRecord& session) {
  if (!session.metadata || !session.metadata->is_object()) return;
  if (remove_task_hint_keys(*session.metadata)) session.updated_at = now_iso();
}

}  // namespace

std::string touch_chat_session_for_send(store::AppStore& store, const std::optional<std::string>& session_id,
                                        const std::optional<std::string>& title, bool clear_stale_hints) {
  std::optional<std::string_view> id_view;
  std::optional<std::string_view> title_view;
  if (session_id) id_view = *session_id;
  if (title) title_view = *title;
  auto [session, created] = session_manager::ensure_chat_session(store.chat_sessions, id_view, title_view);
  (void)created;
  session.updated_at = now_iso();
  if (clear_stale_hints) clear_stale_task_hints(session);
  return session.id;
}

Result<std::string> touch_chat_session_for_send(AppState& state, const std::optional<std::string>& session_id,
                                                const std::optional<std::string>& title, bool clear_stale_hints) {
  // A session named by the send is found or made under that id, and only its entry
  // changes; one made without an id gets its id inside the change.
  auto touch = [&](store::AppStore& store) { return touch_chat_session_for_send(store, session_id, title, clear_stale_hints); };
  if (session_id) return vantor::persistence::with_store_mut_appending(state, {*session_id}, touch);
  return with_store_mut(state, touch);
}

void clear_stale_session_task_hints(store::AppStore& store, std::string_view session_id) {
  if (store::ChatSessionRecord* session = chat_turn::find_chat_session(store, session_id)) clear_stale_task_hints(*session);
}

Result<bool> activate_kestrix_style_definition_skill(store::AppStore& store, std::string_view session_id) {
  store::ChatSessionRecord* session = chat_turn::find_chat_session(store, session_id);
  if (!session) return false;
  std::vector<std::string> names = skills::session_state::merge_requested_skills_into_session_by_source_name(
      *session, {"kestrix-style-definition"}, "routePolicy", "kestrix.first_turn_style_definition");
  Json metadata = metadata_object_of(*session);
  metadata["activeSkills"] = json_text_array(names);
  metadata["allowedOperateActions"] =
      Json::array({"kestrix.profile.bundle", "kestrix.profile.read", "kestrix.profile.update",
                   "kestrix.profile.completeStyleDefinition"});
  metadata["kestrixStyleDefinition"] = Json{
      {"status", "interviewing"}, {"source", "first-kestrix-chat"}, {"skillName", "kestrix-style-definition"}};
  session->metadata = std::move(metadata);
  session->updated_at = now_iso();
  return true;
}

Result<bool> activate_kestrix_style_definition_skill(AppState& state, std::string_view session_id) {
  return with_store_mut(state, [&](store::AppStore& store) {
    return activate_kestrix_style_definition_skill(store, session_id);
  });
}

Result<SkillActivationSnapshot> chat_skill_activation_snapshot(const store::AppStore& store, std::string_view session_id) {
  SkillActivationSnapshot snapshot;
  snapshot.runtime_mode = session_manager::resolve_runtime_mode_for_session(store, session_id);
  std::optional<Json> metadata;
  if (const store::ChatSessionRecord* session = chat_turn::find_chat_session(store, session_id)) metadata = session->metadata;
  snapshot.items = skills::runtime::active_skill_activation_names(store, snapshot.runtime_mode, metadata);
  return snapshot;
}

Result<SkillActivationSnapshot> chat_skill_activation_snapshot(const AppState& state, std::string_view session_id) {
  return with_store(state, [&](const store::AppStore& store) {
    return chat_skill_activation_snapshot(store, session_id);
  });
}

std::string skill_activation_trace_line(std::string_view session_id, const SkillActivationSnapshot& snapshot) {
  std::string items = snapshot.items.empty() ? std::string("none") : fmt::format("{}", fmt::join(snapshot.items, ","));
  return fmt::format("[runtime][skills][chat][{}] activated={} runtimeMode={}", session_id, items,
                     snapshot.runtime_mode);
}

Result<std::vector<Json>> merge_inline_asset_mentions_in_store(const AppState& state,
                                                               const ChatSendRequest& request) {
  return with_store(state, [&](const store::AppStore& store) {
    return merge_inline_asset_mentions_from_store(store, request.message, request.display_content,
                                                  request.asset_references);
  });
}

Result<std::optional<Json>> apply_message_scope_to_session(store::AppStore& store, const TurnContextInput& input) {
  const store::AdvisorRecord* advisor = nullptr;
  std::optional<std::string> skill_ref;
  if (input.advisor_id) {
    for (const auto& candidate : store.advisors) {
      if (candidate.id == *input.advisor_id) {
        advisor = &candidate;
        break;
      }
    }
    if (!advisor) return fail("未找到 @ 成员：" + *input.advisor_id);
    skill_ref = member_skill::advisor_member_skill_ref(store, advisor->id);
    if (!skill_ref) skill_ref = advisor->member_skill_ref;
  }
  store::ChatSessionRecord* session = chat_turn::find_chat_session(store, input.session_id);
  if (!session) return fail("未找到聊天会话：" + input.session_id);
  std::optional<Json> previous = session->metadata;
  Json metadata = metadata_object_of(*session);

  if (advisor) {
    metadata["advisorId"] = advisor->id;
    metadata["memberMentionMode"] = "single-turn";
    metadata["memberMentionAdvisorName"] = advisor->name;
    metadata["memberMentionAdvisorAvatar"] = advisor->avatar;
    Json speaker{{"type", "member"},
                 {"turnMode", "speak"},
                 {"speakerId", advisor->id},
                 {"memberId", advisor->id},
                 {"displayName", advisor->name},
                 {"avatar", advisor->avatar},
                 {"personality", advisor->personality},
                 {"systemPrompt", advisor->system_prompt},
                 {"knowledgeScope", Json{{"type", "advisor"}, {"advisorId", advisor->id}}}};
    if (skill_ref) {
      metadata["memberSkillRef"] = *skill_ref;
      metadata["activeSkills"] = Json::array({*skill_ref});
      speaker["memberSkillRef"] = *skill_ref;
    }
    metadata["activeSpeaker"] = std::move(speaker);
  }
  if (!input.knowledge_references.empty()) metadata["explicitKnowledgeRefs"] = json_array_of(input.knowledge_references);
  if (!input.asset_references.empty()) metadata["explicitAssetRefs"] = json_array_of(input.asset_references);
  if (input.task_intent && !is_blank(*input.task_intent)) {
    metadata["taskIntent"] = std::string(trim_text(*input.task_intent));
  }
  session->metadata = std::move(metadata);
  return previous;
}

Result<std::optional<Json>> apply_message_scope_to_session(AppState& state, const TurnContextInput& input) {
  return with_store_mut(state, [&](store::AppStore& store) { return apply_message_scope_to_session(store, input); });
}

void restore_chat_session_metadata(store::AppStore& store, const std::optional<Json>& saved, std::string_view session_id) {
  if (store::ChatSessionRecord* session = chat_turn::find_chat_session(store, session_id)) session->metadata = saved;
}

Result<void> restore_chat_session_metadata(AppState& state, const std::optional<Json>& saved,
                                           std::string_view session_id) {
  return with_store_mut(state, [&](store::AppStore& store) { restore_chat_session_metadata(store, saved, session_id); });
}

}  // namespace vantor::agent::chat
