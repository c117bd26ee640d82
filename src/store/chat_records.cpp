/*
 * Binds the three chat records to their JSON keys and builds from those tables the tagged lines of
 * a session file. A record becomes ordered JSON, is copied behind its type tag, and is then dumped
 * to compact text. Finding a session by id is separate work and shares one table of atomic
 * position hints across all callers.
 */
#include "store/chat_records.h"

#include <array>
#include <atomic>
#include <functional>
#include <utility>

#include "record_io/codec.h"

namespace vantor {

// The two flags are defaulted, so a session stored without them still reads, as neither starred
// nor archived.
VANTOR_RECORD(store::ChatSessionRecord, "ChatSessionRecord",
    required("id", &R::id), required("title", &R::title), required("createdAt", &R::created_at),
    required("updatedAt", &R::updated_at), optional("metadata", &R::metadata),
    optional("deletedAt", &R::deleted_at).skip_if_absent(), defaulted("starred", &R::starred),
    defaulted("archived", &R::archived), optional("archivedAt", &R::archived_at).skip_if_absent());

VANTOR_RECORD(store::ChatMessageRecord, "ChatMessageRecord",
    required("id", &R::id), required("sessionId", &R::session_id), required("role", &R::role),
    required("content", &R::content), optional("displayContent", &R::display_content).skip_if_absent(),
    optional("attachment", &R::attachment).skip_if_absent(),
    optional("metadata", &R::metadata).skip_if_absent(), required("createdAt", &R::created_at));

VANTOR_RECORD(store::ChatSessionContextRecord, "ChatSessionContextRecord",
    required("sessionId", &R::session_id), required("summary", &R::summary),
    required("summarySource", &R::summary_source), required("totalMessageCount", &R::total_message_count),
    required("compactedMessageCount", &R::compacted_message_count),
    required("tailMessageCount", &R::tail_message_count), required("compactRounds", &R::compact_rounds),
    required("summaryChars", &R::summary_chars), required("estimatedTotalTokens", &R::estimated_total_tokens),
    optional("firstUserMessage", &R::first_user_message), optional("lastUserMessage", &R::last_user_message),
    optional("lastAssistantMessage", &R::last_assistant_message), required("updatedAt", &R::updated_at));

}  // namespace vantor

namespace vantor::store {

VANTOR_DEFINE_RECORD_IO(ChatSessionRecord)
VANTOR_DEFINE_RECORD_IO(ChatMessageRecord)
VANTOR_DEFINE_RECORD_IO(ChatSessionContextRecord)

namespace {

// The tag goes in first; the record's own keys follow in the order the file form has.
OrderedJson tagged_line(std::string_view kind, OrderedJson record) {
  OrderedJson line = OrderedJson::object();
  // OrderedJson keeps insertion order, so setting the tag while the object is empty makes it the
  // first key.
  line["type"] = kind;
  // A record key named "type" would overwrite the tag in place; none of the three tables has one.
  for (auto& [key, value] : record.items()) line[key] = std::move(value);
  return line;
}

}  // namespace

OrderedJson session_line_json(const ChatSessionRecord& record) {
  return tagged_line("session", record_io::to_ordered(record));
}
OrderedJson session_line_json(const ChatMessageRecord& record) {
  return tagged_line("message", record_io::to_ordered(record));
}
OrderedJson session_line_json(const ChatSessionContextRecord& record) {
  return tagged_line("context", record_io::to_ordered(record));
}

std::string session_line_text(const ChatSessionRecord& record) {
  return dump_compact(session_line_json(record));
}
std::string session_line_text(const ChatMessageRecord& record) {
  return dump_compact(session_line_json(record));
}
std::string session_line_text(const ChatSessionContextRecord& record) {
  return dump_compact(session_line_json(record));
}

namespace {

// Where recent ids were found, one place per hash slot (plus one; 0 is none). Any thread
// may read or replace a slot at any time: a hint only says where to look first.
constexpr std::size_t kSessionHintSlots = 256;
// Zero-initialised, so each slot starts as "none". The slots belong to no particular list: ids
// with the same slot replace each other's hint, which costs a walk but not a wrong id.
std::array<std::atomic<std::size_t>, kSessionHintSlots> session_hints{};

}  // namespace

const ChatSessionRecord* find_session_record(const std::vector<ChatSessionRecord>& sessions, std::string_view id) {
  std::atomic<std::size_t>& hint = session_hints[std::hash<std::string_view>{}(id) % kSessionHintSlots];
  // Relaxed order is enough, because the number publishes no other data and is checked before use.
  const std::size_t at = hint.load(std::memory_order_relaxed);
  // The size test comes first so that a stale hint cannot index past the end: a hint of 3 fails on
  // a list of two, and on a list of five it reads index 2, where the id must still match.
  if (at > 0 && at <= sessions.size() && sessions[at - 1].id == id) return &sessions[at - 1];
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    if (sessions[i].id == id) {
      // Stored plus one, so index 0 becomes 1 and stays distinct from an empty slot.
      hint.store(i + 1, std::memory_order_relaxed);
      return &sessions[i];
    }
  }
  // A miss leaves the slot as it was, so an absent id walks the whole list on each call.
  return nullptr;
}

ChatSessionRecord* find_session_record(std::vector<ChatSessionRecord>& sessions, std::string_view id) {
  // Without std::as_const this overload would call itself. The pointer leads into the vector, so
  // it must not be kept across an erase or a growth that moves the elements.
  return const_cast<ChatSessionRecord*>(find_session_record(std::as_const(sessions), id));
}

}  // namespace vantor::store
