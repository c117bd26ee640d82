#pragma once

// The entries of a session's transcript file: one compact JSON object per line, its
// kind in a leading "type" key ("message", "metadata" or "compact_boundary"), the other
// keys in snake_case in the order of the records below.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>  // a message entry holds its message by value

#include "base/json.h"
#include "record_io/record_io.h"

namespace vantor::session_runtime {

// A message saved into the session's bundle; JSON null is a valid message.
struct TranscriptMessageEntry {
  std::string entry_id;
  std::string session_id;
  Json message;
  std::string created_at;

  bool operator==(const TranscriptMessageEntry&) const = default;
};
VANTOR_DECLARE_RECORD_IO(TranscriptMessageEntry);

// The session's descriptive metadata at one save; absent values are written as null.
struct TranscriptMetadataEntry {
  std::string entry_id;
  std::string session_id;
  std::optional<std::string> title;
  std::optional<std::string> tag;
  std::optional<std::string> git_branch;
  std::optional<std::string> worktree_path;
  std::optional<std::int64_t> pr_number;
  std::optional<std::string> pr_url;
  std::optional<std::string> mode;
  std::optional<std::string> runtime_mode;
  std::optional<std::string> protocol;
  std::optional<std::string> model_name;
  std::string created_at;

  bool operator==(const TranscriptMetadataEntry&) const = default;
};
VANTOR_DECLARE_RECORD_IO(TranscriptMetadataEntry);

// Where older messages were folded into a summary; the preserved ids name the message
// entries that stay verbatim after it.
struct TranscriptCompactBoundaryEntry {
  std::string entry_id;
  std::string session_id;
  std::string summary;
  std::vector<std::string> preserved_entry_ids;
  std::int64_t preserved_message_count = 0;
  std::string created_at;

  bool operator==(const TranscriptCompactBoundaryEntry&) const = default;
};
VANTOR_DECLARE_RECORD_IO(TranscriptCompactBoundaryEntry);

using SessionTranscriptFileEntry =
    std::variant<TranscriptMessageEntry, TranscriptMetadataEntry, TranscriptCompactBoundaryEntry>;

// "entry-" and the current epoch milliseconds ("entry-0" before 1970); entries built in
// the same millisecond share their id.
std::string new_transcript_entry_id();

// The entry's line without its line feed: {"type":…, then the kind's keys}.
std::string transcript_entry_line(const SessionTranscriptFileEntry& entry);
// The same line appended to `out`.
void append_transcript_entry_line(std::string& out, const SessionTranscriptFileEntry& entry);
// The same, a long text of the message escaped once for the process (long_strings.h);
// the entry is left as it was.
void append_transcript_entry_line(std::string& out, SessionTranscriptFileEntry& entry);

// True when the line of a message entry holding `message` reads back with this very
// message (as `runtime_messages_equal` compares them): no malformed UTF-8, no number
// written as null, nothing nested as deep as the reader refuses. When false, only
// reading the line back tells what a reader gets.
bool message_reads_back_unchanged(const Json& message);

// One line read back: exactly one JSON object (JSON white space around it), nesting
// below 128 levels, a "type" naming one of the three kinds, the kind's required keys of
// the right types, no known key twice. Unknown keys are ignored. Nothing for any other
// line.
std::optional<SessionTranscriptFileEntry> parse_transcript_entry_line(std::string_view line);

}  // namespace vantor::session_runtime
