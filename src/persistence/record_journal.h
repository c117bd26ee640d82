#pragma once

// An append-only journal beside a file that is otherwise written whole: the records
// written since the file's last whole write, one compact JSON object a line, after a
// first line that names the exact text of the file they extend (its length and a
// 64-bit FNV-1a hash of its bytes). A journal that names another text (the file was
// written since, or the journal outlived it) counts for nothing, and so does a last
// line without its line feed (an append cut short by a crash): the file alone is then
// what stands, and a reader that knows nothing of journals still finds a whole file.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vantor::persistence {

// The journal's first line (no line feed) for the file whose whole text is `text`.
std::string record_journal_header(std::string_view text);
// The same for a text written in pieces, in order.
std::string record_journal_header(const std::vector<std::string_view>& pieces);

// The journal beside `file`: "<stem>.journal.jsonl" ("a.json" gives "a.journal.jsonl").
std::filesystem::path record_journal_path(const std::filesystem::path& file);

// The record lines of `journal_text` (line feeds dropped) when its first line is
// `header`; none otherwise. A last line that was cut before its line feed is left out.
std::vector<std::string_view> record_journal_lines(std::string_view journal_text, std::string_view header);

// Where a journal's records end and how long its file is: the file runs on past its
// records with zero bytes, room for the next records, so that most appends write into
// bytes the file already has and their sync waits for those bytes alone, not for the
// file system to record a new size.
struct RecordJournalEnd {
  std::size_t used = 0;
  std::size_t size = 0;
};

// Writes `lines` (whole lines, each ending in a line feed) in one write after the
// records that end at `end.used`, growing the file by zeros when they do not fit, and
// waits until they are on the disk. `fresh` starts a new journal in place of whatever
// is there and also waits for its folder entry. A write that does not go in whole is
// zeroed again, so a failed append adds no record. Returns the journal's new end.
// With `synced` false it returns once the lines are written, without waiting for the
// disk: the caller then calls sync_record_journal with the same ends before anything
// depends on them being there.
Result<RecordJournalEnd> append_record_journal(const std::filesystem::path& journal, std::string_view lines,
                                               bool fresh, RecordJournalEnd end, bool synced = true);

// Waits until the lines an unsynced append wrote between `from` and `to` are on the disk
// (with the journal's folder entry, for a `fresh` one). When they cannot be, they are
// zeroed again, as a failed append leaves them, and the error is returned. A journal
// removed since holds nothing to wait for.
Result<void> sync_record_journal(const std::filesystem::path& journal, RecordJournalEnd from, RecordJournalEnd to,
                                 bool fresh);

}  // namespace vantor::persistence
