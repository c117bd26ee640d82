/*
 * Keeps approval requests in a register shared through the application state, moves each from
 * pending to a bounded list of resolved ones, and wakes whoever waits for the answer. A yes is
 * used up in one of two ways: a caller that comes back later takes it by approval id and arguments
 * digest, while a caller blocked in request_runtime_approval_and_wait receives the record and
 * marks it used itself. Each way of resolving ends in resolve_by_approval_id, so the map, the list
 * and the waiters change under one hold of the lock. Review docket waiters share that lock but
 * carry plain JSON and never touch the pending map.
 */
#include "runtime/approval_runtime.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/clock.h"
#include "job_definitions/task_policy.h"
#include "record_io/codec.h"
#include "runtime/approval_slot.h"
#include "runtime/interactive_loop.h"
#include "state/app_state.h"

namespace vantor {

// These are the keys under which the snapshot's to_value emits each record, so renaming one
// changes that output. The optional entries match the std::optional members one for one.
VANTOR_RECORD(runtime::approval_runtime::RuntimeApprovalRecord, "RuntimeApprovalRecord",
    required("approvalId", &R::approval_id), required("sourceKind", &R::source_kind),
    required("sourceKey", &R::source_key), optional("sessionId", &R::session_id),
    optional("taskId", &R::task_id), optional("runtimeId", &R::runtime_id), optional("callId", &R::call_id),
    required("name", &R::name), required("status", &R::status), required("details", &R::details),
    optional("metadata", &R::metadata), required("createdAt", &R::created_at),
    required("updatedAt", &R::updated_at), optional("resolvedAt", &R::resolved_at),
    optional("confirmed", &R::confirmed));

}  // namespace vantor

namespace vantor::runtime::approval_runtime {

VANTOR_DEFINE_RECORD_IO(RuntimeApprovalRecord)

namespace {

std::int64_t approval_clock_ms() { return now_i64(); }

// The functions below reach the register through this helper. Their callbacks only touch the
// register; announcing a prompt and blocking on an answer stay outside it, so the lock is not held
// while a user thinks.
template <class F>
auto with_approval_register(AppState& state, F&& function) {
  return runtime::approval_runtime::approvals_slot(state).with(std::forward<F>(function),
                                                               std::string(kApprovalLockPoisoned));
}

// First means the lowest approval id, as the map is ordered by key, and not the oldest request.
template <class Matches>
std::optional<RuntimeApprovalRecord> resolve_first_pending_where(ApprovalRuntimeState& approvals,
                                                                 bool confirmed, Matches matches) {
  for (const auto& [approval_id, record] : approvals.pending) {
    if (matches(record)) {
      // The id is copied because resolving erases the entry it refers to. Returning at once also
      // keeps the loop away from the erased iterator.
      std::string found_id = approval_id;
      return approvals.resolve_by_approval_id(found_id, confirmed);
    }
  }
  return std::nullopt;
}

// Resolves the one pending record that matches. Call ids come from the model or its
// provider and repeat across sessions ("call-1", "call_0"), so when several pending
// records match, the answer cannot tell whose prompt the user saw and resolves none:
// a yes meant for one chat must never run another chat's call.
template <class Matches>
std::optional<RuntimeApprovalRecord> resolve_only_pending_where(ApprovalRuntimeState& approvals,
                                                                bool confirmed, Matches matches) {
  std::optional<std::string> found_id;
  for (const auto& [approval_id, record] : approvals.pending) {
    if (!matches(record)) continue;
    if (found_id) return std::nullopt;
    found_id = approval_id;
  }
  if (!found_id) return std::nullopt;
  // Resolved only after the full scan: uniqueness is not known earlier, and erasing inside the
  // loop would invalidate its iterator.
  return approvals.resolve_by_approval_id(*found_id, confirmed);
}

// Missing metadata, a missing key and a digest that is not text all read as "no digest". Callers
// treat that as a value of its own, so two records without a digest count as equal.
std::optional<std::string> arguments_digest_of(const RuntimeApprovalRecord& record) {
  const Json* digest = record.metadata ? json_member(&*record.metadata, kApprovalArgumentsDigestKey) : nullptr;
  if (digest == nullptr || !digest->is_string()) return std::nullopt;
  return digest->get<std::string>();
}

// Must run under the register's lock. Clearing the resolution fields keeps a reused record from
// carrying an old answer into the pending map.
RuntimeApprovalRecord file_pending(ApprovalRuntimeState& approvals, RuntimeApprovalRecord record) {
  record.status = "pending";
  record.resolved_at.reset();
  record.confirmed.reset();
  record.updated_at = approval_clock_ms();
  auto existing = approvals.pending.find(record.approval_id);
  if (existing != approvals.pending.end()) {
    // A record filed at 1000 and again at 5000 keeps createdAt 1000 and gets updatedAt 5000.
    record.created_at = existing->second.created_at;
    existing->second = record;
  } else {
    approvals.pending.emplace(record.approval_id, record);
  }
  return record;
}

// How often a waiting asker looks at its stop flag between answers.
constexpr std::chrono::milliseconds kApprovalWaitTick{200};

// Stability decides ties: pending records with equal times stay in approval id order, and recent
// ones stay newest resolution first.
void sort_newest_updated_first(std::vector<RuntimeApprovalRecord>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
}

}  // namespace

RuntimeApprovalRecord RuntimeApprovalRecord::pending(std::string approval_id, std::string source_kind,
                                                     std::string source_key, std::string name,
                                                     event_contracts::RuntimeApprovalDetails details) {
  // One clock reading serves both stamps, so a fresh record has equal createdAt and updatedAt.
  const std::int64_t now = approval_clock_ms();
  RuntimeApprovalRecord record;
  record.approval_id = std::move(approval_id);
  record.source_kind = std::move(source_kind);
  record.source_key = std::move(source_key);
  record.name = std::move(name);
  record.status = "pending";
  record.details = std::move(details);
  record.created_at = now;
  record.updated_at = now;
  return record;
}

RuntimeApprovalRecord RuntimeApprovalRecord::with_scope(std::optional<std::string> session,
                                                        std::optional<std::string> task,
                                                        std::optional<std::string> runtime,
                                                        std::optional<std::string> call) const {
  RuntimeApprovalRecord copy = *this;
  copy.session_id = std::move(session);
  copy.task_id = std::move(task);
  copy.runtime_id = std::move(runtime);
  copy.call_id = std::move(call);
  return copy;
}

// Replaces the metadata whole, including a digest set earlier, so with_arguments_digest has to
// come after this in a chain.
RuntimeApprovalRecord RuntimeApprovalRecord::with_metadata(Json value) const {
  RuntimeApprovalRecord copy = *this;
  copy.metadata = std::move(value);
  return copy;
}

RuntimeApprovalRecord RuntimeApprovalRecord::with_arguments_digest(std::string digest) const {
  RuntimeApprovalRecord copy = *this;
  // Metadata such as an array is dropped for an empty object, since indexing it with a text key
  // would throw.
  if (!copy.metadata || !copy.metadata->is_object()) copy.metadata = Json::object();
  (*copy.metadata)[std::string(kApprovalArgumentsDigestKey)] = std::move(digest);
  return copy;
}

// The caller must hold the register's lock. A second answer to the same id finds nothing pending
// and changes nothing, which is what makes the first answer final.
std::optional<RuntimeApprovalRecord> ApprovalRuntimeState::resolve_by_approval_id(
    std::string_view approval_id, bool decision) {
  auto found = pending.find(std::string(approval_id));
  if (found == pending.end()) return std::nullopt;
  // Moved out before the erase, which destroys the map entry.
  RuntimeApprovalRecord record = std::move(found->second);
  pending.erase(found);
  const std::int64_t now = approval_clock_ms();
  record.status = decision ? "confirmed" : "rejected";
  record.confirmed = decision;
  record.resolved_at = now;
  record.updated_at = now;
  // Each resolution starts unused. The list holds 50, so the 51st pushes out the oldest, and a
  // confirmation lost that way can no longer be taken.
  recent.push_front(ResolvedRuntimeApproval{record, false});
  while (recent.size() > kRecentApprovalLimit) recent.pop_back();
  if (auto waiting = approval_waiters.find(record.approval_id); waiting != approval_waiters.end()) {
    // The senders are taken out and their entry erased before sending, so each is served once and
    // a later request under the same id starts with no old waiters.
    std::vector<OneValueSender<RuntimeApprovalRecord>> waiters = std::move(waiting->second);
    approval_waiters.erase(waiting);
    for (auto& waiter : waiters) waiter.send(record);  // a waiter that has gone drops it
  }
  return record;
}

RuntimeApprovalSnapshot ApprovalRuntimeState::snapshot() const {
  RuntimeApprovalSnapshot out;
  out.pending.reserve(pending.size());
  for (const auto& [id, record] : pending) out.pending.push_back(record);
  out.recent.reserve(recent.size());
  for (const auto& resolved : recent) out.recent.push_back(resolved.record);
  // The map yields approval id order, so display order has to be made here.
  sort_newest_updated_first(out.pending);
  sort_newest_updated_first(out.recent);
  out.pending_count = out.pending.size();
  out.resolved_count = out.recent.size();
  return out;
}

Json RuntimeApprovalSnapshot::to_value() const {
  // Started as an explicit array so that an empty list is written as [] and not as null.
  Json pending_values = Json::array();
  for (const auto& record : pending) pending_values.push_back(record_io::to_value(record));
  Json recent_values = Json::array();
  for (const auto& record : recent) recent_values.push_back(record_io::to_value(record));
  return Json{{"pendingCount", pending_count},
              {"resolvedCount", resolved_count},
              {"pending", std::move(pending_values)},
              {"recent", std::move(recent_values)}};
}

// Filing and taking must both use this function, because a gate compares the two digests as exact
// text.
std::string runtime_approval_arguments_digest(const Json& arguments) {
  return job_definitions::task_policy::hash_text(dump_compact(interactive_loop::canonicalize_value(arguments)));
}

// Returns without waiting for the answer. A pending record of the same id is replaced with no
// comparison of session or digest, and the new record's digest is the one a confirmation will
// cover.
Result<RuntimeApprovalRecord> request_runtime_approval(AppState& state, RuntimeApprovalRecord record) {
  return with_approval_register(
      state, [&](ApprovalRuntimeState& approvals) { return file_pending(approvals, std::move(record)); });
}

// Works in three stages: file the record and register the waiter under the lock, announce and
// block outside it, then take the lock again to withdraw the request or use up the yes.
Result<ApprovalWaitOutcome> request_runtime_approval_and_wait(
    AppState& state, RuntimeApprovalRecord record, const base::StopFlag& stop,
    const std::function<void(const RuntimeApprovalRecord&)>& announce) {
  using Filed = std::optional<std::pair<RuntimeApprovalRecord, OneValueReceiver<RuntimeApprovalRecord>>>;
  // Two layers come back: a failed Result means the register could not be reached, while an empty
  // optional means the id is taken.
  auto filed = with_approval_register(state, [&](ApprovalRuntimeState& approvals) -> Filed {
    if (auto waiting = approvals.pending.find(record.approval_id); waiting != approvals.pending.end()) {
      const RuntimeApprovalRecord& other = waiting->second;
      // If one chat has an id pending, another chat asking under that id is turned away and the
      // first prompt stays as it was. A repeat from the same session with the same digest passes,
      // and one answer then reaches both waiters.
      if (other.session_id != record.session_id || arguments_digest_of(other) != arguments_digest_of(record)) {
        return std::nullopt;
      }
    }
    RuntimeApprovalRecord stored = file_pending(approvals, std::move(record));
    auto [sender, receiver] = make_one_value_channel<RuntimeApprovalRecord>();
    // The id is read from the stored copy, because the record was moved away a step earlier.
    approvals.approval_waiters[stored.approval_id].push_back(std::move(sender));
    return std::pair{std::move(stored), std::move(receiver)};
  });
  if (!filed) return fail(std::move(filed.error()));
  if (!*filed) return ApprovalWaitOutcome::taken;
  const std::string approval_id = (*filed)->first.approval_id;
  // Runs with the lock released, so the callback may itself lead to an answer through the
  // resolving functions.
  announce((*filed)->first);

  RuntimeApprovalRecord answer;
  while (true) {
    // The wait is cut into 200 ms slices because a stop request does not wake the channel; a stop
    // is noticed at the end of the current slice.
    const OneValueWait seen = (*filed)->second.receive_for(kApprovalWaitTick, answer);
    if (seen == OneValueWait::value) break;
    // A closed channel counts as a stop, since no answer can arrive through it any more.
    const bool stopping = seen == OneValueWait::closed || stop.stop_requested() ||
                          base::process_stop_flag().stop_requested();
    if (!stopping) continue;
    // Nobody is left to run the call: the prompt is withdrawn rather than left to be
    // approved for nothing. An answer that came in meanwhile still counts.
    auto withdrawn = with_approval_register(state, [&](ApprovalRuntimeState& approvals) {
      // True means the request was still pending and this rejection won. False means another
      // thread resolved it first, so there may be a real answer to read.
      return approvals.resolve_by_approval_id(approval_id, false).has_value();
    });
    if (!withdrawn) return fail(std::move(withdrawn.error()));
    // The other resolver sent its answer under the same lock this thread has just held, so a wait
    // of zero is enough to find it.
    if (*withdrawn || (*filed)->second.receive_for(std::chrono::milliseconds(0), answer) != OneValueWait::value) {
      return ApprovalWaitOutcome::stopped;
    }
    break;
  }
  if (answer.confirmed != std::optional<bool>(true)) return ApprovalWaitOutcome::rejected;
  // The waiting asker runs the call itself, so this confirmation is used up here: a
  // later dispatch of the same call id asks again instead of running a second time.
  auto used = with_approval_register(state, [&](ApprovalRuntimeState& approvals) {
    // The list is newest first, so stopping at the first match marks the resolution just received
    // and leaves older ones of the same id alone.
    for (auto& resolved : approvals.recent) {
      if (resolved.record.approval_id != approval_id) continue;
      resolved.consumed = true;
      break;
    }
  });
  // If the yes cannot be marked as used, the caller gets an error and not a confirmation.
  if (!used) return fail(std::move(used.error()));
  return ApprovalWaitOutcome::confirmed;
}

namespace {

std::string unanswered_call_error(std::string_view tool_name, std::string_view code, std::string_view message) {
  // The JSON library reads a braced list as an object only when each element is a pair starting
  // with text; an element of another form would turn it into an array.
  const Json error = {{"error", {{"code", code}, {"message", message}, {"retryable", false}}},
                      {"ok", false},
                      {"tool", tool_name}};
  return dump_compact(error);
}

}  // namespace

std::string runtime_approval_denied_error(std::string_view tool_name) {
  return unanswered_call_error(tool_name, kApprovalDeniedCode,
                               "The user denied this call in the app, so it did not run. Do not call it again in "
                               "this turn; tell the user what could not be done without it and go on.");
}

// Goes with the taken outcome, where nothing was filed; the text invites a later try because the
// id is free again once the other prompt is answered.
std::string runtime_approval_taken_error(std::string_view tool_name) {
  return unanswered_call_error(tool_name, kApprovalTakenCode,
                               "Another call with the same call id waits for the user's approval, so this call was "
                               "not put to the user and did not run. Try it again once that approval is answered.");
}

std::string runtime_approval_lapsed_error(std::string_view tool_name) {
  return unanswered_call_error(tool_name, kApprovalLapsedCode,
                               "The turn stopped before the user answered the approval, so this call did not run.");
}

// A failed Result means the register could not be reached; an empty optional inside a good one
// means nothing was pending under the id, for instance because it was already answered.
Result<std::optional<RuntimeApprovalRecord>> resolve_runtime_approval_by_approval_id(
    AppState& state, std::string_view approval_id, bool confirmed) {
  return with_approval_register(state, [&](ApprovalRuntimeState& approvals) {
    return approvals.resolve_by_approval_id(approval_id, confirmed);
  });
}

Result<std::optional<RuntimeApprovalRecord>> resolve_runtime_approval_by_call_id(
    AppState& state, std::string_view call_id, bool confirmed) {
  return with_approval_register(state, [&](ApprovalRuntimeState& approvals) {
    return resolve_only_pending_where(approvals, confirmed, [&](const RuntimeApprovalRecord& record) {
      // The presence test guards the dereference and keeps records without a call id from
      // matching, even when the text asked for is empty.
      return record.call_id && *record.call_id == call_id;
    });
  });
}

// When several pending records share the key, one call resolves one of them and the others stay
// pending.
Result<std::optional<RuntimeApprovalRecord>> resolve_runtime_approval_by_source_key(
    AppState& state, std::string_view source_key, bool confirmed) {
  return with_approval_register(state, [&](ApprovalRuntimeState& approvals) {
    return resolve_first_pending_where(approvals, confirmed, [&](const RuntimeApprovalRecord& record) {
      return record.source_key == source_key;
    });
  });
}

// Neither reads nor sets the consumed mark, and looks at the whole recent list: a yes still counts
// here after it was used or after a later rejection under the same call id.
Result<bool> runtime_approval_confirmed_by_call_id(AppState& state, std::string_view call_id) {
  return with_approval_register(state, [&](ApprovalRuntimeState& approvals) {
    return std::any_of(approvals.recent.begin(), approvals.recent.end(), [&](const auto& resolved) {
      return resolved.record.call_id && *resolved.record.call_id == call_id &&
             resolved.record.confirmed == std::optional<bool>(true);
    });
  });
}

Result<bool> take_confirmed_runtime_approval_by_approval_id(
    AppState& state, std::string_view approval_id,
    std::optional<std::string_view> arguments_digest) {
  return with_approval_register(state, [&](ApprovalRuntimeState& approvals) {
    // Only the newest resolution of the id counts: a later rejection withdraws an
    // earlier yes, and a yes that was used once lets nothing further through.
    auto newest = std::find_if(approvals.recent.begin(), approvals.recent.end(),
                               [&](const auto& resolved) { return resolved.record.approval_id == approval_id; });
    // The search runs from the front, so it meets the newest resolution first and an older yes
    // behind a newer no is not reached.
    if (newest == approvals.recent.end() || newest->consumed) return false;
    if (newest->record.confirmed != std::optional<bool>(true)) return false;
    const std::optional<std::string> filed_digest = arguments_digest_of(newest->record);
    // A digest on one side only is a mismatch: a request filed with one cannot be taken by a
    // caller that passes none, nor the other way round.
    const bool same_arguments = arguments_digest ? (filed_digest && *filed_digest == *arguments_digest)
                                                 : !filed_digest.has_value();
    // Leaves without marking, so an ask with the wrong arguments does not use up the yes meant for
    // the right ones.
    if (!same_arguments) return false;
    // Set under the same hold of the lock as the checks above, so two callers racing for one
    // confirmation cannot both get true.
    newest->consumed = true;
    return true;
  });
}

Result<RuntimeApprovalSnapshot> runtime_approval_snapshot(AppState& state) {
  return with_approval_register(state, [](ApprovalRuntimeState& approvals) { return approvals.snapshot(); });
}

// Register before the docket can be resolved: a value sent while nobody waits is not kept for
// later.
Result<OneValueReceiver<Json>> register_review_docket_waiter(AppState& state, std::string_view docket_id) {
  return with_approval_register(state, [&](ApprovalRuntimeState& approvals) {
    auto [sender, receiver] = make_one_value_channel<Json>();
    approvals.docket_waiters[std::string(docket_id)].push_back(std::move(sender));
    // The explicit move is needed because a structured binding is not moved implicitly on return.
    return std::move(receiver);
  });
}

Result<void> resolve_review_docket_waiters(AppState& state, std::string_view docket_id, const Json& value) {
  return with_approval_register(state, [&](ApprovalRuntimeState& approvals) {
    auto found = approvals.docket_waiters.find(std::string(docket_id));
    // A docket without waiters is no error; the value is dropped and the call succeeds.
    if (found == approvals.docket_waiters.end()) return;
    // Taking the list out and erasing the entry first means a second resolve or a clear finds
    // nothing left to serve.
    std::vector<OneValueSender<Json>> waiters = std::move(found->second);
    approvals.docket_waiters.erase(found);
    for (auto& waiter : waiters) waiter.send(value);  // a waiter that has gone drops it
  });
}

Result<void> clear_review_docket_waiters(AppState& state, std::string_view docket_id) {
  return with_approval_register(state, [&](ApprovalRuntimeState& approvals) {
    auto found = approvals.docket_waiters.find(std::string(docket_id));
    if (found == approvals.docket_waiters.end()) return;
    std::vector<OneValueSender<Json>> waiters = std::move(found->second);
    approvals.docket_waiters.erase(found);
    // Closing lets a waiter tell a cleared docket from a resolved one: its wait ends as closed,
    // with no value.
    for (auto& waiter : waiters) waiter.close();
  });
}

}  // namespace vantor::runtime::approval_runtime
