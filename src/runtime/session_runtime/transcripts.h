#pragma once

// The append-only transcript of each chat session: "session-transcripts" beside the
// store file, one JSON Lines file per session. Lines are only ever added; a line that
// cannot be read (cut off by a crash, broken, of an unknown kind) is passed over and
// the lines around it still load.

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "runtime/session_runtime/transcript_entries.h"
#include "state/app_state.h"

namespace vantor::runtime::session_runtime {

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

}  // namespace vantor::runtime::session_runtime
