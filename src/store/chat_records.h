#pragma once

// The chat history records of the store: sessions, their messages and the compaction
// summary of a session. Each is written in the store file (keys in table order), as a
// JSON value for channel answers (keys sorted) and as one line of its session file
// (compact, with the "type" tag first).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/shared_text.h"
#include "record_io/record_io.h"

namespace vantor::store {

// One conversation. Times "createdAt"/"updatedAt" are decimal epoch-millisecond texts;
// "deletedAt"/"archivedAt" are JSON integers and are left out of every form when absent.
struct ChatSessionRecord {
  std::string id;
  std::string title;
  std::string created_at;
  std::string updated_at;
  std::optional<Json> metadata;  // written as null when absent
  std::optional<std::int64_t> deleted_at;
  bool starred = false;
  bool archived = false;
  std::optional<std::int64_t> archived_at;

  bool operator==(const ChatSessionRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(ChatSessionRecord);

// One message of a conversation. The three optional keys are left out when absent, so
// "createdAt" is always the last key written.
struct ChatMessageRecord {
  std::string id;
  std::string session_id;
  std::string role;
  SharedText content;  // a long answer's text is shared with its transcript record
  std::optional<std::string> display_content;
  std::optional<Json> attachment;
  std::optional<Json> metadata;
  std::string created_at;

  bool operator==(const ChatMessageRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(ChatMessageRecord);

// The summary that stands for a session's folded older messages. All thirteen keys are
// always written; the three message keys as null when absent.
struct ChatSessionContextRecord {
  std::string session_id;
  std::string summary;
  std::string summary_source;
  std::int64_t total_message_count = 0;
  std::int64_t compacted_message_count = 0;
  std::int64_t tail_message_count = 0;
  std::int64_t compact_rounds = 0;
  std::int64_t summary_chars = 0;
  std::int64_t estimated_total_tokens = 0;
  std::optional<std::string> first_user_message;
  std::optional<std::string> last_user_message;
  std::optional<std::string> last_assistant_message;
  std::string updated_at;

  bool operator==(const ChatSessionContextRecord&) const = default;
};
VANTOR_DECLARE_RECORD_IO(ChatSessionContextRecord);

// The session-file line form: {"type":"<kind>", then the record's keys in table order}.
// The kinds are "session", "message" and "context". The message loader finds message
// lines by the exact text `"type":"message"`, so the compact text must keep it so.
OrderedJson session_line_json(const ChatSessionRecord& record);
OrderedJson session_line_json(const ChatMessageRecord& record);
OrderedJson session_line_json(const ChatSessionContextRecord& record);

// The same, as one compact line without the closing line feed.
std::string session_line_text(const ChatSessionRecord& record);
std::string session_line_text(const ChatMessageRecord& record);
std::string session_line_text(const ChatSessionContextRecord& record);

// The first session in `sessions` with this id, or null. Where each id was last found is
// remembered (a hint, checked before it is trusted), so the many lookups of the session a
// round works on each cost a comparison instead of a walk over every session the user has;
// only an id met for the first time, moved or absent is looked for along the list.
const ChatSessionRecord* find_session_record(const std::vector<ChatSessionRecord>& sessions, std::string_view id);
ChatSessionRecord* find_session_record(std::vector<ChatSessionRecord>& sessions, std::string_view id);

}  // namespace vantor::store
