#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json.h"
#include "result.h"
#include "store/app_store.h"

namespace vantor::persistence {

// One line of a session file ("sessions/<stem>.jsonl"): a compact JSON object whose
// "type" ("session", "message", "context", "transcript", "checkpoint", "toolResult")
// tells which record the other keys hold.
using SessionFileEntry =
    std::variant<ChatSessionRecord, ChatMessageRecord, ChatSessionContextRecord,
                 runtime::types::SessionTranscriptRecord, runtime::types::SessionCheckpointRecord,
                 runtime::types::SessionToolResultRecord>;

// The line's object: "type" first, then the record's keys in its own order.
OrderedJson session_file_line_json(const SessionFileEntry& entry);

// Reads one trimmed line. "type" may stand anywhere but only once and must be one of the
// six kinds (case-sensitive); the other keys follow the record's reading rules; nothing
// may follow the object. The error is the JSON reader's text.
Result<SessionFileEntry> parse_session_file_line(std::string_view line);

// Replaces the session's file with the entries, one line each, through a temporary
// sibling and a rename: a reader or a crash never sees a half-written file.
Result<void> write_session_file_entries(const std::filesystem::path& store_path,
                                        std::string_view session_id,
                                        const std::vector<SessionFileEntry>& entries);

// The same with the file's path already known (a save finds the folder once).
Result<void> write_session_file_at(const std::filesystem::path& file,
                                   const std::vector<SessionFileEntry>& entries);

// The exact text the writer gives a message line; the message-only reader looks for it.
inline constexpr std::string_view kMessageLineMarker = R"("type":"message")";

}  // namespace vantor::persistence
