#include "session_manager/session_manager.h"
#include "wander/store_steps.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text_helpers.h"
#include "chat_turn/chat_turn_services.h"
#include "interactive_runtime_shared/prompt_sections.h"
#include "persistence/store_access.h"
#include "session_runtime/events.h"
#include "session_manager/chat_state.h"
#include "skills/session_state.h"
#include "wander/history.h"

namespace vantor::wander {

namespace {

constexpr std::size_t kAcceptedPreviewChars = 160;
constexpr std::size_t kRejectedPreviewChars = 220;

}  // namespace

Json list_wander_history(store::AppStore& store) {
  if (store.wander_history.empty()) {
    auto rebuilt = rebuild_wander_history_from_sessions(store);
    if (!rebuilt.empty()) store.wander_history = std::move(rebuilt);
  }
  std::vector<store::WanderHistoryRecord> sorted = store.wander_history;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const store::WanderHistoryRecord& a, const store::WanderHistoryRecord& b) { return a.created_at > b.created_at; });
  Json list = Json::array();
  for (const store::WanderHistoryRecord& record : sorted) list.push_back(write_record_value(record));
  return list;
}

void store_wander_brainstorm_run(store::AppStore& store, std::string_view session_id, std::string_view prompt,
                                 std::string_view answer, std::string_view result_text, std::string_view history_id,
                                 const std::vector<Json>& items) {
  // Every id below comes from the process's strictly rising id source, so the two
  // messages and the two transcript records of one run never share an id, even within
  // one millisecond (a save keeps only the first record of an id).
  store.chat_messages.push_back(session_manager::new_chat_message(session_id, "user", prompt));
  store.chat_messages.push_back(session_manager::new_chat_message(session_id, "assistant", answer));
  chat_turn::append_session_transcript(store, session_id, "message", "user", prompt, Json{{"source", "wander"}});
  chat_turn::append_session_transcript(store, session_id, "message", "assistant", answer, Json{{"source", "wander"}});
  session_runtime::append_session_checkpoint(
      store, session_id, "wander-brainstorm", "Wander brainstorm completed",
      Json{{"responsePreview", interactive_runtime_shared::text_snippet(result_text, kAcceptedPreviewChars)}});
  Json item_list = Json::array();
  for (const Json& item : items) item_list.push_back(item);
  store.wander_history.push_back(store::WanderHistoryRecord{.id = std::string(history_id),
                                                     .items = dump_compact_or(item_list, "[]"),
                                                     .result = std::string(result_text),
                                                     .created_at = now_ms()});
}

void record_wander_validation_failure(store::AppStore& store, std::string_view session_id, std::string_view summary,
                                      const Json& issues, const Json& result, std::string_view result_text) {
  if (store::ChatSessionRecord* session = store::find_session_record(store.chat_sessions, session_id)) {
    Json metadata = session->metadata && session->metadata->is_object() ? *session->metadata : Json::object();
    metadata["wanderLastValidationFailure"] = Json{{"error", summary}, {"validationIssues", issues}, {"result", result}};
    session->metadata = std::move(metadata);
    session->updated_at = now_iso();
  }
  session_runtime::append_session_checkpoint(
      store, session_id, "wander-validation-failed", "Wander validation failed",
      Json{{"validationIssues", issues},
           {"responsePreview", interactive_runtime_shared::text_snippet(result_text, kRejectedPreviewChars)}});
}

Result<Json> wander_history_list_step(AppState& state) {
  return persistence::with_store_mut(state, [](store::AppStore& store) -> Result<Json> { return list_wander_history(store); });
}

Result<Json> wander_history_delete_step(AppState& state, std::string_view history_id) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<Json> {
    std::erase_if(store.wander_history, [&](const store::WanderHistoryRecord& record) { return record.id == history_id; });
    return Json{{"success", true}};
  });
}

Result<void> wander_session_prepare_step(AppState& state, std::string_view session_id, std::string_view request_id,
                                         std::string_view items_text, std::string_view material_bundle) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) -> Result<void> {
    auto [session, created] =
        session_manager::ensure_chat_session(store.chat_sessions, session_id, "Wander Deep Think");
    (void)created;
    Json metadata{{"contextId", "wander:" + std::string(request_id)},
                  {"contextType", "wander"},
                  {"contextContent", items_text},
                  {"isContextBound", true},
                  {"allowedTools", Json::array({"resource"})},
                  {"requiredSkill", Json::array({"wander-synthesis", "xhs-title"})},
                  {"wanderMaterialBundleChars", char_count(material_bundle)}};
    metadata = skills::session_state::merge_requested_skills_into_metadata_by_source_name(
        std::move(metadata), {"wander-synthesis", "xhs-title"}, "contextDefault", "wander-brainstorm-default");
    session.metadata = std::move(metadata);
    session.updated_at = now_iso();
    return {};
  });
}

Result<void> wander_result_save_step(AppState& state, std::string_view session_id, std::string_view prompt,
                                     std::string_view answer, std::string_view result_text,
                                     std::string_view history_id, const std::vector<Json>& items) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) {
    store_wander_brainstorm_run(store, session_id, prompt, answer, result_text, history_id, items);
  });
}

Result<void> wander_validation_failure_save_step(AppState& state, std::string_view session_id,
                                                 std::string_view summary, const Json& issues, const Json& result,
                                                 std::string_view result_text) {
  return persistence::with_store_mut(state, [&](store::AppStore& store) {
    record_wander_validation_failure(store, session_id, summary, issues, result, result_text);
  });
}

}  // namespace vantor::wander
