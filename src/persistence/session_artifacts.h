#pragma once

#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "record_io/record_io.h"
#include "store/app_store.h"

namespace vantor::persistence {

// One session's messages, transcript records, checkpoints and tool results, as kept in
// "session-artifacts/<stem>.json" beside the store file. Every key is always written;
// a missing key reads as empty, null does not.
struct PersistedSessionArtifacts {
  std::string session_id;
  std::string updated_at;  // when the record was assembled (now_iso)
  std::vector<store::ChatMessageRecord> chat_messages;
  std::vector<runtime_records::SessionTranscriptRecord> session_transcript_records;
  std::vector<runtime_records::SessionCheckpointRecord> session_checkpoints;
  std::vector<runtime_records::SessionToolResultRecord> session_tool_results;

  bool operator==(const PersistedSessionArtifacts&) const = default;
};
VANTOR_DECLARE_RECORD_IO(PersistedSessionArtifacts);

// "session-artifacts" in the store folder, created (with its parents) on every call.
Result<std::filesystem::path> session_artifact_dir(const std::filesystem::path& store_path);

// Empties the store's four per-session lists and returns their records grouped by
// session, in ascending byte order of session id; each list keeps store order.
std::vector<PersistedSessionArtifacts> take_session_artifacts_from_store(store::AppStore& store);

// Removes later records with an id already seen, per list; the first one wins.
void dedupe_session_artifacts(PersistedSessionArtifacts& artifacts);

// Writes one pretty JSON file per record (in place), then deletes the ".json" files of
// the folder it did not write. Stops at the first failure with its message.
Result<void> write_session_artifacts_to_disk(const std::filesystem::path& store_path,
                                             const std::vector<PersistedSessionArtifacts>& records);

// The text of one record as an element of its list in an artifact file, and the file's
// whole text made of such texts (one list per kind, in the file's key order): the
// same bytes as the record's pretty text with two-space indentation.
std::string artifact_element_text(const store::ChatMessageRecord& record);
std::string artifact_element_text(const runtime_records::SessionTranscriptRecord& record);
std::string artifact_element_text(const runtime_records::SessionCheckpointRecord& record);
std::string artifact_element_text(const runtime_records::SessionToolResultRecord& record);
// Where parts of such a text end: the `updatedAt` value, and in each list the first
// `counts[kind]` elements (right after the bracket when that is none).
struct ArtifactTextMarks {
  std::array<std::size_t, 4> counts{};
  std::size_t header_end = 0;
  std::array<std::size_t, 4> list_ends{};
};
std::string artifact_text_from_elements(std::string_view session_id, std::string_view updated_at,
                                        const std::array<std::vector<std::string>, 4>& elements,
                                        ArtifactTextMarks* marks = nullptr);

// The artifact file's name for a session id: its storage-safe stem and ".json".
std::string session_artifact_file_name(std::string_view session_id);

// Writes one artifact file's text in place (no temporary file), making the folder
// again when it went missing meanwhile.
Result<void> write_session_artifact_text(const std::filesystem::path& store_path,
                                         const std::filesystem::path& file, std::string_view text);
// The same for a text in pieces, in file order. `created` (when given) tells whether the
// file was made, which changed its folder's entries, or an existing one overwritten.
Result<void> write_session_artifact_pieces(const std::filesystem::path& store_path,
                                           const std::filesystem::path& file,
                                           const std::vector<std::string_view>& pieces, bool* created = nullptr);

// A long artifact file that only gains records is not written again at every save: the
// records each save adds go into a journal beside it, one compact artifacts record a
// line, after a first line that names the file's exact text (see record_journal.h).
// The file is written whole again, and the journal dropped, once the journal has grown
// to a quarter of the file. A journal that names another text counts for nothing.
std::filesystem::path session_artifact_journal_path(const std::filesystem::path& file);
// The journal line (with its line feed) of the records of `record` from `from[kind]` on
// in each of its four lists, and of its `updatedAt`.
std::string artifact_journal_line(const PersistedSessionArtifacts& record, const std::array<std::size_t, 4>& from);

// The records of one artifact file followed by those of its journal.
Result<PersistedSessionArtifacts> read_session_artifact_file(const std::filesystem::path& file);

// Reads every ".json" file of the folder and, only when all of them could be read,
// appends their records to the store (sorted by session id, stable) and returns the
// session ids applied. Each file's records are followed by those of its journal.
// Records whose session id is blank are passed over.
Result<std::set<std::string>> load_session_artifacts_from_disk(const std::filesystem::path& store_path,
                                                               store::AppStore& store);

// Appends the record's four lists to the store's lists; no de-duplication.
void apply_session_artifacts_to_store(store::AppStore& store, PersistedSessionArtifacts artifacts);

}  // namespace vantor::persistence
