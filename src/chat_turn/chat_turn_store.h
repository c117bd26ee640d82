#pragma once

// What an interactive chat turn reads about its session from the store: the execution
// contract, the bound manuscript paths, the history and context messages, the resume
// summary and the resources section of the system prompt, and the workspace snapshot.
//
// Each operation comes twice: over a store the caller has locked (it reads only and
// returns copies), and over the application state, where it runs inside one
// `persistence::with_store` call and fails only with the store lock's error.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::chat_turn {

// The error of an editor session that names no manuscript package.
inline constexpr std::string_view kEditorSessionNotBound =
    "editor session is not bound to a manuscript package";

// True when the session exists, has metadata and that metadata carries an execution
// contract (required task-hint steps, or a speech-producing generation agent).
bool session_has_execution_contract(const store::AppStore& store, std::string_view session_id);
Result<bool> session_has_execution_contract(const AppState& state, std::string_view session_id);

// The trimmed "associatedFilePath" of the session's metadata, else its "contextId";
// kEditorSessionNotBound when the session, its metadata or both texts are missing.
Result<std::string> editor_file_path_for_session(const store::AppStore& store,
                                                 std::string_view session_id);
Result<std::string> editor_file_path_for_session(const AppState& state,
                                                 std::string_view session_id);

// The manuscript project of a "manuscript_creation" session: its
// "currentAuthoringProjectPath" when "currentAuthoringContentPath" is set too. The
// intent is the metadata's "intent", or, only when that is missing or blank, the
// "intent" inside "taskHints".
std::optional<std::string> authoring_project_path_for_session(const store::AppStore& store,
                                                              std::string_view session_id);
Result<std::optional<std::string>> authoring_project_path_for_session(
    const AppState& state, std::string_view session_id);

// "[Session resume summary]\n<summary>\n\nUse this archived context together with the
// recent messages below." from the session's first context record with a positive
// "compactedMessageCount"; absent when there is none.
std::optional<std::string> resume_summary_for_session(const store::AppStore& store,
                                                      std::string_view session_id);
Result<std::optional<std::string>> resume_summary_for_session(const AppState& state,
                                                              std::string_view session_id);

// The session's user and assistant messages, oldest first, each as {"content", "role"}.
std::vector<Json> history_messages_for_session(const store::AppStore& store, std::string_view session_id);
Result<std::vector<Json>> history_messages_for_session(const AppState& state,
                                                       std::string_view session_id);

// The session's context messages built from the store alone, at most `limit` recent
// ones after the resume summary.
std::vector<Json> store_context_messages_for_turn(const store::AppStore& store,
                                                  std::string_view session_id, std::size_t limit);
Result<std::vector<Json>> store_context_messages_for_turn(const AppState& state,
                                                          std::string_view session_id,
                                                          std::size_t limit);

// The resources section of the turn's system prompt (at most eight resources).
std::optional<std::string> resources_section_for_turn(const store::AppStore& store,
                                                      std::string_view session_id);
Result<std::optional<std::string>> resources_section_for_turn(const AppState& state,
                                                              std::string_view session_id);

// Copies of "settings" and "activeSpaceId", from which the workspace folder is derived.
struct WorkspaceSnapshot {
  Json settings;
  std::string active_space_id;
};
WorkspaceSnapshot workspace_snapshot_from_store(const store::AppStore& store);
Result<WorkspaceSnapshot> workspace_snapshot_from_store(const AppState& state);

}  // namespace vantor::chat_turn
