#pragma once

// Background transcription of a note's video: at most one job per note, up to three
// attempts with waits between them, progress kept in the transcription keys of the
// note's meta.json and announced to the front end; and the two steps each attempt
// runs, turning the media into text and storing that text with the note.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "state/app_handle.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::knowledge {

inline constexpr std::uint64_t kNoteTranscriptionMaxAttempts = 3;

// Whether saving a note starts a job: no transcript came with it, a video did, a
// handle is at hand, no transcript file is known and no job is already processing.
bool should_auto_transcribe_knowledge_video(const std::optional<std::string>& transcript,
                                            const std::optional<std::string>& video_source,
                                            const std::optional<std::string>& existing_transcript_file,
                                            const std::optional<std::string>& existing_status, bool has_app);

// The transcript file a meta.json names ("transcriptFile", else "transcript_file"), or
// "transcript.md" when it holds an inline "transcript".
std::optional<std::string> note_transcript_file_from_meta(const Json& meta);

// False for a blank error and for errors that trying again cannot mend, told by their
// kind: no service configured (`unconfigured`), no or a missing source, the note gone
// (`not_found`), or a service whose answer says it found no source file.
bool should_retry_note_transcription_error(const Error& error);

// Sets status, attempt, max attempts, attempt time, error and (for "processing" and
// "failed") the retryable flag in the folder's meta.json; the other keys stay.
Result<void> write_note_transcription_attempt_meta_status(const std::filesystem::path& note_folder,
                                                          std::string_view status, std::uint64_t attempt,
                                                          const std::optional<std::string>& last_error);

// Sets status, transcript file (the given one, else the present one) and error.
Result<void> write_note_transcription_meta_status(const std::filesystem::path& note_folder, std::string_view status,
                                                  const std::optional<std::string>& transcript_file,
                                                  const std::optional<std::string>& error);

// Refreshes the projection and sends "knowledge:changed", then "knowledge:note-updated"
// {hasTranscript, noteId, transcriptionError, transcriptionStatus}.
Result<void> emit_note_transcription_event(const state::AppHandle& app, AppState& state, std::string_view note_id,
                                           std::string_view status, bool has_transcript,
                                           const std::optional<std::string>& error);

// Starts the note's job on the blocking pool unless one runs ("already active" is
// logged then). The job reaches the application state through the handle.
void spawn_note_transcription_processing(const state::AppHandle& app, std::string note_id, std::string title,
                                         std::string source, std::string note_folder);

// Restarts the jobs of notes left "processing" (attempt at most 2) or "failed" and
// retryable (attempt below 3); answers {"scheduled": n, "success": true}.
Result<Json> resume_pending_note_transcriptions(const state::AppHandle& app, AppState& state,
                                                std::string_view reason);

// The note's media as text from the configured transcription service; a web source
// is downloaded into the store folder's "tmp" first and removed after success.
Result<std::string> transcribe_note_media_source(AppState& state, std::string_view note_id, std::string_view source);

// Stores the transcript with the note (transcript.md and its meta.json, or the store
// record of a note without a folder), announces it and hands it to the accounts.
Result<Json> persist_note_transcript(const state::AppHandle* app, AppState& state, std::string_view note_id,
                                     std::string_view transcript);

// The waits of a job: before attempt 2 and before attempt 3, and the length that one
// second of the transcription service's own pauses lasts. Tests shorten them.
struct NoteTranscriptionWaits {
  std::chrono::milliseconds before_second{5000};
  std::chrono::milliseconds before_third{20000};
  std::chrono::milliseconds service_second{1000};
};
void set_note_transcription_waits(NoteTranscriptionWaits waits);

}  // namespace vantor::knowledge
