#pragma once

// The store steps of the wander channels. Each is one `with_store_mut` call: it fails
// with "状态锁已损坏" when the store lock is broken; otherwise it applies its change,
// then retention and a scheduled save follow.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::wander {

// The store operations of a wander run, on the store the caller holds locked.

// The stored history as history objects (keys sorted), newest createdAt first (stable);
// an empty stored history is first rebuilt from the wander sessions and kept when the
// rebuild found any.
Json list_wander_history(store::AppStore& store);

// An accepted run: the prompt and the answer as user and assistant messages and
// "message" transcript records (payload {"source": "wander"}), a "wander-brainstorm"
// checkpoint with a 160-character preview of the result text, and the history record.
// The session record is not looked at; each record gets its own id.
void store_wander_brainstorm_run(store::AppStore& store, std::string_view session_id, std::string_view prompt,
                                 std::string_view answer, std::string_view result_text, std::string_view history_id,
                                 const std::vector<Json>& items);

// A rejected run: "wanderLastValidationFailure" {"error", "validationIssues", "result"}
// in an existing session's metadata (stamping it), and in any case a
// "wander-validation-failed" checkpoint with a 220-character preview.
void record_wander_validation_failure(store::AppStore& store, std::string_view session_id, std::string_view summary,
                                      const Json& issues, const Json& result, std::string_view result_text);

// The steps below run those operations (and the others of the wander channels) as one
// store write each.

// The stored history, newest first by createdAt (stable); an empty stored history is
// first rebuilt from the wander sessions and kept when the rebuild found any.
Result<Json> wander_history_list_step(AppState& state);

// Removes every history record with the id; {"success": true} also when none matched.
Result<Json> wander_history_delete_step(AppState& state, std::string_view history_id);

// Finds or creates the wander session ("Wander Deep Think") and replaces its metadata
// with the run's binding: contextId "wander:<request id>", contextType "wander", the
// items text as contextContent, allowedTools, requiredSkill and the bundle's length,
// with the wander skills requested in it.
Result<void> wander_session_prepare_step(AppState& state, std::string_view session_id, std::string_view request_id,
                                         std::string_view items_text, std::string_view material_bundle);

// An accepted run: the prompt and the answer as user and assistant messages and
// transcript records, a "wander-brainstorm" checkpoint and the history record.
Result<void> wander_result_save_step(AppState& state, std::string_view session_id, std::string_view prompt,
                                     std::string_view answer, std::string_view result_text,
                                     std::string_view history_id, const std::vector<Json>& items);

// A rejected run: "wanderLastValidationFailure" in the session's metadata and a
// "wander-validation-failed" checkpoint.
Result<void> wander_validation_failure_save_step(AppState& state, std::string_view session_id,
                                                 std::string_view summary, const Json& issues, const Json& result,
                                                 std::string_view result_text);

}  // namespace vantor::wander
