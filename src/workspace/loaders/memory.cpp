#include "workspace/loaders/memory.h"

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/fnv1a.h"
#include "persistence/workspace_lists.h"
#include "record_io/codec.h"
#include "workspace/loaders/media_catalogs.h"
#include "workspace/loaders/readers.h"

namespace vantor::workspace::loaders {

namespace {

std::optional<std::string> file_bytes(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The records of a journal's whole lines, one a line, handed to `take` in order: a
// line that is not a record counts for nothing, and a last line cut short is left out.
template <class Record, class Take>
void each_journal_record(std::string_view lines, Take&& take) {
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    if (end == std::string_view::npos) break;
    auto entry = json_from_file_text(lines.substr(0, end));
    lines.remove_prefix(end + 1);
    if (!entry) continue;
    auto record = record_io::from_value<Record>(*entry);
    if (record) take(std::move(*record));
  }
}

// A damaged file gives the entries that stand whole before the damage, and is told.
// The memory writer appends added records to a journal beside the file
// ("catalog.journal.jsonl" beside "catalog.json"): a first line naming the file's text
// by its length and hash, then one record a line. Its records are folded in when that
// first line names the file as it stands; a journal left over from an older file, or a
// last line cut short, counts for nothing.
template <class Record>
std::vector<Record> readable_entries(const std::filesystem::path& file, std::string_view key, JournalRead* read) {
  std::vector<Record> records = persistence::read_workspace_records<Record>(file, key);
  std::filesystem::path journal_file = file;
  journal_file.replace_extension(".journal.jsonl");
  auto journal = file_bytes(journal_file);
  if (!journal) return records;
  auto text = file_bytes(file);
  if (!text) return records;
  std::string_view lines = *journal;
  const std::size_t first_end = lines.find('\n');
  if (first_end == std::string_view::npos || lines.substr(0, first_end) != catalog_journal_header(*text)) {
    return records;
  }
  if (read) {
    read->bytes = lines.rfind('\n') + 1;
    read->fnv1a = fnv1a_64(lines.substr(0, read->bytes));
    read->folded = true;
  }
  lines.remove_prefix(first_end + 1);
  std::unordered_map<std::string, std::size_t> by_id;
  for (std::size_t i = 0; i < records.size(); ++i) by_id.emplace(records[i].id, i);
  each_journal_record<Record>(lines, [&](Record&& record) {
    if (auto found = by_id.find(record.id); found != by_id.end()) {
      records[found->second] = std::move(record);
    } else {
      by_id.emplace(record.id, records.size());
      records.push_back(std::move(record));
    }
  });
  return records;
}

}  // namespace

std::vector<store::UserMemoryRecord> load_memories_from_fs(const std::filesystem::path& memory_folder,
                                                           JournalRead* journal) {
  return readable_entries<store::UserMemoryRecord>(memory_folder / "catalog.json", "memories", journal);
}

void each_memory_journal_record(std::string_view lines, const std::function<void(store::UserMemoryRecord&&)>& take) {
  each_journal_record<store::UserMemoryRecord>(lines, take);
}

std::vector<store::MemoryHistoryRecord> load_memory_history_from_fs(const std::filesystem::path& memory_folder) {
  return readable_entries<store::MemoryHistoryRecord>(memory_folder / "history.json", "items", nullptr);
}

}  // namespace vantor::workspace::loaders
