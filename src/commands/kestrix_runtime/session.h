#pragma once

// The chat sessions Kestrix runs execute in: one per space, and one per scheduled or
// long-cycle task. Their ids are derived, never random, so every run of the same space
// or task lands in the same session.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::commands::kestrix_runtime {

// The title a task session gets when the task's title is blank.
inline constexpr std::string_view kKestrixAutomationTitle = "Kestrix 自动化";

// "context-session:kestrix:" + slug of "kestrix-singleton:" + space id.
std::string kestrix_session_id_for_space(std::string_view space_id);

// "kestrix-singleton:" + space id (not slugged): the context id of every Kestrix
// session of that space.
std::string kestrix_context_id_for_space(std::string_view space_id);

// "context-session:kestrix:" + slug of "automation:<space>:<kind>:<task>" when both the
// kind and the task id are present and not blank (both kept untrimmed in the id);
// otherwise the space's session id.
std::string kestrix_task_session_id(std::string_view space_id, const std::optional<std::string>& source_kind,
                                    const std::optional<std::string>& task_id);

// Store step: finds the session of that id or creates it with `title`, binds it to the
// context type "kestrix" and `context_id`, stamps its `updatedAt` and answers the id.
// An existing session keeps its title.
Result<std::string> bind_kestrix_session_in_store(AppState& state, const std::string& session_id,
                                                  const std::string& title, const std::string& context_id);

// The session of a task (the space's session when kind or id is missing or blank) in
// the active space, created and bound when missing; titled with `title` trimmed, else
// "Kestrix 自动化". Answers its id.
Result<std::string> ensure_kestrix_task_session_record(AppState& state, const std::optional<std::string>& source_kind,
                                                       const std::optional<std::string>& task_id,
                                                       std::string_view title);

// `title` trimmed, "Kestrix 自动化" when that leaves nothing.
std::string kestrix_task_session_title(std::string_view title);

}  // namespace vantor::commands::kestrix_runtime
