#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"
#include "runtime_records/collab.h"
#include "runtime_records/review.h"
#include "store/app_store_fwd.h"

// The collaboration records: review docket creation, counts and lists, and a member's
// mailbox. The caller holds the store lock (writable for the operations that change
// the store); nothing here saves, locks or emits.
namespace vantor::runtime::collab_runtime {

// The requests below are read once from their channel payload by the `read_*_request`
// readers, as the team's payload readers take keys: a key the request does not take is
// passed over, and null or a value of another kind counts as absent, so the field takes
// its default or the operation's own "missing" answer. Texts are trimmed and a blank text counts as
// none; blank entries of a list of texts are left out.

// "review:dockets:create": what a new docket says. "callId" names the approval the
// docket answers (else "proposedAction"."callId"); the docket itself does not keep it.
struct ReviewDocketRequest {
  std::optional<std::string> source_kind;
  std::optional<std::string> source_id;
  std::optional<std::string> session_id;
  std::optional<std::string> task_id;
  std::optional<std::string> title;
  std::optional<std::string> summary;
  std::optional<std::string> body;
  std::optional<std::string> decision_type;
  std::optional<std::string> priority;
  std::optional<std::string> risk_level;
  std::optional<record_io::JsonObject> proposed_action;
  std::vector<Json> evidence_refs;
  std::vector<std::string> artifact_refs;
  std::vector<Json> options;
  std::optional<std::string> created_by_agent_id;
  std::optional<std::string> assigned_to_user_id;
  std::optional<std::int64_t> expires_at;
  std::optional<std::string> call_id;
};
Result<ReviewDocketRequest> read_review_docket_request(const Json& payload);

// "review:dockets:decide": the decision on one docket.
struct ReviewDecisionRequest {
  std::optional<std::string> docket_id;
  std::optional<std::string> decision;
  std::optional<std::string> comment;
  std::optional<std::string> selected_option_id;
  std::optional<record_io::JsonObject> patch;
  std::optional<std::string> task_status;
};
Result<ReviewDecisionRequest> read_review_decision_request(const Json& payload);

// "review:dockets:get", "review:dockets:skip" and "review:dockets:archive": one docket.
struct ReviewDocketIdRequest {
  std::optional<std::string> docket_id;
};
Result<ReviewDocketIdRequest> read_review_docket_id_request(const Json& payload);

// "review:dockets:list": the filters, each off when absent; a limit that is not
// positive is no limit.
struct ReviewDocketListRequest {
  std::optional<std::string> status;
  std::optional<std::string> source_kind;
  std::optional<std::string> task_id;
  std::optional<std::string> session_id;
  std::optional<std::int64_t> limit;
};
Result<ReviewDocketListRequest> read_review_docket_list_request(const Json& payload);

// "team-runtime:read-mailbox" and the team tool that reads the mailbox; "unreadOnly" and
// "markRead" are on unless given as false.
struct CollabMailboxReadRequest {
  std::optional<std::string> session_id;
  std::optional<std::string> member_id;
  std::optional<std::string> task_id;
  bool unread_only = true;
  bool mark_read = true;
  std::optional<std::int64_t> limit;
};
Result<CollabMailboxReadRequest> read_collab_mailbox_read_request(const Json& payload);

// Opens a pending review docket and appends it to "reviewDockets"; answers a copy.
// Absent texts take their defaults: the source kind "team", the title the first 56
// characters of the summary, the summary the body, else "需要人工审批", the decision type
// "approve", the priority "normal", the risk level "medium". Fails with "协作会话不存在",
// "协作任务不存在" or "审批项任务不属于指定协作会话" when the named session or task does
// not exist or do not belong together. A docket for a team task first hands that task in
// for review ("wait-review", with "reviewDocketId" and "reviewStatus" merged into its
// metadata); when the task cannot move, that error is answered and nothing is stored.
// While the docket is pending only its decision moves the task.
Result<runtime_records::ReviewDocketRecord> create_review_docket(store::AppStore& store, const ReviewDocketRequest& request);

// Records a decision on the pending docket: the decision is one of approve(d),
// reject(ed), requestChanges / request_changes / changes_requested, skip(ped) (exact);
// the comment, the selected option and the patch are kept. The docket takes the stored
// decision word as its status and is stamped decided now; the decision is appended to
// "reviewDecisions" and a copy answered. Fails with "缺少 docketId", "缺少 decision",
// "未知审批决定：<word>", "审批项不存在" or "审批项已经处理", and changes nothing then.
// A linked team task moves first to the request's task status, else the docket's
// "proposedAction"."onDecisionTaskStatus" for the decision, else the decision's default
// (approved: running, rejected: failed, changes requested: claimed, skipped: unchanged);
// only an approval may complete it. When the task cannot move, its error is answered and
// nothing changes.
Result<runtime_records::ReviewDecisionRecord> decide_review_docket(store::AppStore& store,
                                                                  const ReviewDecisionRequest& request);

// Closes the docket with `status` ("archived" or "skipped") when it is still pending,
// stamped decided now; any other docket is answered unchanged. No decision is recorded.
// Fails with "缺少 docketId" or "审批项不存在".
Result<runtime_records::ReviewDocketRecord> archive_review_docket(store::AppStore& store, const ReviewDocketIdRequest& request,
                                                                 std::string_view status);

// {"total", "pending", "approved", "rejected", "changesRequested", "skipped",
// "archived", "expiredPending", "linkedTasks"} over the store's review dockets.
Json review_docket_stats(const store::AppStore& store);

// The dockets matching the request's filters, pending first, then newest "createdAt"
// first, cut to a positive limit.
std::vector<runtime_records::ReviewDocketRecord> list_review_dockets(const store::AppStore& store,
                                                                    const ReviewDocketListRequest& request);

// Reads the mailbox of the collaboration session (required): the messages to or from
// the member (a member of the session) when given, about the task when given, only
// unread ones unless `unread_only` is false, the newest positive limit of them, oldest
// first. Unless `mark_read` is false the listed unread messages are then marked read
// now; the answer shows them as they were before. Fails with "缺少 sessionId",
// "协作会话不存在" or "协作成员不存在或不属于该会话".
Result<std::vector<runtime_records::CollabMailboxMessageRecord>> read_collab_mailbox(
    store::AppStore& store, const CollabMailboxReadRequest& request);

// What `read_collab_mailbox` answers for the request, read without changing the store,
// and whether that read would mark any message read (a listed message is still unread
// and `mark_read` is on). Fails as that read does.
struct CollabMailboxRead {
  std::vector<runtime_records::CollabMailboxMessageRecord> messages;
  bool marks_read = false;
};
Result<CollabMailboxRead> preview_collab_mailbox_read(const store::AppStore& store, const CollabMailboxReadRequest& request);

}  // namespace vantor::runtime::collab_runtime
