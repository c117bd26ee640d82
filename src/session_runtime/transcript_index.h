#pragma once

// "index.json" of the transcript folder: one entry per session with a transcript (times,
// title, summary, runtime mode, protocol, model, message count, git branch, work-tree and
// pull-request data, whether it was compacted), at most 200, oldest "updatedAt" first.
// Unlike the bundle index a damaged file is not rebuilt: every operation that reads it
// fails with the reader's text and leaves it as it is.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "record_io/record_io.h"
#include "session_runtime/git_branch.h"

namespace vantor {
class AppState;
}  // namespace vantor

namespace vantor::session_runtime {

inline constexpr std::size_t kTranscriptIndexCap = 200;

// All sixteen keys are always written (absent values as null); every key may be missing
// on reading.
struct SessionTranscriptFileMeta {
  std::string session_id;
  std::string created_at;
  std::string updated_at;
  std::string title;
  std::string summary;
  std::string protocol;
  std::string runtime_mode;
  std::optional<std::string> mode;
  std::optional<std::string> model_name;
  std::optional<std::string> tag;
  std::optional<std::string> git_branch;
  std::optional<std::string> worktree_path;
  std::optional<std::int64_t> pr_number;
  std::optional<std::string> pr_url;
  std::int64_t message_count = 0;
  bool has_compaction = false;

  bool operator==(const SessionTranscriptFileMeta&) const = default;
};
VANTOR_DECLARE_RECORD_IO(SessionTranscriptFileMeta);

struct SessionTranscriptFileIndex {
  std::vector<SessionTranscriptFileMeta> sessions;

  bool operator==(const SessionTranscriptFileIndex&) const = default;
};
VANTOR_DECLARE_RECORD_IO(SessionTranscriptFileIndex);

Result<SessionTranscriptFileIndex> read_session_transcript_file_index(std::string_view text);
std::string session_transcript_file_index_text(const SessionTranscriptFileIndex& index);

// The entries in file order; empty when the file does not exist.
Result<std::vector<SessionTranscriptFileMeta>> load_session_transcript_file_index(const AppState& state);

// Writes the entries in the order given.
Result<void> persist_session_transcript_file_index(const AppState& state,
                                                   const std::vector<SessionTranscriptFileMeta>& entries);

// All entries, newest "updatedAt" first (equal times in file order).
Result<std::vector<SessionTranscriptFileMeta>> list_transcript_sessions(const AppState& state);

// The same list, shared and kept while the index file stays as it was, so that a caller
// that reads a few entries of a long index (a page of the session list) does not read,
// copy and sort all of them each time.
Result<std::shared_ptr<const std::vector<SessionTranscriptFileMeta>>> shared_transcript_sessions(
    const AppState& state);

// The entry of the id ("latest" and surrounding white space resolved as for bundles; an
// id that cannot be resolved is looked up as passed in).
Result<std::optional<SessionTranscriptFileMeta>> transcript_session_meta_by_id(const AppState& state,
                                                                               std::string_view session_id);

// The entry as the session channels show it (keys sorted, "chatSession" nested).
Json transcript_session_meta_value(const SessionTranscriptFileMeta& entry);

// A fresh entry for the session: the caller's values, the stored chat session's title
// and metadata (read under the store lock), and the workspace's git branch. Fails only
// on a damaged store lock.
Result<SessionTranscriptFileMeta> session_transcript_metadata_snapshot(
    const AppState& state, std::string_view session_id, std::string_view runtime_mode,
    std::string_view protocol, std::optional<std::string> model_name, std::int64_t message_count,
    std::string_view timestamp, std::string_view summary);

// Replaces the session's entry (keeping its first "createdAt") or appends it, sorts,
// keeps the 200 newest and deletes the transcript files of the entries dropped.
Result<void> update_session_transcript_index(const AppState& state, SessionTranscriptFileMeta entry);

// Drops every entry of the id (exact bytes); writes only when one was dropped.
Result<void> remove_session_transcript_meta(const AppState& state, std::string_view session_id);

// Runs `change` on the loaded entries and writes them back, holding the index's
// process-wide lock so no other change to the index interleaves.
template <class F>
Result<void> change_session_transcript_file_index(const AppState& state, F&& change);

namespace detail {
class TranscriptIndexLock {
 public:
  TranscriptIndexLock();
  ~TranscriptIndexLock();
  TranscriptIndexLock(const TranscriptIndexLock&) = delete;
  TranscriptIndexLock& operator=(const TranscriptIndexLock&) = delete;
};
}  // namespace detail

template <class F>
Result<void> change_session_transcript_file_index(const AppState& state, F&& change) {
  detail::TranscriptIndexLock lock;
  auto entries = load_session_transcript_file_index(state);
  if (!entries) return fail(entries.error());
  change(*entries);
  return persist_session_transcript_file_index(state, *entries);
}

}  // namespace vantor::session_runtime
