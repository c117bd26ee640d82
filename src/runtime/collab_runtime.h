#pragma once

#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "runtime/types/collab.h"
#include "runtime/types/review.h"

namespace vantor {
struct AppStore;
}  // namespace vantor

// The collaboration records: review docket creation, counts and lists, and a member's
// mailbox. The caller holds the store lock (writable for the operations that change
// the store); nothing here saves, locks or emits.
namespace vantor::runtime::collab_runtime {

// Opens a pending review docket from the payload and appends it to "reviewDockets";
// answers a copy. Payload texts are trimmed, an empty text or a value of the wrong type
// counts as absent: "sourceKind" (else "team"), "sourceId", "sessionId", "taskId",
// "title" (else the first 56 characters of the summary), "summary" (else "body", else
// "需要人工审批"), "body", "decisionType" ("approve"), "priority" ("normal"), "riskLevel"
// ("medium"), "proposedAction" (an object), "evidenceRefs", "artifactRefs", "options",
// "createdByAgentId", "assignedToUserId", "expiresAt" (a whole number). Fails with
// "协作会话不存在", "协作任务不存在" or "审批项任务不属于指定协作会话" when the named
// session or task does not exist or do not belong together. A docket for a team task
// first hands that task in for review ("wait-review", with "reviewDocketId" and
// "reviewStatus" merged into its metadata); when the task cannot move, that error is
// answered and nothing is stored. While the docket is pending only its decision moves
// the task.
Result<runtime::types::ReviewDocketRecord> create_review_docket(AppStore& store, const Json& payload);

// Records a decision on the pending docket "docketId": "decision" is one of approve(d),
// reject(ed), requestChanges / request_changes / changes_requested, skip(ped) (exact);
// "comment", "selectedOptionId" and an object "patch" are kept. The docket takes the
// stored decision word as its status and is stamped decided now; the decision is
// appended to "reviewDecisions" and a copy answered. Fails with "缺少 docketId",
// "缺少 decision", "未知审批决定：<word>", "审批项不存在" or "审批项已经处理", and
// changes nothing then. A linked team task moves first to the payload's "taskStatus",
// else the docket's "proposedAction"."onDecisionTaskStatus" for the decision, else the
// decision's default (approved: running, rejected: failed, changes requested: claimed,
// skipped: unchanged); only an approval may complete it. When the task cannot move, its
// error is answered and nothing changes.
Result<runtime::types::ReviewDecisionRecord> decide_review_docket(AppStore& store, const Json& payload);

// Closes the docket "docketId" with `status` ("archived" or "skipped") when it is still
// pending, stamped decided now; any other docket is answered unchanged. No decision is
// recorded. Fails with "缺少 docketId" or "审批项不存在".
Result<runtime::types::ReviewDocketRecord> archive_review_docket(AppStore& store, const Json& payload,
                                                                 std::string_view status);

// {"total", "pending", "approved", "rejected", "changesRequested", "skipped",
// "archived", "expiredPending", "linkedTasks"} over the store's review dockets.
Json review_docket_stats(const AppStore& store);

// The dockets matching the payload's "status", "sourceKind", "taskId" and "sessionId"
// (absent or blank: no filter), pending first, then newest "createdAt" first, cut to a
// positive "limit".
std::vector<runtime::types::ReviewDocketRecord> list_review_dockets(const AppStore& store, const Json& payload);

// Reads the mailbox of collaboration session "sessionId" (required): the messages to or
// from "memberId" (a member of the session) when given, about "taskId" when given, only
// unread ones unless "unreadOnly" is false, the newest positive "limit" of them, oldest
// first. Unless "markRead" is false the listed unread messages are then marked read now;
// the answer shows them as they were before. Fails with "缺少 sessionId", "协作会话不存在"
// or "协作成员不存在或不属于该会话".
Result<std::vector<runtime::types::CollabMailboxMessageRecord>> read_collab_mailbox(AppStore& store,
                                                                                   const Json& payload);

// What `read_collab_mailbox` answers for the payload, read without changing the store,
// and whether that read would mark any message read (a listed message is still unread
// and "markRead" is not false). Fails as that read does.
struct CollabMailboxRead {
  std::vector<runtime::types::CollabMailboxMessageRecord> messages;
  bool marks_read = false;
};
Result<CollabMailboxRead> preview_collab_mailbox_read(const AppStore& store, const Json& payload);

}  // namespace vantor::runtime::collab_runtime
