/*
 * Edits a chat session's stored metadata and records a turn's tool plan. Each operation has an
 * overload that works on a store it is given and one that takes the application state and runs the
 * same work inside a single persistence call. The clearing functions share one lookup and one
 * store step, differing in when they write. Recording a plan appends checkpoints, builds the
 * schemas to return and hands the log text back separately for printing.
 */
#include "chat_turn/chat_turn_metadata.h"

#include <iostream>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "chat_turn/chat_turn_services.h"
#include "chat_turn/execution_contract.h"
#include "persistence/store_access.h"
#include "persistence/store_access_touching.h"
#include "session_runtime/events.h"

namespace vantor::chat_turn {

namespace {

// The session whose metadata is a JSON object, or null.
store::ChatSessionRecord* session_with_object_metadata(store::AppStore& store, std::string_view session_id) {
  // A non-null result promises that `metadata` is present and an object, so callers dereference it
  // without testing again.
  store::ChatSessionRecord* session = find_chat_session(store, session_id);
  if (!session || !session->metadata || !session->metadata->is_object()) return nullptr;
  return session;
}

// Clears the contract on a copy and stores it only when `always_store` or a key went.
void store_cleared_metadata(store::ChatSessionRecord& session, bool always_store) {
  // Working on a copy leaves the stored metadata as it was until it is known whether anything was
  // removed; `updated_at` moves only together with a stored change.
  Json reduced = *session.metadata;
  bool removed = chat_turn::clear_interactive_execution_contract_metadata(reduced);
  if (!removed && !always_store) return;
  session.metadata = std::move(reduced);
  session.updated_at = now_iso();
}

}  // namespace

void clear_session_execution_contract(store::AppStore& store, std::string_view session_id) {
  if (store::ChatSessionRecord* session = session_with_object_metadata(store, session_id)) {
    // With false, a session holding none of the contract's keys keeps its old `updated_at`.
    store_cleared_metadata(*session, false);
  }
}

Result<void> clear_session_execution_contract(AppState& state, std::string_view session_id) {
  // The lambda's argument is a store, so this picks the overload above and doesn't call itself.
  // Lookup, removal and time stamp all happen within one store access.
  return persistence::with_store_mut(
      state, [&](store::AppStore& store) { clear_session_execution_contract(store, session_id); });
}

void clear_session_task_hints_contract(store::AppStore& store, std::string_view session_id) {
  store::ChatSessionRecord* session = session_with_object_metadata(store, session_id);
  if (!session || !session->metadata->contains("taskHints")) return;
  // With true, the result is stored whatever the clearing reports: metadata of {"taskHints": null}
  // passes the test above and is stamped.
  store_cleared_metadata(*session, true);
}

Result<void> clear_session_task_hints_contract(AppState& state, std::string_view session_id) {
  return persistence::with_store_mut(
      state, [&](store::AppStore& store) { clear_session_task_hints_contract(store, session_id); });
}

namespace {

// The plan recorded in the store; `line` receives the "[tools][plan]" text for the caller
// to write once it no longer holds the store lock: standard error may be a pipe nobody
// reads for a while, and every other store user would wait on that write.
Result<Json> record_tool_plan_in_store(store::AppStore& store, const ToolPlanServices& services,
                                       const std::optional<Json>& mcp_inventory, std::string_view runtime_mode,
                                       const std::optional<std::string>& session_id, std::string& line) {
  // The snapshot, schema and `snapshot_text` members are used as they come: the two chosen here
  // and the schema function must be set, as calling an empty std::function throws. The
  // member-skill function alone may be left empty.
  Json snapshot =
      mcp_inventory
          ? services.tool_plan_snapshot_for_session_with_mcp(store, runtime_mode, session_id,
                                                             *mcp_inventory)
          : services.tool_plan_snapshot_for_session(store, runtime_mode, session_id);
  // Has to follow the snapshot call, which is what fills `snapshot_text`, and precede the
  // checkpoint, which moves `snapshot` away.
  line = "[tools][plan] " + (services.snapshot_text ? *services.snapshot_text : dump_compact(snapshot)) + "\n";
  if (session_id) {
    session_runtime::append_session_checkpoint(store, *session_id, "tool_plan", "tool plan generated",
                                                         std::move(snapshot));
    if (services.member_skill_activation_checkpoint_payload) {
      // Runs after the "tool_plan" checkpoint was appended, so that one comes first in the session
      // and the payload function sees a store that already holds it.
      if (auto activation = services.member_skill_activation_checkpoint_payload(store, *session_id)) {
        session_runtime::append_session_checkpoint(store, *session_id, "memberSkillActivation",
                                  "member skill activation resolved", std::move(*activation));
      }
    }
  }
  // Built last, so an error here still leaves the checkpoints appended and `line` filled.
  return services.openai_schemas_for_session_with_mcp(store, runtime_mode, session_id,
                                                      mcp_inventory);
}

void write_plan_line(const std::string& line) {
  // A recorded plan's text has at least its prefix and newline, so empty means that the recording
  // didn't get as far as building it.
  if (line.empty()) return;
  std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cerr.flush();
}

}  // namespace

Result<Json> record_session_tool_plan(store::AppStore& store, const ToolPlanServices& services,
                                      const std::optional<Json>& mcp_inventory,
                                      std::string_view runtime_mode,
                                      const std::optional<std::string>& session_id) {
  std::string line;
  auto schemas = record_tool_plan_in_store(store, services, mcp_inventory, runtime_mode, session_id, line);
  // Printed whether `schemas` is a value or an error, since the plan was made either way.
  write_plan_line(line);
  return schemas;
}

Result<Json> record_session_tool_plan(AppState& state, const ToolPlanServices& services,
                                      const std::optional<Json>& mcp_inventory,
                                      std::string_view runtime_mode,
                                      const std::optional<std::string>& session_id) {
  std::string line;
  // Only the session's checkpoints grow (none without a session).
  std::vector<std::string_view> touched;
  // A view into the caller's `session_id`, which outlives the call below. Anything the callback
  // changes beyond this session's appended entries would have to be declared here as well.
  if (session_id) touched.push_back(*session_id);
  auto schemas = persistence::with_store_mut_appending(state, touched, [&](store::AppStore& store) {
    return record_tool_plan_in_store(store, services, mcp_inventory, runtime_mode, session_id, line);
  });
  // Must stay after the store call and outside its lambda, so a slow reader of standard error
  // holds up this turn alone and not the store's other users.
  write_plan_line(line);
  return schemas;
}

}  // namespace vantor::chat_turn
