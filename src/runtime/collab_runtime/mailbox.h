#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "runtime/types/collab.h"

namespace vantor {
struct AppStore;
}  // namespace vantor

// A team session's mailbox: the durable messages of "collabMailboxMessages" that members,
// the coordinator and the system send each other. A message is read once "readAt" is
// set; "status" is only what the reader is shown. The caller holds the store lock;
// nothing here saves, locks or emits. Reading one member's mailbox (and marking it read)
// is `read_collab_mailbox` in runtime/collab_runtime.h.
namespace vantor::runtime::collab_runtime {

// Stores a message of session "sessionId" (required, must exist). "fromMemberId" and
// "toMemberId" must name members of that session and "taskId" a task of it when given.
// Texts are trimmed; "fromKind" defaults to "system", "kind" to "message",
// "messageType" to the kind, "status" to "unread", "body" to the empty text;
// "attachmentRefs" keeps its non-blank texts, "payload" only an object. Stamps the
// session's "updatedAt" with the message's "createdAt" and answers the stored message.
// Fails with "缺少 sessionId", "协作会话不存在", "协作成员不存在或不属于该会话" or
// "协作任务不存在或不属于该会话" and stores nothing then.
Result<runtime::types::CollabMailboxMessageRecord> post_collab_message(AppStore& store, const Json& payload);

// Copies of the session's messages, oldest "createdAt" first (equal times in store
// order): to or from `member_id` when given, about `task_id` when given, only those
// without "readAt" when `unread_only`; a positive `limit` keeps the newest that many.
std::vector<runtime::types::CollabMailboxMessageRecord> list_collab_messages(
    const AppStore& store, const std::string& session_id, const std::optional<std::string>& member_id,
    const std::optional<std::string>& task_id, bool unread_only, std::optional<std::size_t> limit);

// Marks read, at `now`, every stored message that is still unread and has the id of one
// of `messages`; messages already read keep their time.
void mark_collab_messages_read(AppStore& store,
                               const std::vector<runtime::types::CollabMailboxMessageRecord>& messages,
                               std::int64_t now);

// Prunes the session's read messages that were read more than 7 days ago, except the
// `keep` newest read ones by "createdAt" (a keep of 0 counts as 1). Unread messages are
// never removed. Answers how many messages went.
std::size_t cleanup_collab_mailbox(AppStore& store, const std::string& session_id, std::size_t keep);

}  // namespace vantor::runtime::collab_runtime
