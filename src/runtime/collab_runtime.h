#pragma once

#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "runtime/types/collab.h"
#include "runtime/types/review.h"

namespace vantor {
struct AppStore;
}  // namespace vantor

// Read-side views of the collaboration records: review docket counts and lists, and a
// member's mailbox. The caller holds the store lock.
namespace vantor::collab_runtime {

// {"total", "pending", "approved", "rejected", "changesRequested", "skipped",
// "archived", "expiredPending", "linkedTasks"} over the store's review dockets.
Json review_docket_stats(const AppStore& store);

// The dockets matching the payload's "status", "sourceKind", "taskId" and "sessionId"
// (absent or blank: no filter), pending first, then newest "createdAt" first, cut to a
// positive "limit".
std::vector<runtime::types::ReviewDocketRecord> list_review_dockets(const AppStore& store, const Json& payload);

// The mailbox messages of collaboration session "sessionId" (required), for "memberId"
// and "taskId" when given, unread ones only with "unreadOnly", up to "limit"; with
// "markRead" the returned messages are marked read now. Fails with "缺少 sessionId" or
// "协作会话不存在".
Result<std::vector<runtime::types::CollabMailboxMessageRecord>> read_collab_mailbox(AppStore& store,
                                                                                   const Json& payload);

}  // namespace vantor::collab_runtime
