#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"
#include "runtime_records/collab.h"
#include "store/app_store_fwd.h"

// A team session's mailbox: the durable messages of "collabMailboxMessages" that members,
// the coordinator and the system send each other. A message is read once "readAt" is
// set; "status" is only what the reader is shown. The caller holds the store lock;
// nothing here saves, locks or emits. Reading one member's mailbox (and marking it read)
// is `read_collab_mailbox` in runtime/collab_runtime.h.
namespace vantor::runtime::collab_runtime {

// "team-runtime:send-message" and the team tool that sends one: the message, read as
// the docket requests are (collab_runtime.h): unknown keys passed over, a value of another
// kind absent, texts trimmed, a blank one absent, blank entries of "attachmentRefs" left
// out. "payload" is the message's own content, kept as given.
struct CollabMessageRequest {
  std::optional<std::string> session_id;
  std::optional<std::string> from_member_id;
  std::optional<std::string> to_member_id;
  std::optional<std::string> from_kind;
  std::optional<std::string> task_id;
  std::optional<std::string> kind;
  std::optional<std::string> message_type;
  std::optional<std::string> status;
  std::optional<std::string> subject;
  std::optional<std::string> body;
  std::vector<std::string> attachment_refs;
  std::optional<record_io::JsonObject> payload;
};
Result<CollabMessageRequest> read_collab_message_request(const Json& payload);

// Stores a message of the request's session (required, must exist). The sender and the
// addressee must be members of that session and the task a task of it when given;
// "fromKind" defaults to "system", "kind" to "message", "messageType" to the kind,
// "status" to "unread", "body" to the empty text. Stamps the session's "updatedAt" with
// the message's "createdAt" and answers the stored message. Fails with "缺少 sessionId",
// "协作会话不存在", "协作成员不存在或不属于该会话" or "协作任务不存在或不属于该会话" and
// stores nothing then.
Result<runtime_records::CollabMailboxMessageRecord> post_collab_message(store::AppStore& store,
                                                                       const CollabMessageRequest& request);
// The same from a payload the program builds itself (a report request, a wake), read by
// `read_collab_message_request`.
Result<runtime_records::CollabMailboxMessageRecord> post_collab_message(store::AppStore& store, const Json& payload);

// Copies of the session's messages, oldest "createdAt" first (equal times in store
// order): to or from `member_id` when given, about `task_id` when given, only those
// without "readAt" when `unread_only`; a positive `limit` keeps the newest that many.
std::vector<runtime_records::CollabMailboxMessageRecord> list_collab_messages(
    const store::AppStore& store, const std::string& session_id, const std::optional<std::string>& member_id,
    const std::optional<std::string>& task_id, bool unread_only, std::optional<std::size_t> limit);

// Marks read, at `now`, every stored message that is still unread and has the id of one
// of `messages`; messages already read keep their time.
void mark_collab_messages_read(store::AppStore& store,
                               const std::vector<runtime_records::CollabMailboxMessageRecord>& messages,
                               std::int64_t now);

// Prunes the session's read messages that were read more than 7 days ago, except the
// `keep` newest read ones by "createdAt" (a keep of 0 counts as 1). Unread messages are
// never removed. Answers how many messages went.
std::size_t cleanup_collab_mailbox(store::AppStore& store, const std::string& session_id, std::size_t keep);

}  // namespace vantor::runtime::collab_runtime
