#include "commands/kestrix_runtime/session.h"

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "helpers/relative_paths.h"
#include "persistence/store_access.h"
#include "persistence/store_reads.h"
#include "session_manager/chat_state.h"

namespace vantor::commands::kestrix_runtime {

namespace {

constexpr std::string_view kSessionPrefix = "context-session:kestrix:";
constexpr std::string_view kSingletonPrefix = "kestrix-singleton:";

bool present(const std::optional<std::string>& text) { return text && !is_blank(*text); }

}  // namespace

std::string kestrix_session_id_for_space(std::string_view space_id) {
  return std::string(kSessionPrefix) + helpers::slug_from_relative_path(kestrix_context_id_for_space(space_id));
}

std::string kestrix_context_id_for_space(std::string_view space_id) {
  return std::string(kSingletonPrefix) + std::string(space_id);
}

std::string kestrix_task_session_id(std::string_view space_id, const std::optional<std::string>& source_kind,
                                    const std::optional<std::string>& task_id) {
  if (!present(source_kind) || !present(task_id)) return kestrix_session_id_for_space(space_id);
  const std::string key = "automation:" + std::string(space_id) + ":" + *source_kind + ":" + *task_id;
  return std::string(kSessionPrefix) + helpers::slug_from_relative_path(key);
}

std::string kestrix_task_session_title(std::string_view title) {
  const std::string_view trimmed = trim_text(title);
  return std::string(trimmed.empty() ? kKestrixAutomationTitle : trimmed);
}

Result<std::string> bind_kestrix_session_in_store(AppState& state, const std::string& session_id,
                                                  const std::string& title, const std::string& context_id) {
  return persistence::with_store_mut(state, [&](AppStore& store) {
    auto [session, created] = chat_state::ensure_chat_session(store.chat_sessions, session_id, title);
    (void)created;
    chat_state::apply_context_binding_metadata(session, "kestrix", context_id, std::nullopt);
    session.updated_at = now_iso();
    return session.id;
  });
}

Result<std::string> ensure_kestrix_task_session_record(AppState& state, const std::optional<std::string>& source_kind,
                                                       const std::optional<std::string>& task_id,
                                                       std::string_view title) {
  auto space_id = persistence::read_active_space_id(state);
  if (!space_id) return fail(space_id.error());
  return bind_kestrix_session_in_store(state, kestrix_task_session_id(*space_id, source_kind, task_id),
                                       kestrix_task_session_title(title), kestrix_context_id_for_space(*space_id));
}

}  // namespace vantor::commands::kestrix_runtime
