#pragma once

// The history list of the sessions channels: stored chat sessions, sessions known only to
// the transcript index and the group chat rooms (synthetic "chatroom:<room id>" sessions
// without a record of their own), merged and ordered newest first; the transcripts of
// those chat rooms; and the archived-session list of the sessions index. Everything here
// reads the store value it is given (under the caller's lock) and changes nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "persistence/session_index.h"
#include "session_runtime/transcript_index.h"
#include "store/app_store.h"

namespace vantor::session_manager {

inline constexpr std::string_view kChatroomSessionPrefix = "chatroom:";

// Epoch milliseconds of a stored time text: the trimmed text as a signed 64-bit decimal
// integer (taken as milliseconds whatever its size), else as an RFC 3339 instant
// (sub-millisecond parts cut toward zero); 0 for anything else.
std::int64_t parse_observability_timestamp(std::string_view text);

// One chat-room message as a transcript entry of the room's synthetic session; the entry
// id is the message time times 1000 plus `position`, saturating at the 64-bit limits.
Json synthetic_chatroom_message_entry(const store::ChatRoomMessageRecord& message, std::size_t position,
                                      std::string_view room_id);

// One item per chat room with messages or checkpoints, newest first.
std::vector<Json> synthetic_chatroom_session_items(const store::AppStore& store);

// The room's messages as transcript entries, oldest first (equal times by message id);
// a limit above 0 keeps only the newest that many.
Json synthetic_chatroom_transcript_value(const std::vector<store::ChatRoomMessageRecord>& messages,
                                         std::string_view room_id, std::optional<std::size_t> limit);

using TranscriptEntriesById =
    std::unordered_map<std::string, session_runtime::SessionTranscriptFileMeta>;

// The "sessions:list" answer: transcript items (made by the caller from the transcript
// index, before taking the store lock), then the stored sessions they do not cover, then
// the chat rooms whose synthetic id is still free, newest first by parsed update time.
std::vector<Json> list_session_items(const store::AppStore& store, std::vector<Json> transcript_items,
                                     const TranscriptEntriesById& entries_by_id);

// One page of the same list: the items at `offset` and after, at most `limit` of them,
// with the number of items in the whole list. Only the page's items are built; the
// order is the one `list_session_items` gives for `transcripts` (the transcript index's
// entries in its order, each the item `transcript_session_meta_value` makes).
struct SessionItemsPage {
  std::vector<Json> items;
  std::size_t total = 0;
};
SessionItemsPage list_session_items_page(const store::AppStore& store,
                                         const std::vector<session_runtime::SessionTranscriptFileMeta>& transcripts,
                                         std::size_t offset, std::size_t limit);

// The entries of the sessions index marked archived, in index order, each as
// {"id", "title", "createdAt", "updatedAt", "archivedAt", "messageCount"}.
Json archived_session_items(const std::vector<persistence::SessionIndexEntry>& entries);

}  // namespace vantor::session_manager
