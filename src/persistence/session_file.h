#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "store/app_store.h"

namespace vantor::persistence {

// One line of a session file ("sessions/<stem>.jsonl"): a compact JSON object whose
// "type" ("session", "message", "context", "transcript", "checkpoint", "toolResult")
// tells which record the other keys hold.
using SessionFileEntry =
    std::variant<store::ChatSessionRecord, store::ChatMessageRecord, store::ChatSessionContextRecord,
                 runtime_records::SessionTranscriptRecord, runtime_records::SessionCheckpointRecord,
                 runtime_records::SessionToolResultRecord>;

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

// Appends the entry's line, line feed included, exactly as the writer puts it in the
// file. The overloads for the records themselves spare a save copying every record
// into an entry first.
void append_session_file_line(std::string& out, const SessionFileEntry& entry);
void append_session_file_line(std::string& out, const store::ChatSessionRecord& record);
void append_session_file_line(std::string& out, const store::ChatMessageRecord& record);
void append_session_file_line(std::string& out, const store::ChatSessionContextRecord& record);
void append_session_file_line(std::string& out, const runtime_records::SessionTranscriptRecord& record);
void append_session_file_line(std::string& out, const runtime_records::SessionCheckpointRecord& record);
void append_session_file_line(std::string& out, const runtime_records::SessionToolResultRecord& record);

// Replaces the file with the lines already made, like `write_session_file_at`. A file
// that already holds exactly these bytes, as this process wrote them and untouched
// since, is left alone. The second form also tells by how many bytes the file grew
// (negative when it shrank; 0 when nothing was written).
Result<void> write_session_file_text_at(const std::filesystem::path& file, std::string_view text);
Result<void> write_session_file_text_at(const std::filesystem::path& file, std::string_view text,
                                        std::int64_t& size_change);
// The same for a text in pieces (file order) whose bytes have `digest`, as the caller
// made it for this file.
Result<void> write_session_file_pieces_at(const std::filesystem::path& file,
                                          const std::vector<std::string_view>& pieces, std::size_t digest,
                                          std::int64_t& size_change);

// The exact text the writer gives a message line; the message-only reader looks for it.
inline constexpr std::string_view kMessageLineMarker = R"("type":"message")";

}  // namespace vantor::persistence
