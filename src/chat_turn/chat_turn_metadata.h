#pragma once

// The store writes of an interactive chat turn that concern its session: removing a
// fulfilled execution contract from the session's metadata, and recording the turn's
// tool plan as checkpoints while handing back the turn's tool schemas.
//
// Each comes over a store the caller has locked and over the application state, where
// it runs as one `persistence::with_store_mut` call (so retention and a save follow
// every successful run, also when nothing changed).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "store/app_store.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::chat_turn {

// Removes the 23 execution-contract keys from the session's metadata object. When one
// was present the reduced object is stored and "updatedAt" becomes now; otherwise, and
// for a missing session or metadata that is no object, nothing changes.
void clear_session_execution_contract(store::AppStore& store, std::string_view session_id);
Result<void> clear_session_execution_contract(AppState& state, std::string_view session_id);

// As clear_session_execution_contract, but only when the metadata object has a
// "taskHints" entry (of any value, null included); then the keys are removed and
// "updatedAt" is stamped even if "taskHints" was the only one.
void clear_session_task_hints_contract(store::AppStore& store, std::string_view session_id);
Result<void> clear_session_task_hints_contract(AppState& state, std::string_view session_id);

// What recording a tool plan needs of the tool registry and the member skills. Every
// function is handed the already locked store and must not lock it again.
struct ToolPlanServices {
  // The plan of the session's tools for a runtime mode.
  std::function<Json(const store::AppStore&, std::string_view mode, const std::optional<std::string>&)>
      tool_plan_snapshot_for_session;
  // The same, describing the MCP tools of the given inventory too.
  std::function<Json(const store::AppStore&, std::string_view mode, const std::optional<std::string>&,
                     const Json& mcp_inventory)>
      tool_plan_snapshot_for_session_with_mcp;
  // Where the two functions above leave the compact text of the snapshot they return,
  // when they make it anyway (null: they do not); the printed line then takes it as it
  // is instead of writing the snapshot again under the store lock.
  const std::string* snapshot_text = nullptr;
  // The function schemas the model may call in the turn.
  std::function<Result<Json>(const store::AppStore&, std::string_view mode,
                             const std::optional<std::string>&, const std::optional<Json>&)>
      openai_schemas_for_session_with_mcp;
  // The session's member-skill state, when it names an advisor or a member skill.
  std::function<std::optional<Json>(const store::AppStore&, std::string_view session_id)>
      member_skill_activation_checkpoint_payload;
};

// Builds the tool plan snapshot, prints "[tools][plan] <compact snapshot>" on the
// standard error stream and, with a session, appends the "tool_plan" checkpoint and
// (when the session has a member-skill state) the "memberSkillActivation" checkpoint.
// Returns the turn's function schemas, or the error of building them; the checkpoints
// stay in the store either way.
Result<Json> record_session_tool_plan(store::AppStore& store, const ToolPlanServices& services,
                                      const std::optional<Json>& mcp_inventory,
                                      std::string_view runtime_mode,
                                      const std::optional<std::string>& session_id);
Result<Json> record_session_tool_plan(AppState& state, const ToolPlanServices& services,
                                      const std::optional<Json>& mcp_inventory,
                                      std::string_view runtime_mode,
                                      const std::optional<std::string>& session_id);

}  // namespace vantor::chat_turn
