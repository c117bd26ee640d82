#include "chat_turn/chat_turn_store.h"

#include <nlohmann/json.hpp>

#include "base/payload.h"
#include "chat_turn/chat_turn_services.h"
#include "chat_turn/execution_contract.h"
#include "persistence/store_access.h"
#include "session_runtime/runtime_history.h"

namespace vantor::chat_turn {

namespace {

// The metadata of the session, when the session exists and has any.
const Json* session_metadata(const store::AppStore& store, std::string_view session_id) {
  const store::ChatSessionRecord* session = find_chat_session(store, session_id);
  if (!session || !session->metadata) return nullptr;
  return &*session->metadata;
}

// Runs a read of the locked store under `with_store`; the store-lock error is the only
// failure added.
template <class F>
auto read_store(const AppState& state, F&& read) {
  return persistence::with_store(state, std::forward<F>(read));
}

}  // namespace

bool session_has_execution_contract(const store::AppStore& store, std::string_view session_id) {
  const Json* metadata = session_metadata(store, session_id);
  return metadata && chat_turn::metadata_has_interactive_execution_contract(*metadata);
}

Result<bool> session_has_execution_contract(const AppState& state, std::string_view session_id) {
  return read_store(state, [&](const store::AppStore& store) {
    return session_has_execution_contract(store, session_id);
  });
}

Result<std::string> editor_file_path_for_session(const store::AppStore& store,
                                                 std::string_view session_id) {
  const Json* metadata = session_metadata(store, session_id);
  if (!metadata) return fail(std::string(kEditorSessionNotBound));
  if (auto path = payload_string(*metadata, "associatedFilePath")) return *path;
  if (auto context_id = payload_string(*metadata, "contextId")) return *context_id;
  return fail(std::string(kEditorSessionNotBound));
}

Result<std::string> editor_file_path_for_session(const AppState& state,
                                                 std::string_view session_id) {
  return read_store(state, [&](const store::AppStore& store) {
    return editor_file_path_for_session(store, session_id);
  });
}

std::optional<std::string> authoring_project_path_for_session(const store::AppStore& store,
                                                              std::string_view session_id) {
  const Json* metadata = session_metadata(store, session_id);
  if (!metadata) return std::nullopt;
  std::optional<std::string> intent = payload_string(*metadata, "intent");
  if (!intent) {
    if (!metadata->is_object() || !metadata->contains("taskHints")) return std::nullopt;
    intent = payload_string(metadata->at("taskHints"), "intent");
  }
  if (intent != "manuscript_creation") return std::nullopt;
  auto project = payload_string(*metadata, "currentAuthoringProjectPath");
  auto content = payload_string(*metadata, "currentAuthoringContentPath");
  if (!project || !content) return std::nullopt;
  return project;
}

Result<std::optional<std::string>> authoring_project_path_for_session(
    const AppState& state, std::string_view session_id) {
  return read_store(state, [&](const store::AppStore& store) {
    return authoring_project_path_for_session(store, session_id);
  });
}

std::optional<std::string> resume_summary_for_session(const store::AppStore& store,
                                                      std::string_view session_id) {
  for (const auto& context : store.session_context_records) {
    if (context.session_id != session_id || context.compacted_message_count <= 0) continue;
    return "[Session resume summary]\n" + context.summary +
           "\n\nUse this archived context together with the recent messages below.";
  }
  return std::nullopt;
}

Result<std::optional<std::string>> resume_summary_for_session(const AppState& state,
                                                              std::string_view session_id) {
  return read_store(state, [&](const store::AppStore& store) {
    return resume_summary_for_session(store, session_id);
  });
}

std::vector<Json> history_messages_for_session(const store::AppStore& store,
                                               std::string_view session_id) {
  std::vector<Json> history;
  for (const auto& message : session_runtime::chat_messages_for_session(store, session_id)) {
    history.push_back(canonical_text_message(message.role, message.content));
  }
  return history;
}

Result<std::vector<Json>> history_messages_for_session(const AppState& state,
                                                       std::string_view session_id) {
  return read_store(state, [&](const store::AppStore& store) {
    return history_messages_for_session(store, session_id);
  });
}

std::vector<Json> store_context_messages_for_turn(const store::AppStore& store,
                                                  std::string_view session_id, std::size_t limit) {
  return runtime_context_messages_for_session(store, session_id, limit);
}

Result<std::vector<Json>> store_context_messages_for_turn(const AppState& state,
                                                          std::string_view session_id,
                                                          std::size_t limit) {
  return read_store(state, [&](const store::AppStore& store) {
    return store_context_messages_for_turn(store, session_id, limit);
  });
}

std::optional<std::string> resources_section_for_turn(const store::AppStore& store,
                                                      std::string_view session_id) {
  return session_resources_prompt_for_session(store, session_id, 8);
}

Result<std::optional<std::string>> resources_section_for_turn(const AppState& state,
                                                              std::string_view session_id) {
  return read_store(state, [&](const store::AppStore& store) {
    return resources_section_for_turn(store, session_id);
  });
}

WorkspaceSnapshot workspace_snapshot_from_store(const store::AppStore& store) {
  return WorkspaceSnapshot{store.settings, store.active_space_id};
}

Result<WorkspaceSnapshot> workspace_snapshot_from_store(const AppState& state) {
  return read_store(state, [](const store::AppStore& store) { return workspace_snapshot_from_store(store); });
}

}  // namespace vantor::chat_turn
