/*
 * Keeps the mailbox messages of the sessions in one store list: posting appends, listing copies
 * out, marking sets the read time, and pruning removes old read messages. A payload is first read
 * into a request, then checked against the session, members and tasks, and stored after that.
 * Whether a message is read depends on `read_at` alone, in listing, marking and pruning alike.
 * Because listings are copies, marking finds the stored messages again by id.
 */
#include "runtime/collab_runtime/mailbox.h"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "runtime/collab_runtime/common.h"
#include "runtime/collab_runtime/request_reading.h"
#include "runtime/collab_runtime/sessions.h"
#include "store/app_store.h"

namespace vantor {

// The quoted names are the payload's keys and the pointers say which field each one fills.
// `attachment_refs` is a plain list, so a missing list and an empty one look the same afterwards.
VANTOR_RECORD(runtime::collab_runtime::CollabMessageRequest, "CollabMessageRequest",
    optional("sessionId", &R::session_id), optional("fromMemberId", &R::from_member_id),
    optional("toMemberId", &R::to_member_id), optional("fromKind", &R::from_kind),
    optional("taskId", &R::task_id), optional("kind", &R::kind), optional("messageType", &R::message_type),
    optional("status", &R::status), optional("subject", &R::subject), optional("body", &R::body),
    defaulted("attachmentRefs", &R::attachment_refs), optional("payload", &R::payload));

}  // namespace vantor

namespace vantor::runtime::collab_runtime {

using runtime_records::CollabMailboxMessageRecord;

namespace {

// Read messages older than this (by "readAt") may be pruned.
constexpr std::int64_t kMailboxReadRetentionMs = 604'800'000;

// Both ids have to match, so a member of another session is refused as an unknown one is.
bool mailbox_has_member(const store::AppStore& store, const std::string& session_id, const std::string& member_id) {
  return std::any_of(store.collab_members.begin(), store.collab_members.end(), [&](const auto& member) {
    return member.id == member_id && member.session_id == session_id;
  });
}

}  // namespace

// A text field added to the request has to be added to this list as well, or a blank value would
// count as given and override a default. `payload` is left out on purpose of its content: its
// texts keep their blanks.
Result<CollabMessageRequest> read_collab_message_request(const Json& payload) {
  return read_settled_request<CollabMessageRequest>(payload, [](CollabMessageRequest& r) {
    settle_request_texts({&r.session_id, &r.from_member_id, &r.to_member_id, &r.from_kind, &r.task_id, &r.kind,
                          &r.message_type, &r.status, &r.subject, &r.body});
    settle_request_texts(r.attachment_refs);
  });
}

Result<CollabMailboxMessageRecord> post_collab_message(store::AppStore& store, const Json& payload) {
  auto request = read_collab_message_request(payload);
  if (!request) return fail(std::move(request.error()));
  return post_collab_message(store, *request);
}

Result<CollabMailboxMessageRecord> post_collab_message(store::AppStore& store, const CollabMessageRequest& request) {
  const auto& session_id = request.session_id;
  if (!session_id) return fail("缺少 sessionId");
  auto* session = find_collab_session(store, *session_id);
  if (session == nullptr) return fail("协作会话不存在");
  const auto& from_member_id = request.from_member_id;
  const auto& to_member_id = request.to_member_id;
  // Each end is checked only when given, so a message may lack a sender, an addressee or both.
  for (const auto* member_id : {&from_member_id, &to_member_id}) {
    if (*member_id && !mailbox_has_member(store, *session_id, **member_id)) {
      return fail("协作成员不存在或不属于该会话");
    }
  }
  const auto& task_id = request.task_id;
  if (task_id && std::none_of(store.collab_tasks.begin(), store.collab_tasks.end(), [&](const auto& task) {
        return task.id == *task_id && task.session_id == *session_id;
      })) {
    return fail("协作任务不存在或不属于该会话");
  }

  // The refusals are all above this point, so a refused message leaves neither a record nor a
  // changed session time.
  CollabMailboxMessageRecord message;
  message.created_at = now_i64();
  // The id is chosen against the list before the message joins it; that is what keeps it distinct
  // from the ids already there.
  message.id = unique_record_id(store.collab_mailbox_messages, "collab-msg");
  message.session_id = *session_id;
  message.from_member_id = from_member_id;
  message.to_member_id = to_member_id;
  message.from_kind = request.from_kind.value_or("system");
  message.task_id = task_id;
  message.kind = request.kind.value_or("message");
  // Falls back in two steps: with kind "report" and no message type the type is "report"; with
  // neither it is "message".
  message.message_type = request.message_type.value_or(request.kind.value_or("message"));
  // A status given by the request is stored as text and does not set `read_at`: a message posted
  // with status "read" still lists as unread until it is marked.
  message.status = request.status.value_or("unread");
  message.subject = request.subject;
  message.body = request.body.value_or("");
  message.attachment_refs = request.attachment_refs;
  if (request.payload) message.payload = request.payload->value;
  store.collab_mailbox_messages.push_back(message);
  session->updated_at = message.created_at;
  return message;
}

std::vector<CollabMailboxMessageRecord> list_collab_messages(const store::AppStore& store, const std::string& session_id,
                                                             const std::optional<std::string>& member_id,
                                                             const std::optional<std::string>& task_id,
                                                             bool unread_only, std::optional<std::size_t> limit) {
  std::vector<CollabMailboxMessageRecord> messages;
  for (const CollabMailboxMessageRecord& message : store.collab_mailbox_messages) {
    // Told by the record itself, before any id's text is compared: most of a long
    // mailbox has been read.
    if (unread_only && message.read_at) continue;
    if (message.session_id != session_id) continue;
    // A message to nobody in particular reaches only its sender's listing.
    if (member_id && message.to_member_id != *member_id && message.from_member_id != *member_id) continue;
    // A message without a task differs from any given id, so it drops out as soon as a task is
    // asked for.
    if (task_id && message.task_id != *task_id) continue;
    messages.push_back(message);
  }
  std::stable_sort(messages.begin(), messages.end(),
                   [](const auto& a, const auto& b) { return a.created_at < b.created_at; });
  // The list is in time order here, so dropping from the front removes the oldest. A limit of 0
  // means no limit, not an empty answer.
  if (limit && *limit > 0 && messages.size() > *limit) {
    messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(*limit));
  }
  return messages;
}

void mark_collab_messages_read(store::AppStore& store, const std::vector<CollabMailboxMessageRecord>& messages,
                               std::int64_t now) {
  // Gathering the ids in a set lets one pass over the store do the marking. The caller's copies
  // are not touched and still show their old state.
  std::unordered_set<std::string> ids;
  for (const auto& message : messages) ids.insert(message.id);
  for (CollabMailboxMessageRecord& message : store.collab_mailbox_messages) {
    // Skipping messages already read keeps the time of the first reading, so marking the same
    // messages twice changes nothing more.
    if (message.read_at || !ids.contains(message.id)) continue;
    message.read_at = now;
    message.status = "read";
  }
}

std::size_t cleanup_collab_mailbox(store::AppStore& store, const std::string& session_id, std::size_t keep) {
  if (keep == 0) keep = 1;
  const std::int64_t now = now_i64();
  // The subtraction is made only where it cannot overflow; a clock reading too near the smallest
  // value gets that value as the cutoff. With now at 1,000,000,000 the cutoff is 395,200,000, and
  // a message read exactly then stays, as the comparisons are strict.
  const std::int64_t cutoff = now < std::numeric_limits<std::int64_t>::min() + kMailboxReadRetentionMs
                                  ? std::numeric_limits<std::int64_t>::min()
                                  : now - kMailboxReadRetentionMs;
  std::vector<const CollabMailboxMessageRecord*> read;
  bool any_stale = false;
  for (const auto& message : store.collab_mailbox_messages) {
    if (message.session_id != session_id || !message.read_at) continue;
    read.push_back(&message);
    if (*message.read_at < cutoff) any_stale = true;
  }
  // Nothing could be removed in either case. The first check also guarantees more than `keep`
  // entries, which the loop that reads `read[i]` relies on.
  if (read.size() <= keep || !any_stale) return 0;
  // Newest goes by creation, not by reading time; of two created at the same time the one stored
  // earlier comes first.
  std::stable_sort(read.begin(), read.end(), [](const auto* a, const auto* b) { return a->created_at > b->created_at; });
  // The ids are copied because erasing moves records about in the list, after which the pointers
  // in `read` must not be used.
  std::unordered_set<std::string> kept;
  for (std::size_t i = 0; i < keep; ++i) kept.insert(read[i]->id);
  const auto before = store.collab_mailbox_messages.size();
  // With `keep` 2 and read messages created at 1, 2, 3 and 4, the last two are kept whatever their
  // age. Of the first two, those read before the cutoff go; if just 2 is stale, 1 stays.
  std::erase_if(store.collab_mailbox_messages, [&](const CollabMailboxMessageRecord& message) {
    return message.session_id == session_id && message.read_at && *message.read_at < cutoff &&
           !kept.contains(message.id);
  });
  return before - store.collab_mailbox_messages.size();
}

}  // namespace vantor::runtime::collab_runtime
