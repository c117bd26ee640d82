/*
 * Moves session records between the store's four flat lists and one JSON file per session. On the
 * way out, the lists are emptied into one group per session and each group goes into its own file;
 * on the way in, each file is parsed and extended by its journal, and the store is touched only
 * after the whole folder has been read. A file's text can also be joined from element texts, and
 * both routes must give the same bytes, because a journal counts only for the exact text it names.
 * Index arrays of four follow one fixed order: messages, transcript records, checkpoints, tool
 * results.
 */
#include "persistence/session_artifacts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <unordered_set>

#include "base/clock.h"
#include "base/io_error.h"
#include "base/text_helpers.h"
#include "helpers/relative_paths.h"
#include "persistence/record_journal.h"
#include "persistence/store_paths.h"
#include "persistence/written_files.h"
#include "platform/atomic_file.h"
#include "record_io/codec.h"

namespace vantor {

// The key names and their order are repeated by hand in `artifact_text_from_elements`; a change
// made in only one of the two places makes the texts differ.
VANTOR_RECORD(persistence::PersistedSessionArtifacts, "PersistedSessionArtifacts",
    defaulted("sessionId", &R::session_id), defaulted("updatedAt", &R::updated_at),
    defaulted("chatMessages", &R::chat_messages),
    defaulted("sessionTranscriptRecords", &R::session_transcript_records),
    defaulted("sessionCheckpoints", &R::session_checkpoints),
    defaulted("sessionToolResults", &R::session_tool_results));
}  // namespace vantor

namespace vantor::persistence {

namespace fs = std::filesystem;

VANTOR_DEFINE_RECORD_IO(PersistedSessionArtifacts)

namespace {

// An element of one of the file's lists: two containers deep.
template <class Record>
std::string element_text(const Record& record) {
  std::string text;
  // Step 2 at depth 2 sets the indentation of the lines inside the element. The indentation ahead
  // of its first line is left to `out.item` in `artifact_text_from_elements`.
  record_io::TextOut out{text, 2, 2};
  record_io::write_member_text(out, record);
  return text;
}

}  // namespace

std::string artifact_element_text(const store::ChatMessageRecord& record) { return element_text(record); }
std::string artifact_element_text(const runtime_records::SessionTranscriptRecord& record) {
  return element_text(record);
}
std::string artifact_element_text(const runtime_records::SessionCheckpointRecord& record) {
  return element_text(record);
}
std::string artifact_element_text(const runtime_records::SessionToolResultRecord& record) {
  return element_text(record);
}

std::string artifact_text_from_elements(std::string_view session_id, std::string_view updated_at,
                                        const std::array<std::vector<std::string>, 4>& elements,
                                        ArtifactTextMarks* marks) {
  static constexpr std::array<std::string_view, 4> kLists = {"chatMessages", "sessionTranscriptRecords",
                                                             "sessionCheckpoints", "sessionToolResults"};
  // Used only for `reserve`, so a low estimate costs a reallocation and nothing else. The 6 per
  // element covers the comma, the line feed and four spaces of indentation.
  std::size_t size = 256 + session_id.size() + updated_at.size();
  for (const auto& list : elements) {
    for (const auto& element : list) size += element.size() + 6;
  }
  std::string text;
  text.reserve(size);
  record_io::TextOut out{text, 2, 0};
  out.open('{');
  out.item(true);
  record_io::write_text_key(out, "sessionId");
  record_io::write_text_string(out, session_id);
  out.item(false);
  record_io::write_text_key(out, "updatedAt");
  record_io::write_text_string(out, updated_at);
  // The mark falls right after the closing quote of `updatedAt`, before the comma that the next
  // item brings.
  if (marks) marks->header_end = text.size();
  for (std::size_t kind = 0; kind < kLists.size(); ++kind) {
    out.item(false);
    record_io::write_text_key(out, kLists[kind]);
    out.open('[');
    // A count of 0 is never met inside the loop, where `i + 1` starts at 1, so it is marked here.
    // With a count of 2 in a list of 5, the mark is set after the second element and before the
    // comma of the third. A count beyond the list's length leaves `list_ends[kind]` as the caller
    // had it.
    if (marks && marks->counts[kind] == 0) marks->list_ends[kind] = text.size();
    for (std::size_t i = 0; i < elements[kind].size(); ++i) {
      out.item(i == 0);
      text += elements[kind][i];
      if (marks && marks->counts[kind] == i + 1) marks->list_ends[kind] = text.size();
    }
    out.close(']', elements[kind].empty());
  }
  out.close('}', false);
  return text;
}

namespace {

// The ids are looked at before anything moves, so the set can hold views of them.
template <class Record>
void dedupe_by_id(std::vector<Record>& records) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(records.size());
  std::vector<bool> repeated(records.size());
  bool any = false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // `insert` answers false for an id already in the set, so the first record with an id is kept.
    // For the ids a, b, a, c only index 2 is marked.
    repeated[i] = !seen.insert(records[i].id).second;
    any = any || repeated[i];
  }
  if (!any) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (repeated[i]) continue;
    // Closes the gaps in order: with index 2 of four marked, the record at 3 moves to 2 and `kept`
    // ends at 3, where the erase begins. The test keeps a record from being moved onto itself.
    // From the first move on, the views in `seen` may no longer be valid and must not be used.
    if (kept != i) records[kept] = std::move(records[i]);
    ++kept;
  }
  records.erase(records.begin() + static_cast<std::ptrdiff_t>(kept), records.end());
}

// Overwrites the file from its start and cuts off what the old content had beyond the
// new end. The file is not cut to zero first: on ext4 a file emptied that way has its
// new data pushed to the disk at close, and emptying it again at the next save waits
// for that write, which costs a disk round trip per session file and save.
// `created` tells whether the file had to be made (its folder's entries then changed).
Result<void> write_in_place(const fs::path& path, const std::vector<std::string_view>& pieces, bool* created) {
  // Opened without O_CREAT first, because a single open with it would not tell whether the file
  // was already there.
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0 && created) *created = true;
  }
  if (fd < 0) return fail(last_os_error());
  // Every path after the open must leave through this, or the descriptor leaks. The first error
  // wins: a failing close is reported only when all before it went well. Callers build their error
  // before the call, so `close` cannot overwrite the `errno` it came from.
  auto close_with = [fd](Result<void> outcome) -> Result<void> {
    if (::close(fd) != 0 && outcome) return fail(last_os_error());
    return outcome;
  };
  std::size_t size = 0;
  for (std::string_view text : pieces) size += text.size();
  // Space first: a full disk then leaves the old file as it was instead of its new
  // beginning ahead of the old rest.
  if (auto reserved = platform::reserve_file_bytes(fd, size); !reserved) return close_with(reserved);
  for (std::string_view text : pieces) {
    std::size_t written = 0;
    // `write` may take fewer bytes than asked for, so the rest is offered again from where it
    // stopped; a call interrupted by a signal is simply repeated.
    while (written < text.size()) {
      const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        return close_with(fail(last_os_error()));
      }
      written += static_cast<std::size_t>(n);
    }
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) return close_with(fail(last_os_error()));
  // Needed only when the old content was longer: 700 new bytes over an old 900 leave a 200-byte
  // tail that would break the JSON. Over an old 500 the file already ends at 700 and is not cut.
  if (static_cast<std::uintmax_t>(status.st_size) > size && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    return close_with(fail(last_os_error()));
  }
  return close_with({});
}

}  // namespace

Result<fs::path> session_artifact_dir(const fs::path& store_path) {
  auto root = store_root_from_store_path(store_path);
  if (!root) return root;
  const fs::path folder = *root / "session-artifacts";
  std::error_code error;
  // A folder that already exists is not an error here, so the call can be repeated freely.
  fs::create_directories(folder, error);
  if (error) return fail(os_error(error));
  return folder;
}

std::vector<PersistedSessionArtifacts> take_session_artifacts_from_store(store::AppStore& store) {
  std::map<std::string, PersistedSessionArtifacts> groups;
  auto group_of = [&](const std::string& session_id) -> PersistedSessionArtifacts& {
    // The time is taken once, when a session's first record turns up in whichever list comes
    // first; later records of that session do not renew it.
    auto [entry, inserted] = groups.try_emplace(session_id);
    if (inserted) {
      entry->second.session_id = session_id;
      entry->second.updated_at = now_iso();
    }
    return entry->second;
  };
  // The exchange empties the store's list at once, and the old list lives until the loop ends.
  // `group_of` copies the session id before the record is moved, and map entries stay in place as
  // further groups are added.
  for (auto& record : std::exchange(store.chat_messages, {})) {
    group_of(record.session_id).chat_messages.push_back(std::move(record));
  }
  for (auto& record : std::exchange(store.session_transcript_records, {})) {
    group_of(record.session_id).session_transcript_records.push_back(std::move(record));
  }
  for (auto& record : std::exchange(store.session_checkpoints, {})) {
    group_of(record.session_id).session_checkpoints.push_back(std::move(record));
  }
  for (auto& record : std::exchange(store.session_tool_results, {})) {
    group_of(record.session_id).session_tool_results.push_back(std::move(record));
  }
  std::vector<PersistedSessionArtifacts> records;
  records.reserve(groups.size());
  // The map iterates in key order, which gives the result its ascending session ids without a
  // sort.
  for (auto& [id, group] : groups) records.push_back(std::move(group));
  return records;
}

void dedupe_session_artifacts(PersistedSessionArtifacts& artifacts) {
  dedupe_by_id(artifacts.chat_messages);
  dedupe_by_id(artifacts.session_transcript_records);
  dedupe_by_id(artifacts.session_checkpoints);
  dedupe_by_id(artifacts.session_tool_results);
}

// The stem need not be turned back into the id: loading takes the id from the file's `sessionId`
// value.
std::string session_artifact_file_name(std::string_view session_id) {
  return helpers::storage_safe_file_stem(session_id) + ".json";
}

Result<void> write_session_artifact_text(const fs::path& store_path, const fs::path& file, std::string_view text) {
  return write_session_artifact_pieces(store_path, file, {text});
}

Result<void> write_session_artifact_pieces(const fs::path& store_path, const fs::path& file,
                                           const std::vector<std::string_view>& pieces, bool* created) {
  // `write_in_place` only ever sets the flag to true, so it has to be cleared here for the case of
  // an existing file.
  if (created) *created = false;
  auto saved = write_in_place(file, pieces, created);
  // Only a missing folder leads to a retry; any other failure, such as a full disk with the folder
  // in place, is answered as it is. The retry helps only when `file` lies in the folder that
  // `store_path` leads to, since that is the one made again.
  if (std::error_code missing; !saved && !fs::exists(file.parent_path(), missing)) {
    // The folder was removed during the save: make it again and retry once.
    auto current = session_artifact_dir(store_path);
    if (!current) return fail(current.error());
    saved = write_in_place(file, pieces, created);
  }
  return saved;
}

Result<void> write_session_artifacts_to_disk(const fs::path& store_path,
                                             const std::vector<PersistedSessionArtifacts>& records) {
  auto folder = session_artifact_dir(store_path);
  if (!folder) return fail(folder.error());
  std::unordered_set<std::string> written;
  written.reserve(records.size());
  for (const auto& record : records) {
    const fs::path path = *folder / session_artifact_file_name(record.session_id);
    if (auto saved = write_session_artifact_text(store_path, path, record_io::to_text(record, 2)); !saved) {
      return saved;
    }
    std::error_code ignored;
    // The journal goes only after the whole file is written: removed earlier, its records would be
    // lost from disk if the write failed.
    fs::remove(record_journal_path(path), ignored);
    written.insert(path.string());
  }
  std::error_code error;
  fs::directory_iterator entries(*folder, error);
  if (error) return fail(os_error(error));
  // Collected first and deleted after the loop, because it is unspecified whether a directory
  // iterator notices entries removed while it runs. The paths compare as strings, which works
  // because both sides are built from the same `*folder`. With no records at all, every ".json"
  // file of the folder is stale.
  std::vector<fs::path> stale;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return fail(os_error(error));
    const fs::path& path = entries->path();
    if (path.extension() == ".json" && !written.contains(path.string())) stale.push_back(path);
  }
  // A failing `increment` turns the iterator into the end iterator, so the loop stops without
  // reaching its own check; this one catches the error before anything is deleted on the strength
  // of a partial listing.
  if (error) return fail(os_error(error));
  for (const auto& path : stale) {
    fs::remove(path, error);
    fs::remove(record_journal_path(path), error);
  }
  return {};
}

fs::path session_artifact_journal_path(const fs::path& file) { return record_journal_path(file); }

std::string artifact_journal_line(const PersistedSessionArtifacts& record, const std::array<std::size_t, 4>& from) {
  PersistedSessionArtifacts added;
  added.session_id = record.session_id;
  added.updated_at = record.updated_at;
  auto take = [](auto& to, const auto& list, std::size_t first) {
    // With 5 messages and `from[0]` at 3, the line carries the messages at 3 and 4. A start at or
    // past the end leaves the list empty.
    if (first < list.size()) to.assign(list.begin() + static_cast<std::ptrdiff_t>(first), list.end());
  };
  take(added.chat_messages, record.chat_messages, from[0]);
  take(added.session_transcript_records, record.session_transcript_records, from[1]);
  take(added.session_checkpoints, record.session_checkpoints, from[2]);
  take(added.session_tool_results, record.session_tool_results, from[3]);
  // Without an indentation argument the text is compact, and JSON escapes line feeds inside
  // strings, so the record stays on one line.
  std::string line = record_io::to_text(added);
  line.push_back('\n');
  return line;
}

namespace {

// Adds to `record`, read from `file_text`, the records of the journal beside `file` that
// names that text. A line that cannot be read (a crash left it half on the disk) ends
// what the journal adds.
void fold_artifact_journal(const fs::path& file, std::string_view file_text, PersistedSessionArtifacts& record) {
  // No journal (or none that can be read) adds nothing.
  auto journal = read_file_bytes(record_journal_path(file));
  if (!journal) return;
  auto append = [](auto& target, auto& source) {
    target.insert(target.end(), std::make_move_iterator(source.begin()), std::make_move_iterator(source.end()));
  };
  for (const std::string_view line : record_journal_lines(*journal, record_journal_header(file_text))) {
    auto added = record_io::from_text<PersistedSessionArtifacts>(line);
    // Stops instead of skipping, so what is added is an unbroken run from the journal's start: if
    // the third line is cut short, the records of the first two stay and nothing after them is
    // used.
    if (!added || added->session_id != record.session_id) break;
    append(record.chat_messages, added->chat_messages);
    append(record.session_transcript_records, added->session_transcript_records);
    append(record.session_checkpoints, added->session_checkpoints);
    append(record.session_tool_results, added->session_tool_results);
    // Each line replaces the time, so the last line folded in decides it.
    record.updated_at = std::move(added->updated_at);
  }
}

}  // namespace

Result<PersistedSessionArtifacts> read_session_artifact_file(const fs::path& file) {
  auto text = read_file_bytes(file);
  if (!text) return fail(text.error());
  auto record = record_io::from_text<PersistedSessionArtifacts>(*text);
  if (!record) return fail(record.error());
  // The journal is matched against the bytes as read, not against the parsed record written out
  // again. A file that cannot be parsed is an error, while an unreadable journal is not.
  fold_artifact_journal(file, *text, *record);
  return record;
}

Result<std::set<std::string>> load_session_artifacts_from_disk(const fs::path& store_path,
                                                               store::AppStore& store) {
  auto folder = session_artifact_dir(store_path);
  if (!folder) return fail(folder.error());
  std::error_code error;
  fs::directory_iterator entries(*folder, error);
  if (error) return fail(os_error(error));
  std::vector<PersistedSessionArtifacts> collected;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return fail(os_error(error));
    const fs::path& path = entries->path();
    if (path.extension() != ".json") continue;
    auto record = read_session_artifact_file(path);
    if (!record) return fail(record.error());
    if (is_blank(record->session_id)) continue;
    collected.push_back(std::move(*record));
  }
  if (error) return fail(os_error(error));
  // Directory order is unspecified, so sorting gives the store the same session order at each
  // load. Files that share a session id keep the order they were listed in; all of them are
  // applied, though the returned set holds the id once.
  std::stable_sort(collected.begin(), collected.end(),
                   [](const auto& a, const auto& b) { return a.session_id < b.session_id; });
  std::set<std::string> applied;
  for (auto& record : collected) {
    // The id is copied before the record is moved away on the next line.
    applied.insert(record.session_id);
    apply_session_artifacts_to_store(store, std::move(record));
  }
  return applied;
}

// Taken by value so that the records can be moved out of it; a caller that passes a copy keeps its
// own untouched.
void apply_session_artifacts_to_store(store::AppStore& store, PersistedSessionArtifacts artifacts) {
  auto append = [](auto& target, auto& source) {
    target.insert(target.end(), std::make_move_iterator(source.begin()),
                  std::make_move_iterator(source.end()));
  };
  append(store.chat_messages, artifacts.chat_messages);
  append(store.session_transcript_records, artifacts.session_transcript_records);
  append(store.session_checkpoints, artifacts.session_checkpoints);
  append(store.session_tool_results, artifacts.session_tool_results);
}

}  // namespace vantor::persistence
