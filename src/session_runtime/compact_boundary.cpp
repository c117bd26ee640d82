/*
 * Reads the session's transcript to learn which message entries came last, appends a boundary
 * entry naming them, and then marks the session in the transcript index. The transcript is written
 * before the index, so an error from resolving the id or changing the index leaves the boundary
 * already appended. An error before that leaves both untouched by this code.
 */
#include "session_runtime/compact_boundary.h"

#include "base/clock.h"
#include "session_runtime/bundles.h"
#include "session_runtime/storage_names.h"
#include "session_runtime/transcript_index.h"
#include "session_runtime/transcripts.h"

namespace vantor::session_runtime {

namespace {
constexpr std::size_t kIndexSummaryChars = 80;
}  // namespace

Result<void> append_compact_boundary_entry(const AppState& state, const store::AppStore& /*store*/,
                                           std::string_view session_id, std::string_view summary) {
  auto entries = load_transcript_entries(state, session_id);
  if (!entries) return fail(entries.error());

  std::vector<std::string> message_ids;
  for (const auto& entry : *entries) {
    if (const auto* message = std::get_if<TranscriptMessageEntry>(&entry)) message_ids.push_back(message->entry_id);
  }
  // The smaller count keeps the start of the range inside the list: 20 ids preserve the last 8, 3
  // ids preserve all 3, and none gives an empty list.
  const std::size_t keep = std::min(message_ids.size(), kPreservedMessageEntries);
  std::vector<std::string> preserved(message_ids.end() - static_cast<std::ptrdiff_t>(keep), message_ids.end());

  TranscriptCompactBoundaryEntry boundary{
      .entry_id = new_transcript_entry_id(),
      .session_id = std::string(session_id),
      .summary = std::string(summary),
      .preserved_entry_ids = std::move(preserved),
      .preserved_message_count = static_cast<std::int64_t>(keep),
      .created_at = now_iso(),
  };
  if (auto written = append_transcript_entry(state, session_id, boundary); !written) return written;

  auto resolved = resolve_session_id_or_latest(state, session_id);
  if (!resolved) return fail(resolved.error());
  return change_session_transcript_file_index(state, [&](std::vector<SessionTranscriptFileMeta>& index) {
    for (auto& meta : index) {
      if (meta.session_id != *resolved) continue;
      meta.has_compaction = true;
      // The index holds a cut text, while the boundary entry keeps the summary in full.
      meta.summary = snippet(summary, kIndexSummaryChars);
      meta.updated_at = now_iso();
      break;
    }
  });
}

}  // namespace vantor::session_runtime
