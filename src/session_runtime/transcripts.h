#pragma once

// The append-only transcript of each chat session: "session-transcripts" beside the
// store file, one JSON Lines file per session. Lines are only ever added; a line that
// cannot be read (cut off by a crash, broken, of an unknown kind) is passed over and
// the lines around it still load.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "session_runtime/transcript_entries.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::session_runtime {

// The transcript folder, created with its parents on every call.
Result<std::filesystem::path> session_transcript_dir(const AppState& state);

// The session's transcript file (an older-named file is moved to the current name).
Result<std::filesystem::path> session_transcript_path(const AppState& state,
                                                      std::string_view session_id);

// Appends the entry as one line to the session's transcript (created when missing).
Result<void> append_transcript_entry(const AppState& state, std::string_view session_id,
                                     const SessionTranscriptFileEntry& entry);

// Every readable entry of the session's transcript in file order; empty when the file
// does not exist. A file that cannot be read is an error; a line that is not UTF-8 is
// skipped like any other unreadable line.
Result<std::vector<SessionTranscriptFileEntry>> load_transcript_entries(const AppState& state,
                                                                        std::string_view session_id);

// The entries of a transcript text, in order, skipping blank and unreadable lines.
// Lines end at line feeds; a carriage return before one is dropped.
std::vector<SessionTranscriptFileEntry> parse_transcript_text(std::string_view text);

// What a save needs of a session's transcript: the messages of its message entries in
// file order and whether it holds a compact boundary.
struct TranscriptFacts {
  std::vector<Json> messages;
  bool has_compaction = false;

  bool operator==(const TranscriptFacts&) const = default;
};

// Appends to one session's transcript and keeps its facts up to date, so that the next
// save of the session in this process need not read the whole file again. The facts are
// handed from one writer to the next only while the file is exactly as the last writer
// left it (same inode, size and times); a file changed by anyone else is read again.
// The file's format and content are those of `append_transcript_entry`.
class TranscriptWriter {
 public:
  // The facts left by the session's previous writer, or else those of the file.
  static Result<TranscriptWriter> open(const AppState& state, std::string_view session_id);

  const TranscriptFacts& facts() const { return facts_; }
  // Whether `open` had to read the file for them.
  bool read_from_file() const { return read_from_file_; }

  // Appends the entry as one line and adds it to the facts as reading it back would.
  Result<void> append(const SessionTranscriptFileEntry& entry);
  // The entries as one line each, in order, with a single write; their messages move
  // into the facts.
  Result<void> append_all(std::vector<SessionTranscriptFileEntry>&& entries);

  // The save whose message list the facts were last compared with, and how many of the
  // facts' leading messages equal that list's; 0 once anything else was appended, or
  // when the facts were read from the file.
  std::uint64_t list_revision() const { return list_revision_; }
  std::size_t list_matched() const { return list_matched_; }
  void mark_list(std::uint64_t revision, std::size_t matched) {
    list_revision_ = revision;
    list_matched_ = matched;
  }

  // Leaves the facts to the next writer of the session. Without it (a failed append, an
  // early return) the next writer reads the file.
  void close();

 private:
  std::filesystem::path path_;
  TranscriptFacts facts_;
  // The file's size once our appends are in, and whether its last line is complete.
  std::uintmax_t size_ = 0;
  bool ends_with_line_feed_ = true;
  bool read_from_file_ = false;
  std::uint64_t list_revision_ = 0;
  std::size_t list_matched_ = 0;
  // False once an append failed or the facts were handed on.
  bool facts_valid_ = true;
};

// Reads the session's transcript into the facts its next writer takes, on a worker, the
// first time a session asks in this process: a chat turn's first save then finds them
// instead of reading the file on the turn's way. They are kept only from a file whose
// every line is an entry, that ends with its line feed and that still stands as read;
// a writer that reads the file itself meanwhile keeps its own.
void read_transcript_facts_ahead(const AppState& state, std::string_view session_id);

// Lets go of the facts a writer left for the transcript at this path (its session is
// gone).
void forget_transcript_facts(const std::filesystem::path& transcript_path);

}  // namespace vantor::session_runtime
