#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/json.h"
#include "base/result.h"
#include "persistence/saved_store_change.h"
#include "persistence/store_access.h"
#include "persistence/store_journal.h"
#include "state/app_handle.h"
#include "state/app_state.h"

// What every team runtime operation shares: the change payload of
// a collaboration record and its announcement as a runtime event. A changing operation
// runs one store step, and only once the store lock is released and the step succeeded
// does it announce the change; a failed step answers its error text unchanged.
namespace vantor::commands::runtime_collab {

// The eventTypes of the collaboration changes, each sent inside a "runtime:event"
// envelope.
inline constexpr std::string_view kSessionChangedEvent = "runtime:collab-session-changed";
inline constexpr std::string_view kMemberChangedEvent = "runtime:collab-member-changed";
inline constexpr std::string_view kTaskChangedEvent = "runtime:collab-task-changed";
inline constexpr std::string_view kMessageDeliveredEvent = "runtime:collab-message-delivered";
inline constexpr std::string_view kReportSubmittedEvent = "runtime:collab-report-submitted";
inline constexpr std::string_view kReportTickEvent = "runtime:collab-report-tick";

// Puts a copy of `source[key]` into the object `target` under the same key, replacing
// what was there, when `source` is an object holding the key with a value other than
// null; otherwise `target` stays as it is.
void insert_if_present(Json& target, const Json& source, std::string_view key);

// The change payload of one collaboration record: {"collabSessionId": the session id,
// <record_key>: the record's JSON form}. The operations that move a task add
// "transition" themselves.
Json collab_change_payload(std::string_view collab_session_id, std::string_view record_key, Json record);

// Sends `change` as a runtime event of `event_type` ("runtime:event" envelope); the
// envelope names `session_id` when given and no task or runtime.
void emit_collab_change(const state::AppHandle& app, std::string_view event_type, Json change,
                        std::optional<std::string_view> session_id = std::nullopt);

// Runs `change(AppStore&)` under the store lock and answers once the store holding it is
// on disk: a save that fails puts back what the change did to the collaboration records
// (sessions, members, tasks, mailbox, reports, review dockets and decisions, and the
// runtime tasks a team runs) and answers the save's error.
template <class Change>
auto saved_collab_store_change(AppState& state, Change&& change) {
  return persistence::saved_store_change<&store::AppStore::collab_sessions, &store::AppStore::collab_members, &store::AppStore::collab_tasks,
                                         &store::AppStore::collab_mailbox_messages, &store::AppStore::collab_progress_reports,
                                         &store::AppStore::review_dockets, &store::AppStore::review_decisions,
                                         &store::AppStore::runtime_tasks, &store::AppStore::runtime_task_traces>(
      state, [&] { return persistence::with_store_mut(state, std::forward<Change>(change)); });
}

// Runs `change(AppStore&)`, which may change the team's records only (sessions, members,
// tasks, mailbox and reports), under the store lock and answers once the records it
// changed are synced in the store journal; a journal write that fails (a full disk)
// takes the change back and answers its error. `quiet(const AppStore&)` is asked first,
// with the store held for reading: when it gives an answer (a std::optional holding what
// `change` answers) the call changes nothing and that is the answer. It answers only
// where `change` would change nothing and answer the same. A periodic tick and an
// agent's reads come far more often than changes: held for reading, such a call counts
// as no write, so it starts no save (which would compare every record of the store with
// the disk's to find nothing to write) and leaves the journal's picture of the team's
// lists standing for the next change. When the store changed in between, `change` runs
// on the store as it then is, as any call would.
template <class Quiet, class Change>
auto journalled_team_change_unless_quiet(AppState& state, Quiet&& quiet, Change&& change)
    -> std::invoke_result_t<Change&, store::AppStore&> {
  auto quiet_answer = persistence::with_store(state, [&](const store::AppStore& store) { return quiet(store); });
  if (!quiet_answer) return fail(std::move(quiet_answer.error()));
  if (*quiet_answer) return std::move(**quiet_answer);
  return persistence::with_journalled_store_change(state, persistence::JournalledLists::team, change);
}

// The frame of a changing operation whose store step gives back one record carrying the
// collaboration session id in `session_id`: runs `step(AppStore&)` under the store write
// lock, then announces {"collabSessionId", <record_key>: record} as `event_type` (no
// lineage ids) and answers the record's JSON form; with a `transition` the change payload
// also carries it under "transition". A failed step answers its error text and announces
// nothing.
template <class Step>
Result<Json> run_record_change(const state::AppHandle& app, AppState& state, std::string_view event_type,
                               std::string_view record_key, Step&& step,
                               std::optional<std::string_view> transition = std::nullopt) {
  // Answered once the records it changed are in the store journal: a busy team's
  // members post, report and change tasks many times a minute, and a synchronous save
  // writes the whole store.
  auto record = persistence::with_journalled_store_change(state, persistence::JournalledLists::team,
                                                          std::forward<Step>(step));
  if (!record) return fail(std::move(record.error()));
  Json value = write_record_value(*record);
  Json change = collab_change_payload(record->session_id, record_key, value);
  if (transition) change["transition"] = std::string(*transition);
  emit_collab_change(app, event_type, std::move(change));
  return value;
}

}  // namespace vantor::commands::runtime_collab
