#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>  // records hold JSON values by value

#include "base/async.h"
#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"
#include "event_contracts/runtime_events.h"
#include "runtime/one_value_channel.h"

namespace vantor {
class AppState;
}  // namespace vantor

// The in-memory register of things that wait for the user's yes or no (a tool call, a
// runtime query, a review docket, a video script), and the blocking waiters of review
// dockets. It lives in the application state behind a lock of its own and is never
// saved: pending approvals are gone after a restart.
namespace vantor::runtime::approval_runtime {

inline constexpr std::string_view kApprovalLockPoisoned = "approval runtime lock 已损坏";
// The recent list keeps this many resolved records, newest first.
inline constexpr std::size_t kRecentApprovalLimit = 50;
// The metadata key under which an asker files the digest of the arguments it asks about.
inline constexpr std::string_view kApprovalArgumentsDigestKey = "argumentsDigest";

// One approval. Every key is written, absent values as null.
struct RuntimeApprovalRecord {
  std::string approval_id;
  std::string source_kind;  // "mcp_tool", "runtime_query", "review_docket", "manuscript_script"
  std::string source_key;
  std::optional<std::string> session_id;
  std::optional<std::string> task_id;
  std::optional<std::string> runtime_id;
  std::optional<std::string> call_id;
  std::string name;
  std::string status;  // "pending", "confirmed" or "rejected"
  event_contracts::RuntimeApprovalDetails details;
  std::optional<Json> metadata;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> resolved_at;
  std::optional<bool> confirmed;

  // A new pending record made now, without scope ids or metadata.
  static RuntimeApprovalRecord pending(std::string approval_id, std::string source_kind,
                                       std::string source_key, std::string name,
                                       event_contracts::RuntimeApprovalDetails details);
  // This record with all four scope ids replaced (an absent one is cleared).
  RuntimeApprovalRecord with_scope(std::optional<std::string> session_id,
                                   std::optional<std::string> task_id,
                                   std::optional<std::string> runtime_id,
                                   std::optional<std::string> call_id) const;
  // This record with the given metadata.
  RuntimeApprovalRecord with_metadata(Json metadata) const;
  // This record with the arguments digest set in its metadata (an object is made when
  // the metadata is absent or not an object; other keys are kept).
  RuntimeApprovalRecord with_arguments_digest(std::string digest) const;

  bool operator==(const RuntimeApprovalRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(RuntimeApprovalRecord);

// A resolved record in the recent list, with whether a gate has already used its
// confirmation (see `take_confirmed_runtime_approval_by_approval_id`).
struct ResolvedRuntimeApproval {
  RuntimeApprovalRecord record;
  bool consumed = false;
};

// A copy of the register for display; both lists newest `updatedAt` first (stable).
struct RuntimeApprovalSnapshot {
  std::size_t pending_count = 0;
  std::size_t resolved_count = 0;  // records in the recent list, not a lifetime count
  std::vector<RuntimeApprovalRecord> pending;
  std::vector<RuntimeApprovalRecord> recent;

  // {"pendingCount", "resolvedCount", "pending", "recent"}.
  Json to_value() const;
};

// The register. One lock (the application state's slot) guards all three members.
struct ApprovalRuntimeState {
  // Pending records by approval id; no size limit, no expiry.
  std::map<std::string, RuntimeApprovalRecord> pending;
  // Resolved records, newest resolution first, at most kRecentApprovalLimit.
  std::deque<ResolvedRuntimeApproval> recent;
  // Review docket id → the sending ends of its waiters, in registration order.
  std::unordered_map<std::string, std::vector<OneValueSender<Json>>> docket_waiters;
  // Approval id → the askers waiting for its resolution (see request_runtime_approval_and_wait).
  std::unordered_map<std::string, std::vector<OneValueSender<RuntimeApprovalRecord>>> approval_waiters;

  // Resolves the pending record with this id: it leaves the pending map, a copy goes
  // to the front of the recent list and every asker waiting on the id is handed the
  // resolved record. Nothing when no pending record has the id.
  std::optional<RuntimeApprovalRecord> resolve_by_approval_id(std::string_view approval_id,
                                                              bool confirmed);
  // A display copy of the register (see RuntimeApprovalSnapshot).
  RuntimeApprovalSnapshot snapshot() const;
};

// The digest gates file with a request and compare on taking a confirmation: the
// SHA-256 (hex) of the canonical compact JSON text of the arguments.
std::string runtime_approval_arguments_digest(const Json& arguments);

// Files `record` as pending under its approval id (status "pending", resolution cleared,
// `updatedAt` now) and returns the stored record. A pending record with the same id is
// replaced but its `createdAt` is kept.
Result<RuntimeApprovalRecord> request_runtime_approval(AppState& state, RuntimeApprovalRecord record);

// Resolve the pending record with this approval id, the one pending record whose
// `callId` equals the text (none when several do: the answer cannot tell which prompt it
// meant), or the first whose `sourceKey` (any source kind) does. Nothing when none is
// pending; a record is resolved at most once.
Result<std::optional<RuntimeApprovalRecord>> resolve_runtime_approval_by_approval_id(
    AppState& state, std::string_view approval_id, bool confirmed);
Result<std::optional<RuntimeApprovalRecord>> resolve_runtime_approval_by_call_id(
    AppState& state, std::string_view call_id, bool confirmed);
Result<std::optional<RuntimeApprovalRecord>> resolve_runtime_approval_by_source_key(
    AppState& state, std::string_view source_key, bool confirmed);

// True when a record in the recent list carries this call id and was confirmed, of any
// source kind, however often asked. Kept for display-side callers; an approval gate
// must use `take_confirmed_runtime_approval_by_approval_id`, because call ids repeat.
Result<bool> runtime_approval_confirmed_by_call_id(AppState& state, std::string_view call_id);

// The one-shot check of an approval gate. Looks at the newest resolution of this
// approval id in the recent list: true only when it was confirmed, its confirmation has
// not been taken yet, and its metadata's arguments digest equals `arguments_digest`
// (both absent counts as equal). A true answer uses the confirmation up, so the same
// approval lets exactly one run through.
//
// A gate files its request under an approval id that names the call (an MCP tool call
// uses "mcp:{server}:{tool}:{callId}") with
// `with_arguments_digest(runtime_approval_arguments_digest(arguments))`, and when the
// call comes again takes the confirmation with the same id and digest.
Result<bool> take_confirmed_runtime_approval_by_approval_id(
    AppState& state, std::string_view approval_id,
    std::optional<std::string_view> arguments_digest);

Result<RuntimeApprovalSnapshot> runtime_approval_snapshot(AppState& state);

// The error codes and the tool error texts (compact JSON, the shape of the approval
// error) an asker answers with when the user said no, or when the turn or the program
// stopped before the user answered, so the model is told the call did not run and
// why, and the page can tell a refusal or a lapse from a failure.
inline constexpr std::string_view kApprovalDeniedCode = "APPROVAL_DENIED";
inline constexpr std::string_view kApprovalLapsedCode = "APPROVAL_LAPSED";
inline constexpr std::string_view kApprovalTakenCode = "APPROVAL_TAKEN";
std::string runtime_approval_denied_error(std::string_view tool_name);
std::string runtime_approval_lapsed_error(std::string_view tool_name);
std::string runtime_approval_taken_error(std::string_view tool_name);

// How a wait for the user's answer ended. `taken`: a prompt under the same approval id
// already waits for another chat or other arguments (the provider gave two calls one
// id), so this one was not filed: one answer must never run both calls.
enum class ApprovalWaitOutcome { confirmed, rejected, stopped, taken };

// Files `record` as `request_runtime_approval` does, calls `announce` with the stored
// record (the asker shows the prompt there), and then blocks until the user resolves
// it or `stop` (or the program's shutdown) is requested. A stopped wait withdraws the
// request (resolved as rejected) so nothing is left to answer for a call that will
// never run. The waiter is registered under the same hold of the lock as the request,
// so an answer given at once is never missed.
Result<ApprovalWaitOutcome> request_runtime_approval_and_wait(
    AppState& state, RuntimeApprovalRecord record, const base::StopFlag& stop,
    const std::function<void(const RuntimeApprovalRecord&)>& announce);

// A new waiter on a review docket; the caller waits on the returned end outside the lock.
Result<OneValueReceiver<Json>> register_review_docket_waiter(AppState& state,
                                                             std::string_view docket_id);
// Sends each waiter of the docket, in registration order, its own copy of `value` and
// forgets them; a waiter that has gone is skipped.
Result<void> resolve_review_docket_waiters(AppState& state, std::string_view docket_id,
                                           const Json& value);
// Closes every waiter of the docket without a value and forgets them.
Result<void> clear_review_docket_waiters(AppState& state, std::string_view docket_id);

}  // namespace vantor::runtime::approval_runtime
